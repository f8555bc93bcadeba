#pragma once

#include <chrono>
#include <cstdint>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// Count-down steps after every status read: the recording's only time base.
inline constexpr std::uint16_t kPacingCount = 240;
/// The value the control register gets before the trigger wait.
inline constexpr std::uint8_t kControlValue = 0x00;

/// What every program on the port does first: makes sure of the standard
/// descriptors, then reaches the port (giving up root rights there). Fails
/// with the line to report; nothing has been written then.
Failure open_port();

/// What a capture can tell beyond its samples: the reading that ended the
/// trigger wait, and the steady clock right before the first sample and after
/// the last sample's count-down, so (end - start) / kSampleCount is the mean
/// period.
struct CaptureTiming {
  Sample trigger = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
};

/// Writes the control register once, waits until the clock bit reads 1 (that
/// reading is discarded, or kept in `timing`), then fills positions 0 to
/// kSampleCount - 1 of `data` by sample() with `pacing`, which other than
/// kPacingCount only serves measurement. With `timing`, the clock is read
/// once before the first sample and once after the last, never in between.
/// Waits for as long as a trigger can come; fails, with `data` untouched,
/// when the port says none can (the simulated port's input has ended).
Failure capture(SampleBuffer& data, CaptureTiming* timing = nullptr,
                std::uint16_t pacing = kPacingCount);

/// The paced sampling loop alone: kSampleCount status reads, each stored and
/// followed by `pacing` count-down steps. Position kSampleCount stays untouched.
/// capture() runs it with kPacingCount; other counts only serve measurement.
void sample(SampleBuffer& data, std::uint16_t pacing);

}  // namespace lptrec
