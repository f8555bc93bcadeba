#include "analysis/change_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

struct LogCase {
  const char* name;
  std::vector<Sample> samples;  // held at the last one to the end
  std::string expected;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

std::string log_of(const std::vector<Sample>& samples) {
  const auto data = recording_of(samples);
  EXPECT_EQ(write_change_log(data), std::nullopt);
  return test::read_file(std::string(kChangeLogName));
}

class ChangeLog : public testing::TestWithParam<LogCase> {};

TEST_P(ChangeLog, WritesExactlyTheChangeLines) {
  test::ScratchDir dir;
  EXPECT_EQ(log_of(GetParam().samples), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    , ChangeLog,
    testing::Values(LogCase{"NoChange", {0x38}, ""},
                    LogCase{"ChangeAtPositionOne", {0x00, 0x80}, "000001, 000\r\n"},
                    // Bits 4 to 0 are compared but not shown: the code repeats.
                    LogCase{"LowBitsOnly", {0x00, 0x01, 0x11}, "000001, 010\r\n000002, 010\r\n"},
                    LogCase{"ConsecutiveChanges",
                            {0x80, 0x80, 0x00, 0x80, 0x80},
                            "000002, 010\r\n000003, 000\r\n"},
                    // Every line code, the tens digit being the inverse of the clock bit.
                    LogCase{"AllLineCodes",
                            {0xff, 0x80, 0xc0, 0x00, 0x40, 0xa0, 0xe0, 0x20, 0x60},
                            "000001, 000\r\n000002, 001\r\n000003, 010\r\n000004, 011\r\n"
                            "000005, 100\r\n000006, 101\r\n000007, 110\r\n000008, 111\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ChangeLogFile, LastPositionIsWrittenWithOneLeadingZero) {
  test::ScratchDir dir;
  std::vector<Sample> samples(kSampleCount, 0x00);
  samples.back() = 0x40;
  EXPECT_EQ(log_of(samples), "049998, 011\r\n");
}

TEST(ChangeLogFile, TruncatesAnExistingFile) {
  test::ScratchDir dir;
  std::ofstream(std::string(kChangeLogName)) << std::string(5000, 'x');
  EXPECT_EQ(log_of({0x00}), "");
}

TEST(ChangeLogFile, ReportsAFileThatCannotBeCreated) {
  test::ScratchDir dir;
  std::filesystem::create_directory(std::string(kChangeLogName));
  EXPECT_EQ(write_change_log(recording_of(std::vector<Sample>{0x00, 0x80})),
            "cannot write aaaaaaaa.zkv: Is a directory");
}

TEST(ChangeLogFile, ReportsAWriteThatFailsOnlyAtFlush) {
  test::ScratchDir dir;
  std::filesystem::create_symlink("/dev/full", std::string(kChangeLogName));
  EXPECT_EQ(write_change_log(recording_of(std::vector<Sample>{0x00, 0x80})),
            "cannot write aaaaaaaa.zkv: No space left on device");
}

}  // namespace
}  // namespace lptrec
