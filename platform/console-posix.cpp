#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/port.h"

namespace lptrec {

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

bool text_finish() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return true;
  }
  report_failure("write standard output", errno != 0 ? errno : EIO);
  return false;
}

void report_failure(std::string_view what, int err) {
  std::string line = "cannot ";
  line.append(what);
  line.append(": ");
  line.append(std::strerror(err));
  report_line(line);
}

void report_line(std::string_view text) {
  std::string line = "lptrec: ";
  line.append(text);
  line.push_back('\n');
  // One write, so the line is not interleaved with other output.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace lptrec
