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

#include "analysis/change_log.h"
#include "analysis/check_report.h"
#include "analysis/decoder.h"
#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kCheck = LPTREC_CHECK;

// The change log the recorder writes for `data`, read back by the one reader.
std::vector<LogChange> log_of(const SampleBuffer& data) {
  test::ScratchDir dir;
  EXPECT_EQ(write_change_log(data), std::nullopt);
  std::vector<LogChange> changes;
  struct stat identity {};
  EXPECT_EQ(read_change_log(std::string(kChangeLogName), changes, identity), std::nullopt);
  return changes;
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
  return values_of(r) == bytes || (r.with_other_pe && r.with_other_pe->bytes == bytes) ||
         (r.with_busy_high && r.with_busy_high->bytes == bytes);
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
SampleBuffer framed(std::initializer_list<Framed> bytes, std::size_t busy_high,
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
  std::function<SampleBuffer()> recording;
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
  const SampleBuffer data = c.recording();
  const auto changes = log_of(data);
  const CheckResult r = check_change_log(changes);
  DecodedBytes expected;
  const std::size_t count = decode(data, expected);
  EXPECT_EQ(values_of(r), std::vector<std::uint8_t>(expected.begin(), expected.begin() + count));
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
  const SampleBuffer data = recording_of(s);
  const CheckResult r = check_change_log(log_of(data));
  EXPECT_EQ(values_of(r), std::vector<std::uint8_t>{0x3c});
  EXPECT_EQ(r.edges_untaken, 8U);
  ASSERT_TRUE(r.with_other_pe);
  EXPECT_EQ(r.with_other_pe->bytes, (std::vector<std::uint8_t>{0x0f, 0x3c}));
  EXPECT_FALSE(trusted(r));
  EXPECT_NE(check_report(r, 0).find(
                "\nstart: the log does not hold PE before the first line (position 3): taken as "
                "high, as in that line; were it low, 2 bytes would be listed, other from byte 1 "
                "on\n"),
            std::string::npos)
      << check_report(r, 0);
}

// A recording whose BUSY is low at position 0, as in every capture: whatever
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
    const SampleBuffer data = recording_of(samples);
    const CheckResult r = check_change_log(log_of(data));
    DecodedBytes bytes;
    const std::vector<std::uint8_t> listing(bytes.begin(), bytes.begin() + decode(data, bytes));
    if (r.with_other_pe) {
      ASSERT_TRUE(values_of(r) == listing || r.with_other_pe->bytes == listing)
          << "round " << round;
    } else {
      ASSERT_EQ(values_of(r), listing) << "round " << round;
    }
  }
}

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
        Refusal{
            "TwoLogs", {"bad.zkv", "cut.zkv"}, "lptrec-check: only one change log at a time\n"}),
    [](const auto& p) { return std::string(p.param.name); });

std::vector<std::uint8_t> listing_bytes(const std::string& listing) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 2 <= listing.size() && listing[i] != '\r'; i += kEntrySize) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(listing.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct RealCase {
  const char* name;
  const char* verdict;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class CheckReal : public testing::TestWithParam<RealCase> {};

// The recorder's listing of each real capture: the check's own bytes, or,
// where they depend on the levels before the log's first line, among those
// it names; and the doubts each capture deserves.
TEST_P(CheckReal, FindsTheListingAndItsDoubts) {
  const fs::path dir = test::real_spi_dir();
  if (dir.empty()) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  std::vector<LogChange> changes;
  struct stat identity {};
  const std::string log = (dir / (std::string(GetParam().name) + ".zkv")).string();
  ASSERT_EQ(read_change_log(log, changes, identity), std::nullopt);
  const CheckResult r = check_change_log(changes);
  const auto listing =
      listing_bytes(test::read_file(dir / (std::string(GetParam().name) + ".listing")));
  if (r.with_other_pe || r.with_busy_high) {
    EXPECT_TRUE(among_candidates(r, listing));
  } else {
    EXPECT_EQ(values_of(r), listing);
  }
  const std::string report = check_report(r, 0);
  EXPECT_TRUE(report.ends_with(std::string("\nverdict: ") + GetParam().verdict + "\n")) << report;
}

INSTANTIATE_TEST_SUITE_P(
    , CheckReal,
    testing::Values(
        RealCase{"spi-count-msb", "the listing cannot be trusted: 1023 bits had no setup"},
        RealCase{"mx25l1605d-read-miso",
                 "the listing cannot be trusted: 724 bits had no hold, 2924 clock phases were a "
                 "single sample"},
        RealCase{"cc1101-read-write",
                 "the listing cannot be trusted: 14 clock phases were a single sample"},
        RealCase{"allmodes-5a6b-mode1-csactivehigh", kTrusted},
        RealCase{"allmodes-35-mode2-partial", kTrusted}, RealCase{"adxl345-axis-miso", kTrusted},
        RealCase{"ad7920-fast-read-miso", kTrusted}, RealCase{"max7301-count-gpio", kTrusted},
        RealCase{"atmega32-mode2-counter", kTrusted}, RealCase{"adns5020-init-sdio", kTrusted}),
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
