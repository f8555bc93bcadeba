#include "analysis/vcd.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/views.h"
#include "recording/change_log.h"

namespace lptrec {
namespace {

// The recording a log's lines stand for.
Recording logged(const std::vector<LogChange>& changes) {
  return recording_of_log(changes, StartLevels{});
}

Recording parsed(std::string_view text) {
  std::vector<LogChange> changes;
  const auto refused = parse_change_log(text, changes);
  EXPECT_EQ(refused, std::nullopt);
  return logged(changes);
}

constexpr char kHeader[] =
    "$timescale 1 ns $end\n"
    "$scope module lptrec $end\n"
    "$var wire 1 b BUSY $end\n"
    "$var wire 1 a ACK $end\n"
    "$var wire 1 p PE $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
    "#0\n$dumpvars\nxb\nxa\nxp\n$end\n";

TEST(Vcd, GivesPinLevelsFromTheLineCodes) {
  // The third line changes only bits that are not shown: no time stamp of its own.
  const auto changes = parsed("000003, 110\r\n000007, 011\r\n000008, 011\r\n049998, 100\r\n");
  EXPECT_EQ(to_vcd(changes, 0),
            std::string("$version lptrec-vcd $end\n"
                        "$comment one time unit is one sample: the sample period was not given "
                        "(see lptrec-calibrate) $end\n") +
                kHeader +
                "#3\n1b\n0a\n1p\n"
                "#7\n1a\n0p\n"
                "#49998\n0b\n0a\n1p\n");
}

TEST(Vcd, ScalesByThePeriodAndEndsAtTheLastPosition) {
  EXPECT_EQ(to_vcd(parsed("000002, 001\n"), 250),
            std::string("$version lptrec-vcd $end\n$comment sample period 250 ns $end\n") +
                kHeader + "#500\n0b\n1a\n0p\n#12499500\n");
  // An empty log: x throughout, and still the recording's length.
  EXPECT_TRUE(to_vcd(logged({}), 0).ends_with("$end\n#49998\n"));
}

// A recording of every line read whole: each wire is named as its pin, has
// its level from time 0, and read back change by change gives every line's
// level at every sample, whichever register it is read in and inverted or
// not.
TEST(Vcd, DumpsEveryLineOfARecordingReadWhole) {
  Recording recording;
  recording.lines = PortLines::kAll;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < 300; ++i) {
    state = state * 1103515245U + 12345U;
    recording.samples.push_back(static_cast<Sample>(state >> 8));
    recording.data.push_back(static_cast<Sample>(state >> 16));
    // The control register's high bits are no line: they change freely.
    recording.control.push_back(static_cast<Sample>(state >> 24));
  }
  const std::string vcd = to_vcd(recording, 10);
  const auto pins = recording.pins();
  std::map<char, std::size_t> line_of;
  std::istringstream in(vcd);
  std::string word;
  while (in >> word && word != "$enddefinitions") {
    if (word == "$var") {
      std::string kind, width, id, name;
      in >> kind >> width >> id >> name;
      ASSERT_EQ(name, pins[line_of.size()].name);
      line_of[id[0]] = line_of.size();
    }
  }
  ASSERT_EQ(line_of.size(), kAllPins.size());
  std::vector<char> levels(pins.size(), 'x');
  std::uint64_t time = 0;
  std::size_t sample = 0;
  const auto check_up_to = [&](std::uint64_t until) {
    for (; sample * 10 < until && sample < recording.samples.size(); ++sample) {
      for (std::size_t line = 0; line < pins.size(); ++line) {
        const bool high = pin_high(pins[line], reading_at(recording, pins[line].reg, sample));
        ASSERT_EQ(levels[line], high ? '1' : '0') << pins[line].name << " at " << sample;
      }
    }
  };
  std::string stamps;
  while (in >> word) {
    if (word[0] == '#') {
      const std::uint64_t next = std::stoull(word.substr(1));
      check_up_to(next);
      ASSERT_TRUE(next > time || stamps.empty());
      time = next;
      stamps += word + " ";
    } else if (word[0] == '0' || word[0] == '1' || word[0] == 'x') {
      levels[line_of.at(word[1])] = word[0];
    }
  }
  check_up_to(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(sample, recording.samples.size());
  EXPECT_EQ(time, 2990U);
}

// A log for first_frames(): a first line at position 100 with PE high ('H') or
// low ('L'), then a step every 10 samples: 'f' PE falls, 'r' PE rises, 'c' a
// clock pulse (BUSY falls, and rises 5 samples later). BUSY is high at first.
std::vector<LogChange> steps(std::string_view text) {
  std::vector<LogChange> log;
  if (text.empty()) {
    return log;
  }
  LogChange now{100, text[0] == 'H', true, false};
  log.push_back(now);
  for (const char step : text.substr(1)) {
    now.position += 10;
    if (step == 'c') {
      now.busy = false;
      log.push_back(now);
      log.push_back({now.position + 5, now.pe, true, now.ack});
      now.busy = true;
      continue;
    }
    now.pe = step == 'r';
    log.push_back(now);
  }
  return log;
}

struct SpanCase {
  const char* name;
  std::string steps;
  std::uint32_t first;
  std::uint32_t last;
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class FirstFrames : public testing::TestWithParam<SpanCase> {};

TEST_P(FirstFrames, SpanTheStartOfTheTraffic) {
  const ViewSpan span = first_frames(logged(steps(GetParam().steps)));
  EXPECT_EQ(span.first, GetParam().first);
  EXPECT_EQ(span.last, GetParam().last);
}

// Margins: a sixteenth of the span, at least 8.
INSTANTIATE_TEST_SUITE_P(
    , FirstFrames,
    testing::Values(
        // PE falls at 110; the third frame ends at 220.
        SpanCase{"ThreeFrames", "Hfccrfccrfccrfccr", 102, 228},
        // The 32nd bit falls at 430, long before the frame ends.
        SpanCase{"ThirtyTwoBits", "Hf" + std::string(40, 'c') + "r", 90, 450},
        // Clock pulses between frames are no bits: the third frame ends at 560.
        SpanCase{"ClockOutsideFrames", "Hfr" + std::string(40, 'c') + "frfr", 82, 588},
        // PE is low in the first line: the frame is taken to start there.
        SpanCase{"StartsInAFrame", "Lccr", 92, 138},
        // No frame: the first to the last line.
        SpanCase{"NoFrame", "Hcc", 92, 133}, SpanCase{"NoLines", "", 0, 49998}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Vcd, FirstFramesStayWithinTheRecording) {
  const ViewSpan span = first_frames(parsed("000003, 010\r\n049990, 110\r\n"));
  EXPECT_EQ(span.first, 0U);
  EXPECT_EQ(span.last, 49998U);
}

// The value of `key=` in a save file.
std::string setting(const std::string& file, const std::string& key) {
  const std::size_t at = file.find('\n' + key);
  EXPECT_NE(at, std::string::npos) << key << " in " << file;
  const std::size_t begin = at + 1 + key.size();
  return file.substr(begin, file.find('\n', begin) - begin);
}

TEST(Views, ScaleTheSpanToTheViewersPane) {
  // 622 pixels of GTKWave's pane: one time unit a pixel is zoom -log2(200).
  EXPECT_EQ(setting(to_gtkw({3, 625}, 0), "[timestart] "), "3");
  EXPECT_TRUE(to_gtkw({3, 625}, 0).find("\n*-7.643856 -1 ") != std::string::npos);
  EXPECT_EQ(setting(to_gtkw({3, 625}, 250), "[timestart] "), "750");
  EXPECT_TRUE(to_gtkw({3, 625}, 250).find("\n*-15.609640 -1 ") != std::string::npos);
  // 895 pixels of PulseView's, in seconds a pixel.
  EXPECT_EQ(setting(to_pvs({10, 905}, 1000), "scale="), "1e-06");
  EXPECT_EQ(setting(to_pvs({10, 905}, 0), "scale="), "1e-09");
}

// PulseView's times: limbs of eight decimal digits, the first one non-zero,
// then the decimal exponent of the first.
class PulseviewOffset
    : public testing::TestWithParam<std::tuple<std::uint32_t, std::uint64_t, const char*>> {};

TEST_P(PulseviewOffset, IsTheSpansStartInSeconds) {
  const auto [first, period, decimal] = GetParam();
  EXPECT_EQ(setting(to_pvs({first, 49998}, period), "offset="),
            std::string("22 serialization::archive 18 0 0 0 0 ") + decimal + " 0 0 6");
}

INSTANTIATE_TEST_SUITE_P(
    , PulseviewOffset,
    testing::Values(std::tuple{0U, 200U, "0 0 0 0 0 0 0"},
                    std::tuple{11U, 200U, "220 0 0 0 0 0 -8"},                 // 2.2 us
                    std::tuple{5U, 0U, "50000000 0 0 0 0 0 -16"},              // 5 ns
                    std::tuple{12345U, 1005U, "1240672 50000000 0 0 0 0 -8"},  // 12.406725 ms
                    std::tuple{49998U, 1'000'000'000U, "49998 0 0 0 0 0 0"},
                    std::tuple{49998U, 999'999'999U, "49997 99995000 20000000 0 0 0 0"}));

struct BadLog {
  const char* name;
  const char* text;
  std::size_t line;
  const char* reason;
};

void PrintTo(const BadLog& c, std::ostream* os) { *os << c.name; }

constexpr char kNotALog[] = "not a change log (expected lines \"NNNNNN, CCC\", each C 0 or 1)";

class VcdRefuses : public testing::TestWithParam<BadLog> {};

TEST_P(VcdRefuses, NamesTheLineAndTheReason) {
  std::vector<LogChange> changes;
  EXPECT_EQ(parse_change_log(GetParam().text, changes),
            std::to_string(GetParam().line) + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    , VcdRefuses,
    testing::Values(
        BadLog{"Garbage", "000001, 010\r\nhello\r\n", 2, kNotALog},
        BadLog{"ShortPosition", "00001, 010\r\n", 1, kNotALog},
        BadLog{"TrailingSpace", "000005, 010 \r\n", 1, kNotALog},
        BadLog{"LetterInPosition", "00a001, 010\r\n", 1, kNotALog},
        // A recording given in the log's place: bytes, and no line end at all.
        BadLog{"Binary", "\x20\x20\xa0\xe0\x20\x20\x00\xa0\xe0\x20\x60\x60\xe0", 1, kNotALog},
        BadLog{"DigitTwo", "000001, 012\r\n", 1, "line code \"012\" has a digit other than 0 or 1"},
        BadLog{"PositionZero", "000000, 010\r\n", 1, "position 0 is outside 1 to 49998"},
        BadLog{"PositionPastEnd", "049999, 010\r\n", 1, "position 49999 is outside 1 to 49998"},
        BadLog{"NotIncreasing", "000005, 010\r\n000005, 011\r\n", 2,
               "position 5 does not follow 5"},
        // A last line without its end is a log cut short only if it begins like a line.
        BadLog{"CutShort", "000005, 010\r\n000006, 0", 2, "no line end: the log is cut short"},
        BadLog{"CutShortBeforeTheLineEnd", "000006, 010\r", 1, "no line end: the log is cut short"},
        BadLog{"CutShortAfterTheComma", "000006,", 1, "no line end: the log is cut short"},
        BadLog{"EndlessText", "000005, 010\r\nhello", 2, kNotALog},
        BadLog{"TooLongToBeALine", "000006, 010\r\r", 1, kNotALog}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
