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
#include "platform/printable.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::duration<double, std::nano>;

// lptrec-calibrate-sim speaks as the program it stands in for, and names
// itself.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-calibrate",
    "usage: lptrec-calibrate" LPTREC_SIM_SUFFIX
    " [--seconds N] [--lines status|data|all]" LPTREC_SIM_INPUT "\n",
    "After a wait as long as a trigger wait, watches the recorder's sampling loop\n"
    "on the port with a clock read per sample for N seconds (4 unless given) and\n"
    "prints the sample period, the worst gap and the fastest clock a recording can\n"
    "follow; then how the port is reached and the pins' levels now. --lines data or\n"
    "all times the loop of lptrec-record --lines data or all instead, which reads\n"
    "the data or the data and control registers too, and shows all their pins.\n",
    "lptrec-calibrate" LPTREC_SIM_SUFFIX, LPTREC_SIMULATED != 0 ? lptrec::kSimulatedPortNote : ""};
constexpr int kDefaultSeconds = 4;
constexpr int kMostSeconds = 3600;
// As long as a trigger wait that starts when the program does and ends when
// the device is switched on: long enough to have spent a real-time budget,
// were the wait under SCHED_FIFO.
constexpr auto kTriggerWait = std::chrono::seconds(3);

// The pins' levels, high or low, from one reading: the serial line's pins
// as the user wires them, or every pin of the lines read.
std::string pin_levels(lptrec::PortLines lines, const lptrec::Reading& reading) {
  using namespace lptrec;
  std::vector<const Pin*> shown{&kBusy, &kAck, &kPe};
  if (lines != PortLines::kStatus) {
    shown.clear();
    for (const Pin& pin : pins_of(lines)) {
      shown.push_back(&pin);
    }
  }
  std::string text;
  for (const Pin* pin : shown) {
    text += std::string(text.empty() ? "" : ", ") + std::string(pin->name) + " " +
            std::string(level_name(pin_high(*pin, reading.of(pin->reg))));
  }
  return text;
}

lptrec::Reading read_once(lptrec::PortLines lines) {
  using lptrec::PortLines;
  switch (lines) {
    case PortLines::kStatus:
      return lptrec::read_reading<PortLines::kStatus>();
    case PortLines::kData:
      return lptrec::read_reading<PortLines::kData>();
    case PortLines::kAll:
      return lptrec::read_reading<PortLines::kAll>();
  }
  return {};
}

