#pragma once

// A recording as a sigrok session file, which PulseView and sigrok-cli open
// on a real time axis with every input and its initial state.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// The pin levels of a reading as one session sample, high = 1: bit i is
/// the level of `pins[i]`.
constexpr std::uint8_t session_levels(std::span<const Pin> pins, Sample reading) {
  std::uint8_t levels = 0;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    levels = static_cast<std::uint8_t>(levels | (pin_high(pins[i], reading) ? 1U << i : 0U));
  }
  return levels;
}

/// The session's zip archive (srzip version 2: "version", "metadata" and the
/// samples as "logic-1-1", one byte each) of `recording`, its channels its
/// pins by name, at `samplerate_hz`, built in memory. Fails only when libzip
/// does, with "cannot build the session: REASON".
Failure session_archive(const Recording& recording, std::uint64_t samplerate_hz,
                        std::string& archive);

/// Builds the session and writes it to `path` under the change log's rules
/// for files; fails as session_archive() does, before `path` is touched, or
/// with "cannot write PATH: REASON".
Failure write_session(const std::string& path, const Recording& recording,
                      std::uint64_t samplerate_hz);

}  // namespace lptrec
