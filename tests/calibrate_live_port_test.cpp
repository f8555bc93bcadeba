// lptrec-calibrate --live on the Linux port backend, with direct I/O from
// memory: the port set up for the lines while it runs, put back however the
// view ends.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "acquisition/calibrate_live.h"
#include "platform/console.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "tests/directio_memory.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

struct PortEnding {
  const char* name;
  std::function<void(test::TerminalChild&)> end;
  int signal;  // that ended it, or 0 for exit status 0
};

void PrintTo(const PortEnding& e, std::ostream* os) { *os << e.name; }

class LiveViewOnThePort : public testing::TestWithParam<PortEnding> {};

// The real port's program in a child on a terminal of its own, keys on
// standard input, the fake port in memory it shares with this test.
TEST_P(LiveViewOnThePort, PutsThePortBackHoweverItEnds) {
  if (test::emulated()) {
    GTEST_SKIP() << "user-mode QEMU hands the terminal's signals on otherwise than the kernel does";
  }
  if (const auto why = fake_port_unusable()) {
    GTEST_SKIP() << *why;
  }
  FakePort& fake = directio_memory_port();
  fake = FakePort{};
  fake.latch = 0x5a;
  fake.control = 0x0c;
  fake.pins = 0x01;
  test::TerminalChild run([] {
    if (port_open(PortLines::kAll) || live_terminal_open(KeySource::kStandardInput)) {
      _exit(2);
    }
    const Failure failure = show_pins_live(PortLines::kAll, port_description(), false);
    port_restore();
    _exit(failure ? 1 : 0);
  });
  ASSERT_TRUE(run.wait_for([](const test::Screen& screen) {
    const auto rows = screen.rows();
    return rows.size() == 20 && rows[7] == "D0        high             0" &&
           rows[8] == "D1        low              0";
  }));
  EXPECT_EQ(fake.control & 0x3f, port_control_for(PortLines::kAll)) << "set up for the lines";
  GetParam().end(run);
  const int status = run.wait_end();
  if (GetParam().signal == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
  }
  EXPECT_EQ(fake.latch, 0x5a);
  EXPECT_EQ(fake.control & 0x3f, 0x0c);
}

INSTANTIATE_TEST_SUITE_P(
    , LiveViewOnThePort,
    testing::Values(PortEnding{"Q", [](test::TerminalChild& run) { run.type("q"); }, 0},
                    PortEnding{"CtrlC", [](test::TerminalChild& run) { run.type("\x03"); }, 0},
                    PortEnding{"Terminated",
                               [](test::TerminalChild& run) { kill(run.pid(), SIGTERM); }, SIGTERM},
                    PortEnding{"TerminalGone", [](test::TerminalChild& run) { run.hang_up(); },
                               SIGHUP}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