// The command line: the watch's seconds into `seconds`, the lines into
// `lines`. Returns the exit status when it is all the program does.
std::optional<int> read_args(int argc, char** argv, int& seconds, lptrec::PortLines& lines) {
  static const std::string wanted =
      "wants a whole number from 1 to " + std::to_string(kMostSeconds);
  const lptrec::Option table[] = {
      {.name = "seconds",
       .takes_value = true,
       .take = [&seconds](std::string_view value) -> lptrec::Failure {
         const auto [end, error] =
             std::from_chars(value.data(), value.data() + value.size(), seconds);
         if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
             seconds < 1 || seconds > kMostSeconds) {
           return "--seconds " + wanted;
         }
         return std::nullopt;
       },
       .missing = wanted},
      lptrec::lines_option(lines)};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  if (!operands.empty()) {
    return lptrec::usage_error(kProgram,
                               "unexpected argument " + lptrec::printable(operands.front()));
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

// The same for lptrec-record's loop on more lines, each reading its
// registers in turn.
template <lptrec::PortLines kLines>
void watch_lines(const lptrec::Readings<kLines>& readings, std::vector<Clock::time_point>& at) {
  lptrec::sample_each(
      static_cast<std::uint32_t>(readings.status.size()), lptrec::kPacingCount,
      [&readings](std::uint32_t bytecount) {
        readings.store(bytecount, lptrec::read_reading<kLines>());
      },
      [&at](std::uint32_t bytecount) { at[bytecount] = Clock::now(); });
}

// What one clock read adds to a watched interval: the median gap between
// reads back to back, as many as the watch takes in one stretch.
std::int64_t clock_read_ns(std::vector<Clock::time_point>& at) {
  for (auto& t : at) {
    t = Clock::now();
  }
  lptrec::IntervalCounts gaps;
  for (std::size_t i = 1; i < at.size(); ++i) {
    gaps.add(std::chrono::nanoseconds(at[i] - at[i - 1]).count());
  }
  return gaps.percentile(0.5);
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
  PortLines lines = PortLines::kStatus;
  if (const auto done = read_args(argc, argv, seconds, lines)) {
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
  if (const auto failure = open_port(lines)) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // One reading before the timed runs: the wiring check, as the pins are now.
  const std::string pins = pin_levels(lines, read_once(lines));
  // A port that does not answer now would only be waited on and watched.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // No control write and no trigger: only paced reads are timed, so the
  // port's outputs are left as they are. Everything the runs touch is
  // allocated and touched before them.
  std::vector<Sample> data(kSampleCount);
  std::vector<Sample> data_register(lines == PortLines::kStatus ? 0 : kSampleCount);
  std::vector<Sample> control_register(lines == PortLines::kAll ? kSampleCount : 0);
  std::vector<Clock::time_point> at(kSampleCount);
  const auto watch = [&] {
    switch (lines) {
      case PortLines::kStatus:
        watch_once(data, at);
        break;
      case PortLines::kData:
        watch_lines<PortLines::kData>({data, data_register, {}, {}}, at);
        break;
      case PortLines::kAll:
        watch_lines<PortLines::kAll>({data, data_register, control_register, {}}, at);
        break;
    }
  };
  IntervalCounts intervals;
  port_capture_begin();
  spin(kTriggerWait);
  std::int64_t clock_ns = 0;
  as_capture([&] { clock_ns = clock_read_ns(at); });
  Clock::duration watched{};
  while (watched < std::chrono::seconds(seconds)) {
    as_capture(watch);
    watched += at.back() - at.front();
    for (std::size_t i = 1; i < at.size(); ++i) {
      intervals.add(std::chrono::nanoseconds(at[i] - at[i - 1]).count());
    }
  }
  port_capture_end();
  port_restore();
  // Figures of reads that failed would describe no recording.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // The recorder reads no clock: every figure is of the watched intervals
  // less one clock read, in whole nanoseconds as printed, so the fastest
  // clock and the suggested --period follow from the period the user reads.
  // The median, unlike a mean, holds whatever the host or the kernel took in
  // a few long gaps.
  const auto sample_ns = [clock_ns](std::int64_t interval) {
    return std::max<std::int64_t>(interval - clock_ns, 0);
  };
  const std::int64_t period = std::max<std::int64_t>(sample_ns(intervals.percentile(0.5)), 1);
  std::printf(
      "sample period: %lld ns (median of %llu intervals less one clock read of %lld ns; spread "
      "%lld to %lld ns, 1st to 99th percentile)\n"
      "worst gap: %s in %.0f s (99.9%% of intervals under %lld ns; %llu of %llu over twice "
      "the median)\n"
      "fastest clock it can follow: %s; a pause longer than a clock phase loses edges\n"
      "port: %s\n"
      "pins now: %s\n",
      static_cast<long long>(period), static_cast<unsigned long long>(intervals.count()),
      static_cast<long long>(clock_ns),
      static_cast<long long>(sample_ns(intervals.percentile(0.01))),
      static_cast<long long>(sample_ns(intervals.percentile(0.99))),
      duration_text(static_cast<double>(sample_ns(intervals.longest()))).c_str(),
      std::chrono::duration<double>(watched).count(),
      static_cast<long long>(sample_ns(intervals.percentile(0.999))) + 1,
      static_cast<unsigned long long>(intervals.longer_than(clock_ns + 2 * period)),
      static_cast<unsigned long long>(intervals.count()),
      frequency_text(1e9 / (4 * static_cast<double>(period))).c_str(), port_description().c_str(),
      pins.c_str());
  // The recorder reads the status inputs alone, so only their period is its.
  if (lines == PortLines::kStatus) {
    std::printf("for a waveform: lptrec-vcd --period %lld --pvs log.pvs aaaaaaaa.zkv > log.vcd\n",
                static_cast<long long>(period));
  } else {
    std::printf("for a recording of these lines: lptrec-record --lines %s rec.sr\n",
                lines == PortLines::kAll ? "all" : "data");
  }
  if (const auto failure = text_finish()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
