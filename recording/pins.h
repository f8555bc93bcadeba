#pragma once

// The port's inputs as its pinout names them: where each is read and how.
// Every name, level and inversion the programs show comes from here, so an
// input is added by one row and the port's read of its register.

#include <array>
#include <cstdint>
#include <string_view>

namespace lptrec {

/// One reading of a port register, all eight bits as read.
using Sample = std::uint8_t;

/// The registers an input can be read in.
enum class Register : std::uint8_t { kStatus };

/// One input of the port.
struct Pin {
  std::string_view name;   // as the pinout names it: "BUSY"
  std::string_view alias;  // its part in the serial line ("clock"), or empty
  int db25;                // the pin on the 25-pin connector
  Register reg;
  Sample mask;    // its bit in the register
  bool inverted;  // the bit reads 1 while the pin is low
};

/// The status inputs, in the order of the session's channels.
inline constexpr std::array<Pin, 5> kStatusPins{{
    {"BUSY", "clock", 11, Register::kStatus, 0x80, true},
    {"ACK", "data", 10, Register::kStatus, 0x40, false},
    {"PE", "frame", 12, Register::kStatus, 0x20, false},
    {"SELECT", "", 13, Register::kStatus, 0x10, false},
    {"ERROR", "", 15, Register::kStatus, 0x08, false},
}};

inline constexpr const Pin& kBusy = kStatusPins[0];
inline constexpr const Pin& kAck = kStatusPins[1];
inline constexpr const Pin& kPe = kStatusPins[2];
inline constexpr const Pin& kSelect = kStatusPins[3];
inline constexpr const Pin& kError = kStatusPins[4];

/// Whether `pin` is high in `reading` of its register.
constexpr bool pin_high(const Pin& pin, Sample reading) {
  return ((reading & pin.mask) != 0) != pin.inverted;
}

/// The bit `pin` puts into a reading of its register at level `high`.
constexpr Sample reading_bit(const Pin& pin, bool high) {
  return high != pin.inverted ? pin.mask : Sample{0};
}

/// "high" or "low".
constexpr std::string_view level_name(bool high) { return high ? "high" : "low"; }

}  // namespace lptrec
