#pragma once

// A recording's time base as its samples' own clock readings give it, and
// where each sample falls on a session's evenly spaced time axis once the
// long intervals are kept for their real length.

#include <cstddef>
#include <cstdint>

#include "recording/recording.h"

namespace lptrec {

/// How the samples of a recording were spaced in time.
struct Timing {
  /// The median interval between two samples in turn (the mean of the two
  /// middle ones for an even count); without times, `period_ns` or 0. Where
  /// more than half the intervals read 0 (a coarse clock), `period_ns` too.
  double median_ns = 0;
  /// The longest interval, and the sample that followed it; 0 and 0 without
  /// times.
  std::uint64_t longest_ns = 0;
  std::size_t longest_at = 0;
  /// How many intervals were longer than twice the median; 0 without times.
  std::size_t over_twice = 0;
  /// 1e9 / median_ns, rounded, at least 1; 0 when the median is 0 (not
  /// known), for a session counted in samples.
  std::uint64_t samplerate_hz = 0;
};

/// The timing of `recording` from its `times_ns`: each interval is the
/// difference of two times in turn modulo 2^32, so the clock may wrap in
/// between. With fewer than two times there is no interval, and the timing is
/// `period_ns` (0 if absent) with no long interval.
Timing timing_of(const Recording& recording);

/// An interval longer than this many medians is a gap: the session holds the
/// level before it for as long as it really lasted.
inline constexpr double kGapMedians = 4;

/// The longest interval that is no gap (the largest below kGapMedians
/// medians, intervals being whole nanoseconds), or the largest there is
/// when the median is 0: a test that runs at every sample.
std::uint64_t longest_no_gap_ns(const Timing& timing);

/// The samples a session adds after a recording's sample to keep an interval
/// of `interval_ns` that follows it at its real length: round(interval /
/// median) - 1 for a gap, else 0 (and always 0 when the median is 0).
std::uint64_t held_samples(std::uint64_t interval_ns, const Timing& timing);

/// Where recording sample `sample` (at most its sample count, which gives the
/// session's length) falls in the session: its own position plus the samples
/// held for every gap before it.
std::uint64_t session_position(const Recording& recording, const Timing& timing,
                               std::size_t sample);

/// The session's time of session position `position` in nanoseconds,
/// rounded; a session without samplerate counts one second a sample, as
/// PulseView does.
std::uint64_t session_time_ns(std::uint64_t position, const Timing& timing);

}  // namespace lptrec
