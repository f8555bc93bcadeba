#pragma once

// A recording as a sigrok session file, which PulseView and sigrok-cli open
// on a real time axis with every input and its initial state.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "analysis/timing.h"
#include "platform/failure.h"
#include "platform/output-file.h"
#include "recording/recording.h"

namespace lptrec {

/// The pin levels of a status reading as one session sample of the status
/// inputs, high = 1: bit i is the level of `pins[i]`.
constexpr std::uint8_t session_levels(std::span<const Pin> pins, Sample reading) {
  std::uint8_t levels = 0;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    levels = static_cast<std::uint8_t>(levels | (pin_high(pins[i], reading) ? 1U << i : 0U));
  }
  return levels;
}

/// The bytes of a session sample of `pins`: a bit for each.
constexpr std::size_t session_unit_size(std::span<const Pin> pins) { return (pins.size() + 7) / 8; }

/// Session samples in each member of the samples, as libsigrok's own
/// sessions have them: 4 MiB.
inline constexpr std::size_t kChunkSamples = std::size_t{4} << 20;

/// The deflate level of the samples' members: the fastest, as measured
/// (docs/performance.md), costs little more room than the others.
inline constexpr int kSessionDeflateLevel = 1;

/// The session's zip archive (srzip version 2: "version", "metadata", and the
/// samples session_unit_size() bytes each, channel i at bit i % 8 of byte
/// i / 8, in members "logic-1-1", "logic-1-2", ... of kChunkSamples, the last
/// one shorter, at least one) of `recording`, its channels its pins by name
/// at their levels, each read in its register, at `timing.samplerate_hz` (none when 0), built
/// in memory. Each gap (timing.h) is kept at its real length by the level
/// before it held for held_samples() more samples, so the session has
/// session_position(recording, timing, recording.samples.size()) samples.
/// The samples are made a block at a time as the archive takes them, and
/// deflated at `level` (0 stores them). Fails only when libzip does, with
/// "cannot build the session: REASON".
Failure session_archive(const Recording& recording, const Timing& timing, std::string& archive,
                        int level = kSessionDeflateLevel);

/// Writes the session that session_archive() builds to `out`, as libzip
/// deflates it, so that no copy of the archive is held; where deflating
/// runs out of memory, the session is made again with its samples stored.
/// Leaves `out` to be closed (or replaced with others); fails as
/// session_archive() does, `out` then to be abandoned. A failure of `out`
/// itself is no failure here: its close tells it.
Failure write_session(OutputFile& out, const Recording& recording, const Timing& timing,
                      int level = kSessionDeflateLevel);

/// write_session() to `path`, closed; fails as that does, `path` then
/// untouched, or with "cannot write PATH: REASON".
Failure write_session(const std::string& path, const Recording& recording, const Timing& timing,
                      int level = kSessionDeflateLevel);

}  // namespace lptrec
