// The position bitmaps against one sample at a time. Built with each backend.

#include "analysis/position_bits.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace lptrec {
namespace {

bool bit(const PositionBits& bits, std::size_t p) { return ((bits[p / 64] >> (p % 64)) & 1) != 0; }

// Runs of 1 to `longest` samples of random levels, so that every offset in a
// word and in a vector sees changes; the slot past the recording differs from
// the last sample and has every bit, so that reading it shows.
std::unique_ptr<SampleBuffer> random_runs(std::mt19937& rng, std::size_t longest) {
  auto data = std::make_unique<SampleBuffer>();
  for (std::size_t p = 0; p < kSampleCount;) {
    const auto level = static_cast<Sample>(rng());
    for (std::size_t n = 1 + rng() % longest; n > 0 && p < kSampleCount; --n) {
      (*data)[p++] = level;
    }
  }
  (*data)[kSampleCount] = 0xff;
  (*data)[kSampleCount - 1] = 0x00;
  return data;
}

TEST(PositionBits, MarkEveryChangeAndEveryClockEdgeAndNothingPastTheRecording) {
  std::mt19937 rng(7);
  for (const std::size_t longest :
       {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{40}}) {
    const auto data = random_runs(rng, longest);
    PositionBits changed;
    PositionBits edges;
    changed.fill(~std::uint64_t{0});
    edges.fill(~std::uint64_t{0});
    changed_positions(*data, changed);
    clock_edges(*data, edges);
    for (std::size_t p = 0; p < 64 * kPositionWords; ++p) {
      const bool in = p < kSampleCount;
      const Sample s = in ? (*data)[p] : 0;
      const Sample before = in && p > 0 ? (*data)[p - 1] : 0;
      ASSERT_EQ(bit(changed, p), in && p > 0 && s != before) << p;
      ASSERT_EQ(bit(edges, p), in && p > 0 && (s & kClockMask) != 0 && (before & kClockMask) == 0)
          << p;
    }
  }
}

TEST(PositionBits, FindTheNextLowFrameFromAnyPosition) {
  auto data = std::make_unique<SampleBuffer>();
  data->fill(kFrameMask);
  // Lows near the start, across vector widths, and at the very last position.
  for (const std::uint32_t p :
       {0U, 5U, 16U, 47U, 48U, 1000U, kSampleCount - 20, kSampleCount - 1}) {
    (*data)[p] = 0x00;
  }
  for (std::size_t from = 0; from <= kSampleCount; ++from) {
    std::size_t expected = from;
    while (expected < kSampleCount && (*data)[expected] != 0x00) {
      ++expected;
    }
    ASSERT_EQ(next_frame_low(*data, from), expected) << from;
  }
  (*data)[kSampleCount - 1] = kFrameMask;
  EXPECT_EQ(next_frame_low(*data, kSampleCount - 19), kSampleCount);
}

TEST(PositionBits, ReadSixtyFourBitsFromAnyPosition) {
  PositionBits bits{};
  bits[0] = 0x8000000000000001;
  bits[1] = 0x3;
  EXPECT_EQ(bits_from(bits, 0), 0x8000000000000001);
  EXPECT_EQ(bits_from(bits, 63), 0x7);
  EXPECT_EQ(bits_from(bits, 64), 0x3);
  EXPECT_EQ(bits_from(bits, 1), 0xc000000000000000);
}

}  // namespace
}  // namespace lptrec
