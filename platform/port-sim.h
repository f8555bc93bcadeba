#pragma once

// The simulated port's own controls, for tests and tools that run it from
// memory rather than from standard input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lptrec {

/// A control write the simulated port saw, and how many status reads came
/// before it.
struct SimControlWrite {
  std::uint8_t value;
  std::size_t reads_before;
};

/// Makes later status reads return `levels` in order and then hold the last
/// one (0x00 when empty), instead of reading standard input. `levels` must
/// outlive the reads. Clears the record of control writes.
void sim_port_feed(std::span<const std::uint8_t> levels);

/// Every control write since start-up or the last sim_port_feed().
const std::vector<SimControlWrite>& sim_port_control_writes();

/// Minor page faults between the last port_capture_begin() and
/// port_capture_end(): the trigger wait and the sampling loop.
long sim_port_capture_faults();

}  // namespace lptrec
