#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace lptrec {
namespace {

// Text for a standard output that was closed goes to /dev/null, so it is
// lost all the same.
bool stdout_was_closed = false;

}  // namespace

Failure guard_standard_descriptors() {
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

void screen_clear() {
  if (isatty(STDOUT_FILENO) == 0) {
    return;
  }
  // Flushed at once: the capture that follows writes nothing, and a blank
  // screen is how the user sees that the trigger wait has begun.
  std::fputs("\x1b[H\x1b[2J", stdout);
  std::fflush(stdout);
}

void text_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

Failure text_finish() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return cannot("write standard output", errno != 0 ? errno : EIO);
  }
  if (stdout_was_closed) {
    return cannot("write standard output", EBADF);
  }
  return std::nullopt;
}

void report(std::string_view line) {
  std::string text = "lptrec: ";
  text.append(line);
  text.push_back('\n');
  // One write, so the line is not interleaved with other output.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace lptrec
