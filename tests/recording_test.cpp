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

// A recording of `lines` whose every register reading is told by its place,
// made with `trigger`: readings kept from before it are followed by the
// trigger reading `fired`, one of the readings.
Recording built(PortLines lines, std::size_t length, std::size_t pre, const Trigger& trigger,
                Reading fired) {
  Recording r;
  r.lines = lines;
  const std::size_t registers = line_set(lines).registers;
  for (std::size_t i = 0; i < length; ++i) {
    r.samples.push_back(static_cast<Sample>(i * 37 + 11));
    if (registers > 1) {
      r.data.push_back(static_cast<Sample>(i * 53 + 5));
    }
    if (registers > 2) {
      r.control.push_back(static_cast<Sample>(i * 29 + 3));
    }
  }
  r.trigger_at = pre;
  if (trigger.when != Trigger::When::kAtOnce) {
    r.trigger = fired;
  }
  if (pre > 0) {
    r.samples[pre] = fired.status;
    if (registers > 1) {
      r.data[pre] = fired.data;
    }
    if (registers > 2) {
      r.control[pre] = fired.control;
    }
    r.before_trigger = r.reading(pre - 1);
  } else if (on_edge(trigger)) {
    r.before_trigger = Reading{0x5a, registers > 1 ? Sample{0xa5} : Sample{0},
                               registers > 2 ? Sample{0x3c} : Sample{0}};
  }
  return r;
}

// Every reading in file order, each register in turn: the one an edge
// leads with, the trigger reading where the readings do not hold it, then
// the readings.
std::string readings_of(const Recording& r) {
  std::string bytes;
  const std::size_t width = line_set(r.lines).registers;
  const auto put = [&bytes, width](const Reading& reading) {
    bytes += static_cast<char>(reading.status);
    if (width > 1) {
      bytes += static_cast<char>(reading.data);
    }
    if (width > 2) {
      bytes += static_cast<char>(reading.control);
    }
  };
  if (r.trigger_at == 0 && r.before_trigger) {
    put(*r.before_trigger);
  }
  if (r.trigger_at == 0 && r.trigger) {
    put(*r.trigger);
  }
  for (std::size_t i = 0; i < r.samples.size(); ++i) {
    put(r.reading(i));
  }
  return bytes;
}

// The times a raw file keeps of `r`, 4 bytes little-endian each: those of
// the readings ahead of the samples are the first sample's.
std::string times_of(const Recording& r) {
  std::vector<std::uint32_t> times(std::size_t{r.trigger_at == 0 && r.before_trigger} +
                                       std::size_t{r.trigger_at == 0 && r.trigger},
                                   r.times_ns.front());
  times.insert(times.end(), r.times_ns.begin(), r.times_ns.end());
  std::string bytes;
  for (const std::uint32_t time : times) {
    for (int b = 0; b < 4; ++b) {
      bytes += static_cast<char>(time >> (8 * b) & 0xff);
    }
  }
  return bytes;
}

