#include "analysis/decoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "tests/reference_decoder.h"
#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

std::string listing_of(Samples data) {
  std::string text;
  listing(data, text);
  return text;
}

std::vector<std::uint8_t> decoded(Samples data) {
  std::vector<std::uint8_t> bytes;
  decode(data, bytes);
  return bytes;
}

std::vector<std::uint8_t> full_bytes(const std::vector<TakenByte>& taken) {
  std::vector<std::uint8_t> bytes;
  for (const TakenByte& byte : taken) {
    if (byte.bits == 8) {
      bytes.push_back(byte.value);
    }
  }
  return bytes;
}

// decode_taken() against the nested scans, byte by byte and edge by edge.
testing::AssertionResult takes_as_the_nested_scans(Samples data) {
  std::vector<TakenByte> taken;
  decode_taken(data, taken);
  const auto reference = test::reference_walk(data);
  if (taken.size() != reference.size()) {
    return testing::AssertionFailure()
           << taken.size() << " bytes begun, the nested scans begin " << reference.size();
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const TakenByte& t = taken[i];
    const test::ReferenceByte& r = reference[i];
    const bool last = i + 1 == taken.size();
    const bool same = t.begun == r.begun && t.bits == r.edges.size() &&
                      std::equal(r.edges.begin(), r.edges.end(), t.edges.begin()) &&
                      t.value == r.hexbyte >> (8 - t.bits) && (t.bits == 8 || last);
    if (!same) {
      return testing::AssertionFailure()
             << "byte " << i << ": begun " << t.begun << ", " << int{t.bits} << " bits, value "
             << int{t.value} << "; the nested scans: begun " << r.begun << ", " << r.edges.size()
             << " bits, value " << r.hexbyte;
    }
  }
  if (full_bytes(taken) != decoded(data)) {
    return testing::AssertionFailure() << "its full bytes are not decode()'s";
  }
  return testing::AssertionSuccess();
}

// Idle: BUSY high (clock bit 0), PE high (frame bit 1).
constexpr Sample kIdle = 0x20;

Signal framed(std::initializer_list<std::uint8_t> bytes, std::size_t low = 3,
              std::size_t high = 3) {
  Signal s{kIdle};
  s.hold(5).set(kFrameMask, false).hold(2);
  for (const auto b : bytes) {
    s.clock_byte(b, low, high);
  }
  return s.hold(2).set(kFrameMask, true).hold(5);
}

struct DecodeCase {
  const char* name;
  std::function<Signal()> signal;
  std::string expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoder : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decoder, ListsExactlyTheCompleteBytes) {
  const auto data = recording_of(GetParam().signal().samples());
  EXPECT_EQ(listing_of(data), GetParam().expected);
  EXPECT_TRUE(takes_as_the_nested_scans(data));
}

INSTANTIATE_TEST_SUITE_P(
    , Decoder,
    testing::Values(
        DecodeCase{"LowerCaseWithCommaAndTwoSpaces",
                   [] {
                     return framed({0x0a, 0x00, 0xff});
                   },
                   "0a,  00,  ff,  "},
        DecodeCase{"MostSignificantBitFirst",
                   [] {
                     return framed({0xa5, 0x01});
                   },
                   "a5,  01,  "},
        DecodeCase{"FrameHighThroughout", [] { return Signal{kIdle}.clock_byte(0x55, 3, 3); }, ""},
        DecodeCase{"OneSampleClockRuns",
                   [] {
                     return framed({0x3c, 0xc3}, 1, 1);
                   },
                   "3c,  c3,  "},
        DecodeCase{"LongClockHighRunCountsOnce", [] { return framed({0x81}, 2, 5000); }, "81,  "},
        // The recording starts on the trigger: its first clock-high run is no edge.
        DecodeCase{
            "FirstClockHighRunIsNoEdge",
            [] {
              return Signal{0xc0}.hold(4).set(kClockMask, false).hold(2).clock_byte(0x96, 2, 2);
            },
            "96,  "},
        // Frame falls in the very sample of a clock edge: that edge is not taken.
        DecodeCase{"FrameFallingWithAnEdge",
                   [] {
                     Signal s{kIdle};
                     s.hold(3).set(kClockMask | kDataMask, true).set(kFrameMask, false).hold(2);
                     return s.clock_byte(0x42, 2, 2);
                   },
                   "42,  "},
        DecodeCase{"FrameRisingAfterTheFirstEdge",
                   [] {
                     Signal s{kIdle};
                     s.hold(3).set(kFrameMask, false).hold(2).set(kDataMask, true);
                     s.set(kClockMask, false).hold(2).set(kClockMask, true).hold(1);
                     s.set(kFrameMask, true).hold(1);
                     // Seven of these bits complete the byte; the eighth edge
                     // finds the frame high and starts none.
                     return s.clock_byte(0x7f, 2, 2);
                   },
                   "bf,  "},
        DecodeCase{"LowBitsChangeNothing",
                   [] {
                     Signal s{kIdle | 0x1f};
                     s.hold(3).set(kFrameMask, false).hold(1);
                     for (int bit = 7; bit >= 0; --bit) {
                       s.set(kDataMask, ((0x69 >> bit) & 1) != 0).set(0x15, bit % 2 == 0);
                       s.set(kClockMask, false).hold(2).set(0x0a, bit % 3 == 0).hold(1);
                       s.set(kClockMask, true).hold(2);
                     }
                     return s.set(kFrameMask, true).hold(3);
                   },
                   "69,  "},
        // A byte short of its eight bits at the end of the recording is not listed.
        DecodeCase{"EndsMidByte",
                   [] {
                     Signal s{kIdle};
                     s.hold(3).set(kFrameMask, false).clock_byte(0x11, 2, 2);
                     for (int i = 0; i < 5; ++i) {
                       s.set(kClockMask, false).hold(2).set(kClockMask, true).hold(2);
                     }
                     return s;
                   },
                   "11,  "}),
    [](const auto& p) { return std::string(p.param.name); });

