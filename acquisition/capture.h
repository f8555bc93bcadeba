#pragma once

#include <array>
#include <cstdint>

namespace lptrec {

/// One reading of the status register, all eight bits as read.
using Sample = std::uint8_t;

/// The slots of the sample buffer; the last one is never written nor read.
inline constexpr std::size_t kBufferSize = 50000;
/// Samples in one recording, at positions 0 to kSampleCount - 1.
inline constexpr std::uint32_t kSampleCount = 49999;
/// Count-down steps after every status read: the recording's only time base.
inline constexpr std::uint16_t kPacingCount = 240;
/// The value the control register gets before the trigger wait.
inline constexpr std::uint8_t kControlValue = 0x00;

/// Status bits of the three lines. Clock reads 1 while the BUSY pin is low.
inline constexpr Sample kClockMask = 0x80;
inline constexpr Sample kDataMask = 0x40;
inline constexpr Sample kFrameMask = 0x20;

using SampleBuffer = std::array<Sample, kBufferSize>;

/// Writes the control register once, waits until the clock bit reads 1 (that
/// reading is discarded), then fills positions 0 to kSampleCount - 1 of `data`.
/// Never returns if the trigger never comes.
void capture(SampleBuffer& data);

/// The paced sampling loop alone: kSampleCount status reads, each stored and
/// followed by `pacing` count-down steps. Position kSampleCount stays untouched.
/// capture() runs it with kPacingCount; other counts only serve measurement.
void sample(SampleBuffer& data, std::uint16_t pacing);

}  // namespace lptrec