// Written and read back, a raw file gives the same recording, whatever made
// it: every register of every reading where it was, the trigger reading and
// the one before it too, and the period and each sample's time where it
// has them. The recorder's own without times is the trigger reading and
// the samples alone, as the recorder's files were before times were kept;
// any other ends in the line that says how it was made, the lines named
// first where there are more than the status inputs, and the period and
// the times last, the times between the readings and that line.
TEST(RawFile, ReadsBackWhatWasWritten) {
  const struct {
    const char* trigger;
    std::size_t pre;
    PortLines lines;
    Reading fired;
  } cases[] = {
      {"BUSY=low", 0, PortLines::kStatus, {0x80}},
      {"BUSY=low", 100, PortLines::kStatus, {0x80}},
      {"ACK=rise", 0, PortLines::kStatus, {0x40}},
      {"PE=fall", 5, PortLines::kStatus, {0x00}},
      {"none", 0, PortLines::kStatus, {}},
      {"BUSY=low", 0, PortLines::kData, {0x80, 0x11}},
      {"D0=high", 4, PortLines::kData, {0x00, 0x01}},
      {"D7=rise", 0, PortLines::kData, {0x00, 0x80}},
      {"ACK=fall", 3, PortLines::kData, {0x00, 0x00}},
      {"none", 0, PortLines::kData, {}},
      {"BUSY=low", 0, PortLines::kAll, {0x80, 0x22, 0x33}},
      {"STROBE=high", 0, PortLines::kAll, {0x00, 0x00, 0x00}},
      {"SELECTIN=low", 6, PortLines::kAll, {0x00, 0x00, 0x08}},
      {"INIT=fall", 0, PortLines::kAll, {0x00, 0x00, 0x00}},
      {"AUTOFD=rise", 2, PortLines::kAll, {0x00, 0x00, 0x00}},
      {"D3=low", 0, PortLines::kAll, {0x00, 0xf7, 0x00}},
  };
  // Longer than the blocks the readings are written in.
  constexpr std::size_t kLength = 40'000;
  for (const auto& c : cases) {
    for (const bool timed : {false, true}) {
      const std::string lines(line_set(c.lines).word);
      SCOPED_TRACE(lines + " " + c.trigger + " pre " + std::to_string(c.pre) +
                   (timed ? " timed" : ""));
      test::ScratchDir dir;
      Trigger trigger;
      ASSERT_EQ(parse_trigger(c.trigger, pins_of(c.lines), trigger), std::nullopt);
      Recording written = built(c.lines, kLength, c.pre, trigger, c.fired);
      if (timed) {
        // Past 2^32 ns, where the times wrap.
        for (std::size_t i = 0; i < kLength; ++i) {
          written.times_ns.push_back(static_cast<std::uint32_t>(4'294'000'000U + i * 89 + i % 7));
        }
        written.period_ns = 89.0 + 3.0 / 7 - 1e-9;
      }
      ASSERT_EQ(write_raw("rec.raw", written, trigger), std::nullopt);
      const std::string bytes = test::read_file(dir.path() / "rec.raw");
      EXPECT_EQ(bytes, raw_bytes(written, trigger));
      const std::string readings = readings_of(written) + (timed ? times_of(written) : "");
      EXPECT_TRUE(bytes.substr(0, readings.size()) == readings) << "the readings differ";
      const bool recorders = c.lines == PortLines::kStatus && c.pre == 0 &&
                             std::string_view(c.trigger) == "BUSY=low" && !timed;
      EXPECT_EQ(bytes.substr(readings.size()),
                recorders ? ""
                          : "\nlptrec-raw " +
                                (c.lines == PortLines::kStatus ? "" : "lines=" + lines + " ") +
                                "trigger=" + c.trigger + " pre=" + std::to_string(c.pre) +
                                (timed ? " period=89.42857142757143 times=le32" : "") + "\n");

      Recording read;
      ASSERT_EQ(read_raw("rec.raw", read), std::nullopt);
      EXPECT_EQ(read.lines, c.lines);
      EXPECT_EQ(read.samples, written.samples);
      EXPECT_EQ(read.data, written.data);
      EXPECT_EQ(read.control, written.control);
      EXPECT_EQ(read.trigger_at, written.trigger_at);
      EXPECT_EQ(read.holds_trigger(), c.pre > 0);
      EXPECT_EQ(read.trigger, written.trigger);
      EXPECT_EQ(read.before_trigger, written.before_trigger);
      EXPECT_EQ(read.times_ns, written.times_ns);
      EXPECT_EQ(read.period_ns, written.period_ns);  // to the last bit
    }
  }
}

constexpr char kNotItsLastLine[] =
    "cannot read rec.raw: its last line is not a raw file's (lptrec-raw [lines=data|lines=all] "
    "trigger=SPEC [count=C] pre=N [period=P] [fired=K] [times=le32])";

// What is not a raw file is refused with one line that says why.
// The longest last line a file can have: a condition on each of the
// seventeen lines, the largest count and a period of many digits; pre and
// fired take up to 7 digits more each than here. It is read back whole.
TEST(RawFile, TheLongestLastLineFitsAndReadsBack) {
  std::string spec;
  for (const Pin& pin : kAllPins) {
    spec += (spec.empty() ? "" : ",") + std::string(pin.name) + "=r";
  }
  Trigger trigger;
  ASSERT_EQ(parse_trigger(spec, kAllPins, trigger), std::nullopt);
  trigger.count = kMostTriggerCount;
  Recording r = built(PortLines::kAll, 3, 0, trigger, Reading{1, 2, 3});
  r.period_ns = 4294967295.9999995;
  r.times_ns = {1, 2, 3};
  const std::string raw = raw_bytes(r, trigger);
  const std::string_view trailer = std::string_view(raw).substr(raw.rfind("\nlptrec-raw "));
  constexpr std::size_t kLongerNumbers = 12;  // pre and fired, 6 digits more each
  EXPECT_LE(trailer.size() + kLongerNumbers, kMostRawTrailer) << trailer.size() << trailer;
  test::ScratchDir dir;
  {
    std::ofstream out(dir.path() / "rec.raw", std::ios::binary);
    out << raw;
  }
  Recording read;
  ASSERT_EQ(read_raw((dir.path() / "rec.raw").string(), read), std::nullopt);
  EXPECT_TRUE(read.samples == r.samples && read.data == r.data && read.control == r.control);
  EXPECT_EQ(read.trigger, r.trigger);
  EXPECT_EQ(read.period_ns, r.period_ns);
}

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
      {std::string(300, '\x01') + "\nlptrec-raw lines=some trigger=none pre=0\n", kNotItsLastLine},
      // The data lines are not in a file of the status inputs alone.
      {std::string(300, '\x01') + "\nlptrec-raw trigger=D0=low pre=0\n", kNotItsLastLine},
      {std::string(300, '\x01') + "\nlptrec-raw lines=all trigger=none pre=0 more\n",
       kNotItsLastLine},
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
      // Times that are not one for each reading.
      {std::string(std::size_t{5} * 100 + 1, '\x80') +
           "\nlptrec-raw trigger=BUSY=low pre=0 times=le32\n",
       "cannot read rec.raw: 501 bytes are no whole number of readings of 1 byte (status) each "
       "with its 4-byte time, as times=le32 says"},
      {std::string(std::size_t{7} * 100 - 1, '\x80') +
           "\nlptrec-raw lines=all trigger=none pre=0 times=le32\n",
       "cannot read rec.raw: 699 bytes are no whole number of readings of 3 bytes (status, data, "
       "control, as lines=all has them) each with its 4-byte time, as times=le32 says"},
      // Readings of the status inputs alone that would fit lines=data's with times.
      {std::string(std::size_t{6} * 101, '\x80') +
           "\nlptrec-raw trigger=BUSY=low pre=0 times=le32\n",
       "cannot read rec.raw: 606 bytes are no whole number of readings of 1 byte (status) each "
       "with its 4-byte time, as times=le32 says"},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 times=le16\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 times=le32 period=9\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low period=9 pre=0\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=9 period=9\n",
       kNotItsLastLine},
      // Periods that no recording measured.
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=\n", kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=-1\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=nan\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=inf\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=1e3\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=4294967296.5\n",
       kNotItsLastLine},
      {std::string(500, '\x80') + "\nlptrec-raw trigger=BUSY=low pre=0 period=89ns\n",
       kNotItsLastLine},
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
