#pragma once

// The recording: what the capture makes, what its files hold and what every
// analysis reads.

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

/// One reading of the registers a set of lines is read in, in the order
/// they are read: status, then data, then control (0 where unread).
struct Reading {
  Sample status = 0;
  Sample data = 0;
  Sample control = 0;

  /// Its reading of `reg`.
  constexpr Sample of(Register reg) const {
    return reg == Register::kData ? data : reg == Register::kControl ? control : status;
  }
  friend constexpr bool operator==(const Reading&, const Reading&) = default;
};

/// One recording, of any length.
struct Recording {
  /// The lines it holds: its pins and the registers each reading has.
  PortLines lines = PortLines::kStatus;
  /// Whether only the serial line's three inputs are known, as of a change
  /// log, which holds no other: the other bits of `samples` are not read.
  bool serial_only = false;
  /// Every reading kept, in order: the status register's in `samples`, the
  /// data and the control register's beside them where `lines` reads them
  /// (empty otherwise). The status readings stay one contiguous array, as
  /// the recorder's sampling loop writes them.
  std::vector<Sample> samples;
  std::vector<Sample> data;
  std::vector<Sample> control;
  /// The reading that ended the trigger wait; none when the recording began
  /// at once, with no reading.
  std::optional<Reading> trigger;
  /// The reading before it, which a trigger on an edge compared it with;
  /// none where there was none.
  std::optional<Reading> before_trigger;
  /// The readings kept from before the trigger, at the start of the
  /// readings. Where there are any, the trigger reading follows them, at
  /// this position; where there are none, the readings begin with the
  /// sample right after the trigger reading.
  std::size_t trigger_at = 0;
  /// The first position whose levels are known: 0 for a recording as read;
  /// a change log's first line, before which its levels are assumed.
  std::size_t known_from = 0;
  /// The mean sample period, where it was measured.
  std::optional<double> period_ns;
  /// Each reading's time where it was read with it: the steady clock in
  /// nanoseconds, its low 32 bits, so that the difference of two in turn is
  /// their interval up to 4 s. Empty when no clock was read.
  std::vector<std::uint32_t> times_ns;

  /// The lines, in the order of the session's channels.
  std::span<const Pin> pins() const { return serial_only ? kSerialPins : pins_of(lines); }
  /// Whether the trigger reading is one of the readings, at `trigger_at`.
  bool holds_trigger() const { return trigger_at > 0 && trigger.has_value(); }
  /// Reading `i`, all its registers.
  Reading reading(std::size_t i) const {
    return {samples[i], data.empty() ? Sample{0} : data[i],
            control.empty() ? Sample{0} : control[i]};
  }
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
