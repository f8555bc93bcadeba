// lptrec-calibrate: the recorder's own pacing loop on the port, timed from
// outside, to tell the sample period that a recording on this machine has.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "acquisition/capture.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/port.h"

namespace {

// The pins as the user wires them, high or low, from one status reading: the
// port inverts BUSY, so its bit reads 0 while the pin is high.
std::string pin_levels(lptrec::Sample status) {
  const auto level = [status](lptrec::Sample mask, bool high_when_set) {
    return ((status & mask) != 0) == high_when_set ? "high" : "low";
  };
  return std::string("BUSY ") + level(lptrec::kClockMask, false) + ", ACK " +
         level(lptrec::kDataMask, true) + ", PE " + level(lptrec::kFrameMask, true);
}

// lptrec-calibrate-sim speaks as the program it stands in for.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-calibrate", "usage: lptrec-calibrate\n",
    "Times the recorder's sampling loop on the port and prints the sample period,\n"
    "how the port is reached and the pins' levels now.\n"};

}  // namespace

int main(int argc, char** argv) {
  using namespace lptrec;
  if (const auto answered = answer_help_or_version(kProgram, argc, argv)) {
    return *answered;
  }
  if (const auto failure = open_port()) {
    report(kProgram.name, *failure);
    return EXIT_FAILURE;
  }
  // One reading before the timed runs: the wiring check, as the pins are now.
  const std::string pins = pin_levels(port_read_status());
  // No control write and no trigger wait: only the paced reads are timed,
  // so the port's outputs are left as they are.
  static SampleBuffer data;
  std::array<double, 11> periods{};
  port_capture_begin();
  for (double& period : periods) {
    const auto start = std::chrono::steady_clock::now();
    sample(data, kPacingCount);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    period = took.count() / kSampleCount;
  }
  port_capture_end();
  // Periods of reads that failed would describe no recording.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return EXIT_FAILURE;
  }
  std::sort(periods.begin(), periods.end());
  const double median = periods[periods.size() / 2];
  std::printf(
      "sample period: %.0f ns (median of %zu runs of %u samples; spread %.0f to %.0f ns)\n"
      "port: %s\n"
      "pins now: %s\n"
      "for a waveform: lptrec-vcd --period %.0f aaaaaaaa.zkv\n",
      median, periods.size(), kSampleCount, periods.front(), periods.back(),
      port_description().c_str(), pins.c_str(), median);
  if (const auto failure = text_finish()) {
    report(kProgram.name, *failure);
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
