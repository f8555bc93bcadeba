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
  /// Every reading of the status register, in order; position 0 is the
  /// first after the trigger, unless readings from before it were kept.
  std::vector<Sample> samples;
  /// The data and the control register read with each of `samples`, where
  /// `pins` holds their lines; empty otherwise.
  std::vector<Sample> data;
  std::vector<Sample> control;
  /// The reading that ended the trigger wait, and the one before it, which
  /// a trigger on an edge compared it with (0 where there was none): the
  /// status register, then the data and the control register where read.
  Sample trigger = 0;
  Sample before_trigger = 0;
  Sample trigger_data = 0;
  Sample trigger_control = 0;
  Sample before_data = 0;
  Sample before_control = 0;
  /// The samples read before the trigger, at the start of `samples`.
  std::size_t trigger_at = 0;
  /// The mean sample period, where it was measured.
  std::optional<double> period_ns;
  /// Each sample's time where it was read with it: the steady clock in
  /// nanoseconds, its low 32 bits, so that the difference of two in turn is
  /// their interval up to 4 s. Empty when no clock was read.
  std::vector<std::uint32_t> times_ns;
  /// The lines each sample holds, in the order of the session's channels:
  /// kStatusPins, kStatusAndDataPins or kAllPins.
  std::span<const Pin> pins = kStatusPins;
};

/// Sample `i`'s reading of register `reg`, which `recording` must hold.
inline Sample reading_at(const Recording& recording, Register reg, std::size_t i) {
  switch (reg) {
    case Register::kStatus:
      return recording.samples[i];
    case Register::kData:
      return recording.data[i];
    case Register::kControl:
      return recording.control[i];
  }
  return 0;
}

}  // namespace lptrec
