#pragma once

// The recording's vocabulary, shared by the capture that makes it and the
// analysis that reads it.

#include <array>
#include <cstddef>
#include <cstdint>

namespace lptrec {

/// One reading of the status register, all eight bits as read.
using Sample = std::uint8_t;

/// The slots of the sample buffer; the last one is never written nor read.
inline constexpr std::size_t kBufferSize = 50000;
/// Samples in one recording, at positions 0 to kSampleCount - 1.
inline constexpr std::uint32_t kSampleCount = 49999;

/// Status bits of the three lines. Clock reads 1 while the BUSY pin is low.
inline constexpr Sample kClockMask = 0x80;
inline constexpr Sample kDataMask = 0x40;
inline constexpr Sample kFrameMask = 0x20;
/// Status bits of two inputs that only lptrec-record's files show: 1 while
/// the SELECT pin (13) or the ERROR pin (15) is high.
inline constexpr Sample kSelectMask = 0x10;
inline constexpr Sample kErrorMask = 0x08;

using SampleBuffer = std::array<Sample, kBufferSize>;

}  // namespace lptrec
