#include "acquisition/capture.h"

#include <unistd.h>

#include "platform/console.h"
#include "platform/port.h"

namespace lptrec {
namespace {

// A fault on a not-yet-touched page inside the sampling loop would stretch one
// sample interval by microseconds, so every page the recording lands on is
// written (with its own value) before the trigger.
void touch_one(Sample& slot) {
  volatile Sample& s = slot;
  s = s;
}

void touch(SampleBuffer& data) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < kSampleCount; i += page) {
    touch_one(data[i]);
  }
  touch_one(data[kSampleCount - 1]);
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

void sample(SampleBuffer& data, std::uint16_t pacing) {
  for (std::uint32_t bytecount = 0; bytecount < kSampleCount; ++bytecount) {
    std::uint16_t slow = pacing;
    const std::uint16_t inbyte = port_read_status();
    data[bytecount] = static_cast<Sample>(inbyte);
    while (slow != 0) {
      // The empty asm hides `slow` from the optimiser, so each step stays a
      // real decrement and the loop can be neither removed nor folded.
      asm volatile("" : "+r"(slow));
      --slow;
    }
  }
}

Failure open_port() {
  if (auto failure = guard_standard_descriptors()) {
    return failure;
  }
  return port_open();
}

Failure capture(SampleBuffer& data, CaptureTiming* timing, std::uint16_t pacing) {
  port_write_control(kControlValue);
  touch(data);
  port_capture_begin();
  Sample trigger = 0;
  if (!wait_for_trigger(trigger)) {
    port_capture_end();
    return port_failure().value_or("no trigger can come");
  }
  port_triggered();
  if (timing == nullptr) {
    sample(data, pacing);
  } else {
    timing->trigger = trigger;
    timing->start = std::chrono::steady_clock::now();
    sample(data, pacing);
    timing->end = std::chrono::steady_clock::now();
  }
  port_capture_end();
  return std::nullopt;
}

}  // namespace lptrec
