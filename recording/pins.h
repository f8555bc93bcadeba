#pragma once

// The port's lines as its pinout names them: where each is read and how.
// Every name, level and inversion the programs show comes from here, so a
// line is added by one row and the port's read of its register.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/lines.h"

namespace lptrec {

/// One reading of a port register, all eight bits as read.
using Sample = std::uint8_t;

/// The registers a line can be read in.
enum class Register : std::uint8_t { kStatus, kData, kControl };

/// One line of the port.
struct Pin {
  std::string_view name;   // as the pinout names it: "BUSY"
  std::string_view alias;  // its part in the serial line ("clock"), or empty
  int db25;                // the pin on the 25-pin connector
  Register reg;
  Sample mask;    // its bit in the register
  bool inverted;  // the bit reads 1 while the pin is low
};

/// Every line the port can read, in the order of the session's channels:
/// the five status inputs, then the eight data lines (read with the port's
/// data direction reversed), then the four control outputs (read back while
/// released high, so a device can pull them low).
inline constexpr std::array<Pin, 17> kAllPins{{
    {"BUSY", "clock", 11, Register::kStatus, 0x80, true},
    {"ACK", "data", 10, Register::kStatus, 0x40, false},
    {"PE", "frame", 12, Register::kStatus, 0x20, false},
    {"SELECT", "", 13, Register::kStatus, 0x10, false},
    {"ERROR", "", 15, Register::kStatus, 0x08, false},
    {"D0", "", 2, Register::kData, 0x01, false},
    {"D1", "", 3, Register::kData, 0x02, false},
    {"D2", "", 4, Register::kData, 0x04, false},
    {"D3", "", 5, Register::kData, 0x08, false},
    {"D4", "", 6, Register::kData, 0x10, false},
    {"D5", "", 7, Register::kData, 0x20, false},
    {"D6", "", 8, Register::kData, 0x40, false},
    {"D7", "", 9, Register::kData, 0x80, false},
    {"STROBE", "", 1, Register::kControl, 0x01, true},
    {"AUTOFD", "", 14, Register::kControl, 0x02, true},
    {"INIT", "", 16, Register::kControl, 0x04, false},
    {"SELECTIN", "", 17, Register::kControl, 0x08, true},
}};

/// The pins a recording of `lines` holds, in the order of its channels.
constexpr std::span<const Pin> pins_of(PortLines lines) {
  return std::span<const Pin>(kAllPins).first(line_set(lines).pins);
}

/// The status inputs alone: what the recorder reads.
inline constexpr std::span<const Pin> kStatusPins = pins_of(PortLines::kStatus);
/// The serial line's three inputs alone: what a change log holds.
inline constexpr std::span<const Pin> kSerialPins = kStatusPins.first(3);
/// The status inputs and the data lines.
inline constexpr std::span<const Pin> kStatusAndDataPins = pins_of(PortLines::kData);

inline constexpr const Pin& kBusy = kAllPins[0];
inline constexpr const Pin& kAck = kAllPins[1];
inline constexpr const Pin& kPe = kAllPins[2];
inline constexpr const Pin& kSelect = kAllPins[3];
inline constexpr const Pin& kError = kAllPins[4];

/// Whether `pin` is high in `reading` of its register.
constexpr bool pin_high(const Pin& pin, Sample reading) {
  return ((reading & pin.mask) != 0) != pin.inverted;
}

/// The bit `pin` puts into a reading of its register at level `high`.
constexpr Sample reading_bit(const Pin& pin, bool high) {
  return high != pin.inverted ? pin.mask : Sample{0};
}

/// Whether `pins` holds a line of `reg`.
constexpr bool reads_register(std::span<const Pin> pins, Register reg) {
  for (const Pin& pin : pins) {
    if (pin.reg == reg) {
      return true;
    }
  }
  return false;
}

/// "high" or "low".
constexpr std::string_view level_name(bool high) { return high ? "high" : "low"; }

}  // namespace lptrec
