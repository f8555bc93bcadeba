#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// A Failure as gtest shows it: the line, or success.
inline void PrintTo(const Failure& failure, std::ostream* os) {
  *os << (failure ? "failure \"" + *failure + "\"" : std::string("success"));
}

}  // namespace lptrec

namespace lptrec::test {

/// A recording of the status inputs read whole: `samples` and nothing else.
inline Recording as_read(std::vector<Sample> samples) {
  Recording recording;
  recording.samples = std::move(samples);
  return recording;
}

/// A fresh directory that is the working directory for the object's lifetime.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 if it did not exit normally
  std::string out;
  std::string err;
};

/// How a child is started: only `argv` is needed.
struct Start {
  std::vector<std::string> argv{};     // as host_command() runs it
  std::string input{};                 // fed through a pipe...
  bool nonblocking_input = false;      // ...opened O_NONBLOCK, and fed only once the child waits
  std::filesystem::path input_path{};  // or this file (a directory, say) as standard input
  // Standard output a non-blocking pipe that is full when the child starts
  // and is read only once the child waits: a reader slower than the program.
  bool slow_nonblocking_output = false;
  // Standard output a pipe whose reader has gone: every write fails with
  // EPIPE, after SIGPIPE, which the child starts with at its default.
  bool reader_gone = false;
  // Standard output a new pseudo-terminal, as a user's shell gives it, and
  // standard input too unless `input_path` names a file; `out` is what the
  // terminal shows, as written (no echo, no LF to CR LF). An end of input is
  // typed on it first, so a program that reads the terminal cannot hang.
  bool terminal = false;
  std::vector<int> closed{};  // standard descriptors closed in the child
  rlim_t address_space = RLIM_INFINITY;
  rlim_t file_size = RLIM_INFINITY;  // bytes, as ulimit -f sets it
};

/// Whether this build's programs run in an emulator: a cross build's tests.
bool emulated();

/// `argv` as this machine runs it: a program of this build (one in the build
/// tree) is put behind the target's emulator in a cross build, as the host may
/// have no binfmt_misc entry for it; any other command is left as it is.
std::vector<std::string> host_command(std::vector<std::string> argv);

/// Runs `host_command(how.argv)` in `dir` as `how` says and waits for it.
/// Its output goes to memory files, so it never blocks on a reader; a child
/// that has not ended after five minutes is killed and fails the test, so a
/// hang shows as a failure, not as a test run that never ends.
ProcessResult start(const Start& how, const std::filesystem::path& dir);

/// start() of `command` with `input` on standard input.
ProcessResult run_process(const std::vector<std::string>& command, std::string_view input,
                          const std::filesystem::path& dir);

/// Replaces this child process with `argv` (looked up on PATH); exits with
/// status 127 if it cannot.
[[noreturn]] void exec_argv(const std::vector<std::string>& argv);

/// The shipped example (examples/hello.bin), as the simulated port's input.
std::string example_signal();

/// What the recorder lists for the example.
inline constexpr char kExampleListing[] =
    "48,  65,  6c,  6c,  6f,  2c,  20,  6c,  70,  74,  72,  65,  63,  21,  \r\n\r\n";

/// A change log with a change at every position: the longest there is.
std::string longest_log();

/// A raw file of lptrec-record's, taken apart as its format is written down
/// in the man page: the readings, a 4-byte little-endian time for each where
/// its last line ends in "times=le32", and the last line.
struct RawFileParts {
  std::string readings;
  std::vector<std::uint32_t> times;
  std::string period;  // the last line's "period=" word's number; empty when none
  // The last line without its period and times, as a raw file without them
  // has it; empty when there is none.
  std::string plain_trailer;
};

/// `raw` taken apart, its readings `width` bytes each; fails the test where
/// it is none.
RawFileParts raw_file_parts(const std::string& raw, std::size_t width);

/// The whole contents of a file; fails the test if it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// The real SPI recordings, or an empty path when they are not beside the project.
std::filesystem::path real_spi_dir();

/// Why a test of the real SPI recordings cannot run, for LPTREC_SKIP_MISSING.
inline constexpr char kRealSpiMissing[] =
    "the real SPI recordings are not beside the project (../shared/data/real-spi)";

