/*
 * Feeds hand-written interval lists into a fresh IntervalCounts and compares its count,
 * percentiles, longest value and longer_than() with the answers stored beside each list. Several
 * lists straddle kCounted, so the results have to agree on both sides of that bound.
 */
#include "acquisition/intervals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lptrec {
namespace {

constexpr std::int64_t kLong = IntervalCounts::kCounted + 1;  // the shortest one kept

struct TallyCase {
  const char* name;
  std::vector<std::int64_t> intervals;
  std::int64_t median;
  // The expected value is the one at rank ceil(0.999 * n) in sorted order: rank 999 of 1000, but
  // rank 4 of 4, hence 40 for {10, 20, 30, 40}.
  std::int64_t p999;
  std::int64_t longest;
  // The bound itself is excluded: 20 leaves 30 and 40. For the lone -5, a bound of -1 tells a
  // stored 0 (longer) from a stored -5 (not).
  std::int64_t over;  // longer_than() this
  std::uint64_t longer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TallyCase's namespace.
void PrintTo(const TallyCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::int64_t> many(std::int64_t value, std::size_t n) {
  return std::vector<std::int64_t>(n, value);
}

// Appends without sorting, so kLong + 7 reaches the tally before kLong.
std::vector<std::int64_t> joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class IntervalTally : public testing::TestWithParam<TallyCase> {};

TEST_P(IntervalTally, AgreesWithTheSortedIntervals) {
  const auto& c = GetParam();
  IntervalCounts counts;
  for (const auto ns : c.intervals) {
    counts.add(ns);
  }
  EXPECT_EQ(counts.count(), c.intervals.size());
  EXPECT_EQ(counts.percentile(0.5), c.median);
  EXPECT_EQ(counts.percentile(0.999), c.p999);
  EXPECT_EQ(counts.longest(), c.longest);
  EXPECT_EQ(counts.longer_than(c.over), c.longer);
}

INSTANTIATE_TEST_SUITE_P(
    , IntervalTally,
    testing::Values(
        TallyCase{"None", {}, 0, 0, 0, 0, 0},
        TallyCase{"OneNegativeCountsAsZero", {-5}, 0, 0, 0, -1, 1},
        // 999 of 1000 at 100 ns: the 99.9th percentile is still 100.
        TallyCase{"OneLongInAThousand", joined(many(100, 999), {3'000'000}), 100, 100, 3'000'000,
                  200, 1},
        // 2 of 1000 long: the 99.9th percentile lands among the kept ones.
        TallyCase{"TwoLongInAThousand", joined(many(100, 998), {kLong + 7, kLong}), 100, kLong,
                  kLong + 7, kLong - 1, 2},
        TallyCase{"AtTheEdgeOfTheCountedOnes",
                  {IntervalCounts::kCounted, kLong, IntervalCounts::kCounted},
                  IntervalCounts::kCounted,
                  kLong,
                  kLong,
                  IntervalCounts::kCounted - 1,
                  3},
        TallyCase{"MedianOfAnEvenCountIsTheLowerMiddle", {10, 20, 30, 40}, 20, 40, 40, 20, 2}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
