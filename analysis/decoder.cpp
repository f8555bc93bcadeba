#include "analysis/decoder.h"

#include <bit>
#include <cstring>

#include "analysis/position_bits.h"
#include "platform/console.h"

namespace lptrec {

std::size_t decode(const SampleBuffer& data, DecodedBytes& bytes) {
  PositionBits edges;
  clock_edges(data, edges);
  std::size_t count = 0;
  std::size_t word = 0;
  std::uint64_t rest = 0;  // the edges of `word` still to come
  // A byte begins at the first sample from `from` on with the frame bit 0;
  // its bits come from the edges after that position.
  const auto begin_at = [&](std::size_t from) {
    const std::size_t begun = next_frame_low(data, from);
    if (begun >= kSampleCount) {
      return false;
    }
    word = (begun + 1) / 64;
    rest = edges[word] & (~std::uint64_t{0} << ((begun + 1) % 64));
    return true;
  };
  if (!begin_at(0)) {
    return 0;
  }
  for (;;) {
    unsigned value = 0;
    std::size_t at = 0;
    // The eight edges of a byte with no test between them but for the end
    // of a word: a test per edge for the end of the byte is mispredicted
    // once a byte.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      while (rest == 0) {
        if (++word == edges.size()) {
          return count;
        }
        rest = edges[word];
      }
      at = 64 * word + static_cast<std::size_t>(std::countr_zero(rest));
      rest &= rest - 1;
      value = (value << 1) | ((data[at] & kDataMask) != 0 ? 1U : 0U);
      // On to the next word as soon as this one is used up, so that the
      // test above finds an edge. The spare last word has no edges, so it is
      // never left this way and the load stays inside the bitmap.
      const bool used_up = rest == 0;
      word += used_up ? 1 : 0;
      rest = used_up ? edges[word] : rest;
    }
    bytes[count++] = static_cast<std::uint8_t>(value);
    // The last edge is the next byte's frame gate. Where the frame is high
    // there, the next byte begins where it is low again: often the very
    // next sample, which cannot be an edge, so the edges go on unchanged.
    if ((data[at] & kFrameMask) != 0) {
      const std::size_t next = at + 1;
      const bool low_next = next < kSampleCount && (data[next] & kFrameMask) == 0;
      if (!low_next && !begin_at(next)) {
        return count;
      }
    }
  }
}

std::string_view listing(const SampleBuffer& data, ListingText& text) {
  static constexpr auto kEntries = [] {
    std::array<std::array<char, kEntrySize>, 256> entries{};
    for (std::size_t b = 0; b < entries.size(); ++b) {
      entries[b] = hex_entry(static_cast<std::uint8_t>(b));
    }
    return entries;
  }();
  DecodedBytes bytes;
  const std::size_t count = decode(data, bytes);
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(&text[kEntrySize * i], kEntries[bytes[i]].data(), kEntrySize);
  }
  return {text.data(), kEntrySize * count};
}

void list_bytes(const SampleBuffer& data) {
  ListingText text;
  text_out(listing(data, text));
}

}  // namespace lptrec
