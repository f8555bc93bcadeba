/*
 * Starts the programs under test with chosen standard streams and limits, collects what they
 * write, and supplies the tests' input data and environment checks. start() runs a child to its
 * end: it sets up the descriptors, forks into exec_child(), then lets one thread feed input and
 * another read output while it polls for the exit. TerminalChild instead leaves the child running,
 * so that a test can type, wait and look in turns; what it reads goes through a Screen, which the
 * test's conditions examine. In both, the parent closes its copies of the child's descriptors
 * after the fork, since an end of file or a hang-up shows only once the last copy is gone.
 */
#include "tests/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace lptrec::test {

// The old working directory is taken first, since the destructor goes back to it. mkdtemp() writes
// the chosen name over the X's in place, so `templ` holds the real path only after the call. A
// throw here comes before the directory is changed, and no destructor then runs.
ScratchDir::ScratchDir() : previous_(std::filesystem::current_path()) {
  std::string templ = (std::filesystem::temp_directory_path() / "lptrec-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = templ;
  std::filesystem::current_path(path_);
}

// Leaves the directory before removing it. Removal takes an error_code because an exception
// leaving a destructor would end the test program.
ScratchDir::~ScratchDir() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// The programs under test start as if by root itself, or by the user, even
// when the tests run under sudo: a test that wants the sudo variables sets
// them for its child.
[[maybe_unused]] const bool kSudoCleared = unsetenv("SUDO_UID") == 0 && unsetenv("SUDO_GID") == 0;

// Empty in a native build; the braces hold the emulator's words otherwise.
const std::vector<std::string> kEmulator{LPTREC_EMULATOR};

using namespace std::chrono_literals;

// Far longer than any run takes, even on a slow or busy machine.
constexpr auto kHangBound = 5min;

// Whether the process sleeps (in poll, for empty non-blocking input, or
// waiting for its output to drain) or is gone.
bool asleep_or_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No stat file to read means that the process has been reaped, which start() may do while its
  // threads are still asking.
  if (!std::getline(stat, line)) {
    return true;
  }
  // The second field is the program's name in parentheses, and the name may itself hold spaces and
  // parentheses, so the last ')' is the one that counts. In "12 (a) b) S 1" the state is the 'S'
  // two places after it.
  const auto paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'S' ||
         line[paren + 2] == 'Z';
}

// No figure that a slow machine could miss: a child that does not wait is
// gone by the time this returns, whenever that is.
void wait_until_asleep(pid_t pid) {
  for (auto waited = 0ms; waited < kHangBound && !asleep_or_gone(pid); waited += 10ms) {
    std::this_thread::sleep_for(10ms);
  }
}

