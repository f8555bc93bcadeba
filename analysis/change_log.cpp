#include "analysis/change_log.h"

#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "analysis/position_bits.h"
#include "platform/file.h"

namespace lptrec {
namespace {

static_assert(kSampleCount - 1 <= 999'999, "positions are written in six digits");

// A line is two 8-byte words, "NNNNNN, " and the line code with CR LF, stored
// as one 16-byte vector; its last three bytes are overwritten by the next
// line, or lie in the slack past the longest log.
using Word = std::uint64_t;
using WordText = std::array<char, sizeof(Word)>;
using Line = Word __attribute__((vector_size(2 * sizeof(Word))));

constexpr std::size_t kMaxLogSize = std::size_t{kSampleCount - 1} * kChangeLineSize;
constexpr std::size_t kSlack = sizeof(Line) - kChangeLineSize;

// Static, not on the stack nor on the heap: at 650 KB it would be a large
// stack frame, and a fresh heap block of that size is fresh pages every run.
alignas(64) char g_log[kMaxLogSize + kSlack];

// Each status byte's line code and line end: one load per line, no digits to
// work out.
constexpr auto kCodeWords = [] {
  std::array<Word, 256> words{};
  for (std::size_t s = 0; s < words.size(); ++s) {
    const std::uint8_t code = line_code(static_cast<Sample>(s));
    words[s] = std::bit_cast<Word>(WordText{static_cast<char>('0' + code / 100),
                                            static_cast<char>('0' + code / 10 % 10),
                                            static_cast<char>('0' + code % 10), '\r', '\n'});
  }
  return words;
}();

// Positions go by blocks of 100: a line's position word is its block's,
// "NNNN00, ", plus the two last digits of the offset added to bytes 4 and 5.
// No byte can carry into the next, so this holds for either byte order.
constexpr std::size_t kBlock = 100;
constexpr std::size_t kBlocks = (kSampleCount + kBlock - 1) / kBlock;

constexpr auto kBlockWords = [] {
  std::array<Word, kBlocks> words{};
  for (std::size_t k = 0; k < kBlocks; ++k) {
    words[k] = std::bit_cast<Word>(WordText{
        static_cast<char>('0' + k / 1000), static_cast<char>('0' + k / 100 % 10),
        static_cast<char>('0' + k / 10 % 10), static_cast<char>('0' + k % 10), '0', '0', ',', ' '});
  }
  return words;
}();

constexpr auto kOffsetWords = [] {
  std::array<Word, kBlock> words{};
  for (std::size_t j = 0; j < kBlock; ++j) {
    words[j] = std::bit_cast<Word>(
        WordText{0, 0, 0, 0, static_cast<char>(j / 10), static_cast<char>(j % 10), 0, 0});
  }
  return words;
}();

// Writes the lines of the positions `first` + i for every bit i of `bits`.
char* put_lines(char* out, std::uint64_t bits, Word block, std::size_t offset,
                const Sample* first) {
  while (bits != 0) {
    const auto i = static_cast<unsigned>(std::countr_zero(bits));
    bits &= bits - 1;
    const Line line = Line{block, 0} + Line{kOffsetWords[offset + i], kCodeWords[first[i]]};
    std::memcpy(out, &line, sizeof line);
    out += kChangeLineSize;
  }
  return out;
}

std::size_t put_log(const SampleBuffer& data) {
  PositionBits changed;
  changed_positions(data, changed);
  char* out = g_log;
  constexpr std::uint64_t kBlockTail = (std::uint64_t{1} << (kBlock - 64)) - 1;
  for (std::size_t k = 0; k < kBlocks; ++k) {
    const std::size_t first = kBlock * k;
    // Quiet stretches are common: a test of the block's words there.
    const std::size_t word = first / 64;
    if ((changed[word] | changed[word + 1] | changed[word + 2]) == 0) {
      continue;
    }
    const std::uint64_t low = bits_from(changed, first);
    const std::uint64_t high = bits_from(changed, first + 64) & kBlockTail;
    out = put_lines(out, low, kBlockWords[k], 0, &data[first]);
    out = put_lines(out, high, kBlockWords[k], 64, &data[first + 64]);
  }
  return static_cast<std::size_t>(out - g_log);
}

}  // namespace

Failure write_change_log(const SampleBuffer& data) {
  const std::size_t size = put_log(data);
  OutputFile datafile{std::string(kChangeLogName)};
  datafile.write({g_log, size});
  return datafile.close();
}

}  // namespace lptrec
