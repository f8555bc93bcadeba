#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "recording/raw_file.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

Recording built(std::size_t length, std::size_t pre, Sample trigger) {
  Recording r;
  for (std::size_t i = 0; i < length; ++i) {
    r.samples.push_back(static_cast<Sample>(i * 37 + 11));
  }
  r.trigger_at = pre;
  r.trigger = trigger;
  r.before_trigger = static_cast<Sample>(trigger ^ 0x40);
  return r;
}

// Written and read back, a raw file gives the same recording, whatever made
// it; the recorder's own stays the trigger reading and the samples alone.
TEST(RawFile, ReadsBackWhatWasWritten) {
  const struct {
    const char* trigger;
    std::size_t pre;
    Sample reading;
    bool trailer;
  } cases[] = {
      {"BUSY=low", 0, 0x80, false}, {"BUSY=low", 100, 0x80, true}, {"ACK=rise", 0, 0x40, true},
      {"PE=fall", 5, 0x00, true},   {"none", 0, 0x00, true},       {"none", 7, 0x00, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.trigger) + " pre " + std::to_string(c.pre));
    test::ScratchDir dir;
    Trigger trigger;
    ASSERT_EQ(parse_trigger(c.trigger, kStatusPins, trigger), std::nullopt);
    const Recording written = built(1000, c.pre, c.reading);
    ASSERT_EQ(write_raw("rec.raw", written, trigger), std::nullopt);
    const std::string bytes = test::read_file(dir.path() / "rec.raw");
    EXPECT_EQ(bytes, raw_bytes(written, trigger));
    // An edge is between two readings: with none kept, the one before leads.
    const std::size_t readings = (on_edge(trigger) && c.pre == 0 ? 1U : 0U) + 1000 +
                                 (trigger.when == Trigger::When::kAtOnce ? 0U : 1U);
    EXPECT_EQ(bytes.size() > readings, c.trailer);
    if (c.trailer) {
      EXPECT_EQ(bytes.substr(readings), "\nlptrec-raw trigger=" + std::string(c.trigger) +
                                            " pre=" + std::to_string(c.pre) + "\n");
    }
    Recording read;
    ASSERT_EQ(read_raw("rec.raw", read), std::nullopt);
    EXPECT_EQ(read.samples, written.samples);
    EXPECT_EQ(read.trigger_at, written.trigger_at);
    EXPECT_EQ(read.trigger, written.trigger);
    if (on_edge(trigger) && c.pre == 0) {
      EXPECT_EQ(read.before_trigger, written.before_trigger);
    }
  }
}

}  // namespace
}  // namespace lptrec
