#pragma once

// The simulated port's own controls, for tests and tools that run it from
// memory rather than from standard input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/port.h"

namespace lptrec {

/// A control write the simulated port saw, and how many register reads (bytes
/// of the input, and reads past its end) came before it.
struct SimControlWrite {
  std::uint8_t value;
  std::size_t reads_before;
};

/// Makes later register reads return `levels` in order, instead of reading
/// standard input, and then each register hold its last level (0x00 where it
/// had none). A reading of `lines` is one byte each of the status register,
/// then the data and the control register where `lines` holds them, as
/// port_open(lines) would have it. `times`, where given, are the clock's
/// for each reading in turn, 4 bytes each little-endian, as a raw file has
/// them. `levels` and `times` must outlive the reads. Clears the record of
/// control writes.
void sim_port_feed(std::span<const std::uint8_t> levels, PortLines lines = PortLines::kStatus,
                   std::span<const std::uint8_t> times = {});

/// Every control write since start-up or the last sim_port_feed().
const std::vector<SimControlWrite>& sim_port_control_writes();

/// Minor page faults between the last port_capture_begin() and
/// port_capture_end(): the trigger wait and the sampling loop.
long sim_port_capture_faults();

}  // namespace lptrec
