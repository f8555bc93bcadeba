// lptrec-calibrate's measurement and words, on the simulated port and on
// hand-built tallies; tools_test.cpp runs the program itself.

#include "acquisition/calibrate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/calibrate_report.h"
#include "platform/port-sim.h"

namespace lptrec {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Each bit set and clear in some case; BUSY, STROBE, AUTOFD and SELECTIN
// are inverted by the port.
struct PinCase {
  PortLines lines;
  Reading reading;
  const char* pins;
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.pins; }

class PinLevels : public testing::TestWithParam<PinCase> {};

TEST_P(PinLevels, NamesEachPinsLevel) {
  EXPECT_EQ(pin_levels(GetParam().lines, GetParam().reading), GetParam().pins);
}

// The data and control registers are not the status inputs' business: their
// bits show only for the lines that read them.
INSTANTIATE_TEST_SUITE_P(
    , PinLevels,
    testing::Values(PinCase{PortLines::kStatus, {0x00, 0xff, 0xff}, "BUSY high, ACK low, PE low"},
                    PinCase{PortLines::kStatus, {0xe0, 0x00, 0x00}, "BUSY low, ACK high, PE high"},
                    PinCase{PortLines::kStatus, {0x40, 0, 0}, "BUSY high, ACK high, PE low"},
                    PinCase{PortLines::kStatus, {0xbf, 0, 0}, "BUSY low, ACK low, PE high"},
                    PinCase{PortLines::kAll,
                            {0x00, 0xa5, 0x05},
                            "BUSY high, ACK low, PE low, SELECT low, ERROR low, D0 high, D1 low, "
                            "D2 high, D3 low, D4 low, D5 high, D6 low, D7 high, STROBE low, "
                            "AUTOFD high, INIT high, SELECTIN high"},
                    PinCase{PortLines::kAll,
                            {0xff, 0x5a, 0x0a},
                            "BUSY low, ACK high, PE high, SELECT high, ERROR high, D0 low, D1 "
                            "high, D2 low, D3 high, D4 high, D5 low, D6 high, D7 low, STROBE "
                            "high, AUTOFD low, INIT low, SELECTIN low"},
                    PinCase{PortLines::kData,
                            {0x00, 0x81, 0xff},
                            "BUSY high, ACK low, PE low, SELECT low, ERROR low, D0 high, D1 low, "
                            "D2 low, D3 low, D4 low, D5 low, D6 low, D7 high"}));

TEST(CalibrateWords, DurationsAndFrequenciesKeepTwoFiguresInTheirLargestUnit) {
  const struct {
    double value;
    const char* duration;
    const char* frequency;
  } cases[] = {
      {0, "0 ns", "0 Hz"},
      {999, "999 ns", "999 Hz"},
      {1000, "1.0 us", "1.0 kHz"},
      {9940, "9.9 us", "9.9 kHz"},
      {46000, "46 us", "46 kHz"},
      {8.1e6, "8.1 ms", "8.1 MHz"},
      {2.5e9 + 1, "2.5 s", "2500.0 MHz"},
      {1.2e12, "1200 s", "1200000.0 MHz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_text(c.value), c.duration) << c.value;
    EXPECT_EQ(frequency_text(c.value), c.frequency) << c.value;
  }
}

Calibration tally(std::int64_t clock_read_ns, milliseconds watched,
                  const std::vector<std::pair<std::int64_t, int>>& intervals) {
  Calibration c;
  c.clock_read_ns = clock_read_ns;
  c.watched = watched;
  for (const auto& [ns, times] : intervals) {
    for (int i = 0; i < times; ++i) {
      c.intervals.add(ns);
    }
  }
  return c;
}

struct ReportCase {
  const char* name;
  Calibration calibration;
  PortLines lines;
  const char* text;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class CalibrateReport : public testing::TestWithParam<ReportCase> {};

// Every figure is of the intervals less the clock read; the period is at
// least 1 ns, and the fastest clock and the commands follow from it as
// printed.
TEST_P(CalibrateReport, GivesEveryFigureLessTheClockRead) {
  const auto& c = GetParam();
  EXPECT_EQ(calibration_report(c.calibration, c.lines, "simulated (standard input)",
                               "BUSY high, ACK low, PE low"),
            c.text);
}

INSTANTIATE_TEST_SUITE_P(
    , CalibrateReport,
    testing::Values(
        ReportCase{"Recorder",
                   tally(30, milliseconds(4000), {{90, 10}, {100, 970}, {150, 17}, {708030, 3}}),
                   PortLines::kStatus,
                   "sample period: 70 ns (median of 1000 intervals less one clock read of 30 ns; "
                   "spread 60 to 120 ns, 1st to 99th percentile)\n"
                   "worst gap: 708 us in 4 s (99.9% of intervals under 708001 ns; 3 of 1000 over "
                   "twice the median)\n"
                   "fastest clock it can follow: 3.6 MHz; a pause longer than a clock phase loses "
                   "edges\n"
                   "port: simulated (standard input)\n"
                   "pins now: BUSY high, ACK low, PE low\n"
                   "for a waveform: lptrec-vcd --period 70 --pvs log.pvs aaaaaaaa.zkv > log.vcd\n"},
        ReportCase{"AllLines", tally(30, milliseconds(1400), {{30030, 99}, {90031, 1}}),
                   PortLines::kAll,
                   "sample period: 30000 ns (median of 100 intervals less one clock read of 30 "
                   "ns; spread 30000 to 30000 ns, 1st to 99th percentile)\n"
                   "worst gap: 90 us in 1 s (99.9% of intervals under 90002 ns; 1 of 100 over "
                   "twice the median)\n"
                   "fastest clock it can follow: 8.3 kHz; a pause longer than a clock phase loses "
                   "edges\n"
                   "port: simulated (standard input)\n"
                   "pins now: BUSY high, ACK low, PE low\n"
                   "for a recording of these lines: lptrec-record --lines all rec.sr\n"},
        // A clock read longer than the intervals leaves nothing to count: no
        // figure goes below zero, nor the period below 1 ns.
        ReportCase{"ClockReadLongerThanTheIntervals", tally(30, milliseconds(600), {{20, 5}}),
                   PortLines::kData,
                   "sample period: 1 ns (median of 5 intervals less one clock read of 30 ns; "
                   "spread 0 to 0 ns, 1st to 99th percentile)\n"
                   "worst gap: 0 ns in 1 s (99.9% of intervals under 1 ns; 0 of 5 over twice the "
                   "median)\n"
                   "fastest clock it can follow: 250.0 MHz; a pause longer than a clock phase "
                   "loses edges\n"
                   "port: simulated (standard input)\n"
                   "pins now: BUSY high, ACK low, PE low\n"
                   "for a recording of these lines: lptrec-record --lines data rec.sr\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// The wiring check's one reading takes each register of its lines in the
// order a capture reads them.
TEST(Calibrate, ReadsOnceEachRegisterOfItsLinesInTurn) {
  const std::vector<std::uint8_t> levels{0x11, 0x22, 0x33};
  const struct {
    PortLines lines;
    Reading reading;
  } cases[] = {{PortLines::kStatus, {0x11, 0, 0}},
               {PortLines::kData, {0x11, 0x22, 0}},
               {PortLines::kAll, {0x11, 0x22, 0x33}}};
  for (const auto& c : cases) {
    sim_port_feed(levels, c.lines);
    const Reading r = read_once(c.lines);
    EXPECT_EQ(r.status, c.reading.status);
    EXPECT_EQ(r.data, c.reading.data);
    EXPECT_EQ(r.control, c.reading.control);
  }
}

// The watch counts intervals within each capture-long stretch, never across
// the rests between them, watches for as long as asked (one stretch at the
// least) and writes nothing to the port.
TEST(Calibrate, WatchesWholeStretchesForAsLongAsAsked) {
  const std::vector<std::uint8_t> levels(3, 0x5a);  // one reading, then held
  for (const PortLines lines : {PortLines::kStatus, PortLines::kData, PortLines::kAll}) {
    for (const auto at_least : {nanoseconds(1), nanoseconds(milliseconds(30))}) {
      sim_port_feed(levels, lines);
      const Calibration c = calibrate(lines, milliseconds(1), at_least);
      SCOPED_TRACE(std::to_string(c.intervals.count()) + " intervals");
      EXPECT_GT(c.intervals.count(), 0U);
      EXPECT_EQ(c.intervals.count() % (kSampleCount - 1), 0U);
      EXPECT_GE(c.watched, at_least);
      if (at_least == nanoseconds(1)) {
        EXPECT_EQ(c.intervals.count(), kSampleCount - 1) << "one stretch is enough";
      }
      EXPECT_GE(c.clock_read_ns, 0);
      EXPECT_TRUE(sim_port_control_writes().empty());
      EXPECT_EQ(port_failure(), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace lptrec
