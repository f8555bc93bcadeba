// The PulseView setup made for a recording's session: the view on the first
// frames, the trigger marked, the decoder, and where it goes.

#include "analysis/session_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/vcd.h"
#include "recording/change_log.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

// Times from `start` on, one interval after another, wrapping as the
// capture's low 32 bits do.
std::vector<std::uint32_t> times_of(std::uint32_t start, const std::vector<std::uint32_t>& steps) {
  // The result has one more entry than `steps`, because `start` is the time of the first sample.
  // The recordings below therefore pass one step fewer than they have samples.
  std::vector<std::uint32_t> times{start};
  for (const std::uint32_t step : steps) {
    // Unsigned addition wraps modulo 2^32, so a later time may be smaller than an earlier one, and
    // only differences between neighbours carry meaning.
    times.push_back(static_cast<std::uint32_t>(times.back() + step));
  }
  return times;
}

std::vector<std::uint32_t> steady(std::size_t count, std::uint32_t step) {
  return std::vector<std::uint32_t>(count, step);
}

// The recording of the change log of `samples`, as the recorder would write
// it and read_change_log() give it back.
Recording log_of(const std::vector<Sample>& samples) {
  std::vector<LogChange> changes;
  for (std::size_t p = 1; p < samples.size(); ++p) {
    if (samples[p] != samples[p - 1]) {
      changes.push_back({static_cast<std::uint32_t>(p), pin_high(kPe, samples[p]),
                         pin_high(kBusy, samples[p]), pin_high(kAck, samples[p])});
    }
  }
  return recording_of_log(changes);
}

// Only the PE bit is set, which means no frame is open. BUSY is high too, since its bit reads
// inverted and is 0 here.
Signal idle() { return Signal{kFrameMask}; }

// The name ends up in the test's name, so it must be unique and limited to characters googletest
// accepts there.
struct FramesCase {
  const char* name;
  std::vector<Sample> samples;
};

// googletest finds this by argument-dependent lookup and prints the short name instead of dumping
// the sample vector.
void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

class RecordingFrames : public testing::TestWithParam<FramesCase> {};

// One recording opens on the same window read whole or from its change log.
TEST_P(RecordingFrames, AreTheSameReadWholeAndFromTheChangeLog) {
  Recording recording;
  recording.samples = recording_of(GetParam().samples);
  const ViewSpan expected = first_frames(log_of(recording.samples));
  const ViewSpan span = first_frames(recording);
  EXPECT_EQ(span.first, expected.first);
  EXPECT_EQ(span.last, expected.last);
}

// With one byte and a lead of 10, PE falls at 10, the clocking starts at 13 and takes 8 bits of 2
// + 3 samples up to 53, and PE rises at 56. The 20 idle samples after it make 76 in all.
std::vector<Sample> frames(int count, int bytes, std::size_t lead) {
  Signal s = idle();
  s.hold(lead);
  for (int f = 0; f < count; ++f) {
    s.set(kFrameMask, false).hold(3);
    for (int b = 0; b < bytes; ++b) {
      s.clock_byte(static_cast<std::uint8_t>(0x5a + b), 2, 3);
    }
    s.hold(3).set(kFrameMask, true).hold(20);
  }
  return s.samples();
}

