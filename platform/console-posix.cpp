#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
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

}  // namespace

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
