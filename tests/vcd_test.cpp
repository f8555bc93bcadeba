#include "analysis/vcd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lptrec {
namespace {

std::vector<LogChange> parsed(std::string_view text) {
  std::vector<LogChange> changes;
  const auto refused = parse_change_log(text, changes);
  EXPECT_EQ(refused, std::nullopt);
  return changes;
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
  EXPECT_TRUE(to_vcd({}, 0).ends_with("$end\n#49998\n"));
}

struct BadLog {
  const char* name;
  const char* text;
  std::size_t line;
  const char* reason;
};

void PrintTo(const BadLog& c, std::ostream* os) { *os << c.name; }

class VcdRefuses : public testing::TestWithParam<BadLog> {};

TEST_P(VcdRefuses, NamesTheLineAndTheReason) {
  std::vector<LogChange> changes;
  EXPECT_EQ(parse_change_log(GetParam().text, changes),
            std::to_string(GetParam().line) + ": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    , VcdRefuses,
    testing::Values(
        BadLog{"Garbage", "000001, 010\r\nhello\r\n", 2,
               "not a change-log line (expected \"NNNNNN, CCC\" with each C 0 or 1)"},
        BadLog{"ShortPosition", "00001, 010\r\n", 1,
               "not a change-log line (expected \"NNNNNN, CCC\" with each C 0 or 1)"},
        BadLog{"TrailingSpace", "000005, 010 \r\n", 1,
               "not a change-log line (expected \"NNNNNN, CCC\" with each C 0 or 1)"},
        BadLog{"LetterInPosition", "00a001, 010\r\n", 1,
               "position is not six digits (expected \"NNNNNN, CCC\" with each C 0 or 1)"},
        BadLog{"DigitTwo", "000001, 012\r\n", 1, "line code \"012\" has a digit other than 0 or 1"},
        BadLog{"PositionZero", "000000, 010\r\n", 1, "position 0 is outside 1 to 49998"},
        BadLog{"PositionPastEnd", "049999, 010\r\n", 1, "position 49999 is outside 1 to 49998"},
        BadLog{"NotIncreasing", "000005, 010\r\n000005, 011\r\n", 2,
               "position 5 does not follow 5"},
        BadLog{"CutShort", "000005, 010\r\n000006, 0", 2, "no line end: the log is cut short"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
