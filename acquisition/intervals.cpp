#include "acquisition/intervals.h"

#include <algorithm>
#include <cmath>

namespace lptrec {

// One slot more than kCounted, as 0 and kCounted itself are both counted.
IntervalCounts::IntervalCounts() : counted_(kCounted + 1, 0) {}

void IntervalCounts::add(std::int64_t ns) {
  ns = std::max<std::int64_t>(ns, 0);
  if (ns <= kCounted) {
    ++counted_[static_cast<std::size_t>(ns)];
  } else {
    kept_.push_back(ns);
  }
  ++count_;
}

std::int64_t IntervalCounts::longest() const {
  if (!kept_.empty()) {
    return *std::max_element(kept_.begin(), kept_.end());
  }
  for (std::size_t n = counted_.size(); n > 0; --n) {
    if (counted_[n - 1] != 0) {
      return static_cast<std::int64_t>(n - 1);
    }
  }
  return 0;
}

std::int64_t IntervalCounts::percentile(double share) const {
  if (count_ == 0) {
    return 0;
  }
  // The rank of the interval sought, from 1: at least `share` of all are at
  // or below it.
  // In whole millionths, and the rank in integers: share * count in floating
  // point rounds apart on x87 (0.01 * 1000 a hair above 10 there), which
  // would move the rank by one on some builds.
  const auto millionths = static_cast<std::uint64_t>(std::llround(share * 1e6));
  const auto rank = std::max<std::uint64_t>(1, (millionths * count_ + 999'999) / 1'000'000);
  std::uint64_t seen = 0;
  for (std::size_t n = 0; n < counted_.size(); ++n) {
    seen += counted_[n];
    if (seen >= rank) {
      return static_cast<std::int64_t>(n);
    }
  }
  std::vector<std::int64_t> longer = kept_;
  const auto at = longer.begin() + static_cast<std::ptrdiff_t>(rank - seen - 1);
  std::nth_element(longer.begin(), at, longer.end());
  return *at;
}

std::uint64_t IntervalCounts::longer_than(std::int64_t ns) const {
  std::uint64_t longer = 0;
  // For `ns` at or above kCounted no slot is visited and only kept intervals can qualify.
  for (std::int64_t n = std::max<std::int64_t>(ns + 1, 0); n <= kCounted; ++n) {
    longer += counted_[static_cast<std::size_t>(n)];
  }
  return longer + static_cast<std::uint64_t>(std::count_if(
                      kept_.begin(), kept_.end(), [ns](std::int64_t k) { return k > ns; }));
}

}  // namespace lptrec
