#pragma once

// The decoding algorithm written out as nested scans over one shared
// position, each scan stopping at the end of the recording: the yardstick the
// sample-at-a-time decoder is compared with.

#include <cstdint>
#include <vector>

#include "recording/recording.h"

namespace lptrec::test {

inline std::vector<std::uint8_t> reference_decode(const SampleBuffer& data) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bytecount = 0;
  const auto scan_while = [&](Sample mask, Sample value) {
    while (bytecount < kSampleCount && (data[bytecount] & mask) == value) {
      ++bytecount;
    }
    return bytecount < kSampleCount;
  };
  while (bytecount < kSampleCount) {
    if (!scan_while(kFrameMask, kFrameMask)) {
      break;
    }
    std::uint16_t hexbyte = 0;
    for (std::uint16_t mask = 0x80; mask != 0; mask >>= 1) {
      if (!scan_while(kClockMask, kClockMask) || !scan_while(kClockMask, 0)) {
        return bytes;
      }
      if ((data[bytecount] & kDataMask) == kDataMask) {
        hexbyte |= mask;
      }
    }
    bytes.push_back(static_cast<std::uint8_t>(hexbyte));
  }
  return bytes;
}

}  // namespace lptrec::test
