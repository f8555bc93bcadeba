#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"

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

Failure text_finish() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
    return std::nullopt;
  }
  return cannot("write standard output", errno != 0 ? errno : EIO);
}

void report(std::string_view line) {
  std::string text = "lptrec: ";
  text.append(line);
  text.push_back('\n');
  // One write, so the line is not interleaved with other output.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace lptrec
