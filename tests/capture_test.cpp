#include "acquisition/capture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <span>
#include <vector>

#include "platform/port-sim.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

// Stream bytes 0, 1, 2, ... with the clock bit forced off before `trigger_at`
// and on at it, so the trigger reading and every sample can be told apart.
std::vector<std::uint8_t> counting_stream(std::size_t trigger_at, std::size_t length) {
  std::vector<std::uint8_t> s(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto low = static_cast<std::uint8_t>(i & 0x7f);
    s[i] = i < trigger_at    ? low
           : i == trigger_at ? static_cast<std::uint8_t>(low | 0x80)
                             : static_cast<std::uint8_t>(i * 7 + 3);
  }
  return s;
}

struct TriggerCase {
  const char* name;
  std::size_t trigger_at;
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class CaptureTrigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(CaptureTrigger, RecordsTheReadsAfterTheTriggerReading) {
  const std::size_t t = GetParam().trigger_at;
  const auto stream = counting_stream(t, t + 1 + kSampleCount + 100);
  sim_port_feed(stream);
  Recording recording;
  recording.samples.assign(kSampleCount, 0x5a);

  ASSERT_EQ(capture(recording), std::nullopt);

  EXPECT_EQ(recording.trigger, stream[t]);
  for (std::size_t p = 0; p < kSampleCount; ++p) {
    ASSERT_EQ(recording.samples[p], stream[t + 1 + p]) << "position " << p;
  }
  EXPECT_EQ(recording.period_ns, std::nullopt) << "no clock is read unless asked";
  const auto& writes = sim_port_control_writes();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0].value, 0x00);
  EXPECT_EQ(writes[0].reads_before, 0U);
}

// The length is the recording's: the loop writes every position of it and
// nothing past it, and a timed capture measures the period.
TEST(Capture, FillsJustTheRecordingsLength) {
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{kSampleCount}, std::size_t{200000}}) {
    const auto stream = counting_stream(0, 1 + length + 10);
    sim_port_feed(stream);
    std::vector<Sample> slots(length + 1, 0x5a);
    Sample trigger = 0;
    CaptureTiming timing;
    ASSERT_EQ(capture_samples(std::span(slots).first(length), trigger, &timing), std::nullopt);
    EXPECT_EQ(trigger, stream[0]);
    EXPECT_TRUE(std::equal(slots.begin(), slots.end() - 1, stream.begin() + 1)) << length;
    EXPECT_EQ(slots.back(), 0x5a) << "the slot past the recording stays unwritten";
    EXPECT_LE(timing.start, timing.end);

    Recording recording;
    recording.samples.resize(length);
    sim_port_feed(stream);
    ASSERT_EQ(capture(recording, true), std::nullopt);
    ASSERT_TRUE(recording.period_ns.has_value());
    EXPECT_GE(*recording.period_ns, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, CaptureTrigger,
                         testing::Values(TriggerCase{"AtFirstRead", 0},
                                         TriggerCase{"AfterManyReads", 100000}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Capture, StoresAllEightBitsAndHoldsTheLastLevelPastTheInput) {
  // Every byte value once, trigger first: the recording starts with 0x00.
  std::vector<std::uint8_t> stream{0x80};
  for (int v = 0; v < 256; ++v) {
    stream.push_back(static_cast<std::uint8_t>(v));
  }
  sim_port_feed(stream);
  Recording recording;
  recording.samples.resize(kSampleCount);

  ASSERT_EQ(capture(recording), std::nullopt);

  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(recording.samples[static_cast<std::size_t>(v)], v);
  }
  for (std::size_t p = 256; p < kSampleCount; ++p) {
    ASSERT_EQ(recording.samples[p], 0xff) << "position " << p;
  }
}

TEST(Capture, TakesNoPageFaultBetweenTriggerWaitAndLastSample) {
  const auto stream = counting_stream(1000, 1000 + kSampleCount + 1);
  std::vector<Sample> warm(kSampleCount);
  Sample trigger = 0;
  sim_port_feed(stream);
  // Brings in the code and the input's pages.
  ASSERT_EQ(capture_samples(warm, trigger), std::nullopt);

  // A buffer no one has touched yet, as a demand-paged host hands it out.
  void* fresh =
      mmap(nullptr, kSampleCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  sim_port_feed(stream);
  EXPECT_EQ(capture_samples(std::span(static_cast<Sample*>(fresh), kSampleCount), trigger),
            std::nullopt);
  munmap(fresh, kSampleCount);

  EXPECT_EQ(sim_port_capture_faults(), 0);
}

}  // namespace
}  // namespace lptrec
