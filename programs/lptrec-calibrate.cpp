// lptrec-calibrate: the recorder's own pacing loop on the port, timed from
// outside, to tell the sample period that a recording on this machine has;
// then a watch for the gaps a recording would meet.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/capture.h"
#include "acquisition/intervals.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/port.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::duration<double, std::nano>;

// lptrec-calibrate-sim speaks as the program it stands in for, and names
// itself.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-calibrate",
    "usage: lptrec-calibrate" LPTREC_SIM_SUFFIX " [--seconds N]" LPTREC_SIM_INPUT "\n",
    "Times the recorder's sampling loop on the port and prints the sample period;\n"
    "then, after a wait as long as a trigger wait, watches a loop that reads a\n"
    "clock per sample for N seconds (4 unless given) and prints the worst gap and\n"
    "the fastest clock a recording can follow; then how the port is reached and\n"
    "the pins' levels now.\n",
    "lptrec-calibrate" LPTREC_SIM_SUFFIX, LPTREC_SIMULATED != 0 ? lptrec::kSimulatedPortNote : ""};
constexpr int kDefaultSeconds = 4;
constexpr int kMostSeconds = 3600;
// As long as a trigger wait that starts when the program does and ends when
// the device is switched on: long enough to have spent a real-time budget,
// were the wait under SCHED_FIFO.
constexpr auto kTriggerWait = std::chrono::seconds(3);

// The serial line's pins as the user wires them, high or low, from one
// status reading.
std::string pin_levels(lptrec::Sample status) {
  std::string text;
  for (const lptrec::Pin* pin : {&lptrec::kBusy, &lptrec::kAck, &lptrec::kPe}) {
    text += std::string(text.empty() ? "" : ", ") + std::string(pin->name) + " " +
            std::string(lptrec::level_name(lptrec::pin_high(*pin, status)));
  }
  return text;
}

// The command line: the watch's seconds into `seconds`. Returns the exit
// status when it is all the program does.
std::optional<int> read_args(int argc, char** argv, int& seconds) {
  static const std::string wanted =
      "wants a whole number from 1 to " + std::to_string(kMostSeconds);
  const lptrec::Option table[] = {{.name = "seconds",
                                   .takes_value = true,
                                   .take = [&seconds](std::string_view value) -> lptrec::Failure {
                                     const auto [end, error] = std::from_chars(
                                         value.data(), value.data() + value.size(), seconds);
                                     if (value.empty() || error != std::errc{} ||
                                         end != value.data() + value.size() || seconds < 1 ||
                                         seconds > kMostSeconds) {
                                       return "--seconds " + wanted;
                                     }
                                     return std::nullopt;
                                   },
                                   .missing = wanted}};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  if (!operands.empty()) {
    return lptrec::usage_error(kProgram, "unexpected argument " + std::string(operands.front()));
  }
  return std::nullopt;
}

// Reads the port, as a trigger wait does, for `how_long`.
void spin(Clock::duration how_long) {
  const auto until = Clock::now() + how_long;
  while (Clock::now() < until) {
    lptrec::port_read_status();
  }
}

// One capture's worth of `work`, under the scheduling a capture has from its
// trigger to its last sample, then a rest as long as it took, spent reading
// the port under the scheduling of a trigger wait: the watch runs for
// seconds, and back to back its stretches under SCHED_FIFO would use up the
// real-time budget that a single capture never reaches.
template <typename Work>
void as_capture(Work work) {
  const auto start = Clock::now();
  lptrec::port_triggered();
  work();
  lptrec::port_capture_end();
  lptrec::port_capture_begin();
  spin(Clock::now() - start);
}

// The capture's own sampling loop with a steady-clock reading after each
// status read, so that each interval is a sample period plus one clock read.
void watch_once(std::span<lptrec::Sample> data, std::vector<Clock::time_point>& at) {
  lptrec::sample(data, lptrec::kPacingCount,
                 [&at](std::uint32_t bytecount) { at[bytecount] = Clock::now(); });
}

