#pragma once

// A recording as pin levels over time, a Value Change Dump that waveform
// viewers (GTKWave, PulseView) and sigrok read.

#include <cstdint>
#include <string>

#include "analysis/window.h"
#include "recording/recording.h"

namespace lptrec {

/// The dump: a wire for each of the recording's lines, named as its pin
/// (BUSY, ACK and PE for a change log's), unknown (x) before `known_from`,
/// ending at the recording's last position. Time is position * period_ns in
/// nanoseconds, or position in bare units when period_ns is 0.
std::string to_vcd(const Recording& recording, std::uint64_t period_ns);

}  // namespace lptrec
