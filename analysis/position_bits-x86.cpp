// Position bitmaps 16 or 32 samples at a time: a compare or a shift, then one
// byte-mask instruction. SSE2 is part of every x86-64 processor; AVX2, twice
// as wide, is used where the processor has it.

#include <immintrin.h>

#include <bit>

#include "analysis/position_bits.h"

namespace lptrec {
namespace {

static_assert(sizeof(Sample) == 1, "one sample per vector lane");
static_assert(kClockMask == 0x80 && kFrameMask == 0x20,
              "the clock bit is bit 7; two places up within a 16-bit lane bring the frame bit "
              "there, and what crosses into the upper byte lands below its bit 7");

// Words whose 64 positions all lie inside the recording; after them come the
// word the recording ends in and the spare one.
constexpr std::size_t kFullWords = kSampleCount / 64;
static_assert(kFullWords + 2 == kPositionWords && kSampleCount % 64 != 0,
              "the recording ends inside the word after the full ones");

// Asked once, at start-up; the explicit init because this runs among the
// other static initializers, which may come before the compiler's own.
const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

std::uint64_t placed(int mask, std::size_t width, std::size_t chunk) {
  const std::uint64_t bits = static_cast<std::uint32_t>(mask);
  return (width == 32 ? bits : bits & 0xffff) << (width * chunk);
}

__m128i load16(const Sample* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

std::uint64_t same_word_sse2(const Sample* at) {
  std::uint64_t same = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    const __m128i eq = _mm_cmpeq_epi8(load16(at + 16 * c), load16(at + 16 * c - 1));
    same |= placed(_mm_movemask_epi8(eq), 16, c);
  }
  return same;
}

std::uint64_t clock_word_sse2(const Sample* at) {
  std::uint64_t clock = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    clock |= placed(_mm_movemask_epi8(load16(at + 16 * c)), 16, c);
  }
  return clock;
}

__attribute__((target("avx2"))) __m256i load32(const Sample* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) std::uint64_t same_word_avx2(const Sample* at) {
  std::uint64_t same = 0;
  for (std::size_t c = 0; c < 2; ++c) {
    const __m256i eq = _mm256_cmpeq_epi8(load32(at + 32 * c), load32(at + 32 * c - 1));
    same |= placed(_mm256_movemask_epi8(eq), 32, c);
  }
  return same;
}

__attribute__((target("avx2"))) std::uint64_t clock_word_avx2(const Sample* at) {
  std::uint64_t clock = 0;
  for (std::size_t c = 0; c < 2; ++c) {
    clock |= placed(_mm256_movemask_epi8(load32(at + 32 * c)), 32, c);
  }
  return clock;
}

// The loops over whole words, one per instruction set, so that each is
// compiled with its own.
__attribute__((target("avx2"))) void changed_words_avx2(const SampleBuffer& data,
                                                        PositionBits& changed) {
  for (std::size_t w = 1; w < kFullWords; ++w) {
    changed[w] = ~same_word_avx2(&data[64 * w]);
  }
}

void changed_words_sse2(const SampleBuffer& data, PositionBits& changed) {
  for (std::size_t w = 1; w < kFullWords; ++w) {
    changed[w] = ~same_word_sse2(&data[64 * w]);
  }
}

// Levels to edges: a 1 with a 0 before it. `carry` is the last level of the
// word before, 1 before position 0 so that it is no edge.
std::uint64_t edges_of(std::uint64_t clock, std::uint64_t& carry) {
  const std::uint64_t before = (clock << 1) | carry;
  carry = clock >> 63;
  return clock & ~before;
}

__attribute__((target("avx2"))) std::uint64_t edge_words_avx2(const SampleBuffer& data,
                                                              PositionBits& edges) {
  std::uint64_t carry = 1;
  for (std::size_t w = 0; w < kFullWords; ++w) {
    edges[w] = edges_of(clock_word_avx2(&data[64 * w]), carry);
  }
  return carry;
}

std::uint64_t edge_words_sse2(const SampleBuffer& data, PositionBits& edges) {
  std::uint64_t carry = 1;
  for (std::size_t w = 0; w < kFullWords; ++w) {
    edges[w] = edges_of(clock_word_sse2(&data[64 * w]), carry);
  }
  return carry;
}

}  // namespace

// Every word is set, none cleared first: the bitmaps are written whole.
void changed_positions(const SampleBuffer& data, PositionBits& changed) {
  // Word 0 has no sample before position 0, and the last word runs past the
  // recording: both are done one sample at a time.
  std::uint64_t first = 0;
  for (std::size_t p = 1; p < 64; ++p) {
    first |= std::uint64_t{data[p] != data[p - 1]} << p;
  }
  changed[0] = first;
  if (kHaveAvx2) {
    changed_words_avx2(data, changed);
  } else {
    changed_words_sse2(data, changed);
  }
  std::uint64_t last = 0;
  for (std::size_t p = 64 * kFullWords; p < kSampleCount; ++p) {
    last |= std::uint64_t{data[p] != data[p - 1]} << (p % 64);
  }
  changed[kFullWords] = last;
  changed[kFullWords + 1] = 0;
}

void clock_edges(const SampleBuffer& data, PositionBits& edges) {
  std::uint64_t carry = kHaveAvx2 ? edge_words_avx2(data, edges) : edge_words_sse2(data, edges);
  std::uint64_t clock = 0;
  for (std::size_t p = 64 * kFullWords; p < kSampleCount; ++p) {
    clock |= std::uint64_t{(data[p] & kClockMask) != 0} << (p % 64);
  }
  edges[kFullWords] = edges_of(clock, carry);
  edges[kFullWords + 1] = 0;
}

std::size_t next_frame_low(const SampleBuffer& data, std::size_t from) {
  // Sixteen samples at a time while they lie inside the recording, each
  // frame bit shifted to bit 7 of its byte.
  for (; from + 16 <= kSampleCount; from += 16) {
    const auto high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(load16(&data[from]), 2)));
    if (high != 0xffff) {
      return from + static_cast<std::size_t>(std::countr_zero(~high));
    }
  }
  while (from < kSampleCount && (data[from] & kFrameMask) != 0) {
    ++from;
  }
  return from;
}

}  // namespace lptrec
