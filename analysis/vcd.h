#pragma once

// Turns a change log back into pin levels over time, as a Value Change Dump
// that waveform viewers (GTKWave, PulseView) and sigrok read.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lptrec {

/// One line of a change log: the position and the three pin levels.
struct LogChange {
  std::uint32_t position;
  bool pe;
  bool busy;
  bool ack;
};

/// Why a change log was refused, with its 1-based line number.
struct LogError {
  std::size_t line;
  std::string reason;
};

/// Parses a change log: lines "NNNNNN, CCC" ending in CR LF (or LF alone),
/// each digit of CCC 0 or 1, positions 1 to 49998 strictly increasing.
/// Anything else is refused rather than guessed at.
std::variant<std::vector<LogChange>, LogError> parse_change_log(std::string_view text);

/// The dump: wires BUSY, ACK and PE, unknown (x) until the first change,
/// ending at the recording's last position. Time is position * period_ns in
/// nanoseconds, or position in bare units when period_ns is 0.
std::string to_vcd(const std::vector<LogChange>& changes, std::uint64_t period_ns);

}  // namespace lptrec