// Reads by position, not from the descriptor's own offset: the child writes through a duplicate
// that shares the offset, so a plain read() would begin where the child stopped and find nothing.
std::string contents(int fd) {
  std::string text;
  std::array<char, 65536> buf{};
  ssize_t n = 0;
  off_t at = 0;
  while ((n = pread(fd, buf.data(), buf.size(), at)) > 0) {
    text.append(buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// Blocks until the writing side has been closed everywhere, or until an error other than an
// interrupted call, which is how a terminal reports that its other side is gone.
void drain(int fd, std::string& into) {
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n > 0) {
      into.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// A pipe of the smallest size, non-blocking at its write end and full;
// returns how many bytes fill it.
std::size_t fill_small_pipe(const int (&fds)[2]) {
  // The kernel may round the size up to a page, which is why the bytes are counted and not taken
  // to be 4096. O_NONBLOCK has to be set before the loop below, which ends when a write to the
  // full pipe fails; a blocking write would wait forever. The flag belongs to the open pipe, so
  // the child's duplicate has it too.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::size_t filled = 0;
  for (const char byte = 'x'; write(fds[1], &byte, 1) == 1;) {
    ++filled;
  }
  return filled;
}

// A new pseudo-terminal: the test's side in fds[0], the child's in fds[1],
// passing the program's bytes as written.
bool open_terminal(int (&fds)[2]) {
  if (openpty(&fds[0], &fds[1], nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  // openpty() takes no close-on-exec flag, so it is set afterwards. The duplicates that
  // exec_child() makes on 0 to 2 do not carry it and stay open in the program.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  termios mode{};
  tcgetattr(fds[1], &mode);
  mode.c_lflag &= ~tcflag_t{ECHO};
  mode.c_oflag &= ~tcflag_t{OPOST};
  return tcsetattr(fds[1], TCSANOW, &mode) == 0;
}

// Runs in the forked child and leaves by exec or _exit(). SIGPIPE is reset first because start()
// ignores it in the parent, and an ignored signal stays ignored across exec. Status 126 means that
// the setup failed, as against 127 from exec_argv() when the program could not be run.
// `input_path` is opened before chdir(), so a relative one is looked up from the test's working
// directory, not from `dir`.
[[noreturn]] void exec_child(const Start& how, const std::vector<std::string>& argv,
                             const std::filesystem::path& dir, const std::array<int, 3>& fds) {
  signal(SIGPIPE, SIG_DFL);
  const int input = !how.input_path.empty() ? open(how.input_path.c_str(), O_RDONLY)
                    : how.terminal          ? fds[1]
                                            : fds[0];
  if (input < 0 || dup2(input, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[2], 2) < 0) {
    _exit(126);
  }
  // Has to follow the dup2() calls, which would otherwise open these descriptors again.
  for (const int fd : how.closed) {
    close(fd);
  }
  // The signal a file-size limit sends kills unless the program itself says
  // otherwise.
  signal(SIGXFSZ, SIG_DFL);
  const rlimit as{how.address_space, how.address_space};
  const rlimit fsize{how.file_size, how.file_size};
  if (chdir(dir.c_str()) != 0 ||
      (how.address_space != RLIM_INFINITY && setrlimit(RLIMIT_AS, &as) != 0) ||
      (how.file_size != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fsize) != 0)) {
    _exit(126);
  }
  exec_argv(argv);
}

}  // namespace

bool emulated() { return !kEmulator.empty(); }

// The slash after the build directory keeps a sibling whose name merely begins the same from
// matching. With an emulator of two words, {program, "-x"} becomes four words, the program third;
// with none, the insertion adds nothing.
std::vector<std::string> host_command(std::vector<std::string> argv) {
  if (!argv.empty() && argv[0].starts_with(LPTREC_BINARY_DIR "/")) {
    argv.insert(argv.begin(), kEmulator.begin(), kEmulator.end());
  }
  return argv;
}

ProcessResult start(const Start& how, const std::filesystem::path& dir) {
  const std::vector<std::string> argv = host_command(how.argv);
  const int err = memfd_create("err", MFD_CLOEXEC);
  int in[2];
  int out[2] = {-1, -1};
  const bool piped_out = how.slow_nonblocking_output;
  // The first that applies decides: a terminal, then a pipe, then a memory file. Only the memory
  // file leaves out[0] at -1, which later tells the reader thread to do nothing.
  if (how.terminal                   ? !open_terminal(out)
      : piped_out || how.reader_gone ? pipe2(out, O_CLOEXEC) != 0
                                     : (out[1] = memfd_create("out", MFD_CLOEXEC)) < 0) {
    ADD_FAILURE() << "cannot make the child's standard output";
    return {};
  }
  if (err < 0 || pipe2(in, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "memfd_create or pipe2 failed";
    return {};
  }
  if (how.nonblocking_input) {
    fcntl(in[0], F_SETFL, O_NONBLOCK);
  }
  // Both steps come before the fork, so the child finds the pipe already full, or already without
  // a reader, at its first write.
  const std::size_t filled = piped_out ? fill_small_pipe(out) : 0;
  if (how.reader_gone) {
    close(out[0]);
    out[0] = -1;
  }
  // The recorder stops reading its input once the capture is full.
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    exec_child(how, argv, dir, {in[0], out[1], err});
  }
  // With the parent's read end closed, the feeder's write fails once the child has gone, instead
  // of blocking on a full pipe.
  close(in[0]);
  // Were this write end kept, drain() would never see the end of the output. A memory file stays
  // open, as it is read through out[1] after the child has ended.
  if (piped_out || how.terminal || how.reader_gone) {
    close(out[1]);
  }
  // At the start of a line, the terminal's end of input.
  if (how.terminal && write(out[0], "\x04", 1) != 1) {
    ADD_FAILURE() << "cannot type on the terminal";
  }
  // Standard input is fed from a thread, so a child that stops reading early
  // (the recorder reads only what it needs) cannot dead-lock the pipe.
  std::thread feeder([&how, fd = in[1], pid] {
    if (how.nonblocking_input) {
      wait_until_asleep(pid);  // the input is empty until the child has found it so and waits
    }
    for (std::size_t done = 0; done < how.input.size();) {
      const ssize_t n = write(fd, how.input.data() + done, how.input.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        break;  // the child stopped reading
      }
      done += static_cast<std::size_t>(n);
    }
    // Closing gives the child its end of input, also when `input` is empty and the loop wrote
    // nothing.
    close(fd);
  });
  ProcessResult result;
  std::thread reader([&result, &how, fd = out[0], pid] {
    if (fd >= 0) {
      // Once the child has ended, reading its terminal fails (EIO).
      if (!how.terminal) {
        // For the full pipe: nothing is taken out until the child has run into it and sleeps, so
        // its handling of a blocked write is exercised.
        wait_until_asleep(pid);
      }
      drain(fd, result.out);
    }
  });
  int wstatus = 0;
  bool killed = false;
  // Polls rather than blocks, so that the bound can be kept. After the kill the loop goes on until
  // waitpid() has reaped the child; the signal is sent once.
  for (auto waited = 0ms;; waited += 10ms) {
    const pid_t ended = waitpid(pid, &wstatus, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      break;
    }
    if (waited >= kHangBound && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Both threads use `how` and `result` by reference, so they must end before `result` is read or
  // returned.
  feeder.join();
  reader.join();
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (how.terminal) {
    close(out[0]);
  } else if (piped_out) {
    close(out[0]);
    // The filler comes out ahead of anything the child wrote. It is checked and cut off, so `out`
    // holds the child's bytes alone.
    EXPECT_EQ(result.out.substr(0, filled), std::string(filled, 'x'));
    result.out.erase(0, filled);
  } else if (!how.reader_gone) {
    result.out = contents(out[1]);
    close(out[1]);
  }
  result.err = contents(err);
  close(err);
  EXPECT_FALSE(killed) << how.argv[0] << " did not end within five minutes";
  return result;
}

ProcessResult run_process(const std::vector<std::string>& command, std::string_view input,
                          const std::filesystem::path& dir) {
  return start({.argv = command, .input = std::string(input)}, dir);
}

// The pointers refer to the strings in `argv`, which must live until the exec; execvp() wants them
// non-const but does not change them. _exit() is used on failure so that the forked copy runs no
// exit handlers and flushes no buffers inherited from the test.
void exec_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  // The emulator is named as CMake names it, found on PATH.
  execvp(args[0], args.data());
  _exit(127);
}

std::string example_signal() {
  return read_file(std::filesystem::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin");
}

// The value alternates, 0 at odd positions and 10 at even ones, so no line repeats the one before.
// Each line has 13 characters, as in "000002, 010\r\n", which makes 649974 bytes in all.
std::string longest_log() {
  std::string log;
  char line[16];
  for (int p = 1; p <= 49998; ++p) {
    std::snprintf(line, sizeof line, "%06d, %03d\r\n", p, p % 2 == 0 ? 10 : 0);
    log += line;
  }
  return log;
}

// The layout is all readings, then all times, then the last line. The search starts from the end,
// because the readings are arbitrary bytes and could hold the same text. `end` is the offset of
// the newline before the last line, and that newline stays in `plain_trailer`.
RawFileParts raw_file_parts(const std::string& raw, std::size_t width) {
  RawFileParts parts;
  const std::size_t last = raw.rfind("\nlptrec-raw ");
  const std::size_t end = last == std::string::npos ? raw.size() : last;
  std::string words = last == std::string::npos ? "" : raw.substr(last);
  const bool times = words.ends_with(" times=le32\n");
  if (times) {
    // " times=le32\n" has 12 characters; erasing 11 of them keeps the final newline.
    words.erase(words.size() - 12, 11);
  }
  if (const std::size_t period = words.find(" period="); period != std::string::npos) {
    const std::size_t period_end = words.find_first_of(" \n", period + 1);
    // " period=" has 8 characters, so " period=250\n" gives "250", and the erasure stops before
    // the newline or the next word.
    parts.period = words.substr(period + 8, period_end - period - 8);
    words.erase(period, period_end - period);
  }
  parts.plain_trailer = words;
  // With times, each reading takes `width` + 4 bytes: 60 bytes at width 2 are 10 readings, 20
  // bytes of them followed by 40 of times. The division rounds down, so the check that follows
  // catches a remainder.
  const std::size_t count = times ? end / (width + 4) : end / width;
  EXPECT_EQ(end, count * (width + (times ? 4 : 0))) << "no whole number of readings";
  parts.readings = raw.substr(0, count * width);
  for (std::size_t i = 0; times && i < count; ++i) {
    std::uint32_t time = 0;
    for (std::size_t b = 0; b < 4; ++b) {
      // Lowest byte first: 01 02 00 00 gives 513. The cast through unsigned char keeps a byte of
      // 0x80 or more from being sign-extended into the higher bits.
      time |= static_cast<std::uint32_t>(static_cast<unsigned char>(raw[count * width + i * 4 + b]))
              << (8 * b);
    }
    parts.times.push_back(time);
  }
  return parts;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path real_spi_dir() {
  const std::filesystem::path dir = LPTREC_REAL_SPI_DIR;
  return std::filesystem::is_directory(dir) ? dir : std::filesystem::path{};
}

// Works byte by byte and keeps an unfinished escape sequence in `sequence_` between calls, so
// output may be cut anywhere by the reads that deliver it. Each printable byte takes one cell.
void Screen::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (!sequence_.empty()) {
      sequence_.push_back(c);
      if (sequence_.size() == 2 && c != '[') {
        foreign_.push_back(sequence_);
        // A byte from 0x40 to 0x7e ends the sequence. The parameters lie between the two opening
        // bytes and this one: ESC [ 12A has 5 bytes, so 2 are taken, "12".
        sequence_.clear();
      } else if (sequence_.size() > 2 && c >= 0x40 && c <= 0x7e) {
        control(c, std::string_view(sequence_).substr(2, sequence_.size() - 3));
        sequence_.clear();
      }
      continue;
    }
    if (c == '\x1b') {
      sequence_.push_back(c);
    } else if (c == '\r') {
      column_ = 0;
    } else if (c == '\n') {
      // A line feed on the last row drops the top row and adds an empty one, which keeps `row_`
      // below kRows. The column is left alone; only a carriage return resets it.
      if (++row_ == kRows) {
        rows_.erase(rows_.begin());
        rows_.emplace_back();
        row_ = kRows - 1;
      }
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      // The wrap waits for the next printable byte: after 80 characters `column_` is 80 and the
      // cursor is still on that row, so a CR LF sent then moves down one row, not two.
      if (column_ == kColumns) {  // wrapped, as a VT100 does by default
        feed("\r\n");
      }
      std::string& line = rows_[row_];
      // Fills with blanks up to the cursor where the row is shorter, and never shortens it, so
      // text to the right of an overwritten cell stays.
      line.resize(std::max(line.size(), column_ + 1), ' ');
      line[column_++] = c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      foreign_.push_back(std::string(1, c));
    }
  }
}

// `plain` holds for digits alone and for no parameters at all, which count as 0. A form outside
// those handled here, such as ESC [ 2K, is put back together in `foreign_`, so a test can see that
// it was sent.
void Screen::control(char final, std::string_view parameters) {
  const bool plain = parameters.find_first_not_of("0123456789") == std::string_view::npos;
  const std::size_t count = plain && !parameters.empty() ? std::stoul(std::string(parameters)) : 0;
  if (final == 'A' && plain) {
    // A count of 0 or none moves up one row, and the move stops at the top: from row 2, a count of
    // 5 leads to row 0.
    row_ -= std::min(row_, std::max<std::size_t>(count, 1));
  } else if (final == 'K' && count == 0 && plain) {
    rows_[row_].resize(std::min(rows_[row_].size(), column_));
  } else if (final == 'J' && count == 0 && plain) {
    rows_[row_].resize(std::min(rows_[row_].size(), column_));
    for (std::size_t r = row_ + 1; r < kRows; ++r) {
      rows_[r].clear();
    }
  } else if (parameters == "?25" && (final == 'l' || final == 'h')) {
    cursor_shown_ = final == 'h';
  } else {
    foreign_.push_back("\x1b[" + std::string(parameters) + final);
  }
}

// For a row of blanks find_last_not_of() gives npos, and npos + 1 is 0, so the row becomes empty.
// Empty rows between others are kept, so indexes still match the screen.
std::vector<std::string> Screen::rows() const {
  std::vector<std::string> shown;
  for (const std::string& line : rows_) {
    shown.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  while (!shown.empty() && shown.back().empty()) {
    shown.pop_back();
  }
  return shown;
}

TerminalChild::TerminalChild(const std::function<void()>& body, TerminalStart how) {
  int child_side = -1;
  winsize size{};
  size.ws_row = Screen::kRows;
  size.ws_col = Screen::kColumns;
  int in[2] = {-1, -1};
  if (openpty(&terminal_, &child_side, nullptr, nullptr, &size) != 0 ||
      (how.input_pipe && pipe2(in, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "cannot make a terminal: " << std::strerror(errno);
    return;
  }
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so that read_output() can read until nothing is left and then return.
  fcntl(terminal_, F_SETFL, O_NONBLOCK);
  // Taken before the fork, while the child cannot yet have changed the mode.
  tcgetattr(child_side, &given_);
  // Empties the stdio buffers, or the child would inherit pending text and might write it a second
  // time.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    signal(SIGPIPE, SIG_DFL);
    // As login_tty() does, but the terminal made the controlling one only
    // where asked.
    if (setsid() < 0 || (how.controlling && ioctl(child_side, TIOCSCTTY, 0) != 0) ||
        dup2(how.input_pipe ? in[0] : child_side, 0) < 0 || dup2(child_side, 1) < 0 ||
        dup2(child_side, 2) < 0) {
      _exit(126);
    }
    // A body that does not exec would hold the test's sides open.
    close(terminal_);
    if (how.input_pipe) {
      // A child holding the write end of its own input would never see that input end.
      close(in[1]);
    }
    body();
    _exit(127);
  }
  close(child_side);
  if (how.input_pipe) {
    close(in[0]);
    input_ = in[1];
  }
  // The input may be closed by a child that no longer reads it.
  signal(SIGPIPE, SIG_IGN);
}

TerminalChild::~TerminalChild() {
  // `ended_` guards the kill: once the child has been reaped, its number may belong to another
  // process.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_input();
  if (terminal_ >= 0) {
    close(terminal_);
  }
}

void TerminalChild::feed(std::string_view bytes) {
  EXPECT_EQ(write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void TerminalChild::close_input() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

void TerminalChild::type(std::string_view keys) {
  EXPECT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// Closing this side makes the kernel hang up the terminal, with SIGHUP for a child that has it as
// its controlling terminal. The -1 makes read_output() merely sleep from then on and stops the
// destructor from closing the descriptor twice.
void TerminalChild::hang_up() {
  close(terminal_);
  terminal_ = -1;
}

void TerminalChild::read_output(std::chrono::milliseconds within) {
  if (terminal_ < 0) {
    std::this_thread::sleep_for(within);
    return;
  }
  pollfd out{.fd = terminal_, .events = POLLIN, .revents = 0};
  poll(&out, 1, static_cast<int>(within.count()));
  std::array<char, 4096> buf{};
  ssize_t n = 0;
  while ((n = read(terminal_, buf.data(), buf.size())) > 0) {
    screen_.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

// The screen is tested before the clock, so what the last read brought still counts, and so does
// anything shown before the call.
bool TerminalChild::wait_for(const std::function<bool(const Screen&)>& shown,
                             std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!shown(screen_)) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    read_output(10ms);
  }
  return true;
}

// Keeps reading while it waits, since a child blocked on a full terminal could not end. Once the
// child is reaped, one more read without waiting fetches its last output for the screen.
int TerminalChild::wait_end(std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  int status = 0;
  while (!ended_) {
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    ended_ = ended == pid_ || (ended < 0 && errno != EINTR);
    if (!ended_ && std::chrono::steady_clock::now() >= until) {
      return -1;
    }
    read_output(ended_ ? 0ms : 10ms);
  }
  return status;
}

termios TerminalChild::mode_now() const {
  termios mode{};
  tcgetattr(terminal_, &mode);
  return mode;
}

// Compares field by field; the line discipline and the separate speed fields are left out.
bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// Only the exact value "1" counts; unset, empty or "yes" all give false.
bool all_required() {
  const char* value = std::getenv("LPTREC_REQUIRE_ALL");
  return value != nullptr && std::string_view(value) == "1";
}

bool is_root() { return geteuid() == 0; }

}  // namespace lptrec::test
