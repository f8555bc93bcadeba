#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "recording/serial_line.h"

namespace lptrec {

/// The most bytes a recording of `samples` samples can carry: every bit takes
/// a clock edge, two edges are at least two positions apart, and the first
/// edge of a byte comes after the position where it began, the last edge of
/// the byte before. So a byte takes 16 positions.
constexpr std::size_t max_decoded_bytes(std::size_t samples) { return samples / 16; }

/// Reads `data` as a clocked serial line and puts every byte that received
/// all eight bits into `bytes`, in order, replacing what it held. A byte
/// begins at the first sample with the frame bit 0; each of its eight bits,
/// most significant first, is the data bit of a clock edge (a sample with the
/// clock bit 1 after one with it 0) after the position where the byte began.
/// The next byte looks for the frame bit 0 from the last edge of the one
/// before. A byte still short of bits when the recording ends is not put.
/// Reads nothing past the recording.
void decode(Samples data, std::vector<std::uint8_t>& bytes);

/// Decodes as decode() does and puts every byte begun into `bytes`, the last
/// one also when the recording ended before its eighth bit (then `bits` < 8,
/// possibly 0, and `value` holds the bits taken in its low `bits` bits).
/// Replaces what `bytes` held.
void decode_taken(Samples data, std::vector<TakenByte>& bytes);

/// Bytes in a listing entry: two lower-case hex digits, a comma, two spaces.
inline constexpr std::size_t kEntrySize = 5;

/// A listing entry.
constexpr std::array<char, kEntrySize> hex_entry(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[byte >> 4], kDigits[byte & 0x0f], ',', ' ', ' '};
}

/// The entries of every decoded byte, put together in `text`, replacing what
/// it held.
void listing(Samples data, std::string& text);

/// Prints the listing on standard output, in one piece.
void list_bytes(Samples data);

}  // namespace lptrec
