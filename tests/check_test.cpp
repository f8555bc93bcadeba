#include "analysis/check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/check_report.h"
#include "analysis/decoder.h"
#include "analysis/listing_reader.h"
#include "recording/change_log.h"
#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kCheck = LPTREC_CHECK;

// The change log the recorder writes for `data`, read back by the one reader.
Recording log_of(Samples data) {
  test::ScratchDir dir;
  EXPECT_EQ(write_change_log(data), std::nullopt);
  Recording from_log;
  struct stat identity {};
  EXPECT_EQ(read_change_log(std::string(kChangeLogName), from_log, identity), std::nullopt);
  return from_log;
}

std::vector<std::uint8_t> values_of(const CheckResult& r) {
  std::vector<std::uint8_t> values;
  for (const CheckedByte& b : r.bytes) {
    values.push_back(b.value);
  }
  return values;
}

// Whether `bytes` are what the check lists, or what it says another start
// would list.
bool among_candidates(const CheckResult& r, const std::vector<std::uint8_t>& bytes) {
  return values_of(r) == bytes ||
         std::any_of(r.other_starts.begin(), r.other_starts.end(),
                     [&](const OtherStart& other) { return other.bytes == bytes; });
}

// What the recorder lists for `data`.
std::vector<std::uint8_t> listing_of(Samples data) {
  std::vector<std::uint8_t> bytes;
  decode(data, bytes);
  return bytes;
}

// Clocks out `value`, most significant bit first: each bit `busy_high` samples
// with the clock bit 0, then `busy_low` with it 1, the edge first. The data
// line takes each bit's level `lead` samples before its edge: `busy_high`
// with BUSY rising, 0 in the edge sample itself, more reaches back into the
// BUSY-low run before.
void clock_out(std::vector<Sample>& s, std::uint8_t value, std::size_t busy_high,
               std::size_t busy_low, std::size_t lead) {
  const std::size_t start = s.size();
  for (int bit = 0; bit < 8; ++bit) {
    s.insert(s.end(), busy_high, static_cast<Sample>(s.back() & ~kClockMask));
    s.insert(s.end(), busy_low, static_cast<Sample>(s.back() | kClockMask));
  }
  for (std::size_t bit = 0; bit < 8; ++bit) {
    const std::size_t edge = start + bit * (busy_high + busy_low) + busy_high;
    const bool high = ((value >> (7 - bit)) & 1) != 0;
    for (std::size_t p = edge - lead; p < s.size(); ++p) {
      s[p] = static_cast<Sample>(high ? s[p] | kDataMask : s[p] & ~kDataMask);
    }
  }
  s.push_back(static_cast<Sample>(s.back() & ~kClockMask));
}

struct Framed {
  std::uint8_t value;
  std::size_t lead;
};

// A recording that triggered (BUSY low), then idles with BUSY high, and
// frames each byte alone.
std::vector<Sample> framed(std::initializer_list<Framed> bytes, std::size_t busy_high,
                           std::size_t busy_low) {
  std::vector<Sample> s(4, 0xa0);
  s.resize(10, 0x20);
  for (const Framed& b : bytes) {
    s.insert(s.end(), 6, static_cast<Sample>(s.back() & ~kFrameMask));
    clock_out(s, b.value, busy_high, busy_low, b.lead);
    s.insert(s.end(), 6, static_cast<Sample>(s.back() | kFrameMask));
  }
  return recording_of(s);
}

