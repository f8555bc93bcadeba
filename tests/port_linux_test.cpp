// The Linux port backend around a capture, on direct I/O from memory.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquisition/capture.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "tests/directio_memory.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

// SCHED_FIFO from the first sample to the last and not before: a trigger wait
// under it would spend the kernel's real-time budget and leave the capture to
// meet the pause that ends it. Where the helper on another CPU enters it,
// the first sample is held until it has.
TEST(LinuxPortAsRoot, CapturesUnderFifoAfterANormalWaitAndReturnsToNormal) {
  std::string device;
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "needs a build without sanitizers (locking their shadow memory)";
  }
  LPTREC_SKIP_UNLESS_ROOT("for SCHED_FIFO");
  if (!find_parport("/proc", kPortBase, device)) {
    GTEST_SKIP() << "a real port at the base is registered, which the backend would use";
  }
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  sched_param lowest{};
  lowest.sched_priority = 1;
  const sched_param normal{};
  if (sched_setscheduler(0, SCHED_FIFO, &lowest) != 0) {
    LPTREC_SKIP_MISSING("SCHED_FIFO is not permitted here, even to root");
  }
  sched_setscheduler(0, SCHED_OTHER, &normal);
  cpu_set_t cpus_before;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_before, &cpus_before), 0);
  const int policy_before = sched_getscheduler(0);

  ASSERT_EQ(port_open(), std::nullopt);
  ASSERT_TRUE(port_description().starts_with("direct I/O at ")) << port_description();
  directio_memory_take_policies();
  directio_memory_hold_first_sample();
  Recording recording;
  recording.samples.resize(kSampleCount);
  ASSERT_EQ(capture(recording), std::nullopt);
  const auto& data = recording.samples;

  const auto policies = directio_memory_take_policies();
  ASSERT_EQ(policies.size(), kSampleCount + 1);  // the trigger reading, then the samples
  EXPECT_EQ(policies[0], policy_before) << "the trigger wait";
  const auto first_fifo = std::find(policies.begin(), policies.end(), SCHED_FIFO);
  const auto last_fifo =
      std::find_if_not(first_fifo, policies.end(), [](int policy) { return policy == SCHED_FIFO; });
  EXPECT_EQ(first_fifo - policies.begin(), 1) << "the first sample";
  EXPECT_EQ(last_fifo, policies.end()) << "sample " << last_fifo - policies.begin() - 1;
  EXPECT_EQ(port_failure(), std::nullopt);
  EXPECT_EQ(data[0], 0xd8);
  EXPECT_EQ(data[kSampleCount - 1], 0xd8);
  EXPECT_EQ(sched_getscheduler(0), policy_before);
  cpu_set_t cpus_after;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_after, &cpus_after), 0);
  EXPECT_TRUE(CPU_EQUAL(&cpus_before, &cpus_after))
      << CPU_COUNT(&cpus_after) << " CPUs, not " << CPU_COUNT(&cpus_before);
}

// What a port reading more lines than the status inputs is found with, and
// put back to.
constexpr std::uint8_t kFoundLatch = 0x5a;
constexpr std::uint8_t kFoundControl = 0x0c;
// The control register's bits a port keeps: its top two read high.
constexpr std::uint8_t kControlBits = 0x3f;

class LinuxPortLines : public testing::Test {
 protected:
  void SetUp() override {
    std::string device;
    if (!find_parport("/proc", kPortBase, device)) {
      GTEST_SKIP() << "a real port at the base is registered, which the backend would use";
    }
    if (LPTREC_SANITIZED && test::is_root()) {
      GTEST_SKIP() << "as root, needs a build without sanitizers (locking their shadow memory)";
    }
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    found();
  }

  // The fake as the last program left it.
  void found() {
    fake = FakePort{};
    fake.latch = kFoundLatch;
    fake.control = kFoundControl;
  }

  // The process is pinned to its CPU from port_open() to the capture's end.
  void TearDown() override {
    port_restore();
    port_capture_end();
  }

  void expect_put_back() const {
    EXPECT_EQ(fake.latch, kFoundLatch);
    EXPECT_EQ(fake.control & kControlBits, kFoundControl);
  }

  FakePort& fake = directio_memory_port();
};

TEST_F(LinuxPortLines, TheStatusLinesLeaveThePortAsItIs) {
  ASSERT_EQ(port_open(PortLines::kStatus), std::nullopt);
  expect_put_back();
  port_write_control(0x00);
  port_restore();
  EXPECT_EQ(fake.control & kControlBits, 0x00) << "nothing to put back";
}

