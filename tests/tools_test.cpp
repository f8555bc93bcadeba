// The companion executables as processes: lptrec-vcd and lptrec-calibrate-sim.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kVcd = LPTREC_VCD;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(VcdTool, ReadsTheDefaultLogAndAcceptsLfLineEnds) {
  test::ScratchDir dir;
  write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\n");
  const auto r = test::run_process({kVcd, "--period", "250"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("#500\n0b\n1a\n0p\n#12499500\n")) << r.out;
}

struct ToolFailure {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* err;
};

void PrintTo(const ToolFailure& c, std::ostream* os) { *os << c.name; }

class VcdToolFails : public testing::TestWithParam<ToolFailure> {};

TEST_P(VcdToolFails, WithOneClearLine) {
  test::ScratchDir dir;
  write_text(dir.path() / "bad.zkv", "000001, 010\r\n000002, 210\r\n");
  std::vector<std::string> argv{kVcd};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    , VcdToolFails,
    testing::Values(
        ToolFailure{"BadLine",
                    {"bad.zkv"},
                    1,
                    "lptrec-vcd: bad.zkv:2: line code \"210\" has a digit other than 0 or 1\n"},
        ToolFailure{
            "NoLog", {}, 1, "lptrec-vcd: cannot read aaaaaaaa.zkv: No such file or directory\n"},
        ToolFailure{"BadPeriod",
                    {"--period", "1.5", "bad.zkv"},
                    2,
                    "lptrec-vcd: --period takes a whole number of nanoseconds from 1 to "
                    "1000000000, not \"1.5\"\nusage: lptrec-vcd [--period NS] [CHANGE-LOG]\n"},
        ToolFailure{"UnknownOption",
                    {"-v"},
                    2,
                    "lptrec-vcd: unknown option \"-v\"\n"
                    "usage: lptrec-vcd [--period NS] [CHANGE-LOG]\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A real reader of VCD, sigrok's SPI decoder, must find in our dump the bytes
// that the recorder listed: clock sampled on the falling BUSY edge, data on
// ACK, PE an active-low chip select.
class SigrokReads : public testing::TestWithParam<std::string> {};

std::string listing_as_bytes(const std::string& listing) {
  std::string bytes;
  for (std::size_t i = 0; i + 2 <= listing.size() && listing[i] != '\r'; i += 5) {
    bytes.push_back(static_cast<char>(std::stoi(listing.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST_P(SigrokReads, TheSameBytesAsTheListing) {
  if (!fs::exists("/usr/bin/sigrok-cli")) {
    GTEST_SKIP() << "sigrok-cli is not installed";
  }
  test::ScratchDir dir;
  const fs::path source = GetParam() == "example"
                              ? fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin"
                              : test::real_spi_dir() / (GetParam() + ".bin");
  if (!fs::exists(source)) {
    GTEST_SKIP() << source << " is not here";
  }
  const auto run = test::run_process({LPTREC_SIM}, test::read_file(source), dir.path());
  ASSERT_EQ(run.status, 0);
  const auto vcd = test::run_process({kVcd, "--period", "100"}, "", dir.path());
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  write_text(dir.path() / "log.vcd", vcd.out);
  const std::string spi =
      "spi:clk=BUSY:mosi=ACK:cs=PE:cs_polarity=active-low:cpol=1:cpha=0:bitorder=msb-first:"
      "wordsize=8";
  const auto sigrok = test::run_process(
      {"/usr/bin/sigrok-cli", "-I", "vcd", "-i", "log.vcd", "-P", spi, "-B", "spi=mosi"}, "",
      dir.path());
  ASSERT_EQ(sigrok.status, 0) << sigrok.err;
  EXPECT_EQ(sigrok.out, listing_as_bytes(run.out));
}

// Not spi-count-msb: its recording starts inside a frame, in a state the log
// does not hold, so a reader of the dump cannot see its first clock edge.
INSTANTIATE_TEST_SUITE_P(, SigrokReads,
                         testing::Values("example", "mx25l1605d-read-miso", "cc1101-read-write",
                                         "max7301-count-gpio", "atmega32-mode2-counter"),
                         [](const auto& p) {
                           std::string n = p.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// Every run of digits as "N", to compare output whose figures vary.
std::string digits_as_n(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (!digit) {
      out.push_back(text[i]);
    } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
      out.push_back('N');
    }
  }
  return out;
}

TEST(CalibrateTool, PrintsThePeriodAndWritesNoLog) {
  test::ScratchDir dir;
  const auto r = test::run_process({LPTREC_CALIBRATE_SIM, "ignored"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(digits_as_n(r.out),
            "sample period: N ns (median of N runs of N samples; spread N to N ns)\n"
            "port: simulated (standard input)\n"
            "pins now: BUSY high, ACK low, PE low\n"
            "for a waveform: lptrec-vcd --period N aaaaaaaa.zkv\n")
      << r.out;
  EXPECT_TRUE(r.out.find("of 11 runs of 49999 samples") != std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The first status reading, as the simulated port's first input byte: each
// bit set and clear in some case, BUSY inverted by the port.
class CalibratePins : public testing::TestWithParam<std::pair<char, const char*>> {};

TEST_P(CalibratePins, NamesEachPinsLevel) {
  test::ScratchDir dir;
  const auto r =
      test::run_process({LPTREC_CALIBRATE_SIM}, std::string(1, GetParam().first), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("\npins now: ") + GetParam().second + "\n"), std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(, CalibratePins,
                         testing::Values(std::pair{'\x00', "BUSY high, ACK low, PE low"},
                                         std::pair{'\xe0', "BUSY low, ACK high, PE high"},
                                         std::pair{'\x40', "BUSY high, ACK high, PE low"},
                                         std::pair{'\xbf', "BUSY low, ACK low, PE high"}));

}  // namespace
}  // namespace lptrec
