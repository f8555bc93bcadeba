#pragma once

// The decoding algorithm written out as nested scans over one shared
// position, each scan stopping at the end of the recording: the yardstick the
// sample-at-a-time decoder is compared with.

#include <cstdint>
#include <vector>

#include "recording/recording.h"

namespace lptrec::test {

/// A byte the nested scans began: where, the edge of each bit taken, and the
/// bits in place, the first at 0x80.
struct ReferenceByte {
  std::uint32_t begun = 0;
  std::vector<std::uint32_t> edges;
  std::uint16_t hexbyte = 0;
};

/// Every byte begun, the last one also when the recording ends before its
/// eighth bit.
inline std::vector<ReferenceByte> reference_walk(Samples data) {
  std::vector<ReferenceByte> bytes;
  std::uint32_t bytecount = 0;
  const auto scan_while = [&](Sample mask, Sample value) {
    while (bytecount < data.size() && (data[bytecount] & mask) == value) {
      ++bytecount;
    }
    return bytecount < data.size();
  };
  while (bytecount < data.size()) {
    if (!scan_while(kFrameMask, kFrameMask)) {
      break;
    }
    ReferenceByte& byte = bytes.emplace_back();
    byte.begun = bytecount;
    for (std::uint16_t mask = 0x80; mask != 0; mask >>= 1) {
      if (!scan_while(kClockMask, kClockMask) || !scan_while(kClockMask, 0)) {
        return bytes;
      }
      byte.edges.push_back(bytecount);
      if ((data[bytecount] & kDataMask) == kDataMask) {
        byte.hexbyte |= mask;
      }
    }
  }
  return bytes;
}

/// The bytes that received all eight bits.
inline std::vector<std::uint8_t> reference_decode(Samples data) {
  std::vector<std::uint8_t> full;
  for (const ReferenceByte& byte : reference_walk(data)) {
    if (byte.edges.size() == 8) {
      full.push_back(static_cast<std::uint8_t>(byte.hexbyte));
    }
  }
  return full;
}

}  // namespace lptrec::test