// "46 us", "8.1 ms": two figures at least.
std::string duration_text(double ns) {
  const char* unit = "ns";
  for (const char* larger : {"us", "ms", "s"}) {
    if (ns < 1000) {
      break;
    }
    ns /= 1000;
    unit = larger;
  }
  char text[32];
  std::snprintf(text, sizeof text, ns < 10 && unit[0] != 'n' ? "%.1f %s" : "%.0f %s", ns, unit);
  return text;
}

std::string frequency_text(double hz) {
  char text[32];
  if (hz >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MHz", hz / 1e6);
  } else if (hz >= 1e3) {
    std::snprintf(text, sizeof text, hz < 1e4 ? "%.1f kHz" : "%.0f kHz", hz / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f Hz", hz);
  }
  return text;
}

int run(int argc, char** argv) {
  using namespace lptrec;
  int seconds = kDefaultSeconds;
  if (const auto done = read_args(argc, argv, seconds)) {
    return *done;
  }
  // The simulated port would take a terminal's keys for its levels; it
  // needs no recording to be timed.
  if (LPTREC_SIMULATED != 0 && isatty(STDIN_FILENO) != 0) {
    report(kProgram.name,
           "standard input is a terminal; the simulated port reads its levels there, and "
           "timing it needs no recording: lptrec-calibrate-sim < /dev/null");
    return kExitFailure;
  }
  if (const auto failure = open_port()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // One reading before the timed runs: the wiring check, as the pins are now.
  const std::string pins = pin_levels(port_read_status());
  // A port that does not answer now would only be waited on and watched.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // No control write and no trigger: only paced reads are timed, so the
  // port's outputs are left as they are. Everything the runs touch is
  // allocated and touched before them.
  std::vector<Sample> data(kSampleCount);
  std::vector<Clock::time_point> at(kSampleCount);
  IntervalCounts intervals;
  std::array<double, 11> periods{};
  port_capture_begin();
  spin(kTriggerWait);
  for (double& period : periods) {
    as_capture([&period, &data] {
      const auto start = Clock::now();
      sample(data, kPacingCount);
      period = Nanoseconds(Clock::now() - start).count() / kSampleCount;
    });
  }
  Clock::duration watched{};
  while (watched < std::chrono::seconds(seconds)) {
    as_capture([&] { watch_once(data, at); });
    watched += at.back() - at.front();
    for (std::size_t i = 1; i < at.size(); ++i) {
      intervals.add(std::chrono::nanoseconds(at[i] - at[i - 1]).count());
    }
  }
  port_capture_end();
  // Figures of reads that failed would describe no recording.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  std::sort(periods.begin(), periods.end());
  // Whole nanoseconds, as printed: the fastest clock and the suggested
  // --period beside it follow from the figure the user reads (rounded as
  // printf rounds the spread).
  const double median = std::nearbyint(periods[periods.size() / 2]);
  const std::int64_t typical = intervals.percentile(0.5);
  std::printf(
      "sample period: %.0f ns (median of %zu runs of %u samples; spread %.0f to %.0f ns)\n"
      "worst gap: %s in %.0f s (99.9%% of intervals under %lld ns; %llu of %llu over twice "
      "the median)\n"
      "fastest clock it can follow: %s; a pause longer than a clock phase loses edges\n"
      "port: %s\n"
      "pins now: %s\n"
      "for a waveform: lptrec-vcd --period %.0f --pvs rec.pvs aaaaaaaa.zkv > rec.vcd\n",
      median, periods.size(), kSampleCount, periods.front(), periods.back(),
      duration_text(static_cast<double>(intervals.longest())).c_str(),
      std::chrono::duration<double>(watched).count(),
      static_cast<long long>(intervals.percentile(0.999)) + 1,
      static_cast<unsigned long long>(intervals.longer_than(2 * typical)),
      static_cast<unsigned long long>(intervals.count()),
      frequency_text(1e9 / (4 * median)).c_str(), port_description().c_str(), pins.c_str(), median);
  if (const auto failure = text_finish()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
