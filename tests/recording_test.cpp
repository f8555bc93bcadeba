#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <limits>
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

// A recording of `pins` whose every register reading is told by its place.
Recording built_lines(std::span<const Pin> pins, std::size_t length, std::size_t pre) {
  Recording r = built(length, pre, 0);
  r.before_trigger = 0;
  r.pins = pins;
  for (std::size_t i = 0; i < length; ++i) {
    r.data.push_back(static_cast<Sample>(i * 53 + 5));
    if (pins.size() == kAllPins.size()) {
      r.control.push_back(static_cast<Sample>(i * 29 + 3));
    }
  }
  return r;
}

// Of more lines each reading is the status, data and control register in
// turn, the trigger reading and the one an edge leads with too, and the
// trailer, always there, names the lines first; read back, every register
// of every reading is where it was, whatever the trigger.
TEST(RawFile, ReadsBackTheDataAndControlLines) {
  const struct {
    std::span<const Pin> pins;
    const char* lines;
    const char* trigger;
    std::size_t pre;
    std::array<Sample, 3> fired;  // the trigger reading: status, data, control
  } cases[] = {
      {kStatusAndDataPins, "data", "BUSY=low", 0, {0x80, 0x11, 0}},
      {kStatusAndDataPins, "data", "D0=high", 4, {0x00, 0x01, 0}},
      {kStatusAndDataPins, "data", "D7=rise", 0, {0x00, 0x80, 0}},
      {kStatusAndDataPins, "data", "ACK=fall", 3, {0x00, 0x00, 0}},
      {kStatusAndDataPins, "data", "none", 0, {0, 0, 0}},
      {kAllPins, "all", "BUSY=low", 0, {0x80, 0x22, 0x33}},
      {kAllPins, "all", "STROBE=high", 0, {0x00, 0x00, 0x00}},
      {kAllPins, "all", "SELECTIN=low", 6, {0x00, 0x00, 0x08}},
      {kAllPins, "all", "INIT=fall", 0, {0x00, 0x00, 0x00}},
      {kAllPins, "all", "AUTOFD=rise", 2, {0x00, 0x00, 0x00}},
      {kAllPins, "all", "D3=low", 0, {0x00, 0xf7, 0x00}},
      {kAllPins, "all", "none", 9, {0, 0, 0}},
  };
  // Longer than the blocks the readings are written in.
  constexpr std::size_t kLength = 40'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lines) + " " + c.trigger + " pre " + std::to_string(c.pre));
    test::ScratchDir dir;
    Trigger trigger;
    ASSERT_EQ(parse_trigger(c.trigger, c.pins, trigger), std::nullopt);
    Recording written = built_lines(c.pins, kLength, c.pre);
    const std::size_t width = c.pins.size() == kAllPins.size() ? 3 : 2;
    written.trigger = c.fired[0];
    written.trigger_data = c.fired[1];
    written.trigger_control = width == 3 ? c.fired[2] : Sample{0};
    const bool leads = on_edge(trigger) && c.pre == 0;
    if (leads) {
      written.before_trigger = 0x5a;
      written.before_data = 0xa5;
      written.before_control = width == 3 ? Sample{0x3c} : Sample{0};
    }
    ASSERT_EQ(write_raw("rec.raw", written, trigger), std::nullopt);
    const std::string bytes = test::read_file(dir.path() / "rec.raw");
    EXPECT_EQ(bytes, raw_bytes(written, trigger));
    const std::size_t readings =
        (leads ? 1U : 0U) + kLength + (trigger.when == Trigger::When::kAtOnce ? 0U : 1U);
    ASSERT_GE(bytes.size(), readings * width);
    EXPECT_EQ(bytes.substr(readings * width), "\nlptrec-raw lines=" + std::string(c.lines) +
                                                  " trigger=" + c.trigger +
                                                  " pre=" + std::to_string(c.pre) + "\n");
    // Reading by reading, each register in turn.
    std::string expected;
    const auto put = [&expected, width](Sample status, Sample data, Sample control) {
      expected += static_cast<char>(status);
      expected += static_cast<char>(data);
      if (width == 3) {
        expected += static_cast<char>(control);
      }
    };
    if (leads) {
      put(written.before_trigger, written.before_data, written.before_control);
    }
    for (std::size_t i = 0; i < kLength; ++i) {
      if (i == c.pre && trigger.when != Trigger::When::kAtOnce) {
        put(written.trigger, written.trigger_data, written.trigger_control);
      }
      put(written.samples[i], written.data[i], width == 3 ? written.control[i] : 0);
    }
    EXPECT_TRUE(bytes.substr(0, readings * width) == expected) << "the readings differ";

    Recording read;
    ASSERT_EQ(read_raw("rec.raw", read), std::nullopt);
    EXPECT_EQ(read.pins.size(), c.pins.size());
    EXPECT_EQ(read.samples, written.samples);
    EXPECT_EQ(read.data, written.data);
    EXPECT_EQ(read.control, written.control);
    EXPECT_EQ(read.trigger_at, written.trigger_at);
    EXPECT_EQ((std::array{read.trigger, read.trigger_data, read.trigger_control}),
              (std::array{written.trigger, written.trigger_data, written.trigger_control}));
    EXPECT_EQ((std::array{read.before_trigger, read.before_data, read.before_control}),
              (std::array{written.before_trigger, written.before_data, written.before_control}));
  }
}

