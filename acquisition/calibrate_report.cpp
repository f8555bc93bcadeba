/*
 * Turns measurements and pin readings into the text the program prints, and touches neither the
 * port nor the terminal itself. The live view and the one-shot list of levels both take their pins
 * from one selection, so they agree on which pins appear and in what order. The calibration report
 * works from interval counts that still include a clock read; it takes that read off first and
 * derives the clock limit and the suggested command from the resulting period.
 */
#include "acquisition/calibrate_report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace lptrec {
namespace {

std::string fixed(double value, int decimals) {
  // A result longer than 31 characters would be cut short, not written past the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// The sampling thread counts edges over this same span, so the order here decides which pin each
// slot of LiveCounts::edges belongs to.
std::span<const Pin> shown_pins(PortLines lines) {
  return lines == PortLines::kStatus ? kSerialPins : pins_of(lines);
}

std::string pin_levels(PortLines lines, const Reading& reading) {
  std::string text;
  for (const Pin& pin : shown_pins(lines)) {
    text += std::string(text.empty() ? "" : ", ") + std::string(pin.name) + " " +
            std::string(level_name(pin_high(pin, reading.of(pin.reg))));
  }
  return text;
}

std::vector<std::string> live_lines(PortLines lines, const LiveCounts& counts,
                                    std::string_view port,
                                    std::chrono::steady_clock::duration elapsed) {
  std::vector<std::string> text{"port: " + std::string(port)};
  // The simulated port's first reading waits for its input.
  if (counts.readings == 0) {
    // Returning here also keeps the zero-initialised reading from being shown as real levels.
    text.emplace_back("waiting for the first reading; q or Ctrl-C ends");
    return text;
  }
  text.emplace_back("pin       level        edges");
  const std::span<const Pin> pins = shown_pins(lines);
  for (std::size_t i = 0; i < pins.size(); ++i) {
    char line[64];
    // The temporary strings live until the call ends, which keeps their c_str() pointers valid.
    std::snprintf(
        line, sizeof line, "%-9s %-5s %12llu", std::string(pins[i].name).c_str(),
        std::string(level_name(pin_high(pins[i], counts.reading.of(pins[i].reg)))).c_str(),
        static_cast<unsigned long long>(counts.edges[i]));
    text.emplace_back(line);
  }
  text.push_back(fixed(std::chrono::duration<double>(elapsed).count(), 1) + " s, " +
                 std::to_string(counts.readings) +
                 (counts.readings == 1 ? " reading" : " readings") + "; q or Ctrl-C ends");
  return text;
}

std::string duration_text(double ns) {
  const char* unit = "ns";
  // Seconds are the last step, so longer durations stay in seconds: 120e9 ns gives "120 s".
  for (const char* larger : {"us", "ms", "s"}) {
    if (ns < 1000) {
      break;
    }
    ns /= 1000;
    unit = larger;
  }
  // One decimal is kept below ten, except in plain ns: 8,100,000 ns is divided twice to "8.1 ms",
  // while 46,000 ns gives "46 us".
  return fixed(ns, ns < 10 && unit[0] != 'n' ? 1 : 0) + " " + unit;
}

std::string frequency_text(double hz) {
  if (hz >= 1e6) {
    return fixed(hz / 1e6, 1) + " MHz";
  }
  if (hz >= 1e3) {
    return fixed(hz / 1e3, hz < 1e4 ? 1 : 0) + " kHz";
  }
  return fixed(hz, 0) + " Hz";
}

std::string calibration_report(const Calibration& calibration, PortLines lines,
                               std::string_view port, std::string_view pins) {
  const IntervalCounts& intervals = calibration.intervals;
  const std::int64_t clock_ns = calibration.clock_read_ns;
  // The recorder reads no clock: every figure is of the watched intervals
  // less one clock read, in whole nanoseconds as printed, so the fastest
  // clock and the suggested --period follow from the period the user reads.
  // The median, unlike a mean, holds whatever the host or the kernel took in
  // a few long gaps.
  const auto sample_ns = [clock_ns](std::int64_t interval) {
    // An interval can be shorter than the median clock read, so the difference is held at zero.
    return std::to_string(std::max<std::int64_t>(interval - clock_ns, 0));
  };
  // At least 1, because the period is a divisor in the clock figure below.
  const std::int64_t period = std::max<std::int64_t>(intervals.percentile(0.5) - clock_ns, 1);
  const std::string count = std::to_string(intervals.count());
  std::string text = "sample period: " + std::to_string(period) + " ns (median of " + count +
                     " intervals less one clock read of " + std::to_string(clock_ns) +
                     " ns; spread " + sample_ns(intervals.percentile(0.01)) + " to " +
                     sample_ns(intervals.percentile(0.99)) + " ns, 1st to 99th percentile)\n";
  // The "over twice the median" threshold is compared with raw intervals, so the clock read is
  // added back: with a 20 ns read and a 500 ns period it counts those over 1020 ns.
  text += "worst gap: " +
          duration_text(
              static_cast<double>(std::max<std::int64_t>(intervals.longest() - clock_ns, 0))) +
          " in " + fixed(std::chrono::duration<double>(calibration.watched).count(), 0) +
          " s (99.9% of intervals under " +
          std::to_string(std::max<std::int64_t>(intervals.percentile(0.999) - clock_ns, 0) + 1) +
          " ns; " + std::to_string(intervals.longer_than(clock_ns + 2 * period)) + " of " + count +
          " over twice the median)\n";
  // Four sample periods make one clock cycle: 70 ns gives 1e9 / 280, printed as "3.6 MHz".
  text +=
      "fastest clock it can follow: " + frequency_text(1e9 / (4 * static_cast<double>(period))) +
      "; a pause longer than a clock phase loses edges\n";
  text += "port: " + std::string(port) + "\n";
  text += "pins now: " + std::string(pins) + "\n";
  // The recorder reads the status inputs alone, so only their period is its.
  if (lines == PortLines::kStatus) {
    text += "for a waveform: lptrec-vcd --period " + std::to_string(period) +
            " --pvs log.pvs aaaaaaaa.zkv > log.vcd\n";
  } else {
    text += std::string("for a recording of these lines: lptrec-record --lines ") +
            (lines == PortLines::kAll ? "all" : "data") + " rec.sr\n";
  }
  return text;
}

}  // namespace lptrec
