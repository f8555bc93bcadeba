// A recording's time base from its own clock readings, and where its
// samples fall in a session.

#include "analysis/timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lptrec {
namespace {

// Times from `start` on, one interval after another, wrapping as the
// capture's low 32 bits do.
std::vector<std::uint32_t> times_of(std::uint32_t start, const std::vector<std::uint32_t>& steps) {
  // The start counts as a sample of its own, so n steps give n + 1 times: steady(999, 300) makes
  // 1000 of them.
  std::vector<std::uint32_t> times{start};
  for (const std::uint32_t step : steps) {
    // Unsigned addition wraps modulo 2^32. From 4294967000, two steps of 250 reach 4294967250 and
    // then 204, which is the wrap that the WrappedClock case depends on.
    times.push_back(static_cast<std::uint32_t>(times.back() + step));
  }
  return times;
}

std::vector<std::uint32_t> steady(std::size_t count, std::uint32_t step) {
  return std::vector<std::uint32_t>(count, step);
}

struct TimingCase {
  const char* name;
  std::vector<std::uint32_t> times;
  // Expected to matter where the times give no usable median. Steady has 301.5 here and still
  // expects 300, while NoTimes and OneTime take their 89 from it.
  std::optional<double> period_ns;
  double median_ns;
  std::uint64_t longest_ns;
  // The index of the sample that ends the longest interval, so the first interval has index 1; 0
  // stands for no interval at all.
  std::size_t longest_at;
  std::size_t over_twice;
  std::uint64_t samplerate_hz;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingOf : public testing::TestWithParam<TimingCase> {};

TEST_P(TimingOf, TakesTheIntervalsOfTheSamplesOwnTimes) {
  const TimingCase& c = GetParam();
  Recording recording;
  // Without clock readings the recording still holds samples, ten of them here, so that the
  // fallback to period_ns is not tested on an empty recording.
  recording.samples.resize(c.times.empty() ? 10 : c.times.size());
  recording.times_ns = c.times;
  recording.period_ns = c.period_ns;
  const Timing timing = timing_of(recording);
  EXPECT_EQ(timing.median_ns, c.median_ns);
  EXPECT_EQ(timing.longest_ns, c.longest_ns);
  EXPECT_EQ(timing.longest_at, c.longest_at);
  EXPECT_EQ(timing.over_twice, c.over_twice);
  EXPECT_EQ(timing.samplerate_hz, c.samplerate_hz);
}

std::vector<std::uint32_t> with_gap(std::vector<std::uint32_t> steps, std::size_t at,
                                    std::uint32_t gap) {
  // `at` must be at least 1, since sample 0 ends no interval. With 600 the changed element is
  // steps[599], between samples 599 and 600.
  steps[at - 1] = gap;  // the interval that ends at sample `at`
  return steps;
}

// The rate is 1e9 over the median, rounded to the nearest: 1e9 / 65536 is 15258.79, hence 15259.
// In CoarseClock the intervals 0, 0, 0 and 1000 have a median of 0, so period_ns steps in with
// 250, and 1000 counts as over twice that.
INSTANTIATE_TEST_SUITE_P(
    , TimingOf,
    testing::Values(
        // The mean is wrong (period_ns), the times are not.
        TimingCase{"Steady", times_of(1000, steady(999, 300)), 301.5, 300, 300, 1, 0, 3333333},
        TimingCase{"OneLongGap", times_of(0, with_gap(steady(999, 300), 600, 50'000'000)),
                   std::nullopt, 300, 50'000'000, 600, 1, 3333333},
        // Just over twice the median counts; exactly twice does not.
        TimingCase{"OverTwice", times_of(0, {100, 100, 100, 200, 201, 100}), std::nullopt, 100, 201,
                   5, 1, 10'000'000},
        // An even count: the mean of the two middle intervals.
        TimingCase{"EvenCount", times_of(0, {90, 110, 500, 80}), std::nullopt, 100, 500, 3, 1,
                   10'000'000},
        // The clock passes 2^32 between samples 1 and 2.
        TimingCase{"WrappedClock", times_of(4'294'967'000U, {250, 250, 250, 70'000, 250}),
                   std::nullopt, 250, 70'000, 4, 1, 4'000'000},
        // Intervals of up to the high histogram's bucket boundaries.
        TimingCase{"WideIntervals", times_of(7, {65535, 65536, 65537, 131072, 65536}), std::nullopt,
                   65536, 131072, 4, 0, 15259},
        TimingCase{"CoarseClock", times_of(0, {0, 0, 0, 1000}), 250, 250, 1000, 4, 1, 4'000'000},
        TimingCase{"NoTimes", {}, 89, 89, 0, 0, 0, 11'235'955},
        TimingCase{"OneTime", {42}, 89, 89, 0, 0, 0, 11'235'955},
        TimingCase{"NothingKnown", {}, std::nullopt, 0, 0, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HeldSamples, KeepGapsOfMoreThanFourMediansAtTheirLength) {
  Timing timing;
  timing.median_ns = 100;
  // Past four medians the interval is rounded to whole medians, less the one step that any sample
  // takes: 449 rounds to 4 and holds 3, 450 rounds to 5 and holds 4. At exactly 400 nothing is
  // held.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases{{100, 0},
                                                                   {400, 0},
                                                                   {401, 3},
                                                                   {449, 3},
                                                                   {450, 4},
                                                                   {50'000'000, 499'999},
                                                                   {4'294'967'295, 42'949'672}};
  for (const auto& [interval, held] : cases) {
    EXPECT_EQ(held_samples(interval, timing), held) << interval;
  }
  // An unknown median must give 0 and not a division by zero.
  timing.median_ns = 0;
  EXPECT_EQ(held_samples(50'000'000, timing), 0U);
}

TEST(SessionPosition, CountsTheSamplesHeldBefore) {
  Recording recording;
  recording.samples.resize(6);
  recording.times_ns = times_of(0, {100, 1000, 100, 100, 550});
  const Timing timing = timing_of(recording);
  // The interval of 1000 holds 9, so sample 2 lands on 1 + 1 + 9 = 11. The one of 550 rounds to 6
  // medians and holds 5, so sample 5 lands on 13 + 1 + 5 = 19. Index 6, one past the last sample,
  // gives the session's length, 20.
  const std::vector<std::uint64_t> positions{0, 1, 11, 12, 13, 19, 20};
  for (std::size_t sample = 0; sample < positions.size(); ++sample) {
    EXPECT_EQ(session_position(recording, timing, sample), positions[sample]) << sample;
  }
  // Session time is the position times the median, 19 * 100, and not the sample's own clock
  // reading, which is 1850. With no median known, a position counts as one second.
  EXPECT_EQ(session_time_ns(19, timing), 1900U);
  EXPECT_EQ(session_time_ns(19, Timing{}), 19'000'000'000U);
}

}  // namespace
}  // namespace lptrec