/// What a VT100 of 24 rows of 80 columns shows of what it is sent: text,
/// CR, LF (scrolling at the bottom), and the cursor moved up, the line and
/// the screen erased to their end; DECTCEM's cursor hiding and showing,
/// which a VT100 ignores, is kept apart. Any other escape sequence is noted
/// as foreign.
class Screen {
 public:
  static constexpr std::size_t kRows = 24;
  static constexpr std::size_t kColumns = 80;

  void feed(std::string_view bytes);
  /// The rows down to the last that is not blank, each without its
  /// trailing blanks.
  std::vector<std::string> rows() const;
  bool cursor_shown() const { return cursor_shown_; }
  const std::vector<std::string>& foreign() const { return foreign_; }

 private:
  void control(char final, std::string_view parameters);
  std::vector<std::string> rows_ = std::vector<std::string>(kRows);
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool cursor_shown_ = true;
  std::string sequence_;  // an escape sequence begun, not yet ended
  std::vector<std::string> foreign_;
};

/// How a TerminalChild starts.
struct TerminalStart {
  bool input_pipe = false;  // standard input a pipe fed by feed(), else the terminal
  bool controlling = true;  // the terminal is the child's controlling terminal
};

/// A child process in a session of its own on a new pseudo-terminal of
/// Screen's size, its standard output and error and, unless
/// `how.input_pipe`, its standard input, with the kernel's default mode (as
/// a user's shell leaves it, echo and LF to CR LF included). A child still
/// running at the end is killed. Every wait is bounded, so a hang shows as
/// a failure.
class TerminalChild {
 public:
  /// Forks and runs `body` in the child, which must not return (exec_argv(),
  /// or _exit()).
  TerminalChild(const std::function<void()>& body, TerminalStart how = {});
  ~TerminalChild();
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  void feed(std::string_view bytes);  // on the input pipe
  void close_input();
  void type(std::string_view keys);  // on the terminal
  void hang_up();                    // the terminal's other side closed
  pid_t pid() const { return pid_; }

  /// Reads what the child writes until `shown` holds of the screen or
  /// `within` has passed; whether it held.
  bool wait_for(const std::function<bool(const Screen&)>& shown,
                std::chrono::milliseconds within = std::chrono::seconds(2));
  /// Waits up to `within` for the child to end, reading what it writes; its
  /// wait status, or -1 when it had not ended.
  int wait_end(std::chrono::milliseconds within = std::chrono::seconds(2));

  const Screen& screen() const { return screen_; }
  /// The terminal's mode as the child was given it, and as it is now.
  const termios& mode_given() const { return given_; }
  termios mode_now() const;

 private:
  void read_output(std::chrono::milliseconds within);
  pid_t pid_ = -1;
  int terminal_ = -1;  // the test's side
  int input_ = -1;     // the input pipe's write end
  termios given_{};
  Screen screen_;
  bool ended_ = false;
};

/// Whether `a` and `b` are the same terminal mode, as a program would set it.
bool same_mode(const termios& a, const termios& b);

/// Whether every check must run (LPTREC_REQUIRE_ALL=1, as in CI): then a
/// missing tool or data set, or root, fails its test instead of skipping it.
bool all_required();

/// Whether the tests run as root.
bool is_root();

}  // namespace lptrec::test

/// Skips the current test for want of a tool or data set, saying why; fails
/// it instead where every check must run. A missing package is named as
/// "(apt-get install P)", which tests/fresh-machine.sh looks for.
#define LPTREC_SKIP_MISSING(why)                                        \
  do {                                                                  \
    const std::string lptrec_why_ = (why);                              \
    if (::lptrec::test::all_required()) {                               \
      FAIL() << lptrec_why_ << ", and LPTREC_REQUIRE_ALL=1 demands it"; \
    }                                                                   \
    GTEST_SKIP() << lptrec_why_;                                        \
  } while (false)

/// Skips the current test unless it runs as root, saying what root is needed
/// for; fails it instead where every check must run.
#define LPTREC_SKIP_UNLESS_ROOT(what)                            \
  do {                                                           \
    if (!::lptrec::test::is_root()) {                            \
      LPTREC_SKIP_MISSING(std::string("needs root: ") + (what)); \
    }                                                            \
  } while (false)
