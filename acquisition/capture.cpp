#include "acquisition/capture.h"

#include <unistd.h>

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

Failure open_port() {
  if (auto failure = guard_standard_descriptors()) {
    return failure;
  }
  return port_open();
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