// Reversed, the data register reads the lines; the control register, the
// four lines released high but STROBE, which the device holds low.
TEST_F(LinuxPortLines, SetsUpTheLinesReadsThemAndPutsThePortBackOnce) {
  const struct {
    PortLines lines;
    std::uint8_t control;
  } cases[] = {{PortLines::kData, 0x20}, {PortLines::kAll, 0x24}};
  for (const auto& [lines, control] : cases) {
    SCOPED_TRACE(static_cast<int>(lines));
    found();
    fake.pins = 0x3c;
    ASSERT_EQ(port_open(lines), std::nullopt);
    fake.control_pulled_low = 0x01;
    EXPECT_EQ(port_description(), "direct I/O at " + port_hex(kPortBase));
    EXPECT_EQ(fake.control & kControlBits, control);
    EXPECT_EQ(port_read_data(), 0x3c);
    if (lines == PortLines::kAll) {
      EXPECT_EQ(port_read_control() & 0x0f, 0x05);
    }
    fake.control_pulled_low = 0x00;
    port_restore();
    expect_put_back();
    fake.latch = 0x00;
    port_restore();
    EXPECT_EQ(fake.latch, 0x00) << "a second restore";
  }
}

TEST_F(LinuxPortLines, RefusesAPortThatDrivesTheDataLinesAndPutsItBack) {
  for (const PortLines lines : {PortLines::kData, PortLines::kAll}) {
    SCOPED_TRACE(static_cast<int>(lines));
    found();
    fake.bidirectional = false;
    EXPECT_EQ(port_open(lines),
              Failure("cannot read the data lines of the parallel port at " + port_hex(kPortBase) +
                      ": with the data direction reversed the data register reads back what "
                      "was written (0x55, 0xaa), so the port drives them, as in SPP mode. Set "
                      "the port to PS/2, EPP or ECP (bidirectional) in the BIOS setup."));
    expect_put_back();
  }
}

// A child opens the port for all lines and ends; what it left shows in the
// memory it shares with the parent. An ignored signal stays ignored.
TEST_F(LinuxPortLines, PutsThePortBackWhenTheProcessEnds) {
  enum class End { kSignal, kExit, kIgnoredSignal, kSignalInRestore, kSecondSignalInHandler };
  const struct {
    const char* how;
    End end;
    int signal;  // the child's end: killed by it, or its exit status when 0
    int status;
    bool put_back;
  } cases[] = {
      {"SIGTERM", End::kSignal, SIGTERM, 0, true},
      // Their default ends the process too.
      {"SIGSTKFLT", End::kSignal, SIGSTKFLT, 0, true},
      // Not SIGRTMAX: user-mode QEMU keeps the highest for itself.
      {"SIGRTMIN", End::kSignal, SIGRTMIN, 0, true},
      {"exit", End::kExit, 0, 0, true},
      {"SIGTERM ignored, then _exit", End::kIgnoredSignal, 0, 3, false},
      {"SIGTERM once the latch is put back", End::kSignalInRestore, SIGTERM, 0, true},
      // Held until the restore is done: the process ends by the first, as it
      // would have without a restore, never half way through the restore.
      {"SIGTERM while SIGUSR1 puts the latch back", End::kSecondSignalInHandler, SIGUSR1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    found();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.end == End::kIgnoredSignal) {
        std::signal(SIGTERM, SIG_IGN);
      }
      if (c.end == End::kSecondSignalInHandler) {
        std::signal(SIGUSR1, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
      }
      if (port_open(PortLines::kAll)) {
        _exit(2);
      }
      if (c.end == End::kExit) {
        std::exit(0);
      }
      if (c.end == End::kSignalInRestore) {
        directio_memory_port().raise_after_latch_write = SIGTERM;
        port_restore();
        _exit(3);
      }
      if (c.end == End::kSecondSignalInHandler) {
        directio_memory_port().raise_after_latch_write = SIGTERM;
      }
      raise(c.end == End::kSignal || c.end == End::kSecondSignalInHandler ? c.signal : SIGTERM);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
    if (c.put_back) {
      expect_put_back();
    } else {
      EXPECT_EQ(fake.control & kControlBits, port_control_for(PortLines::kAll));
    }
  }
}

}  // namespace
}  // namespace lptrec