// The first two cases reach different limits: one-byte frames hold only 24 bits in three frames,
// while a single frame of six bytes holds 48 bits and passes 32 before it ends.
INSTANTIATE_TEST_SUITE_P(
    , RecordingFrames,
    testing::Values(FramesCase{"ThreeFrames", frames(5, 1, 100)},
                    FramesCase{"ThirtyTwoBits", frames(1, 6, 100)},
                    FramesCase{"FewerThanAsked", frames(1, 2, 100)},
                    FramesCase{"StartsInAFrame",
                               [] {
                                 // PE is low from the very first sample, so the log holds no fall
                                 // of PE to mark where this frame began.
                                 Signal s{0};
                                 s.hold(5).clock_byte(0x81, 2, 2).set(kFrameMask, true).hold(5);
                                 return s.samples();
                               }()},
                    FramesCase{"NoFrame",
                               [] {
                                 // A byte is clocked while PE stays high, so there are BUSY and
                                 // ACK changes but no frame around them.
                                 Signal s = idle();
                                 s.hold(50).clock_byte(0x0f, 3, 3).hold(10);
                                 return s.samples();
                               }()},
                    FramesCase{"OnlyOtherInputs",
                               [] {
                                 // The log is not empty here, yet its one entry shows no change on
                                 // PE, BUSY or ACK.
                                 Signal s = idle();
                                 s.hold(50).set(kSelect.mask, true).hold(50);
                                 return s.samples();
                               }()},
                    FramesCase{"AtTheEnd",
                               [] {
                                 // PE falls 40 samples before kSampleCount, but the frame needs
                                 // 46, so it would only close 6 samples past that count.
                                 std::vector<Sample> s = frames(1, 1, kSampleCount - 40);
                                 return s;
                               }()},
                    FramesCase{"NoLines", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RecordingFramesLength, StayWithinTheRecordingsOwn) {
  Recording recording;
  // The frame ends at 56: the margin would reach 64.
  recording.samples = frames(1, 1, 10);
  recording.samples.resize(60);
  EXPECT_EQ(first_frames(recording).last, 59U);
  recording.samples.resize(70'000, recording.samples.back());
  recording.samples.back() = 0;
  EXPECT_EQ(first_frames(recording).last, 69'999U);
  recording.samples.clear();
  EXPECT_EQ(first_frames(recording).last, 0U);
}

// A frame of four bytes at 1 us a sample, the trigger at sample 5, and a
// gap of 500 us between the trigger and the frame.
Recording framed_with_gap() {
  Signal s = idle();
  s.hold(100).set(kFrameMask, false);
  for (const std::uint8_t value :
       {std::uint8_t{0x12}, std::uint8_t{0x34}, std::uint8_t{0x56}, std::uint8_t{0x78}}) {
    s.clock_byte(value, 2, 2);
  }
  s.hold(4).set(kFrameMask, true).hold(100);
  Recording recording;
  recording.samples = s.samples();
  recording.trigger_at = 5;
  std::vector<std::uint32_t> steps = steady(recording.samples.size() - 1, 1000);
  // Step i lies between samples i and i + 1, so this one separates samples 49 and 50. It replaces
  // 1 us by 500 us, which puts every sample from 50 on 499 places later in the session.
  steps[50 - 1] = 500'000;
  // The start of 123 ns must not show in the setup, where times count from the first sample: the
  // trigger at sample 5 is expected at exactly 5 us.
  recording.times_ns = times_of(123, steps);
  return recording;
}

TEST(SessionSetup, OpensTheDecoderOnTheFirstFramesWithTheTriggerMarked) {
  const Recording recording = framed_with_gap();
  // PE falls at 100 and the 32nd bit at 226: with margins of 8, the
  // samples 92 to 234, 499 samples later in the session for the gap, too
  // far after the trigger to open from it.
  EXPECT_EQ(first_frames(recording).first, 92U);
  EXPECT_EQ(first_frames(recording).last, 234U);
  EXPECT_EQ(session_setup(recording, timing_of(recording)),
            "[General]\n"
            "decode_signals=1\n"
            "meta_objs=1\n"
            "views=1\n"
            "\n"
            "[decode_signal0]\n"
            "channel0\\assigned_signal_name=BUSY\n"
            "channel0\\initial_pin_state=2\n"
            "channel0\\name=CLK\n"
            "channel1\\assigned_signal_name=SELECT\n"
            "channel1\\initial_pin_state=2\n"
            "channel1\\name=MISO\n"
            "channel2\\assigned_signal_name=ACK\n"
            "channel2\\initial_pin_state=2\n"
            "channel2\\name=MOSI\n"
            "channel3\\assigned_signal_name=PE\n"
            "channel3\\initial_pin_state=2\n"
            "channel3\\name=CS#\n"
            "channels=4\n"
            "decoder0\\id=spi\n"
            "decoder0\\option0\\name=bitorder\n"
            "decoder0\\option0\\type=s\n"
            "decoder0\\option0\\value=@ByteArray(msb-first\\0)\n"
            "decoder0\\option1\\name=cpha\n"
            "decoder0\\option1\\type=x\n"
            "decoder0\\option1\\value=@ByteArray(\\0\\0\\0\\0\\0\\0\\0\\0)\n"
            "decoder0\\option2\\name=cpol\n"
            "decoder0\\option2\\type=x\n"
            "decoder0\\option2\\value=@ByteArray(\\x1\\0\\0\\0\\0\\0\\0\\0)\n"
            "decoder0\\option3\\name=cs_polarity\n"
            "decoder0\\option3\\type=s\n"
            "decoder0\\option3\\value=@ByteArray(active-low\\0)\n"
            "decoder0\\options=4\n"
            "decoders=1\n"
            "enabled=true\n"
            "name=SPI\n"
            "\n"
            "[meta_obj0]\n"
            "assoc_view=0\n"
            "text=T\n"
            // 5 us: 500 * 10^-8 s.
            "time=22 serialization::archive 18 0 0 0 0 500 0 0 0 0 0 -8 0 0 6\n"
            "type=time_marker\n"
            "\n"
            "[view0]\n"
            // 591 us, and 142 us on 895 pixels.
            "offset=22 serialization::archive 18 0 0 0 0 59100 0 0 0 0 0 -8 0 0 6\n"
            "scale=1.58659218e-07\n"
            "zero_offset=22 serialization::archive 18 0 0 0 0 0 0 0 0 0 0 0 0 0 6\n");
}

TEST(SessionSetup, OpensFromATriggerJustBeforeTheFrames) {
  Recording recording = framed_with_gap();
  // At 559 in the session, 32 samples before the view of 142: the view
  // opens 10 samples (a sixteenth of 733 - 559) before it.
  recording.trigger_at = 60;
  const std::string setup = session_setup(recording, timing_of(recording));
  EXPECT_NE(setup.find("\ntime=22 serialization::archive 18 0 0 0 0 55900 0 0 0 0 0 -8 0 0 6\n"
                       "type=time_marker\n"),
            std::string::npos)
      << setup;
  // 733 - 559 is 174, and a sixteenth of it rounds down to 10, so the view opens at 549. Its 184
  // us over 895 pixels make the scale of 2.05586592e-07.
  EXPECT_NE(setup.find("\noffset=22 serialization::archive 18 0 0 0 0 54900 0 0 0 0 0 -8 0 0 6\n"
                       "scale=2.05586592e-07\n"),
            std::string::npos)
      << setup;
  // One sample: a window one sample wide.
  recording.samples.resize(1);
  recording.times_ns.resize(1);
  // The trigger has to move as well, since 60 would lie outside a recording of one sample.
  recording.trigger_at = 0;
  // A single time has no interval to take a period from, so it is given here: 1 us over 895 pixels
  // is the scale expected.
  recording.period_ns = 1000;
  EXPECT_NE(session_setup(recording, timing_of(recording)).find("\nscale=1.11731844e-09\n"),
            std::string::npos);
}

// PulseView's first window holds the status inputs and the decoder's rows
// as it lays them out, but not more lines: those setups set each trace's
// height and the view's scroll, and nothing else.
TEST(SessionSetup, LaysOutTheTracesOfMoreLinesAboveTheDecodersRows) {
  struct LinesCase {
    PortLines lines;
    bool serial_only;
    const char* heights;  // the traces' heights, none where PulseView's own do
  };
  const char* const data_lines =
      "ERROR\\trace_height=4\n"
      "D0\\trace_height=4\n"
      "D1\\trace_height=4\n"
      "D2\\trace_height=4\n"
      "D3\\trace_height=4\n"
      "D4\\trace_height=4\n"
      "D5\\trace_height=4\n"
      "D6\\trace_height=4\n"
      "D7\\trace_height=4\n";
  const std::string decoded =
      "BUSY\\trace_height=20\n"
      "ACK\\trace_height=20\n"
      "PE\\trace_height=20\n"
      "SELECT\\trace_height=20\n" +
      std::string(data_lines);
  const std::string all = decoded +
                          "STROBE\\trace_height=4\n"
                          "AUTOFD\\trace_height=4\n"
                          "INIT\\trace_height=4\n"
                          "SELECTIN\\trace_height=4\n";
  const std::vector<LinesCase> cases{
      {PortLines::kStatus, true, nullptr},
      {PortLines::kData, false, decoded.c_str()},
      {PortLines::kAll, false, all.c_str()},
  };
  Recording recording = framed_with_gap();
  const std::string status = session_setup(recording, timing_of(recording));
  for (const LinesCase& c : cases) {
    recording.lines = c.lines;
    recording.serial_only = c.serial_only;
    recording.data.assign(c.lines == PortLines::kStatus ? 0 : recording.samples.size(), 0);
    recording.control.assign(c.lines == PortLines::kAll ? recording.samples.size() : 0, 0);
    std::string expected = status;
    if (c.heights != nullptr) {
      expected.replace(expected.find("[view0]\n") + 8, 0, c.heights);
      expected.replace(expected.find("zero_offset="), 0, "v_offset=4\n");
    }
    EXPECT_EQ(session_setup(recording, timing_of(recording)), expected)
        << recording.pins().size() << " lines";
  }
}

// Only a final ".sr" is replaced. Other dots, in the name or in a directory, stay, and a file
// named just ".sr" keeps its whole name and gets the ending added.
TEST(SetupPath, IsWherePulseviewLooksBesideTheSession) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"rec.sr", "rec.pvs"},
      {"dir/rec.sr", "dir/rec.pvs"},
      {"a.b/rec.v2.sr", "a.b/rec.v2.pvs"},
      {"a.b/rec", "a.b/rec.pvs"},
      {"rec", "rec.pvs"},
      {".sr", ".sr.pvs"},
  };
  for (const auto& [session, setup] : cases) {
    EXPECT_EQ(setup_path(session), setup) << session;
  }
}

}  // namespace
}  // namespace lptrec
