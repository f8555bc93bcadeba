// lptrec-calibrate --live: its counts and lines, and the program on a
// terminal of its own, fed over time; calibrate_live_port_test.cpp runs the
// view on the real port's backend.

#include "acquisition/calibrate_live.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/calibrate_report.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

struct CountCase {
  const char* name;
  PortLines lines;
  std::vector<Reading> readings;
  std::vector<std::uint64_t> edges;  // of the pins shown, in their order
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class LiveCounting : public testing::TestWithParam<CountCase> {};

// A pin's change either way is an edge, inverted or not; a bit of a line
// not shown, or of a register not read, is none.
TEST_P(LiveCounting, CountsEachShownPinsChangesAndNothingElse) {
  const auto& c = GetParam();
  LiveCounts counts;
  counts.reading = c.readings.front();
  counts.readings = 1;
  for (std::size_t i = 1; i < c.readings.size(); ++i) {
    count_reading(shown_pins(c.lines), counts, c.readings[i]);
  }
  EXPECT_EQ(counts.readings, c.readings.size());
  EXPECT_EQ(counts.reading, c.readings.back());
  const std::vector<std::uint64_t> edges(counts.edges.begin(),
                                         counts.edges.begin() + shown_pins(c.lines).size());
  EXPECT_EQ(edges, c.edges);
}

INSTANTIATE_TEST_SUITE_P(
    , LiveCounting,
    testing::Values(
        // SELECT (0x10) and the data register change too, unshown.
        CountCase{
            "Status",
            PortLines::kStatus,
            {{0x00, 0, 0}, {0x80, 0, 0}, {0x80, 0xff, 0}, {0x90, 0, 0}, {0xe0, 0, 0}, {0, 0, 0}},
            {2, 2, 2}},
        CountCase{"Data",
                  PortLines::kData,
                  {{0x00, 0, 0}, {0x08, 0x80, 0x0f}, {0x08, 0x81, 0x00}, {0x00, 0x01, 0x0f}},
                  {0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 2}},
        CountCase{
            "All",
            PortLines::kAll,
            {{0x00, 0, 0}, {0x00, 0x01, 0}, {0x00, 0x01, 0x08}, {0x00, 0, 0}, {0x00, 0, 0x01}},
            {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LiveLines, NameEachPinsLevelAndEdgesUnderThePortAndAboveTheTime) {
  LiveCounts counts;
  counts.reading = {0x80, 0xff, 0x00};
  counts.edges = {3, 0, 12};
  counts.readings = 123456;
  EXPECT_EQ(live_lines(PortLines::kStatus, counts, "simulated (standard input)", 2500ms),
            (std::vector<std::string>{
                "port: simulated (standard input)", "pin       level        edges",
                "BUSY      low              3", "ACK       low              0",
                "PE        low             12", "2.5 s, 123456 readings; q or Ctrl-C ends"}));
  counts.readings = 1;
  const auto all = live_lines(PortLines::kAll, counts, "direct I/O at 0x278", 40ms);
  ASSERT_EQ(all.size(), 20U);
  EXPECT_EQ(all[5], "SELECT    low              0");
  EXPECT_EQ(all[7], "D0        high             0");
  EXPECT_EQ(all[18], "SELECTIN  high             0");
  EXPECT_EQ(all[19], "0.0 s, 1 reading; q or Ctrl-C ends");
  counts.readings = 0;
  EXPECT_EQ(live_lines(PortLines::kStatus, counts, "simulated (standard input)", 0ms),
            (std::vector<std::string>{"port: simulated (standard input)",
                                      "waiting for the first reading; q or Ctrl-C ends"}));
}

const std::string kHeading = "pin       level        edges";

// lptrec-calibrate-sim --live on a terminal of its own, its readings fed
// through a pipe.
std::function<void()> live_sim() {
  return [] { test::exec_argv(test::host_command({LPTREC_CALIBRATE_SIM, "--live"})); };
}

// Whether the screen is the status inputs' view and nothing else: `pins` and
// the count of readings so far.
std::function<bool(const test::Screen&)> shows(std::vector<std::string> pins,
                                               std::string readings) {
  return [pins = std::move(pins), readings = std::move(readings)](const test::Screen& screen) {
    const auto rows = screen.rows();
    return rows.size() == 6 && rows[0] == "port: simulated (standard input)" &&
           rows[1] == kHeading && std::equal(pins.begin(), pins.end(), rows.begin() + 2) &&
           rows[5].ends_with(", " + readings + "; q or Ctrl-C ends");
  };
}

std::string shown(const test::Screen& screen) {
  std::string text;
  for (const auto& row : screen.rows()) {
    text += row + "\n";
  }
  return text;
}

// The levels as the readings come, the edges of a burst all counted
// between two frames, the view drawn over itself in place; then q, with the
// readings' pipe still open and its reading waiting.
TEST(LiveView, FollowsTheReadingsAsTheyComeAndCountsEveryEdgeBetweenFrames) {
  test::TerminalChild run(live_sim(), {.input_pipe = true});
  ASSERT_TRUE(run.wait_for([](const test::Screen& screen) {
    return screen.rows() ==
           std::vector<std::string>{"port: simulated (standard input)",
                                    "waiting for the first reading; q or Ctrl-C ends"};
  })) << shown(run.screen());
  run.feed(std::string(1, '\0'));
  ASSERT_TRUE(run.wait_for(shows({"BUSY      high             0", "ACK       low              0",
                                  "PE        low              0"},
                                 "1 reading")))
      << shown(run.screen());
  EXPECT_FALSE(run.screen().cursor_shown());
  run.feed("\x80");
  ASSERT_TRUE(run.wait_for(shows({"BUSY      low              1", "ACK       low              0",
                                  "PE        low              0"},
                                 "2 readings")))
      << shown(run.screen());
  // A thousand edges at once: a view that read the port only to draw would
  // take a hundred seconds over them.
  std::string burst_in = "\xe0";
  for (int i = 0; i < 500; ++i) {
    burst_in += std::string("\x00\x80", 2);
  }
  run.feed(burst_in + std::string(1, '\0'));
  const auto burst = shows({"BUSY      high          1002", "ACK       low              2",
                            "PE        low              2"},
                           "1004 readings");
  ASSERT_TRUE(run.wait_for(burst)) << shown(run.screen());
  run.type("q");
  const int status = run.wait_end();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(burst(run.screen())) << shown(run.screen());
  EXPECT_TRUE(run.screen().cursor_shown());
  EXPECT_TRUE(run.screen().foreign().empty()) << run.screen().foreign().front();
  EXPECT_TRUE(test::same_mode(run.mode_now(), run.mode_given()));
}

struct Ending {
  const char* name;
  std::function<void(test::TerminalChild&)> end;
  bool input_ended;  // the readings' input ended before, its last level held
  int signal;        // that ended it, or 0 for exit status 0
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class LiveViewEnds : public testing::TestWithParam<Ending> {};

// The terminal given back as it was, the cursor shown, the last frame left
// in place; q and Ctrl-C end it well, a signal that ends a process ends it.
TEST_P(LiveViewEnds, GivesTheTerminalBack) {
  if (test::emulated()) {
    GTEST_SKIP() << "user-mode QEMU hands the terminal's signals on otherwise than the kernel does";
  }
  const auto& e = GetParam();
  test::TerminalChild run(live_sim(), {.input_pipe = true});
  run.feed("\x80");
  const auto frame = [](const test::Screen& screen) {
    const auto rows = screen.rows();
    return rows.size() == 6 && rows[2] == "BUSY      low              0";
  };
  ASSERT_TRUE(run.wait_for(frame)) << shown(run.screen());
  if (e.input_ended) {
    run.close_input();
  }
  e.end(run);
  const int status = run.wait_end();
  if (e.signal == 0) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal) << status;
  }
  EXPECT_TRUE(frame(run.screen())) << shown(run.screen());
  EXPECT_TRUE(run.screen().cursor_shown());
  EXPECT_TRUE(test::same_mode(run.mode_now(), run.mode_given()));
}

INSTANTIATE_TEST_SUITE_P(
    , LiveViewEnds,
    testing::Values(
        Ending{"Q", [](test::TerminalChild& run) { run.type("Q"); }, true, 0},
        Ending{"CtrlC", [](test::TerminalChild& run) { run.type("\x03"); }, false, 0},
        Ending{"CtrlCWithTheInputEnded", [](test::TerminalChild& run) { run.type("\x03"); }, true,
               0},
        Ending{"Terminated", [](test::TerminalChild& run) { kill(run.pid(), SIGTERM); }, false,
               SIGTERM},
        Ending{"HungUp", [](test::TerminalChild& run) { kill(run.pid(), SIGHUP); }, true, SIGHUP},
        Ending{"Quit", [](test::TerminalChild& run) { run.type("\x1c"); }, false, SIGQUIT}),
    [](const auto& p) { return std::string(p.param.name); });

// The terminal gone, the view is gone with it, and leaves nothing behind.
TEST(LiveView, EndsWhenItsTerminalGoes) {
  test::TerminalChild run(live_sim(), {.input_pipe = true});
  ASSERT_TRUE(run.wait_for([](const test::Screen& screen) { return screen.rows().size() == 2; }))
      << shown(run.screen());
  run.hang_up();
  const int status = run.wait_end();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

// The program's one line, under its own name.
std::string no_terminal(const std::string& program) {
  return fs::path(program).filename().string() + ": --live needs a terminal, and ";
}
const std::string kWhatToDo = ": run it in one, or leave out --live for the figures\n";

// Refused in one line before the port is reached, the terminal untouched.
TEST(LiveView, WithoutATerminalIsRefusedInOneLine) {
  for (const std::string program : {LPTREC_CALIBRATE_SIM, LPTREC_CALIBRATE}) {
    SCOPED_TRACE(program);
    test::ScratchDir dir;
    const auto piped = test::run_process({program, "--live"}, "", dir.path());
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.out, "");
    // The one line, then the usage, as every usage error has it.
    EXPECT_TRUE(piped.err.starts_with(no_terminal(program) + "standard output is not one" +
                                      kWhatToDo +
                                      "usage: " + fs::path(program).filename().string()))
        << piped.err;
  }
  // The real port's program reads its keys from standard input.
  test::ScratchDir dir;
  const auto file_in = test::start(
      {.argv = {LPTREC_CALIBRATE, "--live"}, .input_path = "/dev/null", .terminal = true},
      dir.path());
  EXPECT_EQ(file_in.status, 2);
  EXPECT_EQ(file_in.out, "");
  EXPECT_TRUE(file_in.err.starts_with(no_terminal(LPTREC_CALIBRATE) + "standard input is not one" +
                                      kWhatToDo + "usage: "))
      << file_in.err;
  // The simulated port's, whose standard input is the readings, from the
  // controlling terminal: a session without one has no keys.
  test::TerminalChild run(live_sim(), {.input_pipe = true, .controlling = false});
  const int status = run.wait_end();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::string screen;
  for (const auto& row : run.screen().rows()) {
    screen += row;
  }
  EXPECT_TRUE((screen + "\n")
                  .starts_with(no_terminal(LPTREC_CALIBRATE_SIM) +
                               "there is none to read keys from (/dev/tty: No such device or "
                               "address)" +
                               kWhatToDo.substr(0, kWhatToDo.size() - 1) + "usage: "))
      << screen;
  EXPECT_TRUE(test::same_mode(run.mode_now(), run.mode_given()));
}

}  // namespace
}  // namespace lptrec
