#pragma once

// A recording as a sigrok session file, which PulseView and sigrok-cli open
// on a real time axis with all five status inputs and their initial state.

#include <cstdint>
#include <string>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// The channels of a session, in the order of their bits in a sample, from
/// bit 0 up.
inline constexpr const char* kSessionChannels[] = {"BUSY", "ACK", "PE", "SELECT", "ERROR"};

/// The five pin levels of a status byte as one session sample, high = 1:
/// bit 0 BUSY (the inverse of the clock bit), 1 ACK, 2 PE, 3 SELECT, 4 ERROR.
constexpr std::uint8_t session_levels(Sample status) {
  return static_cast<std::uint8_t>(
      ((status & kClockMask) == 0 ? 0x01 : 0) | ((status & kDataMask) != 0 ? 0x02 : 0) |
      ((status & kFrameMask) != 0 ? 0x04 : 0) | ((status & kSelectMask) != 0 ? 0x08 : 0) |
      ((status & kErrorMask) != 0 ? 0x10 : 0));
}

/// The session's zip archive (srzip version 2: "version", "metadata" and the
/// samples as "logic-1-1", one byte each) for positions 0 to kSampleCount - 1
/// of `data` at `samplerate_hz`, built in memory. Fails only when libzip
/// does, with "cannot build the session: REASON".
Failure session_archive(const SampleBuffer& data, std::uint64_t samplerate_hz,
                        std::string& archive);

/// Builds the session and writes it to `path` under the change log's rules
/// for files; fails as session_archive() does, before `path` is touched, or
/// with "cannot write PATH: REASON".
Failure write_session(const std::string& path, const SampleBuffer& data,
                      std::uint64_t samplerate_hz);

}  // namespace lptrec
