// Writes the shipped example signal to standard output: the trigger, then a
// short text sent as framed bytes on the clocked serial line.

#include <cstdio>
#include <string_view>

#include "platform/cli.h"
#include "tools/signal.h"

namespace {

int make_example(int /*argc*/, char** /*argv*/) {
  using namespace lptrec;
  constexpr std::string_view kText = "Hello, lptrec!";
  // Idle: BUSY and PE pins high (clock bit 0, frame bit 1), SELECT and ERROR high.
  Signal signal{0x38};
  signal.hold(4);
  // The device pulls BUSY low: the trigger reading, then a short clock-high run.
  signal.set(kClockMask, true).hold(6).set(kClockMask, false).hold(20);
  for (const char c : kText) {
    signal.set(kFrameMask, false).hold(3);
    signal.clock_byte(static_cast<std::uint8_t>(c), 4, 4);
    signal.hold(3).set(kFrameMask, true).hold(12);
  }
  const auto& bytes = signal.samples();
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return lptrec::guarded_main("lptrec-make-example", make_example, argc, argv);
}
