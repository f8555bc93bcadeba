// The command line as every companion reads it, on hand-built argv, and the
// guard around each program's main.

#include "platform/cli.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace lptrec {
namespace {

// Two table-driven tests that hand over a command line or a program body and compare the outcome
// with a row. Each Parse row gives the arguments, and the test rebuilds from the bound variables
// what the options took, then checks that with the failure text, operands and the help and version
// flags. Each Escape row gives a body that returns or throws, and its test checks the exit status
// and the exact text on stderr. The name in a row becomes the end of the test's name, so within
// its suite it must be unique and made of letters, digits and underscores.
struct Parse {
  const char* name;
  std::vector<const char*> args;  // after the program's name
  // The order is that of the table and not of the arguments: "--bytes" before "--period 7" still
  // gives "period=7 bytes". When parsing fails, this holds what was taken before the failure, as
  // "bytes" for "-bx".
  std::string taken;              // what the options took, in the table's order
  std::vector<std::string> operands;
  // Empty when the parse succeeds, otherwise the exact message.
  Failure why;
  // The two flags come last with defaults, so that a row names them only when it expects help or
  // version.
  bool help = false;
  bool version = false;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const Parse& c, std::ostream* os) { *os << c.name; }

class CommandLineParse : public testing::TestWithParam<Parse> {};

// A table like a program's: the shared helpers, and a short option that takes
// a value, as none of the programs has one yet.
TEST_P(CommandLineParse, TakesWhatGnuProgramsTake) {
  const auto& c = GetParam();
  // Zero can stand for "not taken" because the option refuses 0 as a value.
  std::uint64_t period_ns = 0;
  std::string raw;
  bool bytes = false;
  // The brackets keep separate calls apart: a second value let through after "-l1" would show as
  // "[1][2]", and an empty value as "[]".
  std::string level;
  // The options write into the locals above, which therefore have to outlive the parse.
  const Option table[] = {period_option(period_ns),
                          file_option("raw", raw),
                          {.name = "bytes",
                           .letter = 'b',
                           .take = [&bytes](std::string_view) -> Failure {
                             bytes = true;
                             return std::nullopt;
                           }},
                          {.name = "level",
                           .letter = 'l',
                           .takes_value = true,
                           .take = [&level](std::string_view value) -> Failure {
                             level.append("[").append(value).append("]");
                             return std::nullopt;
                           }}};
  // Unlike the argv of a real main, no null pointer follows the last argument, so the parser has
  // to stop by the count alone, also when "--period" comes last without its value.
  std::vector<const char*> argv{"prog"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  CommandLine line;
  EXPECT_EQ(parse_command_line(table, static_cast<int>(argv.size()), argv.data(), line), c.why);
  std::string taken;
  // Joins the non-empty parts with single spaces: a period of 200 and raw "a=b" give "period=200
  // raw=a=b", while bytes alone gives "bytes" with no space before it.
  for (const std::string& part :
       {period_ns != 0 ? "period=" + std::to_string(period_ns) : "",
        raw.empty() ? "" : "raw=" + raw, std::string(bytes ? "bytes" : ""),
        level.empty() ? "" : "level=" + level}) {
    taken += !part.empty() && !taken.empty() ? " " + part : part;
  }
  EXPECT_EQ(taken, c.taken);
  EXPECT_EQ(std::vector<std::string>(line.operands.begin(), line.operands.end()), c.operands);
  EXPECT_EQ(line.help, c.help);
  EXPECT_EQ(line.version, c.version);
}

INSTANTIATE_TEST_SUITE_P(
    , CommandLineParse,
    testing::Values(
        Parse{"Nothing", {}, "", {}, std::nullopt},
        Parse{"ValueAsTheNextArgument", {"--period", "200"}, "period=200", {}, std::nullopt},
        Parse{"ValueAfterEquals",
              {"--period=200", "--raw=a=b"},
              "period=200 raw=a=b",
              {},
              std::nullopt},
        Parse{"ValueThatLooksLikeAnOption", {"--raw", "--bytes"}, "raw=--bytes", {}, std::nullopt},
        Parse{"OperandsAnywhere",
              {"a", "--bytes", "b", "--period", "7", "c"},
              "period=7 bytes",
              {"a", "b", "c"},
              std::nullopt},
        Parse{
            "DashAloneAndEmptyAreOperands", {"-", "", "--bytes"}, "bytes", {"-", ""}, std::nullopt},
        Parse{"DoubleDashEndsTheOptions",
              {"--bytes", "--", "--period", "-x", "--", "--help"},
              "bytes",
              {"--period", "-x", "--", "--help"},
              std::nullopt},
        Parse{"ShortLettersGroupedAndWithValues", {"-bl3"}, "bytes level=[3]", {}, std::nullopt},
        Parse{"ShortValueAsTheNextArgument", {"-l", "-5"}, "level=[-5]", {}, std::nullopt},
        Parse{"HelpLong", {"x", "--help"}, "", {"x"}, std::nullopt, true},
        Parse{"HelpShort", {"-h"}, "", {}, std::nullopt, true},
        Parse{"VersionLong", {"--version"}, "", {}, std::nullopt, false, true},
        Parse{"VersionShortInAGroup", {"-bV"}, "bytes", {}, std::nullopt, false, true},
        // Left to right: what comes first decides, and nothing after is read.
        Parse{"HelpBeforeAnError", {"--help", "--bogus", "y"}, "", {}, std::nullopt, true},
        Parse{"ErrorBeforeHelp", {"--bogus", "--help"}, "", {}, "unknown option \"--bogus\""},
        Parse{"UnknownLong", {"--bytes", "--bogus=1"}, "bytes", {}, "unknown option \"--bogus=1\""},
        Parse{"NoPrefixOfALongName", {"--per", "200"}, "", {}, "unknown option \"--per\""},
        Parse{"UnknownShort", {"-v"}, "", {}, "unknown option \"-v\""},
        Parse{"UnknownShortInAGroup", {"-bx"}, "bytes", {}, "unknown option \"-x\""},
        Parse{"MissingValue", {"x", "--period"}, "", {"x"}, "--period needs a value"},
        Parse{"MissingShortValue", {"-l"}, "", {}, "--level needs a value"},
        Parse{"MissingFileName", {"--raw"}, "", {}, "--raw needs a file name"},
        Parse{"EmptyFileName", {"--raw="}, "", {}, "--raw needs a file name"},
        Parse{"ValueForHelp", {"--help=x"}, "", {}, "--help takes no value, not \"x\""},
        Parse{"ValueForAFlag", {"--bytes="}, "", {}, "--bytes takes no value, not \"\""},
        Parse{"BadValue",
              {"--period=0"},
              "",
              {},
              "--period takes a whole number of nanoseconds from 1 to 1000000000, not \"0\""},
        // Every option at most once, by either of its names, whatever it takes.
        Parse{"SecondFile", {"--raw", "a", "--raw=b"}, "raw=a", {}, "--raw given more than once"},
        Parse{"SecondValue",
              {"--period", "200", "--period=200"},
              "period=200",
              {},
              "--period given more than once"},
        Parse{"SecondValueByTheOtherName",
              {"-l1", "--level", "2"},
              "level=[1]",
              {},
              "--level given more than once"},
        Parse{"SecondFlagInAGroup", {"-bb"}, "bytes", {}, "--bytes given more than once"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Escape {
  const char* name;
  // A plain function pointer, so the lambdas in the rows can capture nothing. Those that only
  // throw spell out the int result, since it would otherwise be deduced as void and not convert.
  int (*body)(int, char**);
  int status;
  std::string err;
};

void PrintTo(const Escape& c, std::ostream* os) { *os << c.name; }

class GuardedMain : public testing::TestWithParam<Escape> {};

TEST_P(GuardedMain, EndsWithTheProgramsOneLine) {
  // Capturing has to start before the call, and GoogleTest allows one stderr capture at a time;
  // reading the text below ends it.
  testing::internal::CaptureStderr();
  // No row's body looks at its arguments, so a zero count and a null argv do here.
  const int status = guarded_main("prog", GetParam().body, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().err);
  EXPECT_EQ(status, GetParam().status);
}

// In the long row, 6 characters of "prog: ", 505 of the reason and the line end make 512. The
// thrown 7 has no what() to print, hence the fixed words.
INSTANTIATE_TEST_SUITE_P(
    , GuardedMain,
    testing::Values(
        Escape{"Returns", [](int, char**) { return 3; }, 3, ""},
        Escape{"OutOfMemory", [](int, char**) -> int { throw std::bad_alloc(); }, 1,
               "prog: out of memory\n"},
        Escape{"AnyException",
               [](int, char**) -> int { throw std::length_error("basic_string::_M_create"); }, 1,
               "prog: basic_string::_M_create\n"},
        // Cut to the line's room, still one line.
        Escape{"ALongReason",
               [](int, char**) -> int { throw std::runtime_error(std::string(600, 'x')); }, 1,
               "prog: " + std::string(505, 'x') + "\n"},
        Escape{"NoException", [](int, char**) -> int { throw 7; }, 1,
               "prog: an unknown exception\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
