#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace lptrec {
namespace {

// Text for a standard output that was closed goes to /dev/null, so it is
// lost all the same.
bool stdout_was_closed = false;

// The first failure of standard output, kept for text_finish(): once text is
// lost, what follows is not written either.
int stdout_error = 0;

// Small pieces of text, gathered so that a listing and its line ends go out
// in one write; a larger piece goes out at once, without a copy.
constexpr std::size_t kGather = 4096;
std::string gathered;

// Writes all of `bytes` to standard output. One that was left non-blocking
// (a pipe shared with a slow reader) is waited for, not given up on.
void deliver(std::string_view bytes) {
  while (!bytes.empty() && stdout_error == 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
      if (poll(&out, 1, -1) < 0 && errno != EINTR) {
        stdout_error = errno;
      }
    } else if (errno != EINTR) {
      stdout_error = errno;
    }
  }
}

// The live view's terminal: where its keys come from, the mode it had, and
// whether that still has to be put back. A signal handler reads them, so
// they are set before the flag.
int keys_fd = -1;
termios mode_found{};
std::atomic<bool> mode_due{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is used in a signal handler");

// Asked for by a signal, done by live_wait() in the thread that draws.
volatile std::sig_atomic_t quit_asked = 0;
volatile std::sig_atomic_t suspend_asked = 0;

// The signals whose actions the live view changed, with what they were, and
// the drawing thread's mask before SIGINT and SIGTSTP were held back.
std::array<struct sigaction, NSIG> action_before{};
std::array<bool, NSIG> action_taken{};
sigset_t mask_before{};
bool entered = false;

// Lines the last frame drew, to be written over by the next.
std::size_t drawn = 0;

// DECTCEM: a VT100 ignores it, and nothing needs the cursor hidden.
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// The terminal's mode and its cursor as they were found. Only tcsetattr,
// write and the flag, for a signal handler; the flag is cleared after, so a
// signal half way through puts it back whole, and twice does no harm.
void give_terminal_back() {
  if (!mode_due.load()) {
    return;
  }
  const int err = errno;
  tcsetattr(keys_fd, TCSANOW, &mode_found);
  [[maybe_unused]] const ssize_t ignored =
      write(STDOUT_FILENO, kShowCursor.data(), kShowCursor.size());
  mode_due = false;
  errno = err;
}

// Keys one at a time as typed, not echoed; Ctrl-C and Ctrl-Z still signal.
Failure take_terminal() {
  termios mode = mode_found;
  mode.c_lflag &= ~tcflag_t{ICANON | ECHO};
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  mode_due = true;
  if (tcsetattr(keys_fd, TCSANOW, &mode) != 0) {
    const int err = errno;
    give_terminal_back();
    return cannot("set the terminal's mode", err);
  }
  deliver(kHideCursor);
  drawn = 0;
  return std::nullopt;
}

// The terminal put back, the signal goes on to what was there before: the
// port's restore, or the default that ends the process.
void give_back_and_pass_on(int signal) {
  give_terminal_back();
  sigaction(signal, &action_before[static_cast<std::size_t>(signal)], nullptr);
  raise(signal);
}

void on_interrupt(int /*signal*/) { quit_asked = 1; }
void on_suspend(int /*signal*/) { suspend_asked = 1; }

bool install(int signal, void (*handler)(int)) {
  struct sigaction taking {};
  taking.sa_handler = handler;
  // No second signal may end the process half way through the restore.
  sigfillset(&taking.sa_mask);
  return sigaction(signal, &taking, nullptr) == 0;
}

// Puts `handler` on `signal`, keeping what was there, unless the program was
// started with it ignored.
void take_signal(int signal, void (*handler)(int)) {
  struct sigaction now {};
  const auto at = static_cast<std::size_t>(signal);
  if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) {
    return;
  }
  action_before[at] = now;
  action_taken[at] = install(signal, handler);
}

sigset_t held_back() {
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTSTP);
  return held;
}

// Stopped by Ctrl-Z: the terminal as it was while the shell has it, then
// taken again, drawn afresh below whatever the shell wrote.
Failure suspend() {
  give_terminal_back();
  struct sigaction stopping {};
  stopping.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stopping, nullptr);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  // Held back until unblocked here, so the process stops at this point; a
  // process group that no shell controls is not stopped by it.
  raise(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
  install(SIGTSTP, on_suspend);
  return take_terminal();
}

}  // namespace

Failure input_without_waiting() {
  struct stat given {};
  if (fstat(STDIN_FILENO, &given) != 0 || !S_ISFIFO(given.st_mode)) {
    return std::nullopt;
  }
  // Through /proc a pipe is opened anew, a file description of its own,
  // where F_SETFL would change the one a shell or a writer may share.
  const int fd = open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || opened.st_dev != given.st_dev ||
      opened.st_ino != given.st_ino || dup2(fd, STDIN_FILENO) < 0) {
    const int err = fd < 0 ? errno : EBADF;
    if (fd >= 0) {
      close(fd);
    }
    return cannot("open standard input anew without blocking", err);
  }
  close(fd);
  return std::nullopt;
}

