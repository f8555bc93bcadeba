#pragma once

// The recording: what the capture makes and every analysis reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recording/pins.h"

namespace lptrec {

/// The recorder's own recording: this many samples, at positions 0 to
/// kSampleCount - 1, as its change log's positions count them.
inline constexpr std::uint32_t kSampleCount = 49999;

/// Status bits of the serial line's three inputs: the clock bit reads 1 while
/// the BUSY pin is low.
inline constexpr Sample kClockMask = kBusy.mask;
inline constexpr Sample kDataMask = kAck.mask;
inline constexpr Sample kFrameMask = kPe.mask;

/// Samples as the analysis reads them.
using Samples = std::span<const Sample>;

/// One recording, of any length.
struct Recording {
  /// Every reading, in order; position 0 is the first after the trigger.
  std::vector<Sample> samples;
  /// The reading that ended the trigger wait, and the one before it, which
  /// a trigger on an edge compared it with (0 where there was none).
  Sample trigger = 0;
  Sample before_trigger = 0;
  /// The samples read before the trigger, at the start of `samples`.
  std::size_t trigger_at = 0;
  /// The mean sample period, where it was measured.
  std::optional<double> period_ns;
  /// Each sample's time where it was read with it: the steady clock in
  /// nanoseconds, its low 32 bits, so that the difference of two in turn is
  /// their interval up to 4 s. Empty when no clock was read.
  std::vector<std::uint32_t> times_ns;
  /// The inputs each sample holds, in the order of the session's channels.
  std::span<const Pin> pins = kStatusPins;
};

}  // namespace lptrec
