#include "acquisition/capture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "platform/port-sim.h"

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
  SampleBuffer data;
  data.fill(0x5a);

  ASSERT_EQ(capture(data), std::nullopt);

  for (std::size_t p = 0; p < kSampleCount; ++p) {
    ASSERT_EQ(data[p], stream[t + 1 + p]) << "position " << p;
  }
  EXPECT_EQ(data[kSampleCount], 0x5a) << "position 49999 must stay unwritten";
  const auto& writes = sim_port_control_writes();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0].value, 0x00);
  EXPECT_EQ(writes[0].reads_before, 0U);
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
  SampleBuffer data{};

  ASSERT_EQ(capture(data), std::nullopt);

  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(data[static_cast<std::size_t>(v)], v);
  }
  for (std::size_t p = 256; p < kSampleCount; ++p) {
    ASSERT_EQ(data[p], 0xff) << "position " << p;
  }
}

TEST(Capture, TakesNoPageFaultBetweenTriggerWaitAndLastSample) {
  const auto stream = counting_stream(1000, 1000 + kSampleCount + 1);
  SampleBuffer warm{};
  sim_port_feed(stream);
  ASSERT_EQ(capture(warm), std::nullopt);  // brings in the code and the input's pages

  // A buffer no one has touched yet, as a demand-paged host hands it out.
  void* fresh = mmap(nullptr, sizeof(SampleBuffer), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  sim_port_feed(stream);
  EXPECT_EQ(capture(*static_cast<SampleBuffer*>(fresh)), std::nullopt);
  munmap(fresh, sizeof(SampleBuffer));

  EXPECT_EQ(sim_port_capture_faults(), 0);
}

}  // namespace
}  // namespace lptrec
