#pragma once

// Turns a change log back into pin levels over time, as a Value Change Dump
// that waveform viewers (GTKWave, PulseView) and sigrok read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/log_reader.h"

namespace lptrec {

/// A stretch of a recording, from one sample position to a later one.
struct ViewSpan {
  std::uint32_t first;
  std::uint32_t last;
};

/// Where a viewer should open the dump: the first frames. From the first PE
/// fall (or the first line, when PE is low in it) to the end of the third
/// frame, or to the 32nd bit (a BUSY fall while PE is low) when that comes
/// first, or to the last line when neither comes; then widened on each side by
/// a sixteenth of its length, at least 8 samples, within 0 to 49998. Without a
/// PE fall it spans the first to the last line, without lines the recording.
ViewSpan first_frames(const std::vector<LogChange>& changes);

/// The dump: wires BUSY, ACK and PE, unknown (x) until the first change,
/// ending at the recording's last position. Time is position * period_ns in
/// nanoseconds, or position in bare units when period_ns is 0.
std::string to_vcd(const std::vector<LogChange>& changes, std::uint64_t period_ns);

}  // namespace lptrec
