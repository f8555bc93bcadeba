#pragma once

#include <cstdint>
#include <vector>

namespace lptrec {

/// A tally of time intervals in whole nanoseconds, exact at every size:
/// the short ones, where nearly all fall, are counted per nanosecond, and
/// each longer one is kept as it is. The counts are set up before the first
/// add(), so adding a short one allocates nothing.
class IntervalCounts {
 public:
  /// Intervals up to this many nanoseconds are counted, longer ones kept.
  static constexpr std::int64_t kCounted = 1 << 16;

  IntervalCounts();

  /// Counts one interval; a negative one counts as 0.
  void add(std::int64_t ns);

  std::uint64_t count() const { return count_; }
  /// The longest interval added, 0 before any.
  std::int64_t longest() const;
  /// The shortest interval that at least `share` (0 < share <= 1) of all are
  /// no longer than, 0 before any: percentile(0.5) is the median.
  std::int64_t percentile(double share) const;
  /// How many intervals are longer than `ns`.
  std::uint64_t longer_than(std::int64_t ns) const;

 private:
  std::vector<std::uint64_t> counted_;  // [n]: intervals of n ns
  std::vector<std::int64_t> kept_;      // the longer ones, unsorted
  std::uint64_t count_ = 0;
};

}  // namespace lptrec