struct TimingCase {
  const char* name;
  std::function<std::vector<Sample>()> recording;
  std::size_t no_setup;
  std::size_t no_hold;
  std::size_t single_sample_phases;
  std::uint32_t smallest_setup;
  std::uint32_t smallest_hold;
  std::string verdict;
  bool inverter;  // the report says the clock needs an inverter
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class CheckTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(CheckTiming, GivesTheVerdictAndItsExitStatus) {
  const auto& c = GetParam();
  const std::vector<Sample> data = c.recording();
  const auto changes = log_of(data);
  const CheckResult r = check_change_log(changes);
  std::vector<std::uint8_t> expected;
  decode(data, expected);
  EXPECT_EQ(values_of(r), expected);
  EXPECT_EQ(r.no_setup, c.no_setup);
  EXPECT_EQ(r.no_hold, c.no_hold);
  EXPECT_EQ(r.single_sample_phases, c.single_sample_phases);
  EXPECT_EQ(r.smallest_setup, c.smallest_setup);
  EXPECT_EQ(r.smallest_hold, c.smallest_hold);

  test::ScratchDir dir;
  ASSERT_EQ(write_change_log(data), std::nullopt);
  const auto run = test::run_process({kCheck}, "", dir.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.verdict == "the listing can be trusted" ? 0 : 1);
  EXPECT_TRUE(run.out.ends_with("\nverdict: " + c.verdict + "\n")) << run.out;
  EXPECT_EQ(run.out.find("needs an inverter") != std::string::npos, c.inverter) << run.out;
}

constexpr char kTrusted[] = "the listing can be trusted";

// 0x55 then 0xaa: the data line changes for every bit but the first of each.
INSTANTIATE_TEST_SUITE_P(
    , CheckTiming,
    testing::Values(
        TimingCase{"Clean",
                   [] {
                     return framed({{0x55, 3}, {0xaa, 3}}, 3, 3);
                   },
                   0, 0, 0, 3, 2, kTrusted, false},
        TimingCase{"ZeroSampleSetup",
                   [] {
                     return framed({{0x55, 3}, {0xaa, 0}}, 3, 3);
                   },
                   7, 0, 0, 0, 2, "the listing cannot be trusted: 7 bits had no setup", false},
        TimingCase{"ZeroSampleHold",
                   [] {
                     return framed({{0x55, 5}, {0xaa, 5}}, 3, 3);
                   },
                   0, 14, 0, 5, 0, "the listing cannot be trusted: 14 bits had no hold", false},
        // The BUSY-high run before each bit's edge but the first of a byte.
        TimingCase{"SingleSampleClockPhases",
                   [] {
                     return framed({{0x55, 1}, {0xaa, 1}}, 1, 2);
                   },
                   0, 0, 14, 1, 1,
                   "the listing cannot be trusted: 14 clock phases were a single sample", false},
        TimingCase{"DataMovesOnTheSamplingEdge",
                   [] {
                     return framed({{0x55, 0}, {0xaa, 0}}, 3, 3);
                   },
                   14, 0, 0, 0, 5, "the listing cannot be trusted: 14 bits had no setup", true},
        // ACK low all along: its setup counts from the log's first line (4),
        // not from the recording's start, which the log does not show.
        TimingCase{"DataSteadySinceBeforeTheFirstLine",
                   [] {
                     return framed({{0x00, 3}}, 3, 3);
                   },
                   0, 0, 0, 15, 49937, kTrusted, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A recording that starts inside a frame which ends at the log's first line:
// the log cannot tell whether PE was low before it.
TEST(CheckStart, SaysWhereTheBytesDependOnLevelsNotInTheLog) {
  std::vector<Sample> s(3, 0x80);  // triggered, PE low
  s.push_back(0x20);
  clock_out(s, 0x0f, 2, 2, 2);  // clocked while PE is high, if it was high before
  s.insert(s.end(), 4, 0x00);
  clock_out(s, 0x3c, 2, 2, 2);
  s.push_back(0x20);
  const std::vector<Sample> data = recording_of(s);
  const CheckResult r = check_change_log(log_of(data));
  EXPECT_EQ(values_of(r), std::vector<std::uint8_t>{0x3c});
  EXPECT_EQ(r.edges_untaken, 8U);
  const auto pe_low =
      std::find_if(r.other_starts.begin(), r.other_starts.end(), [](const OtherStart& o) {
        return o.levels == StartLevels{false, false};
      });
  ASSERT_NE(pe_low, r.other_starts.end());
  EXPECT_EQ(pe_low->bytes, (std::vector<std::uint8_t>{0x0f, 0x3c}));
  EXPECT_FALSE(trusted(r));
  EXPECT_NE(check_report(r, 0).find(
                "\nstart: the log does not hold PE before the first line (position 3): taken as "
                "high, as in that line; were it low, 2 bytes would be listed, other from byte 1 "
                "on\n"),
            std::string::npos)
      << check_report(r, 0);
}

// A recording whose BUSY is low at position 0, as in most captures: whatever
// PE was before the log's first line, the listing is among the bytes the
// check names, and is its own when it names no other.
TEST(CheckStart, TheListingIsAmongTheCandidates) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 40; ++round) {
    const unsigned max_run = 1U + static_cast<unsigned>(round % 5) * 9U;
    std::vector<Sample> samples;
    while (samples.size() < kSampleCount) {
      samples.insert(samples.end(), 1 + rng() % max_run, static_cast<Sample>(rng() & 0xe1));
    }
    samples[0] |= kClockMask;
    const std::vector<Sample> data = recording_of(samples);
    const CheckResult r = check_change_log(log_of(data));
    const std::vector<std::uint8_t> listing = listing_of(data);
    if (!r.other_starts.empty()) {
      ASSERT_TRUE(among_candidates(r, listing)) << "round " << round;
    } else {
      ASSERT_EQ(values_of(r), listing) << "round " << round;
    }
  }
}

// Recordings that are clean frames after two random levels, each held a few
// samples: whatever those levels, the check never calls bytes other than the
// listing's trusted, finds the listing's among the starts it tries, and with
// it trusts no more than the whole recording bears out.
TEST(CheckStart, NeverTrustsBytesOtherThanTheListings) {
  std::mt19937 rng(20270105);
  std::size_t untold = 0;
  for (int round = 0; round < 300; ++round) {
    Signal signal(static_cast<Sample>(rng() & 0xf8));
    signal.hold(1 + rng() % 12);
    for (const Sample mask : {kClockMask, kDataMask, kFrameMask, kSelect.mask, kError.mask}) {
      signal.set(mask, rng() % 2 == 0);
    }
    signal.hold(1 + rng() % 6);
    for (auto frames = 1 + rng() % 4; frames > 0; --frames) {
      const std::size_t low = 2 + rng() % 4;
      const std::size_t high = 2 + rng() % 4;
      signal.set(kFrameMask, false).hold(rng() % 4);
      for (auto bytes = 1 + rng() % 3; bytes > 0; --bytes) {
        signal.clock_byte(static_cast<std::uint8_t>(rng()), low, high);
      }
      signal.hold(low).set(kFrameMask, true).hold(2 + rng() % 5);
    }
    const std::vector<Sample> data = recording_of(signal.samples());
    const std::vector<std::uint8_t> listing = listing_of(data);
    const auto changes = log_of(data);
    const CheckResult alone = check_change_log(changes);
    ASSERT_TRUE(!trusted(alone) || values_of(alone) == listing) << "round " << round;
    untold += bytes_are_listed(alone) ? 0U : 1U;
    const CheckResult with = check_change_log(changes, listing);
    ASSERT_EQ(values_of(with), listing) << "round " << round;
    ASSERT_TRUE(!trusted(with) || trusted(check_recording(test::as_read(data))))
        << "round " << round;
  }
  // Many starts leave the bytes open, many do not.
  EXPECT_GT(untold, 30U);
  EXPECT_LT(untold, 270U);
}

// Clean traffic after a start that the log does not hold: a level held for
// a sample or a few, then maybe a bit taken at the log's first line itself
// inside a frame open from position 0, and bytes of equal bits, so that a
// start that loses that bit may decode the same bytes. Whatever the log
// leaves open, its verdict is never surer than the raw file's.
TEST(CheckStart, TheLogIsNeverSurerThanTheRawFile) {
  std::mt19937 rng(20270321);
  std::size_t trusted_logs = 0;
  std::size_t less_sure = 0;
  for (int round = 0; round < 400; ++round) {
    const bool frame_open = rng() % 2 == 0;
    Signal signal(
        static_cast<Sample>((rng() % 2 == 0 ? kDataMask : 0) | (frame_open ? 0 : kFrameMask)));
    const bool first_bit = rng() % 2 == 0;
    signal.set(kClockMask, !first_bit).hold(1 + rng() % 3);
    if (first_bit) {
      signal.set(kClockMask, true).hold(2 + rng() % 2);
    }
    const bool all_ones = rng() % 2 == 0;
    for (auto frames = 1 + rng() % 2; frames > 0; --frames) {
      const std::size_t low = 2 + rng() % 3;
      const std::size_t high = 2 + rng() % 3;
      signal.set(kFrameMask, false).hold(rng() % 3);
      for (auto bytes = 1 + rng() % 3; bytes > 0; --bytes) {
        const auto value = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng()
                                                     : all_ones     ? 0xff
                                                                    : 0x00);
        signal.clock_byte(value, low, high);
      }
      signal.hold(high).set(kFrameMask, true).hold(2 + rng() % 4);
    }
    const std::vector<Sample> data = recording_of(signal.samples());
    const std::vector<std::uint8_t> listing = listing_of(data);
    const Recording from_log = log_of(data);
    const Recording raw = test::as_read(data);
    const bool raw_trusted = trusted(check_recording(raw));
    const bool raw_listed = trusted(check_recording(raw, listing));
    for (const bool given : {false, true}) {
      const bool log_trusted =
          trusted(given ? check_change_log(from_log, listing) : check_change_log(from_log));
      ASSERT_TRUE(!log_trusted || (given ? raw_listed : raw_trusted))
          << "round " << round << (given ? ", with the listing" : ", the log alone");
      trusted_logs += log_trusted ? 1 : 0;
      less_sure += !log_trusted && (given ? raw_listed : raw_trusted) ? 1 : 0;
    }
  }
  // Both ways happen: the log trusts, and it knows less than the raw file.
  EXPECT_GT(trusted_logs, 100U);
  EXPECT_GT(less_sure, 20U);
}

struct StartCase {
  const char* name;
  std::function<Signal()> signal;  // the samples from position 0 on
  std::string recorded;            // the recorder's listing
  std::string alone;               // the verdict from the log alone
  std::string listing;             // the listing: line, given the recorded one
  std::string listed;              // the verdict then
  std::string given{};             // a listing to give in place of the recorded one
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CheckStarts : public testing::TestWithParam<StartCase> {};

// Each start the log leaves open, through the recorder and the check: only
// the listing tells which one the recorder saw.
TEST_P(CheckStarts, NeedTheListingWhereTheyChangeTheBytes) {
  const StartCase& c = GetParam();
  test::ScratchDir dir;
  std::string input(1, '\xb8');  // the reading that ends the trigger wait
  const Signal signal = c.signal();
  input.append(signal.samples().begin(), signal.samples().end());
  const auto recorded = test::run_process({LPTREC_SIM}, input, dir.path());
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(recorded.out, c.recorded);
  std::ofstream(dir.path() / "listing.txt", std::ios::binary)
      << (c.given.empty() ? recorded.out : c.given);

  const auto alone = test::run_process({kCheck}, "", dir.path());
  EXPECT_EQ(alone.status, c.alone == kTrusted ? 0 : 1) << alone.err;
  EXPECT_TRUE(alone.out.ends_with("\nverdict: " + c.alone + "\n")) << alone.out;
  EXPECT_EQ(alone.out.find("\nbytes listed: ") != std::string::npos, c.alone == kTrusted)
      << alone.out;

  const auto listed = test::run_process({kCheck, "--listing", "listing.txt"}, "", dir.path());
  EXPECT_EQ(listed.status, c.listed == kTrusted ? 0 : 1) << listed.err;
  EXPECT_NE(listed.out.find("\nlisting: " + c.listing + "\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("\nverdict: " + c.listed + "\n")) << listed.out;
  if (c.given.empty()) {
    // The recorder's own listing settles the start.
    EXPECT_EQ(listed.out.find("\nstart: "), std::string::npos) << listed.out;
  }
}

constexpr char kUntoldBytes[] =
    "the listing cannot be trusted: the log alone cannot tell the listing's bytes";

INSTANTIATE_TEST_SUITE_P(
    , CheckStarts,
    testing::Values(
        // Triggered inside a frame whose PE rises at the first line: the byte
        // begun goes on, which only PE low before that line shows.
        StartCase{"PeLowBefore",
                  [] {
                    return Signal(kClockMask)
                        .hold(3)
                        .set(kFrameMask, true)
                        .clock_byte(0x0f, 3, 3)
                        .set(kFrameMask, false)
                        .hold(3)
                        .clock_byte(0x3c, 3, 3)
                        .hold(3)
                        .set(kFrameMask, true)
                        .hold(3);
                  },
                  "0f,  3c,  \r\n\r\n", kUntoldBytes,
                  "2 bytes, the log's with BUSY low and PE low before the first line (position 3)",
                  kTrusted},
        // The BUSY-low phase that triggered lasted less than a sample: the
        // first line is the first bit's edge, whose setup the log cannot show.
        StartCase{"BusyHighBefore",
                  [] {
                    return Signal(0)
                        .clock_byte(0x2d, 4, 3)
                        .clock_byte(0xc3, 4, 3)
                        .hold(4)
                        .set(kFrameMask, true)
                        .hold(4);
                  },
                  "2d,  c3,  \r\n\r\n", kUntoldBytes,
                  "2 bytes, the log's with BUSY high and PE low before the first line (position 4)",
                  "the listing cannot be trusted: 1 bit had no setup"},
        // BUSY falls as PE rises: an edge only in a frame begun before.
        StartCase{"BothBefore",
                  [] {
                    return Signal(0x18)
                        .hold(10)
                        .set(kClockMask, true)
                        .set(kFrameMask, true)
                        .hold(5)
                        .set(kFrameMask, false)
                        .hold(4)
                        .clock_byte(0xa5, 3, 3)
                        .hold(3)
                        .set(kFrameMask, true)
                        .hold(10);
                  },
                  "52,  \r\n\r\n", kUntoldBytes,
                  "1 byte, the log's with BUSY high and PE low before the first line (position 10)",
                  "the listing cannot be trusted: 1 bit had no setup"},
        // The start as the check takes it, which BUSY high would change.
        StartCase{"LikelyStart",
                  [] {
                    return Signal(kClockMask)
                        .hold(3)
                        .set(kDataMask, true)
                        .hold(3)
                        .clock_byte(0x96, 3, 3)
                        .hold(3)
                        .set(kFrameMask, true)
                        .hold(6);
                  },
                  "96,  \r\n\r\n", kUntoldBytes,
                  "1 byte, the log's with BUSY low and PE low before the first line (position 3)",
                  kTrusted},
        StartCase{"NoStartChangesTheBytes",
                  [] {
                    return Signal(kClockMask | kFrameMask)
                        .hold(4)
                        .set(kClockMask, false)
                        .hold(6)
                        .set(kFrameMask, false)
                        .hold(3)
                        .clock_byte(0x55, 3, 3)
                        .hold(3)
                        .set(kFrameMask, true)
                        .hold(6);
                  },
                  "55,  \r\n\r\n", kTrusted,
                  "1 byte, the log's whatever the levels before its first line", kTrusted},
        StartCase{"ListingOfAnotherRecording",
                  [] {
                    return Signal(kClockMask | kFrameMask)
                        .hold(4)
                        .set(kClockMask, false)
                        .hold(6)
                        .set(kFrameMask, false)
                        .hold(3)
                        .clock_byte(0x55, 3, 3)
                        .hold(3)
                        .set(kFrameMask, true)
                        .hold(6);
                  },
                  "55,  \r\n\r\n", kTrusted,
                  "2 bytes, not the log's with any levels before the first line (position 4); "
                  "with those taken, other from byte 1 on",
                  "the listing cannot be trusted: the listing's bytes are not the log's",
                  "aa,  55,  \r\n\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CheckTool, ReportsTheCleanCaseInFull) {
  test::ScratchDir dir;
  ASSERT_EQ(write_change_log(framed({{0x55, 3}, {0xaa, 3}}, 3, 3)), std::nullopt);
  const auto r = test::run_process({kCheck, "--bytes", "--period", "250"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "61 55  first bit 19  at 15.250 us  setup 3  hold 2\n"
            "122 aa  first bit 80  at 30.500 us  setup 3  hold 2\n"
            "frames (PE low): 2\n"
            "bytes listed: 2, from 16 clock edges taken\n"
            "clock edges while no frame was open (no bit taken): 0\n"
            "cut short at the end: none\n"
            "clock (BUSY) at the bits taken: shortest high 3 samples (750 ns), shortest low 3 "
            "samples (750 ns), typical period 6 samples (1500 ns, 666.667 kHz)\n"
            "data (ACK) at the bits taken: smallest setup 3 samples, smallest hold 2 samples, 0 "
            "bits changed in the edge sample itself\n"
            "data changes: on BUSY rises (14 bits), between the bits taken on its falls\n"
            "verdict: the listing can be trusted\n");
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string err;  // its first line
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class CheckToolRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(CheckToolRefuses, WithExitStatusTwo) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "bad.zkv", std::ios::binary) << "000001, 010\r\n000002, 210\r\n";
  std::ofstream(dir.path() / "cut.zkv", std::ios::binary) << "000001, 010\r\n000002, 0";
  std::ofstream(dir.path() / "good.zkv", std::ios::binary) << "000001, 010\r\n";
  std::ofstream(dir.path() / "long.txt", std::ios::binary)
      << std::string(kMaxListingBytes + 1, '0');
  std::vector<std::string> argv{kCheck};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    , CheckToolRefuses,
    testing::Values(
        Refusal{"BadLineCode",
                {"bad.zkv"},
                "lptrec-check: bad.zkv:2: line code \"210\" has a digit other than 0 or 1\n"},
        Refusal{"CutShort",
                {"cut.zkv"},
                "lptrec-check: cut.zkv:2: no line end: the log is cut short\n"},
        Refusal{"NoLog", {}, "lptrec-check: cannot read aaaaaaaa.zkv: No such file or directory\n"},
        Refusal{"ADirectory", {"."}, "lptrec-check: cannot read .: Is a directory\n"},
        Refusal{"BadPeriod",
                {"--period", "0", "bad.zkv"},
                "lptrec-check: --period takes a whole number of nanoseconds from 1 to "
                "1000000000, not \"0\"\n"},
        Refusal{"UnknownOption", {"--byte"}, "lptrec-check: unknown option \"--byte\"\n"},
        Refusal{"TwoLogs", {"bad.zkv", "cut.zkv"}, "lptrec-check: only one change log at a time\n"},
        Refusal{"ListingThatIsALog",
                {"--listing", "good.zkv", "good.zkv"},
                "lptrec-check: good.zkv: not a listing (expected entries \"xx,  \" of two "
                "lower-case hex digits, then CR LF CR LF, as lptrec prints them)\n"},
        Refusal{"NoListing",
                {"--listing", "listing.txt", "good.zkv"},
                "lptrec-check: cannot read listing.txt: No such file or directory\n"},
        Refusal{"ListingLongerThanAny",
                {"--listing", "long.txt", "good.zkv"},
                "lptrec-check: cannot read long.txt: longer than any listing (at most 15624 "
                "bytes)\n"},
        Refusal{"TwoListings",
                {"--listing", "a.txt", "--listing", "b.txt"},
                "lptrec-check: --listing given more than once\n"},
        Refusal{
            "ListingWithoutName", {"--listing"}, "lptrec-check: --listing needs a file name\n"}),
    [](const auto& p) { return std::string(p.param.name); });

struct ListingCase {
  const char* name;
  std::string text;
  std::optional<std::vector<std::uint8_t>> bytes;  // none: refused
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class CheckListing : public testing::TestWithParam<ListingCase> {};

// The recorder's standard output and nothing else: a file that only looks
// like one is refused, not read as a listing that the log then fails.
TEST_P(CheckListing, TakesTheRecordersOutputOnly) {
  std::vector<std::uint8_t> bytes{0x99};
  const Failure refused = parse_listing(GetParam().text, bytes);
  if (GetParam().bytes) {
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(bytes, *GetParam().bytes);
  } else {
    EXPECT_EQ(refused, Failure("not a listing (expected entries \"xx,  \" of two lower-case hex "
                               "digits, then CR LF CR LF, as lptrec prints them)"));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    , CheckListing,
    testing::Values(ListingCase{"NoByte", "\r\n\r\n", std::vector<std::uint8_t>{}},
                    ListingCase{
                        "EveryDigit", "01,  23,  45,  67,  89,  ab,  cd,  ef,  \r\n\r\n",
                        std::vector<std::uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
                    ListingCase{"Empty", "", std::nullopt},
                    ListingCase{"NoEnd", "a5,  ", std::nullopt},
                    ListingCase{"LineFeedsAlone", "a5,  \n\n", std::nullopt},
                    ListingCase{"MoreAfterTheEnd", "a5,  \r\n\r\na5,  ", std::nullopt},
                    ListingCase{"UpperCase", "A5,  \r\n\r\n", std::nullopt},
                    ListingCase{"NoHexDigit", "a5,  0g,  \r\n\r\n", std::nullopt},
                    ListingCase{"OneSpace", "a5, 3c, \r\n\r\n", std::nullopt},
                    ListingCase{"OtherSeparator", "a5;  \r\n\r\n", std::nullopt},
                    ListingCase{"EntryCutShort", "a5,  3c\r\n\r\n", std::nullopt},
                    ListingCase{"AChangeLog", "000001, 010\r\n000002, 011\r\n", std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

std::vector<std::uint8_t> listing_bytes(const std::string& listing) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 2 <= listing.size() && listing[i] != '\r'; i += kEntrySize) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(listing.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The recording a stream for lptrec-sim makes: its bytes after the one that
// ends the trigger wait.
std::vector<Sample> recording_of_stream(const std::string& stream) {
  const auto trigger = std::find_if(stream.begin(), stream.end(), [](char c) {
    return (static_cast<Sample>(c) & kClockMask) != 0;
  });
  const std::vector<Sample> samples(trigger + (trigger == stream.end() ? 0 : 1), stream.end());
  return recording_of(samples);
}

struct RealCase {
  const char* name;
  const char* verdict;         // from the log alone
  const char* listed_verdict;  // with its listing, as the whole recording deserves
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class CheckReal : public testing::TestWithParam<RealCase> {};

// The recorder's listing of each real capture: the check's own bytes, or,
// where they depend on the levels before the log's first line, among those
// it names; and the doubts each capture deserves, from the log alone and
// with the listing, which the recording read whole bears out.
TEST_P(CheckReal, FindsTheListingAndItsDoubts) {
  const fs::path dir = test::real_spi_dir();
  if (dir.empty()) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  Recording changes;
  struct stat identity {};
  const std::string name = GetParam().name;
  const std::string log = (dir / (name + ".zkv")).string();
  const std::string listing_file = (dir / (name + ".listing")).string();
  ASSERT_EQ(read_change_log(log, changes, identity), std::nullopt);
  const CheckResult r = check_change_log(changes);
  const auto listing = listing_bytes(test::read_file(listing_file));
  if (!r.other_starts.empty()) {
    EXPECT_TRUE(among_candidates(r, listing));
  } else {
    EXPECT_EQ(values_of(r), listing);
  }
  const std::string report = check_report(r, 0);
  EXPECT_TRUE(report.ends_with(std::string("\nverdict: ") + GetParam().verdict + "\n")) << report;

  test::ScratchDir scratch;
  const auto run = test::run_process({kCheck, "--listing", listing_file, log}, "", scratch.path());
  const std::string listed = std::string("\nverdict: ") + GetParam().listed_verdict + "\n";
  EXPECT_EQ(run.status, std::string(GetParam().listed_verdict) == kTrusted ? 0 : 1) << run.err;
  EXPECT_NE(run.out.find("\nbytes listed: " + std::to_string(listing.size()) + ", "),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with(listed)) << run.out;
  const CheckResult whole =
      check_recording(test::as_read(recording_of_stream(test::read_file(dir / (name + ".bin")))));
  EXPECT_TRUE(check_report(whole, 0).ends_with(listed)) << check_report(whole, 0);
}

constexpr char kUntold[] =
    "the listing cannot be trusted: the log alone cannot tell the listing's "
    "bytes";

INSTANTIATE_TEST_SUITE_P(
    , CheckReal,
    testing::Values(
        RealCase{"spi-count-msb",
                 "the listing cannot be trusted: 1023 bits had no setup, the log alone cannot "
                 "tell the listing's bytes",
                 "the listing cannot be trusted: 1024 bits had no setup"},
        RealCase{"mx25l1605d-read-miso",
                 "the listing cannot be trusted: 724 bits had no hold, 2924 clock phases were a "
                 "single sample",
                 "the listing cannot be trusted: 724 bits had no hold, 2924 clock phases were a "
                 "single sample"},
        RealCase{"cc1101-read-write",
                 "the listing cannot be trusted: 14 clock phases were a single sample",
                 "the listing cannot be trusted: 14 clock phases were a single sample"},
        RealCase{"allmodes-5a6b-mode1-csactivehigh", kUntold, kTrusted},
        RealCase{"allmodes-35-mode2-partial", kTrusted, kTrusted},
        RealCase{"adxl345-axis-miso", kUntold, kTrusted},
        RealCase{"ad7920-fast-read-miso", kTrusted, kTrusted},
        RealCase{"max7301-count-gpio", kTrusted, kTrusted},
        RealCase{"atmega32-mode2-counter", kTrusted, kTrusted},
        RealCase{"adns5020-init-sdio", kUntold, kTrusted}),
    [](const auto& p) {
      std::string n = p.param.name;
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });

// The shipped example through the recorder and the check: its listing, and
// one line per byte that begins with its eighth edge and its value.
TEST(CheckTool, ListsTheExamplesBytes) {
  test::ScratchDir dir;
  const auto run = test::run_process({LPTREC_SIM}, test::example_signal(), dir.path());
  ASSERT_EQ(run.status, 0);
  const auto r = test::run_process({kCheck, "--bytes"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::uint8_t> listed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line) && !line.starts_with("frames");) {
    std::istringstream fields(line);
    unsigned edge = 0;
    std::string value;
    fields >> edge >> value;
    ASSERT_EQ(value.size(), 2U) << line;
    listed.push_back(static_cast<std::uint8_t>(std::stoi(value, nullptr, 16)));
  }
  EXPECT_EQ(listed, listing_bytes(run.out));
}

}  // namespace
}  // namespace lptrec
