#pragma once

// lptrec-calibrate --live: the levels of the lines and their edges, counted
// over readings taken without a pause, shown on a terminal until the user
// ends it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/failure.h"
#include "platform/port.h"
#include "recording/pins.h"
#include "recording/recording.h"

namespace lptrec {

/// What the live view has read so far.
struct LiveCounts {
  Reading reading{};  // the last one
  /// The level changes of each pin shown, in the order of `pins` of
  /// count_reading().
  std::array<std::uint64_t, kAllPins.size()> edges{};
  std::uint64_t readings = 0;
};

/// Counts `now`, the reading after `counts.reading`, into `counts`: an edge
/// for each of `pins` whose level differs between the two.
inline void count_reading(std::span<const Pin> pins, LiveCounts& counts, const Reading& now) {
  ++counts.readings;
  if (now == counts.reading) {
    return;
  }
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const Pin& pin = pins[i];
    if (((counts.reading.of(pin.reg) ^ now.of(pin.reg)) & pin.mask) != 0) {
      ++counts.edges[i];
    }
  }
  counts.reading = now;
}

/// Reads the registers of `lines` over and over in a thread of its own,
/// counting every edge of the pins pin_levels() names, and shows them on the
/// terminal (see live_lines()), drawn in place about ten times a second,
/// until q or Ctrl-C. `port` is how the port is reached. The terminal must
/// have been opened by live_terminal_open() and the port by open_port(lines);
/// the port is left to the caller to put back, the terminal is put back
/// here, however the view ends. Where `reads_may_wait` (the simulated port,
/// whose reads wait for its input), a reading that waits as the view ends is
/// left behind, for the process's end to take. Fails when the port stopped
/// answering, or the terminal cannot be read or written.
Failure show_pins_live(PortLines lines, std::string_view port, bool reads_may_wait);

}  // namespace lptrec