Failure live_terminal_open(KeySource source) {
  if (!output_is_terminal()) {
    return "standard output is not one";
  }
  if (source == KeySource::kStandardInput) {
    if (isatty(STDIN_FILENO) == 0) {
      return "standard input is not one";
    }
    keys_fd = STDIN_FILENO;
    return std::nullopt;
  }
  // Never made the controlling terminal: it is that already, or there is none.
  const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || isatty(fd) == 0) {
    const int err = fd < 0 ? errno : ENOTTY;
    if (fd >= 0) {
      close(fd);
    }
    return "there is none to read keys from (/dev/tty: " + std::string(std::strerror(err)) + ")";
  }
  keys_fd = fd;
  return std::nullopt;
}

Failure live_terminal_enter() {
  if (tcgetattr(keys_fd, &mode_found) != 0) {
    return cannot("read the terminal's mode", errno);
  }
  quit_asked = 0;
  suspend_asked = 0;
  // Every signal whose default ends the process; those it ignores or that
  // stop or continue it are left alone.
  constexpr std::array kEnding = {SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                                  SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM,
                                  SIGTERM, SIGXCPU, SIGXFSZ, SIGSYS,  SIGVTALRM, SIGPROF};
  for (const int signal : kEnding) {
    take_signal(signal, give_back_and_pass_on);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    take_signal(signal, give_back_and_pass_on);
  }
  take_signal(SIGINT, on_interrupt);
  take_signal(SIGTSTP, on_suspend);
  const sigset_t held = held_back();
  pthread_sigmask(SIG_BLOCK, &held, &mask_before);
  entered = true;
  if (auto failure = take_terminal()) {
    live_terminal_leave();
    return failure;
  }
  return std::nullopt;
}

void live_terminal_leave() {
  if (!entered) {
    return;
  }
  give_terminal_back();
  for (int signal = 1; signal < NSIG; ++signal) {
    const auto at = static_cast<std::size_t>(signal);
    if (action_taken[at]) {
      sigaction(signal, &action_before[at], nullptr);
      action_taken[at] = false;
    }
  }
  // A second Ctrl-C, or a Ctrl-Z, typed as the view ended belongs to it.
  const sigset_t held = held_back();
  const timespec now{};
  while (sigtimedwait(&held, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  entered = false;
}

Failure live_wait(std::chrono::nanoseconds timeout, bool& quit) {
  const auto ns = std::max<std::int64_t>(timeout.count(), 0);
  const timespec wait{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
  sigset_t during = mask_before;
  sigdelset(&during, SIGINT);
  sigdelset(&during, SIGTSTP);
  pollfd keys{.fd = keys_fd, .events = POLLIN, .revents = 0};
  const int ready = ppoll(&keys, 1, &wait, &during);
  const int err = errno;
  if (quit_asked != 0) {
    quit = true;
    return std::nullopt;
  }
  if (suspend_asked != 0) {
    suspend_asked = 0;
    return suspend();
  }
  if (ready < 0) {
    return err == EINTR ? Failure() : cannot("wait for the terminal", err);
  }
  if (ready == 0) {
    return std::nullopt;
  }
  char typed[64];
  const ssize_t got = (keys.revents & POLLIN) != 0 ? read(keys_fd, typed, sizeof typed) : 0;
  if (got == 0) {
    return "cannot read the terminal: it has gone";
  }
  if (got < 0) {
    return errno == EINTR || errno == EAGAIN ? Failure() : cannot("read the terminal", errno);
  }
  for (const char key : std::string_view(typed, static_cast<std::size_t>(got))) {
    quit = quit || key == 'q' || key == 'Q';
  }
  return std::nullopt;
}

Failure live_draw(std::span<const std::string> lines) {
  std::string frame;
  if (drawn > 0) {
    frame = "\x1b[" + std::to_string(drawn) + "A";
  }
  for (const std::string& line : lines) {
    frame += line;
    frame += "\x1b[K\r\n";
  }
  frame += "\x1b[J";
  drawn = lines.size();
  deliver(frame);
  if (stdout_error != 0) {
    return cannot("write standard output", stdout_error);
  }
  return std::nullopt;
}

Failure guard_standard_descriptors() {
  signal(SIGXFSZ, SIG_IGN);
  // A reader that has gone is a failed write like any other: one line, and
  // the files and the port seen to first.
  signal(SIGPIPE, SIG_IGN);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is taken, and those below are open by now.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      return cannot("open /dev/null in place of a closed standard descriptor",
                    null < 0 ? errno : EBADF);
    }
    stdout_was_closed = stdout_was_closed || fd == STDOUT_FILENO;
  }
  return std::nullopt;
}

bool output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void screen_clear() {
  if (!output_is_terminal()) {
    return;
  }
  // Flushed at once: the capture that follows writes nothing, and a blank
  // screen is how the user sees that the trigger wait has begun.
  deliver("\x1b[H\x1b[2J");
}

void text_out(std::string_view text) {
  if (gathered.size() + text.size() <= kGather) {
    gathered.append(text);
    return;
  }
  deliver(gathered);
  gathered.clear();
  deliver(text);
}

Failure text_finish() {
  deliver(gathered);
  gathered.clear();
  // Text printed through stdio, too.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && stdout_error == 0) {
    stdout_error = errno != 0 ? errno : EIO;
  }
  if (stdout_error != 0) {
    return cannot("write standard output", stdout_error);
  }
  if (stdout_was_closed) {
    return cannot("write standard output", EBADF);
  }
  return std::nullopt;
}

void report(std::string_view program, std::string_view line) {
  std::string text(program);
  text.append(": ");
  text.append(line);
  text.push_back('\n');
  // One write, so the line is not interleaved with other output.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace lptrec
