#include "acquisition/calibrate.h"

#include <span>
#include <vector>

namespace lptrec {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the port, as a trigger wait does, for `how_long`.
void spin(Clock::duration how_long) {
  const auto until = Clock::now() + how_long;
  while (Clock::now() < until) {
    port_read_status();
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
  port_triggered();
  work();
  port_capture_end();
  port_capture_begin();
  spin(Clock::now() - start);
}

// The capture's own sampling loop with a steady-clock reading after each
// status read, so that each interval is a sample period plus one clock read.
void watch_once(std::span<Sample> data, std::vector<Clock::time_point>& at) {
  sample(data, kPacingCount, [&at](std::uint32_t bytecount) { at[bytecount] = Clock::now(); });
}

// The same for lptrec-record's loop on more lines, each reading its
// registers in turn.
template <PortLines kLines>
void watch_lines(const Readings<kLines>& readings, std::vector<Clock::time_point>& at) {
  sample_each(
      static_cast<std::uint32_t>(readings.status.size()), kPacingCount,
      [&readings](std::uint32_t bytecount) { readings.store(bytecount, read_reading<kLines>()); },
      [&at](std::uint32_t bytecount) { at[bytecount] = Clock::now(); });
}

// What one clock read adds to a watched interval: the median gap between
// reads back to back, as many as the watch takes in one stretch.
std::int64_t clock_read_ns(std::vector<Clock::time_point>& at) {
  for (auto& t : at) {
    t = Clock::now();
  }
  IntervalCounts gaps;
  for (std::size_t i = 1; i < at.size(); ++i) {
    gaps.add(std::chrono::nanoseconds(at[i] - at[i - 1]).count());
  }
  return gaps.percentile(0.5);
}

}  // namespace

Reading read_once(PortLines lines) {
  switch (lines) {
    case PortLines::kStatus:
      return read_reading<PortLines::kStatus>();
    case PortLines::kData:
      return read_reading<PortLines::kData>();
    case PortLines::kAll:
      return read_reading<PortLines::kAll>();
  }
  return {};
}

Calibration calibrate(PortLines lines, Clock::duration trigger_wait, Clock::duration at_least) {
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
  Calibration calibration;
  port_capture_begin();
  spin(trigger_wait);
  as_capture([&] { calibration.clock_read_ns = clock_read_ns(at); });
  do {
    as_capture(watch);
    calibration.watched += at.back() - at.front();
    for (std::size_t i = 1; i < at.size(); ++i) {
      calibration.intervals.add(std::chrono::nanoseconds(at[i] - at[i - 1]).count());
    }
  } while (calibration.watched < at_least);
  port_capture_end();
  return calibration;
}

}  // namespace lptrec
