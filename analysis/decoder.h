#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "recording/recording.h"

namespace lptrec {

/// Reads samples as a clocked serial line, one at a time in recording order:
/// a byte begins at the first sample with the frame bit 0, and each of its
/// eight bits, most significant first, is the data bit of a clock edge (the
/// first sample with the clock bit 1 after one with it 0). The frame bit is
/// looked at only before a byte's first bit.
class SerialDecoder {
 public:
  /// Takes the next sample; true when it completed a byte, then in `byte`.
  bool feed(Sample sample, std::uint8_t& byte);

 private:
  enum class State { frame_gate, clock_high, clock_low };

  void begin_byte();

  State state_ = State::frame_gate;
  std::uint16_t hexbyte_ = 0;
  std::uint16_t mask_ = 0x80;
};

/// Decodes positions 0 to kSampleCount - 1 and calls `emit` with every byte
/// that received all eight bits, in order. A byte still short of bits when the
/// recording ends is not emitted. Reads nothing past the recording.
void decode(const SampleBuffer& data, const std::function<void(std::uint8_t)>& emit);

/// A listing entry: two lower-case hex digits, a comma and two spaces.
std::array<char, 5> hex_entry(std::uint8_t byte);

/// Prints the entry of every decoded byte on standard output as it completes.
void list_bytes(const SampleBuffer& data);

}  // namespace lptrec
