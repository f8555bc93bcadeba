#include "acquisition/capture.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <span>
#include <vector>

#include "platform/port-sim.h"
#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

// Stream bytes 0, 1, 2, ... with the clock bit forced off before `trigger_at`
// and on at it, so the trigger reading and every sample can be told apart.
std::vector<std::uint8_t> counting_stream(std::size_t trigger_at, std::size_t length) {
  std::vector<std::uint8_t> s(length);
  for (std::size_t i = 0; i < length; ++i) {
    const auto low = static_cast<std::uint8_t>(i & 0x7f);
    s[i] = i < trigger_at    ? low
           : i == trigger_at ? static_cast<std::uint8_t>(low | 0x80)
                             : static_cast<std::uint8_t>(i * 7 + 3);
  }
  return s;
}

struct TriggerCase {
  const char* name;
  std::size_t trigger_at;
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class CaptureTrigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(CaptureTrigger, RecordsTheReadsAfterTheTriggerReading) {
  const std::size_t t = GetParam().trigger_at;
  const auto stream = counting_stream(t, t + 1 + kSampleCount + 100);
  sim_port_feed(stream);
  Recording recording;
  recording.samples.assign(kSampleCount, 0x5a);

  ASSERT_EQ(capture(recording), std::nullopt);

  EXPECT_EQ(recording.trigger, Reading{stream[t]});
  for (std::size_t p = 0; p < kSampleCount; ++p) {
    ASSERT_EQ(recording.samples[p], stream[t + 1 + p]) << "position " << p;
  }
  EXPECT_EQ(recording.period_ns, std::nullopt) << "no clock is read unless asked";
  const auto& writes = sim_port_control_writes();
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_EQ(writes[0].value, 0x00);
  EXPECT_EQ(writes[0].reads_before, 0U);
}

// The length is the recording's: the loop writes every position of it and
// nothing past it, and a timed capture measures the period.
TEST(Capture, FillsJustTheRecordingsLength) {
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{kSampleCount}, std::size_t{200000}}) {
    const auto stream = counting_stream(0, 1 + length + 10);
    sim_port_feed(stream);
    std::vector<Sample> slots(length + 1, 0x5a);
    Sample trigger = 0;
    CaptureTiming timing;
    ASSERT_EQ(capture_samples(std::span(slots).first(length), trigger, &timing), std::nullopt);
    EXPECT_EQ(trigger, stream[0]);
    EXPECT_TRUE(std::equal(slots.begin(), slots.end() - 1, stream.begin() + 1)) << length;
    EXPECT_EQ(slots.back(), 0x5a) << "the slot past the recording stays unwritten";
    EXPECT_LE(timing.start, timing.end);

    Recording recording;
    recording.samples.resize(length);
    sim_port_feed(stream);
    ASSERT_EQ(capture(recording, true), std::nullopt);
    ASSERT_TRUE(recording.period_ns.has_value());
    EXPECT_GE(*recording.period_ns, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(, CaptureTrigger,
                         testing::Values(TriggerCase{"AtFirstRead", 0},
                                         TriggerCase{"AfterManyReads", 100000}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Capture, StoresAllEightBitsAndHoldsTheLastLevelPastTheInput) {
  // Every byte value once, trigger first: the recording starts with 0x00.
  std::vector<std::uint8_t> stream{0x80};
  for (int v = 0; v < 256; ++v) {
    stream.push_back(static_cast<std::uint8_t>(v));
  }
  sim_port_feed(stream);
  Recording recording;
  recording.samples.resize(kSampleCount);

  ASSERT_EQ(capture(recording), std::nullopt);

  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(recording.samples[static_cast<std::size_t>(v)], v);
  }
  for (std::size_t p = 256; p < kSampleCount; ++p) {
    ASSERT_EQ(recording.samples[p], 0xff) << "position " << p;
  }
}

TEST(Capture, TakesNoPageFaultBetweenTriggerWaitAndLastSample) {
  const auto stream = counting_stream(1000, 1000 + kSampleCount + 1);
  std::vector<Sample> warm(kSampleCount);
  Sample trigger = 0;
  sim_port_feed(stream);
  // Brings in the code and the input's pages.
  ASSERT_EQ(capture_samples(warm, trigger), std::nullopt);

  // A buffer no one has touched yet, as a demand-paged host hands it out.
  void* fresh =
      mmap(nullptr, kSampleCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  sim_port_feed(stream);
  EXPECT_EQ(capture_samples(std::span(static_cast<Sample*>(fresh), kSampleCount), trigger),
            std::nullopt);
  munmap(fresh, kSampleCount);

  EXPECT_EQ(sim_port_capture_faults(), 0);
}

// A stream whose reserved low bits count, so each reading can be told by
// its place: `first` for `change_at` readings, then `then`, and from
// `back_at` on `first` again.
std::vector<std::uint8_t> level_stream(Sample first, Sample then, std::size_t change_at,
                                       std::size_t back_at, std::size_t length) {
  std::vector<std::uint8_t> s(length);
  for (std::size_t i = 0; i < length; ++i) {
    const Sample level = i >= change_at && i < back_at ? then : first;
    s[i] = static_cast<std::uint8_t>(level | (i & 0x07));
  }
  return s;
}

struct TimedCase {
  const char* spec;
  Sample first, then;
  std::size_t fires_at;  // the reading that fires it; kAtOnce: none
};

constexpr std::size_t kAtOnce = ~std::size_t{0};

// Each reading's time as a raw file keeps it, 4 bytes little-endian: told
// by its place, and wrapping past 2^32 ns within the stream.
std::vector<std::uint8_t> time_stream(std::size_t length) {
  std::vector<std::uint8_t> times;
  for (std::size_t i = 0; i < length; ++i) {
    const auto time = static_cast<std::uint32_t>(0xffff0000U + i * 97 + i % 5);
    for (int b = 0; b < 4; ++b) {
      times.push_back(static_cast<std::uint8_t>(time >> (8 * b)));
    }
  }
  return times;
}

std::uint32_t time_at(const std::vector<std::uint8_t>& times, std::size_t i) {
  std::uint32_t time = 0;
  for (std::size_t b = 0; b < 4; ++b) {
    time |= static_cast<std::uint32_t>(times[i * 4 + b]) << (8 * b);
  }
  return time;
}

// Each kind of trigger on each kind of input, with and without readings kept
// from before it: the samples are the readings around the one that fired,
// each with its time: the clock's, or the one the port's input has for it.
TEST(CaptureTimed, StartsAtEachTriggerWithTheReadingsBeforeIt) {
  const TimedCase cases[] = {
      {"BUSY=low", 0x00, 0x80, 100},
      {"busy=HIGH", 0x80, 0x00, 100},
      {"ACK=rise", 0x00, 0x40, 100},
      {"ACK=fall", 0x40, 0x00, 100},
      {"PE=high", 0x00, 0x20, 100},
      {"SELECT=rise", 0x00, 0x10, 100},
      {"ERROR=fall", 0x08, 0x00, 100},
      // An edge needs the level before it: high from the start is no rise.
      {"ACK=rise", 0x40, 0x00, 200},
      {"none", 0x00, 0x80, kAtOnce},
  };
  const auto times = time_stream(2000);
  for (const auto& c : cases) {
    for (const std::size_t pre : {std::size_t{0}, std::size_t{10}, std::size_t{500}}) {
      for (const bool replayed : {false, true}) {
        SCOPED_TRACE(std::string(c.spec) + " pre " + std::to_string(pre) +
                     (replayed ? ", the times replayed" : ""));
        const auto stream = level_stream(c.first, c.then, 100, 200, 2000);
        Trigger trigger;
        ASSERT_EQ(parse_trigger(c.spec, kStatusPins, trigger), std::nullopt);
        sim_port_feed(
            stream, PortLines::kStatus,
            replayed ? std::span<const std::uint8_t>(times) : std::span<const std::uint8_t>());
        Recording recording;
        recording.samples.resize(pre + 1000);
        ASSERT_EQ(capture_timed(recording, trigger, pre), std::nullopt);
        // Kept: as many readings as there were before it, up to `pre`.
        const std::size_t fired = c.fires_at == kAtOnce ? 0 : c.fires_at;
        const std::size_t kept = c.fires_at == kAtOnce ? 0 : std::min(pre, fired);
        // Kept readings are followed by the one that fired it; without them
        // the samples begin after it.
        const std::size_t first = c.fires_at == kAtOnce ? 0 : kept > 0 ? fired : fired + 1;
        EXPECT_EQ(recording.trigger_at, kept);
        EXPECT_EQ(recording.holds_trigger(), kept > 0);
        EXPECT_EQ(recording.trigger,
                  c.fires_at == kAtOnce ? std::nullopt : std::optional(Reading{stream[fired]}));
        ASSERT_EQ(recording.samples.size(), kept + 1000);
        ASSERT_EQ(recording.times_ns.size(), recording.samples.size());
        std::vector<Sample> expected(stream.begin() + static_cast<std::ptrdiff_t>(fired - kept),
                                     stream.begin() + static_cast<std::ptrdiff_t>(fired));
        expected.insert(expected.end(), stream.begin() + static_cast<std::ptrdiff_t>(first),
                        stream.begin() + static_cast<std::ptrdiff_t>(first + 1000));
        EXPECT_TRUE(recording.samples == expected);
        for (std::size_t i = 1; i < recording.times_ns.size(); ++i) {
          ASSERT_LT(recording.times_ns[i] - recording.times_ns[i - 1], 1U << 31) << "at " << i;
        }
        EXPECT_TRUE(recording.period_ns.has_value());
        if (replayed) {
          std::vector<std::uint32_t> expected_times;
          for (std::size_t i = fired - kept; i < fired; ++i) {
            expected_times.push_back(time_at(times, i));
          }
          for (std::size_t i = first; i < first + 1000; ++i) {
            expected_times.push_back(time_at(times, i));
          }
          EXPECT_TRUE(recording.times_ns == expected_times);
          // The mean of intervals of 97 and 98 ns, 98 one in five, over the wrap.
          EXPECT_NEAR(*recording.period_ns, 97.2, 0.21);
        }
      }
    }
  }
}

// A capture of more lines reads each register in turn for every reading, in
// the wait as in the samples, and fires on a line of any of them.
TEST(CaptureTimed, ReadsEveryRegisterOfItsLinesInTurn) {
  const struct {
    const char* spec;
    PortLines lines;
    Reading from;  // each register's trigger bits from reading 100 on
  } cases[] = {
      {"D7=rise", PortLines::kData, {0x00, 0x80, 0x00}},
      {"SELECTIN=low", PortLines::kAll, {0x00, 0x00, 0x08}},
      {"INIT=high", PortLines::kAll, {0x00, 0x00, 0x04}},
      {"BUSY=low", PortLines::kAll, {0x80, 0x00, 0x00}},
  };
  constexpr std::size_t kFires = 100;
  constexpr std::size_t kLength = 300;
  for (const auto& c : cases) {
    for (const std::size_t pre : {std::size_t{0}, std::size_t{20}}) {
      SCOPED_TRACE(std::string(c.spec) + " pre " + std::to_string(pre));
      const std::size_t registers = c.lines == PortLines::kAll ? 3 : 2;
      // Each reading told by its place in the bits no trigger here watches.
      std::vector<Reading> readings;
      std::vector<Sample> stream;
      for (std::size_t r = 0; r < kFires + kLength + 10; ++r) {
        const bool fired = r >= kFires;
        const Reading reading{
            static_cast<Sample>((r & 0x07) | (fired ? c.from.status : 0)),
            static_cast<Sample>((r & 0x7f) | (fired ? c.from.data : 0)),
            static_cast<Sample>(((r & 0x0f) << 4) | (fired ? c.from.control : 0))};
        readings.push_back(reading);
        stream.insert(stream.end(), {reading.status, reading.data, reading.control});
        stream.resize(stream.size() - 3 + registers);
      }
      Trigger trigger;
      ASSERT_EQ(parse_trigger(c.spec, kAllPins, trigger), std::nullopt);
      sim_port_feed(stream, c.lines);
      Recording recording;
      recording.lines = c.lines;
      recording.samples.resize(pre + kLength);
      ASSERT_EQ(capture_timed(recording, trigger, pre), std::nullopt);
      ASSERT_EQ(recording.trigger_at, pre);
      ASSERT_EQ(sim_port_control_writes().size(), 1U);
      EXPECT_EQ(sim_port_control_writes()[0].value, port_control_for(c.lines));
      Reading fired = readings[kFires];
      fired.control = c.lines == PortLines::kAll ? fired.control : 0;
      EXPECT_EQ(recording.trigger, fired);
      ASSERT_EQ(recording.data.size(), pre + kLength);
      ASSERT_EQ(recording.control.size(), c.lines == PortLines::kAll ? pre + kLength : 0);
      for (std::size_t i = 0; i < pre + kLength; ++i) {
        // The kept readings, then the one that fired it and those after;
        // without kept ones, those after it alone.
        const Reading& expected =
            readings[i < pre ? kFires - pre + i : kFires + (pre > 0 ? 0 : 1) + i - pre];
        ASSERT_EQ(recording.samples[i], expected.status) << "at " << i;
        ASSERT_EQ(recording.data[i], expected.data) << "at " << i;
        if (c.lines == PortLines::kAll) {
          ASSERT_EQ(recording.control[i], expected.control) << "at " << i;
        }
      }
    }
  }
}

// Status readings from each line's levels, one letter a reading (H or L),
// told apart by their place in the low bits.
std::vector<std::uint8_t> lines_stream(std::string_view busy, std::string_view ack,
                                       std::string_view pe) {
  std::vector<std::uint8_t> s;
  for (std::size_t i = 0; i < busy.size(); ++i) {
    s.push_back(static_cast<std::uint8_t>(reading_bit(kBusy, busy[i] == 'H') |
                                          reading_bit(kAck, ack[i] == 'H') |
                                          reading_bit(kPe, pe[i] == 'H') | (i & 0x07)));
  }
  return s;
}

// A byte clocked with the frame high (none), then 12, 9f, 9f framed: each
// bit four readings, its clock edge the third.
std::vector<std::uint8_t> bytes_stream() {
  Signal s{kFrameMask};
  s.hold(3).clock_byte(0x9f, 2, 2).hold(2).set(kFrameMask, false).hold(2);
  s.clock_byte(0x12, 2, 2).clock_byte(0x9f, 2, 2).clock_byte(0x9f, 2, 2);
  s.hold(4).set(kFrameMask, true).hold(10);
  return s.samples();
}

constexpr std::size_t kNever = ~std::size_t{0};

// Where each kind of trigger must fire on built readings, by hand: the
// conditions all at the same reading, edges against the reading before, a
// level counted each time it becomes true, an edge each time, a byte at its
// last bit; with and without readings kept before it.
TEST(CaptureTimed, FiresWhereEveryConditionHoldsTheNthTime) {
  //                                0         1         2
  //                                0123456789012345678901234567890
  const auto lines = lines_stream("HHLLHHLLHHLLHHLLHHLLHHLLHHLLHH",   // falls 2, 6, 10, 14, ...
                                  "LLLHHHLLLLLHHHHLLLHLLLLLLLLLLL",   // edges 3, 6, 11, 15, 18, 19
                                  "HHHHHHHHHHHHLLLLLLLLLLLLLLLLLL");  // low from 12
  const auto bytes = bytes_stream();
  const struct {
    const char* spec;
    std::uint32_t count;
    const std::vector<std::uint8_t>& stream;
    std::size_t fires_at;
  } cases[] = {
      {"PE=low,BUSY=fall", 1, lines, 14},
      {"PE=0,BUSY=f", 1, lines, 14},
      {"busy=F,pe=0", 1, lines, 14},
      {"PE=low,BUSY=fall", 3, lines, 22},
      {"PE=f,BUSY=1", 1, lines, 12},
      {"PE=f,BUSY=0", 1, lines, kNever},
      {"BUSY=r", 3, lines, 12},
      {"ACK=1", 2, lines, 11},
      {"ACK=high", 3, lines, 18},
      {"ACK=high,PE=low", 1, lines, 12},
      {"ACK=high,PE=low", 2, lines, 18},
      {"ACK=e", 4, lines, 15},
      {"ACK=edge,BUSY=e", 1, lines, 6},
      // A level at the first reading counts; it never becomes true again.
      {"PE=1", 1, lines, 0},
      {"PE=1", 2, lines, kNever},
      {"SELECT=0,ERROR=low", 1, lines, 0},
      {"byte=12", 1, bytes, 69},
      {"byte=9f", 1, bytes, 101},
      {"byte=9F", 2, bytes, 133},
      {"byte=9f", 3, bytes, kNever},
      {"byte=55", 1, bytes, kNever},
  };
  for (const auto& c : cases) {
    for (const std::size_t pre : {std::size_t{0}, std::size_t{4}}) {
      SCOPED_TRACE(std::string(c.spec) + " count " + std::to_string(c.count) + " pre " +
                   std::to_string(pre));
      Trigger trigger;
      ASSERT_EQ(parse_trigger(c.spec, kStatusPins, trigger), std::nullopt);
      trigger.count = c.count;
      sim_port_feed(c.stream);
      Recording recording;
      recording.samples.resize(pre + 5);
      const Failure failure = capture_timed(recording, trigger, pre);
      if (c.fires_at == kNever) {
        EXPECT_TRUE(failure.has_value());
        continue;
      }
      ASSERT_EQ(failure, std::nullopt);
      const std::size_t at = c.fires_at;
      const std::size_t kept = std::min(pre, at);
      EXPECT_EQ(recording.trigger, Reading{c.stream[at]});
      EXPECT_EQ(recording.trigger_at, kept);
      EXPECT_EQ(recording.before_trigger,
                at == 0 ? std::nullopt : std::optional(Reading{c.stream[at - 1]}));
      const std::size_t first = kept > 0 ? at - kept : at + 1;
      EXPECT_TRUE(std::equal(recording.samples.begin(), recording.samples.end(),
                             c.stream.begin() + static_cast<std::ptrdiff_t>(first)));
    }
  }
}

TEST(CaptureTimed, FailsWhenNoTriggerCanCome) {
  const auto stream = level_stream(0x00, 0x00, 0, 0, 100);
  sim_port_feed(stream);
  Trigger trigger;
  ASSERT_EQ(parse_trigger("ACK=high", kStatusPins, trigger), std::nullopt);
  Recording recording;
  recording.samples.resize(50);
  EXPECT_TRUE(capture_timed(recording, trigger, 10).has_value());
}

TEST(TriggerSpec, RefusesWhatNamesNoPinOrEdgeAndListsThem) {
  const std::string kTakes =
      "--trigger takes PIN=low, PIN=high, PIN=rise, PIN=fall, PIN=edge (or =0, =1, =r, =f, =e), "
      "several joined by commas, byte=HH or none, PIN one of BUSY, ACK, PE, SELECT, ERROR; not ";
  const std::string kBusyTakes =
      "--trigger takes BUSY=low, =high, =rise, =fall or =edge (or =0, =1, =r, =f, =e); not ";
  const struct {
    const char* spec;
    std::string why;
  } cases[] = {
      {"", kTakes + "\"\""},
      {"STROBE=low", kTakes + "\"STROBE=low\""},
      {"BUSY", kTakes + "\"BUSY\""},
      {"BUSY=up", kBusyTakes + "\"BUSY=up\""},
      {"BUSY=low=", kBusyTakes + "\"BUSY=low=\""},
      {"ACK=high,BUSY=low=", kBusyTakes + "\"ACK=high,BUSY=low=\""},
      {"ack=1,ACK=r", "--trigger names ACK twice; not \"ack=1,ACK=r\""},
      {",PE=low", "--trigger has an empty condition; not \",PE=low\""},
      {"byte=", "--trigger byte= takes a byte in hex, 00 to ff, alone; not \"byte=\""},
      {"byte=+f", "--trigger byte= takes a byte in hex, 00 to ff, alone; not \"byte=+f\""},
  };
  for (const auto& c : cases) {
    Trigger trigger;
    EXPECT_EQ(parse_trigger(c.spec, kStatusPins, trigger), Failure(c.why)) << c.spec;
  }
  // Letters read as the words, which the text gives back.
  const struct {
    const char* spec;
    const char* text;
  } read[] = {
      {"BUSY=low", "BUSY=low"},
      {"ACK=high", "ACK=high"},
      {"PE=rise", "PE=rise"},
      {"SELECT=fall", "SELECT=fall"},
      {"none", "none"},
      {"ERROR=edge", "ERROR=edge"},
      {"PE=0,BUSY=f", "PE=low,BUSY=fall"},
      {"pe=1,busy=R,ack=e,error=F,select=0", "PE=high,BUSY=rise,ACK=edge,ERROR=fall,SELECT=low"},
      {"byte=9F", "byte=9f"},
      {"BYTE=0", "byte=00"},
  };
  for (const auto& c : read) {
    Trigger trigger;
    ASSERT_EQ(parse_trigger(c.spec, kStatusPins, trigger), std::nullopt) << c.spec;
    EXPECT_EQ(trigger_text(trigger), c.text);
  }
}

}  // namespace
}  // namespace lptrec
