/*
 * Derives a recording's sample spacing from its clock readings and maps its samples onto an evenly
 * spaced axis. The median from timing_of() sets the sample rate and, through longest_no_gap_ns(),
 * the bound above which an interval is a gap. session_position() adds held_samples() for each gap
 * passed, and session_time_ns() turns the result into nanoseconds. A median or rate of 0 means
 * unknown and is caught before any division.
 */
#include "analysis/timing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace lptrec {
namespace {

using Times = std::span<const std::uint32_t>;

// Modulo 2^32: the times keep only their low bits.
std::uint32_t interval(Times times, std::size_t i) {
  return static_cast<std::uint32_t>(times[i] - times[i - 1]);
}

// The k-th smallest interval (from 0), found by two histograms, of the high
// and then of the low 16 bits: a 10-million-sample recording needs no copy of
// its intervals to sort.
std::uint32_t kth_interval(Times times, std::size_t k) {
  std::vector<std::uint32_t> counts(std::size_t{1} << 16);
  for (std::size_t i = 1; i < times.size(); ++i) {
    ++counts[interval(times, i) >> 16];
  }
  std::uint32_t high = 0;
  // Needs k below the number of intervals, or the walk would leave the table. Each bucket skipped
  // takes its count off k, which ends as the rank within bucket `high`: with counts 2 and 3, k = 3
  // becomes 1 in bucket 1.
  while (k >= counts[high]) {
    k -= counts[high++];
  }
  counts.assign(counts.size(), 0);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::uint32_t value = interval(times, i);
    if (value >> 16 == high) {
      ++counts[value & 0xffff];
    }
  }
  std::uint32_t low = 0;
  while (k >= counts[low]) {
    k -= counts[low++];
  }
  return high << 16 | low;
}

std::uint64_t rate_of(double period_ns) {
  // Negated so that a NaN also gives 0.
  if (!(period_ns > 0)) {
    return 0;
  }
  // A period of 3e9 ns gives 0.33, which would round to 0 and read as unknown.
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(1e9 / period_ns)));
}

}  // namespace

Timing timing_of(const Recording& recording) {
  const Times times = recording.times_ns;
  const double period_ns = recording.period_ns.value_or(0);
  Timing timing;
  if (times.size() < 2) {
    timing.median_ns = period_ns;
    timing.samplerate_hz = rate_of(period_ns);
    return timing;
  }
  const std::size_t count = times.size() - 1;
  // Ranks start at 0: four intervals take ranks 2 and 1, five take rank 2 alone.
  const std::uint32_t upper = kth_interval(times, count / 2);
  const std::uint32_t lower = count % 2 == 0 ? kth_interval(times, count / 2 - 1) : upper;
  timing.median_ns = (static_cast<double>(lower) + static_cast<double>(upper)) / 2;
  if (timing.median_ns == 0) {
    timing.median_ns = period_ns;
  }
  timing.samplerate_hz = rate_of(timing.median_ns);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::uint32_t value = interval(times, i);
    if (value > timing.longest_ns) {
      timing.longest_ns = value;
      timing.longest_at = i;
    }
    if (static_cast<double>(value) > 2 * timing.median_ns) {
      ++timing.over_twice;
    }
  }
  return timing;
}

std::uint64_t longest_no_gap_ns(const Timing& timing) {
  if (!(timing.median_ns > 0)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(std::floor(kGapMedians * timing.median_ns));
}

std::uint64_t held_samples(std::uint64_t interval_ns, const Timing& timing) {
  if (interval_ns <= longest_no_gap_ns(timing)) {
    return 0;
  }
  // The sample after the gap takes one step itself: at a median of 1000 ns, 5400 ns rounds to 5
  // steps and holds 4.
  return static_cast<std::uint64_t>(
             std::llround(static_cast<double>(interval_ns) / timing.median_ns)) -
         1;
}

std::uint64_t session_position(const Recording& recording, const Timing& timing,
                               std::size_t sample) {
  const Times times = recording.times_ns;
  const std::uint64_t no_gap = longest_no_gap_ns(timing);
  std::uint64_t position = sample;
  // The interval ending at `sample` counts too; the second bound lets `sample` equal the sample
  // count.
  for (std::size_t i = 1; i <= sample && i < times.size(); ++i) {
    if (interval(times, i) > no_gap) {
      position += held_samples(interval(times, i), timing);
    }
  }
  return position;
}

std::uint64_t session_time_ns(std::uint64_t position, const Timing& timing) {
  if (timing.samplerate_hz == 0) {
    return position * 1'000'000'000;
  }
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(position) * 1e9 /
                                                 static_cast<double>(timing.samplerate_hz)));
}

}  // namespace lptrec
