#include "acquisition/capture.h"

#include <unistd.h>

#include <algorithm>

#include "platform/console.h"

namespace lptrec {
namespace {

// A fault on a not-yet-touched page inside the sampling loop would stretch one
// sample interval by microseconds, so every page the recording lands on is
// written (with its own value) before the trigger.
void touch_one(Sample& slot) {
  volatile Sample& s = slot;
  s = s;
}

void touch(std::span<Sample> data) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < data.size(); i += page) {
    touch_one(data[i]);
  }
  if (!data.empty()) {
    touch_one(data.back());
  }
}

// Returns whether the trigger came, with the reading that ended the wait in
// `trigger`. The port is asked only after a reading without it, so only
// port_triggered() lies between the trigger and the first sample.
bool wait_for_trigger(Sample& trigger) {
  while (((trigger = port_read_status()) & kClockMask) != kClockMask) {
    if (!port_can_trigger()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void sample(std::span<Sample> data, std::uint16_t pacing) {
  sample(data, pacing, [](std::uint32_t) {});
}

Failure open_port(PortLines lines) {
  if (auto failure = guard_standard_descriptors()) {
    return failure;
  }
  return port_open(lines);
}

Failure capture_samples(std::span<Sample> data, Sample& trigger, CaptureTiming* timing,
                        std::uint16_t pacing) {
  port_write_control(kControlValue);
  touch(data);
  port_capture_begin();
  if (!wait_for_trigger(trigger)) {
    port_capture_end();
    return port_failure().value_or("no trigger can come");
  }
  port_triggered();
  if (timing == nullptr) {
    sample(data, pacing);
  } else {
    timing->start = std::chrono::steady_clock::now();
    sample(data, pacing);
    timing->end = std::chrono::steady_clock::now();
  }
  port_capture_end();
  return std::nullopt;
}

namespace {

// The wait of a timed capture: until `trigger` fires, each reading kept in
// the ring `ring` with its time in `ring_times`, paced as samples are, or
// neither when the ring is empty. Returns whether it fired, with the reading
// that did in `trigger_reading`, the one before it in `before`, and the
// readings kept in `kept`.
bool wait_keeping(const Trigger& trigger, std::span<Sample> ring,
                  std::span<std::uint32_t> ring_times, Sample& trigger_reading, Sample& before,
                  std::size_t& kept) {
  kept = 0;
  before = port_read_status();
  if (!on_edge(trigger) && fires(trigger, before, before)) {
    trigger_reading = before;
    before = 0;
    return true;
  }
  std::size_t slot = 0;
  while (true) {
    if (!ring.empty()) {
      ring[slot] = before;
      ring_times[slot] = clock_ns();
      slot = slot + 1 == ring.size() ? 0 : slot + 1;
      ++kept;
      count_down(kPacingCount);
    }
    if (!port_can_trigger()) {
      return false;
    }
    const Sample now = port_read_status();
    if (fires(trigger, before, now)) {
      trigger_reading = now;
      // Oldest first.
      std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(slot), ring.end());
      std::rotate(ring_times.begin(), ring_times.begin() + static_cast<std::ptrdiff_t>(slot),
                  ring_times.end());
      return true;
    }
    before = now;
  }
}

}  // namespace

Failure capture_timed(Recording& recording, const Trigger& trigger, std::size_t pre) {
  auto& samples = recording.samples;
  auto& times = recording.times_ns;
  times.assign(samples.size(), 0);
  recording.pins = kStatusPins;
  recording.period_ns.reset();
  recording.trigger = recording.before_trigger = 0;
  port_write_control(kControlValue);
  touch(samples);
  port_capture_begin();
  std::size_t kept = 0;
  if (trigger.when != Trigger::When::kAtOnce &&
      !wait_keeping(trigger, std::span(samples).first(pre), std::span(times).first(pre),
                    recording.trigger, recording.before_trigger, kept)) {
    port_capture_end();
    return port_failure().value_or("no trigger can come");
  }
  port_triggered();
  const auto after = std::span(samples).subspan(pre);
  const auto after_times = std::span(times).subspan(pre);
  sample(after, kPacingCount,
         [&after_times](std::uint32_t bytecount) { after_times[bytecount] = clock_ns(); });
  port_capture_end();
  // A ring not yet full holds its readings at its end once turned.
  if (kept < pre) {
    const auto missing = static_cast<std::ptrdiff_t>(pre - kept);
    samples.erase(samples.begin(), samples.begin() + missing);
    times.erase(times.begin(), times.begin() + missing);
  }
  recording.trigger_at = std::min(kept, pre);
  // Interval by interval: the times wrap every 4 s.
  std::uint64_t took = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    took += static_cast<std::uint32_t>(times[i] - times[i - 1]);
  }
  if (times.size() > 1) {
    recording.period_ns = static_cast<double>(took) / static_cast<double>(times.size() - 1);
  }
  return std::nullopt;
}

Failure capture(Recording& recording, bool timed) {
  recording.pins = kStatusPins;
  recording.period_ns.reset();
  CaptureTiming timing;
  if (auto failure =
          capture_samples(recording.samples, recording.trigger, timed ? &timing : nullptr)) {
    return failure;
  }
  if (timed && !recording.samples.empty()) {
    const std::chrono::duration<double, std::nano> took = timing.end - timing.start;
    recording.period_ns = took.count() / static_cast<double>(recording.samples.size());
  }
  return std::nullopt;
}

}  // namespace lptrec
