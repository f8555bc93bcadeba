// Position bitmaps one sample at a time, for processors without SSE2.

#include "analysis/position_bits.h"

namespace lptrec {

void changed_positions(const SampleBuffer& data, PositionBits& changed) {
  // The loop only ORs bits in, so stale ones must go first, including the spare word it never
  // reaches.
  changed.fill(0);
  for (std::size_t p = 1; p < kSampleCount; ++p) {
    changed[p / 64] |= std::uint64_t{data[p] != data[p - 1]} << (p % 64);
  }
}

void clock_edges(const SampleBuffer& data, PositionBits& edges) {
  edges.fill(0);
  // Starting high keeps position 0 from counting as an edge.
  bool clock_before = true;
  for (std::size_t p = 0; p < kSampleCount; ++p) {
    const bool clock = (data[p] & kClockMask) != 0;
    edges[p / 64] |= std::uint64_t{clock && !clock_before} << (p % 64);
    clock_before = clock;
  }
}

std::size_t next_frame_low(const SampleBuffer& data, std::size_t from) {
  // The bound is tested first, so data[kSampleCount] is never read.
  while (from < kSampleCount && (data[from] & kFrameMask) != 0) {
    ++from;
  }
  return from;
}

}  // namespace lptrec
