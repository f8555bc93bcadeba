// Writes the shipped examples to standard output: the trigger, then a short
// text sent as framed bytes on the clocked serial line; with --lines all, the
// same on the status inputs of lptrec-record's raw file of all seventeen
// lines, the data lines carrying each byte as its frame is sent and the
// control lines a strobe at each frame's start.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli.h"
#include "platform/lines.h"
#include "recording/raw_file.h"
#include "recording/trigger.h"
#include "tools/signal.h"

namespace {

constexpr lptrec::ProgramInfo kProgram{
    "lptrec-make-example", "usage: lptrec-make-example [--lines status|all]\n",
    "Writes the shipped example to standard output: examples/hello.bin, or with\n"
    "--lines all examples/hello-all.bin.\n"};

constexpr std::string_view kText = "Hello, lptrec!";

// The three registers' readings, sample by sample, built side by side.
struct Lines {
  lptrec::Signal status{0x38};  // idle: BUSY and PE high, SELECT and ERROR high
  lptrec::Signal data{0x00};
  // Read back with the data direction reversed (bit 5) and bits 7 and 6 as
  // many ports read them; INIT high, the others released high.
  lptrec::Signal control{0xe4};

  void hold(std::size_t count) {
    status.hold(count);
    data.hold(count);
    control.hold(count);
  }
};

// The status inputs' signal, and the data and control lines beside it.
Lines example() {
  using namespace lptrec;
  Lines lines;
  lines.hold(4);
  // The device pulls BUSY low: the trigger reading, then a short clock-high run.
  lines.status.set(kClockMask, true);
  lines.hold(6);
  lines.status.set(kClockMask, false);
  lines.hold(20);
  for (const char c : kText) {
    const auto byte = static_cast<std::uint8_t>(c);
    // The byte on D0 to D7 for its frame; STROBE pulled low (its bit reads 1)
    // as the frame begins, SELECTIN low (its bit reads 1 too) through it.
    lines.status.set(kFrameMask, false);
    lines.data.set(0xff, false).set(byte, true);
    lines.control.set(0x01 | 0x08, true);
    lines.hold(3);
    lines.control.set(0x01, false);
    lines.status.clock_byte(byte, 4, 4);
    // The byte's eight bits, each four samples low and four high.
    constexpr std::size_t kByteSamples = std::size_t{8} * (4 + 4);
    lines.data.hold(kByteSamples);
    lines.control.hold(kByteSamples);
    lines.hold(3);
    lines.status.set(kFrameMask, true);
    lines.control.set(0x08, false);
    lines.hold(12);
  }
  return lines;
}

int make_example(int argc, char** argv) {
  using namespace lptrec;
  PortLines wanted = PortLines::kStatus;
  const Option table[] = {lines_option(wanted)};
  std::vector<std::string_view> operands;
  if (auto done = read_command_line(kProgram, table, argc, argv, operands)) {
    return *done;
  }
  if (!operands.empty() || wanted == PortLines::kData) {
    return usage_error(kProgram, operands.empty()
                                     ? "--lines takes status or all here"
                                     : "it takes no file: it writes to standard output");
  }
  const Lines lines = example();
  std::string bytes;
  if (wanted == PortLines::kStatus) {
    const auto& samples = lines.status.samples();
    bytes.assign(samples.begin(), samples.end());
  } else {
    // A raw file begins with the reading that fired the trigger.
    constexpr std::size_t kTrigger = 4;
    Recording recording;
    recording.lines = PortLines::kAll;
    recording.trigger = Reading{lines.status.samples()[kTrigger], lines.data.samples()[kTrigger],
                                lines.control.samples()[kTrigger]};
    recording.samples.assign(lines.status.samples().begin() + kTrigger + 1,
                             lines.status.samples().end());
    recording.data.assign(lines.data.samples().begin() + kTrigger + 1, lines.data.samples().end());
    recording.control.assign(lines.control.samples().begin() + kTrigger + 1,
                             lines.control.samples().end());
    bytes = raw_bytes(recording, kRecorderTrigger);
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? kExitDone
                                                                            : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  return lptrec::guarded_main(kProgram.name, make_example, argc, argv);
}
