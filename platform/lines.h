#pragma once

// The sets of lines a run can read: every word, register count and control
// value that the options, the port, the raw file and the session use comes
// from this one table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lptrec {

/// The lines a run reads.
enum class PortLines : std::uint8_t {
  kStatus,  // the five status inputs, as the recorder reads them
  kData,    // and the eight data lines, the port's data direction reversed
  kAll,     // and the four control lines, released high and read back
};

/// The control register's direction bit: set, the data lines are inputs.
inline constexpr std::uint8_t kControlReverse = 0x20;

/// One set of lines.
struct LineSet {
  PortLines lines;
  std::string_view word;  // as --lines and the raw file's last line name it
  std::size_t registers;  // read a reading: status, then data, then control
  /// What the capture writes to the control register before its wait: the
  /// recorder's 0x00; the data lines reversed; and for all lines the four
  /// outputs released high (INIT is the one that is high with its bit set).
  std::uint8_t control;
  std::size_t pins;  // the first this many rows of the pin table
};

inline constexpr std::array<LineSet, 3> kLineSets{{
    {PortLines::kStatus, "status", 1, 0x00, 5},
    {PortLines::kData, "data", 2, kControlReverse, 13},
    {PortLines::kAll, "all", 3, kControlReverse | 0x04, 17},
}};

constexpr const LineSet& line_set(PortLines lines) {
  return kLineSets[static_cast<std::size_t>(lines)];
}

/// The set `word` names, if any.
constexpr std::optional<PortLines> lines_named(std::string_view word) {
  for (const LineSet& set : kLineSets) {
    if (set.word == word) {
      return set.lines;
    }
  }
  return std::nullopt;
}

/// The set of `registers` registers a reading, if any.
constexpr std::optional<PortLines> lines_of_registers(std::size_t registers) {
  for (const LineSet& set : kLineSets) {
    if (set.registers == registers) {
      return set.lines;
    }
  }
  return std::nullopt;
}

}  // namespace lptrec