// Places the recording so that position kSampleCount is the first byte of an
// inaccessible page: any read past the recording ends the test with SIGSEGV.
class GuardedRecording {
 public:
  GuardedRecording() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (kSampleCount + page - 1) / page * page + page;
    base_ = static_cast<std::uint8_t*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + size_ - page, page, PROT_NONE);
    data_ = base_ + size_ - page - kSampleCount;
  }
  ~GuardedRecording() { munmap(base_, size_); }
  GuardedRecording(const GuardedRecording&) = delete;
  GuardedRecording& operator=(const GuardedRecording&) = delete;

  void fill(Sample level) { std::memset(data_, level, kSampleCount); }
  Sample& operator[](std::size_t p) { return data_[p]; }
  Samples data() const { return {data_, kSampleCount}; }

 private:
  std::size_t size_ = 0;
  std::uint8_t* base_ = nullptr;
  Sample* data_ = nullptr;
};

TEST(DecoderEnd, NoScanReadsPastTheRecording) {
  GuardedRecording rec;
  // Each keeps one scan running into the end: the frame gate, the clock-high
  // pass before any bit, the wait for an edge, the clock-high pass after a bit.
  const std::pair<Sample, Sample> first_and_rest[] = {
      {0x20, 0x20}, {0x80, 0x80}, {0x00, 0x00}, {0x40, 0xc0}};
  for (const auto& [first, rest] : first_and_rest) {
    rec.fill(rest);
    rec[0] = first;
    EXPECT_EQ(listing_of(rec.data()), "") << "then " << int{rest};
    EXPECT_TRUE(takes_as_the_nested_scans(rec.data())) << "then " << int{rest};
  }
  // A byte completing on the very last sample is listed.
  rec.fill(0x00);
  for (std::size_t p = kSampleCount - 16; p < kSampleCount; p += 2) {
    rec[p + 1] = 0xc0;
  }
  EXPECT_EQ(listing_of(rec.data()), "ff,  ");
  EXPECT_TRUE(takes_as_the_nested_scans(rec.data()));
}

// The clock toggling at every sample inside one long frame: a byte every 16
// positions, as many as a recording can hold.
TEST(DecoderEnd, HoldsTheMostBytesARecordingCanCarry) {
  std::vector<Sample> samples(kSampleCount);
  for (std::size_t p = 0; p < samples.size(); ++p) {
    samples[p] = static_cast<Sample>(p % 2 == 0 ? 0x00 : 0x80 | (p % 32 < 16 ? kDataMask : 0));
  }
  const auto data = recording_of(samples);
  // The data line is high for 16 positions, then low for 16: ff, 00, ff...
  std::vector<std::uint8_t> expected(max_decoded_bytes(kSampleCount));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expected[i] = i % 2 == 0 ? 0xff : 0x00;
  }
  EXPECT_EQ(decoded(data), expected);
  EXPECT_EQ(listing_of(data).substr(0, 3 * kEntrySize), "ff,  00,  ff,  ");
  EXPECT_EQ(listing_of(data).size(), kEntrySize * max_decoded_bytes(kSampleCount));
}

// Random line activity of several kinds (fast and slow clocks, busy and idle
// frame, noise on the low bits) against the nested-scan algorithm.
TEST(DecoderEnd, AgreesWithTheNestedScansOnRandomTraffic) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 60; ++round) {
    const unsigned max_run = 1U + static_cast<unsigned>(round % 6) * 7U;
    std::vector<Sample> samples;
    while (samples.size() < kSampleCount) {
      const auto level = static_cast<Sample>(rng());
      samples.insert(samples.end(), 1 + rng() % max_run, level);
    }
    const auto data = recording_of(samples);
    ASSERT_EQ(decoded(data), test::reference_decode(data)) << "round " << round;
    ASSERT_TRUE(takes_as_the_nested_scans(data)) << "round " << round;
  }
}

// The recording the simulated port makes of a status-byte stream: the
// samples after the reading that ends the trigger wait.
std::vector<Sample> recorded(const std::string& stream) {
  const auto trigger = std::find_if(stream.begin(), stream.end(), [](char c) {
    return (static_cast<Sample>(c) & kClockMask) != 0;
  });
  const std::vector<Sample> samples(trigger + (trigger == stream.end() ? 0 : 1), stream.end());
  return recording_of(samples);
}

TEST(DecoderEnd, ListsEveryRealCaptureAsRecordedAndTakesTheSameBytes) {
  const std::filesystem::path spi = test::real_spi_dir();
  if (spi.empty()) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  int captures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(spi)) {
    if (entry.path().extension() != ".bin") {
      continue;
    }
    ++captures;
    SCOPED_TRACE(entry.path().stem().string());
    const auto data = recorded(test::read_file(entry.path()));
    auto expected =
        test::read_file(std::filesystem::path(entry.path()).replace_extension(".listing"));
    // The listing file ends with the program's two closing line ends.
    ASSERT_TRUE(expected.ends_with("\r\n\r\n"));
    expected.resize(expected.size() - 4);
    EXPECT_EQ(listing_of(data), expected);
    EXPECT_TRUE(takes_as_the_nested_scans(data));
  }
  EXPECT_EQ(captures, 10);
}

}  // namespace
}  // namespace lptrec
