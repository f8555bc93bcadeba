#include "analysis/decoder.h"

#include "platform/console.h"

namespace lptrec {

void SerialDecoder::begin_byte() {
  hexbyte_ = 0;
  mask_ = 0x80;
  state_ = State::clock_high;
}

bool SerialDecoder::feed(Sample sample, std::uint8_t& byte) {
  const bool clock = (sample & kClockMask) == kClockMask;
  // The sample that ends one state is also the first the next state looks
  // at (the frame gate's low sample may already be clock high, and a byte's
  // last edge is the next byte's frame gate), so one sample can pass through
  // several states here.
  if (state_ == State::frame_gate) {
    if ((sample & kFrameMask) == kFrameMask) {
      return false;
    }
    begin_byte();
  }
  if (state_ == State::clock_low) {
    if (!clock) {
      return false;
    }
    if ((sample & kDataMask) == kDataMask) {
      hexbyte_ |= mask_;
    }
    mask_ >>= 1;
    if (mask_ == 0) {
      byte = static_cast<std::uint8_t>(hexbyte_);
      // The edge sample is also the next byte's frame gate; if that lets a
      // byte begin, its first bit waits for a fresh edge like any other.
      state_ = State::frame_gate;
      if ((sample & kFrameMask) == 0) {
        begin_byte();
      }
      return true;
    }
    state_ = State::clock_high;
  }
  if (!clock) {
    state_ = State::clock_low;
  }
  return false;
}

void decode(const SampleBuffer& data, const std::function<void(std::uint8_t)>& emit) {
  SerialDecoder decoder;
  std::uint8_t byte = 0;
  for (std::uint32_t bytecount = 0; bytecount < kSampleCount; ++bytecount) {
    if (decoder.feed(data[bytecount], byte)) {
      emit(byte);
    }
  }
}

std::array<char, 5> hex_entry(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[byte >> 4], kDigits[byte & 0x0f], ',', ' ', ' '};
}

void list_bytes(const SampleBuffer& data) {
  decode(data, [](std::uint8_t byte) {
    const auto entry = hex_entry(byte);
    text_out({entry.data(), entry.size()});
  });
}

}  // namespace lptrec