// What is not a raw file is refused with one line that says why.
TEST(RawFile, RefusesWhatItCannotRead) {
  const std::string all = "\nlptrec-raw lines=all trigger=none pre=0\n";
  // The most a count can name on this machine, which a sum would wrap.
  const std::string kMostPre = std::to_string(std::numeric_limits<std::size_t>::max());
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {std::string(3 * 100 + 1, '\x01') + all,
       "cannot read rec.raw: 301 bytes are no whole number of readings of 3 bytes (status, data, "
       "control, as lines=all has them)"},
      {std::string(2 * 100 + 1, '\x01') + "\nlptrec-raw lines=data trigger=none pre=0\n",
       "cannot read rec.raw: 201 bytes are no whole number of readings of 2 bytes (status, data, "
       "as lines=data has them)"},
      {std::string(300, '\x01') + "\nlptrec-raw lines=some trigger=none pre=0\n",
       "cannot read rec.raw: its last line is not a raw file's (lptrec-raw [lines=data|lines=all] "
       "trigger=SPEC pre=N)"},
      // The data lines are not in a file of the status inputs alone.
      {std::string(300, '\x01') + "\nlptrec-raw trigger=D0=low pre=0\n",
       "cannot read rec.raw: its last line is not a raw file's (lptrec-raw [lines=data|lines=all] "
       "trigger=SPEC pre=N)"},
      {std::string(300, '\x01') + "\nlptrec-raw lines=all trigger=none pre=0 more\n",
       "cannot read rec.raw: its last line is not a raw file's (lptrec-raw [lines=data|lines=all] "
       "trigger=SPEC pre=N)"},
      // The trigger reading must fire a trigger on a level: SELECTIN reads inverted.
      {std::string("\x00\x00\x08", 3) + std::string(30, '\x01') +
           "\nlptrec-raw lines=all trigger=SELECTIN=high pre=0\n",
       "cannot read rec.raw: not a raw recording (a first byte with bit 7 set, then 1 to 10000000 "
       "samples, as lptrec-record --raw writes them)"},
      // Far more readings named kept than there are, none left for the samples.
      {std::string(30, '\x01') + "\nlptrec-raw lines=all trigger=none pre=" + kMostPre + "\n",
       "cannot read rec.raw: not a raw recording (a first byte with bit 7 set, then 1 to 10000000 "
       "samples, as lptrec-record --raw writes them)"},
      {std::string(30, '\x01') + "\nlptrec-raw trigger=none pre=" + kMostPre + "\n",
       "cannot read rec.raw: not a raw recording (a first byte with bit 7 set, then 1 to 10000000 "
       "samples, as lptrec-record --raw writes them)"},
      {all,
       "cannot read rec.raw: not a raw recording (a first byte with bit 7 set, then 1 to 10000000 "
       "samples, as lptrec-record --raw writes them)"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    std::ofstream(dir.path() / "rec.raw", std::ios::binary) << c.bytes;
    Recording read;
    EXPECT_EQ(read_raw("rec.raw", read), c.error)
        << c.bytes.substr(c.bytes.rfind('\n', c.bytes.size() - 2));
  }
}

}  // namespace
}  // namespace lptrec
