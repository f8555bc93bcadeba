#pragma once

// The simulated port's state, shared by the backend and the test-only
// controls (port-sim.h), which replace standard input with memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/port-sim.h"

namespace lptrec::sim {

struct Input {
  const std::uint8_t* begin = nullptr;  // the window of input being replayed
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t reads_before_window = 0;
  std::uint8_t held = 0x00;
  bool from_stdin = true;
};

struct State {
  Input input;
  long faults_at_begin = 0;
  long capture_faults = 0;
  int read_errno = 0;  // the first failed read of standard input, 0 if none
  bool trigger_impossible = false;
  std::vector<SimControlWrite> control_writes;
};

extern State state;

}  // namespace lptrec::sim
