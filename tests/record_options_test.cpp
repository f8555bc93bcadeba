// lptrec-record's lengths, triggers and readings kept from before the
// trigger, as a process on built inputs: its raw file holds exactly the
// readings taken, and replays into the same recording.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_support.h"

namespace lptrec {
namespace {

const std::string kRecord = LPTREC_RECORD_SIM;

// Readings whose low bits count, so each is told by its place: `first`
// until `change_at`, then `then` until `back_at`, then `first` again,
// `length` in all.
std::string built_input(std::uint8_t first, std::uint8_t then, std::size_t change_at,
                        std::size_t back_at, std::size_t length) {
  std::string s(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t level = i >= change_at && i < back_at ? then : first;
    s[i] = static_cast<char>(level | (i & 0x07));
  }
  return s;
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  std::uint8_t first, then;
  std::size_t fires_at;  // the reading that fires; npos: at once, no reading
  std::size_t samples, pre;
  const char* trailer;  // of the raw file; "" for the recorder's own
};

constexpr std::size_t kAtOnce = std::string::npos;

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class RecordOptions : public testing::TestWithParam<OptionsCase> {};

// What the program keeps: the readings before the one that fired, as many
// as --pre asks and there were, that reading, and the samples after it; the
// same file again from lptrec-record-sim given it with the same options.
TEST_P(RecordOptions, KeepsTheReadingsAroundTheTriggerAndReplaysThem) {
  const auto& c = GetParam();
  const std::string input = built_input(c.first, c.then, 300, 600, 300 + c.samples + 1000);
  test::ScratchDir dir;
  std::vector<std::string> argv{kRecord, "--raw", "rec.raw", "rec.sr"};
  argv.insert(argv.begin() + 1, c.args.begin(), c.args.end());
  const auto r = test::run_process(argv, input, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t kept = c.fires_at == kAtOnce ? 0 : std::min(c.pre, c.fires_at);
  // An edge is between two readings: with none kept, the one before leads.
  const std::string_view trailer = c.trailer;
  const std::size_t lead = kept == 0 && (trailer.find("=rise ") != trailer.npos ||
                                         trailer.find("=fall ") != trailer.npos);
  const std::size_t from = c.fires_at == kAtOnce ? 0 : c.fires_at - kept - lead;
  const std::size_t readings = lead + c.samples - (c.pre - kept) + (c.fires_at == kAtOnce ? 0 : 1);
  const std::string raw = test::read_file(dir.path() / "rec.raw");
  EXPECT_TRUE(raw == input.substr(from, readings) + c.trailer)
      << "raw file of " << raw.size() << " bytes, not " << readings;
  char samples[32];
  std::snprintf(samples, sizeof samples, "%zu samples, ", c.samples - (c.pre - kept));
  EXPECT_TRUE(r.out.starts_with(samples)) << r.out;

  argv.back() = "again.sr";
  argv[argv.size() - 2] = "again.raw";
  const auto again = test::run_process(argv, raw, dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(test::read_file(dir.path() / "again.raw") == raw) << "the replay differs";
}

INSTANTIATE_TEST_SUITE_P(
    , RecordOptions,
    testing::Values(OptionsCase{"TheRecordersOwn", {}, 0x00, 0x80, 300, 49999, 0, ""},
                    OptionsCase{"OneSample", {"--samples", "1"}, 0x00, 0x80, 300, 1, 0, ""},
                    OptionsCase{"ALongOne", {"--samples=200000"}, 0x00, 0x80, 300, 200000, 0, ""},
                    OptionsCase{"BusyHigh",
                                {"--trigger", "BUSY=high"},
                                0x80,
                                0x00,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=BUSY=high pre=0\n"},
                    OptionsCase{"AckRise",
                                {"--trigger", "ACK=rise"},
                                0x00,
                                0x40,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=ACK=rise pre=0\n"},
                    // High from the first reading is no rise: the one at 600 is a fall,
                    // and the only rise is back at 600 when `then` is low.
                    OptionsCase{"SelectFallAfterItsRise",
                                {"--trigger", "SELECT=fall"},
                                0x10,
                                0x00,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=SELECT=fall pre=0\n"},
                    OptionsCase{"ErrorLow",
                                {"--trigger", "ERROR=low"},
                                0x08,
                                0x00,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=ERROR=low pre=0\n"},
                    OptionsCase{"AtOnce",
                                {"--trigger", "none", "--samples", "1000"},
                                0x00,
                                0x80,
                                kAtOnce,
                                1000,
                                0,
                                "\nlptrec-raw trigger=none pre=0\n"},
                    OptionsCase{"SomeBefore",
                                {"--pre", "100", "--samples", "5000"},
                                0x00,
                                0x80,
                                300,
                                5000,
                                100,
                                "\nlptrec-raw trigger=BUSY=low pre=100\n"},
                    // Fewer readings came before the trigger than asked for: all of them.
                    OptionsCase{"MoreBeforeThanThereWere",
                                {"--pre", "1000", "--samples", "5000", "--trigger", "PE=high"},
                                0x00,
                                0x20,
                                300,
                                5000,
                                1000,
                                "\nlptrec-raw trigger=PE=high pre=300\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
