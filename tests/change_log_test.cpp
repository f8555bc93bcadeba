#include "recording/change_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// The line code from the pin levels, as the log's format gives it.
int code_of(int status) {
  const int pe = (status >> 5) & 1;
  const int busy = 1 - ((status >> 7) & 1);
  const int ack = (status >> 6) & 1;
  return 100 * pe + 10 * busy + ack;
}

// The log as printf would write it, one line per change.
std::string printed_log(Samples data) {
  std::string log;
  for (std::uint32_t p = 1; p < kSampleCount; ++p) {
    if (data[p] != data[p - 1]) {
      char line[32];
      std::snprintf(line, sizeof line, "%06u, %03d\r\n", p, code_of(data[p]));
      log += line;
    }
  }
  return log;
}

// Two logs alike, or the first line where they differ: gtest's own diff of
// two long texts takes memory by the square of their lines.
testing::AssertionResult same_log(const std::string& written, const std::string& expected) {
  if (written == expected) {
    return testing::AssertionSuccess();
  }
  const auto [w, e] =
      std::mismatch(written.begin(), written.end(), expected.begin(), expected.end());
  const auto line = static_cast<std::size_t>(w - written.begin()) / kChangeLineSize;
  const auto text = [&](const std::string& log) {
    return log.substr(std::min(log.size(), line * kChangeLineSize), kChangeLineSize - 2);
  };
  return testing::AssertionFailure()
         << "line " << line << " is \"" << text(written) << "\", expected \"" << text(expected)
         << "\" (" << written.size() << " bytes written, " << expected.size() << " expected)";
}

// A log's recording, under every start the log leaves open, writes that
// very log again: each line a change, the first one too where it keeps the
// levels the start gives the samples before it.
TEST(ChangeLogRebuild, WritesTheSameLogUnderEveryStart) {
  for (const std::string log : {"000005, 100\r\n", "000005, 010\r\n000009, 010\r\n",
                                "000001, 000\r\n000002, 111\r\n049998, 001\r\n"}) {
    SCOPED_TRACE(log);
    std::vector<LogChange> changes;
    ASSERT_EQ(parse_change_log(log, changes), std::nullopt);
    const Recording from_log = recording_of_log(changes, StartLevels{});
    for (const StartLevels start : possible_starts(from_log)) {
      test::ScratchDir dir;
      EXPECT_EQ(write_change_log(with_start(from_log, start).samples), std::nullopt);
      EXPECT_EQ(test::read_file(std::string(kChangeLogName)), log)
          << "BUSY " << start.busy << ", PE " << start.pe;
    }
  }
}

TEST(ChangeLogFile, EveryStatusByteGivesTheCodeOfItsPinLevels) {
  test::ScratchDir dir;
  // Position p holds status p % 256: 256 changes, each status byte once.
  std::vector<Sample> samples(257);
  for (std::size_t p = 0; p < samples.size(); ++p) {
    samples[p] = static_cast<Sample>(p);
  }
  const auto data = recording_of(samples);
  const std::string log = log_of(samples);
  ASSERT_EQ(log.size(), 256 * kChangeLineSize);
  EXPECT_TRUE(same_log(log, printed_log(data)));
  for (int status = 0; status < 256; ++status) {
    EXPECT_EQ(line_code(static_cast<Sample>(status)), code_of(status)) << status;
  }
}

// Changes at the given positions, each to a status unlike the one before.
std::vector<Sample> changes_at(std::initializer_list<std::size_t> positions) {
  std::vector<Sample> samples(kSampleCount, 0x00);
  Sample level = 0x00;
  std::size_t from = 0;
  std::uint8_t step = 0x25;
  for (const std::size_t p : positions) {
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(from),
              samples.begin() + static_cast<std::ptrdiff_t>(p), level);
    level = static_cast<Sample>(level ^ step);
    step = static_cast<std::uint8_t>(step * 5 + 0x42) | 1;
    from = p;
  }
  std::fill(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(), level);
  return samples;
}

TEST(ChangeLogFile, WritesEveryPositionAsPrintfWould) {
  std::vector<Sample> toggling(kSampleCount);
  for (std::size_t p = 0; p < toggling.size(); ++p) {
    toggling[p] = static_cast<Sample>(p % 2 == 0 ? 0x1f : 0xe0 ^ (p & 0x70));
  }
  const std::vector<Sample> cases[] = {
      toggling,
      changes_at({1, kSampleCount - 1}),
      // Either side of the carries of the decimal position and of 64-position words.
      changes_at({2,    63,   64,    65,    99,    100,   101,   127,   128,   199,   200,  999,
                  1000, 9999, 10000, 49899, 49900, 49919, 49920, 49983, 49984, 49985, 49997}),
  };
  for (const auto& samples : cases) {
    test::ScratchDir dir;
    EXPECT_TRUE(same_log(log_of(samples), printed_log(recording_of(samples))));
  }
}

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

TEST(ChangeLogFile, ReportsAWriteThatFails) {
  test::ScratchDir dir;
  std::filesystem::create_symlink("/dev/full", std::string(kChangeLogName));
  EXPECT_EQ(write_change_log(recording_of(std::vector<Sample>{0x00, 0x80})),
            "cannot write aaaaaaaa.zkv: No space left on device");
}

}  // namespace
}  // namespace lptrec
