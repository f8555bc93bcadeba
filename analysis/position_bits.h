#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "recording/recording.h"

namespace lptrec {

/// Words of a position bitmap: one bit per position of a recording, and a
/// spare word at the end so that 64 bits can be read from any position.
inline constexpr std::size_t kPositionWords = kSampleCount / 64 + 2;

/// Position p is bit p % 64 of word p / 64. Bits from kSampleCount on are 0.
using PositionBits = std::array<std::uint64_t, kPositionWords>;

/// Bit p for every position p >= 1 whose sample differs from the one before.
/// Reads positions 0 to kSampleCount - 1 only.
void changed_positions(const SampleBuffer& data, PositionBits& changed);

/// Bit p for every clock edge: a sample with the clock bit 1 after one with
/// it 0. Never at position 0, so the clock-high run a recording starts with is
/// no edge. Reads positions 0 to kSampleCount - 1 only.
void clock_edges(const SampleBuffer& data, PositionBits& edges);

/// The first position from `from` on whose sample has the frame bit 0, or
/// kSampleCount if there is none. Reads positions below kSampleCount only.
std::size_t next_frame_low(const SampleBuffer& data, std::size_t from);

/// The 64 bits from position `first` on: bit i is position first + i.
inline std::uint64_t bits_from(const PositionBits& bits, std::size_t first) {
  const std::size_t word = first / 64;
  const std::size_t shift = first % 64;
  // Two shifts for the upper word, so that a shift of 0 needs no branch.
  return (bits[word] >> shift) | ((bits[word + 1] << 1) << (63 - shift));
}

}  // namespace lptrec
