#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>

#include "platform/failure.h"
#include "platform/port.h"
#include "recording/recording.h"
#include "recording/trigger.h"

namespace lptrec {

/// Count-down steps after every status read: the recording's only time base.
inline constexpr std::uint16_t kPacingCount = 240;
/// The value the control register gets before the trigger wait.
inline constexpr std::uint8_t kControlValue = 0x00;

/// What every program on the port does first: makes sure of the standard
/// descriptors, then reaches the port (giving up root rights there). Fails
/// with the line to report; nothing has been written then.
Failure open_port(PortLines lines = PortLines::kStatus, PortUse use = PortUse::kRecording);

/// The steady clock right before a capture's first sample and after its last
/// sample's count-down, so (end - start) / samples is the mean period.
struct CaptureTiming {
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
};

/// The count-down after a reading: `pacing` steps.
inline void count_down(std::uint16_t pacing) {
  std::uint16_t slow = pacing;
  while (slow != 0) {
    // The empty asm hides `slow` from the optimiser, so each step stays a
    // real decrement and the loop can be neither removed nor folded.
    asm volatile("" : "+r"(slow));
    --slow;
  }
}

/// The paced sampling loop: each of `count` positions in turn gets
/// `read(position)`, which reads the port and stores what it read, then
/// `after_read(position)`, then `pacing` count-down steps. Every capture and
/// measurement runs this very loop, with its own read and `after_read`; the
/// recorder's reads the status register alone and does nothing after, so
/// its loop is the read, the store and the count-down alone.
template <typename Read, typename AfterRead>
void sample_each(std::uint32_t count, std::uint16_t pacing, Read read, AfterRead after_read) {
  for (std::uint32_t bytecount = 0; bytecount < count; ++bytecount) {
    read(bytecount);
    after_read(bytecount);
    count_down(pacing);
  }
}

/// The sampling loop on the status register: one read into each position
/// of `data`.
template <typename AfterRead>
void sample(std::span<Sample> data, std::uint16_t pacing, AfterRead after_read) {
  sample_each(
      static_cast<std::uint32_t>(data.size()), pacing,
      [data](std::uint32_t bytecount) {
        const std::uint16_t inbyte = port_read_status();
        data[bytecount] = static_cast<Sample>(inbyte);
      },
      after_read);
}

template <PortLines kLines>
Reading read_reading() {
  Reading reading;
  reading.status = port_read_status();
  if constexpr (kLines != PortLines::kStatus) {
    reading.data = port_read_data();
  }
  if constexpr (kLines == PortLines::kAll) {
    reading.control = port_read_control();
  }
  return reading;
}

/// Where a capture of `kLines` keeps its readings: each register's own
/// array, those it does not read left empty, and each reading's time.
template <PortLines kLines>
struct Readings {
  std::span<Sample> status;
  std::span<Sample> data;
  std::span<Sample> control;
  std::span<std::uint32_t> times;

  Readings subspan(std::size_t from) const {
    return {status.subspan(from), data.subspan(std::min(from, data.size())),
            control.subspan(std::min(from, control.size())), times.subspan(from)};
  }
  Readings first(std::size_t count) const {
    return {status.first(count), data.first(std::min(count, data.size())),
            control.first(std::min(count, control.size())), times.first(count)};
  }
  void store(std::size_t at, const Reading& reading) const {
    status[at] = reading.status;
    if constexpr (kLines != PortLines::kStatus) {
      data[at] = reading.data;
    }
    if constexpr (kLines == PortLines::kAll) {
      control[at] = reading.control;
    }
  }
  // Oldest first, of a ring whose next slot is `slot`.
  void turn(std::size_t slot) const {
    const auto by = static_cast<std::ptrdiff_t>(slot);
    std::rotate(status.begin(), status.begin() + by, status.end());
    if constexpr (kLines != PortLines::kStatus) {
      std::rotate(data.begin(), data.begin() + by, data.end());
    }
    if constexpr (kLines == PortLines::kAll) {
      std::rotate(control.begin(), control.begin() + by, control.end());
    }
    std::rotate(times.begin(), times.begin() + by, times.end());
  }
};

/// The sampling loop with nothing after each read.
void sample(std::span<Sample> data, std::uint16_t pacing);

/// Writes the control register once, waits until the clock bit reads 1 (that
/// reading goes into `trigger`), then fills every position of `data` by
/// sample() with `pacing`, which other than kPacingCount only serves
/// measurement. With `timing`, the clock is read once before the first
/// sample and once after the last, never in between. Waits for as long as a
/// trigger can come; fails, with `data` untouched, when the port says none
/// can (the simulated port's input has ended).
Failure capture_samples(std::span<Sample> data, Sample& trigger, CaptureTiming* timing = nullptr,
                        std::uint16_t pacing = kPacingCount);

/// lptrec-record's capture of `recording.lines` (each reading then reads
/// their registers, and `recording.data` and `recording.control` get the
/// same length as `recording.samples` where read; port_open() must have set
/// the port up for them): writes the control register once,
/// port_control_for() the lines; keeps the last `pre` readings before
/// `trigger` fires, read at the samples' pacing while it waits (unpaced, and
/// none kept, for `pre` 0); then fills the rest of `recording.samples` (whose
/// size is the length, more than `pre`) right after the reading that fired
/// it, each reading's time in `recording.times_ns` (port_clock_ns(), read
/// right after it). Where readings from
/// before the trigger were kept, the reading that fired it follows them
/// (`recording.trigger_at`), as the first of the length less `pre`; where
/// none were, the samples begin right after it. Where the trigger fired
/// before `pre` readings, the recording keeps those there were and is that
/// much shorter. `recording.trigger` is the reading that fired it (none when
/// it fires at once), `before_trigger` the one before it where there was
/// one, `recording.period_ns` the mean period from the first reading's time
/// to the last's. Fails, as capture_samples() does, when no trigger can
/// come.
Failure capture_timed(Recording& recording, const Trigger& trigger, std::size_t pre);

/// capture_samples() into `recording.samples`, as many as it holds, and the
/// trigger reading into `recording.trigger` (the samples begin after it); `timed` also measures the
/// mean period into `recording.period_ns`. The recording holds the status inputs.
Failure capture(Recording& recording, bool timed = false);

}  // namespace lptrec
