#pragma once

// The simulated port's state, shared by the backend and the test-only
// controls (port-sim.h), which replace standard input with memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/port-sim.h"

namespace lptrec::sim {

struct Input {
  const std::uint8_t* begin = nullptr;  // the window of input being replayed
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t reads_before_window = 0;
  // Bytes a reading has, one for each register read (status, data,
  // control); a byte's register is its place in the stream modulo this.
  std::size_t reading_size = 1;
  // Each register's last level, once its bytes have been replayed.
  std::array<std::uint8_t, 3> held{};
  bool from_stdin = true;
  // Bytes of standard input still to replay: a raw file's readings end
  // before its times and its last line.
  std::size_t stream_left = SIZE_MAX;
  // Each reading's time, 4 bytes little-endian, where the input has them;
  // past the last the clock goes on by their mean interval.
  const std::uint8_t* times = nullptr;
  std::size_t time_count = 0;
  std::uint32_t time_step = 0;
  // Bytes a reading has in a raw file of more lines than those read, whose
  // other registers are left out as the input is taken; else reading_size.
  std::size_t file_reading_size = 1;
  // Bytes of such a file taken so far, which tell each next byte's register.
  std::size_t file_taken = 0;
  // Where a raw file's trigger fired, where its last line names it.
  std::optional<std::uint64_t> replay_fired;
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

/// The bytes a reading of `lines` has: one for each register they are read in.
constexpr std::size_t bytes_per_reading(PortLines lines) { return line_set(lines).registers; }

/// Makes the clock replay the `count` times at `times` (4 bytes each,
/// little-endian), one for each reading in turn; none for `count` 0.
void replay_times(const std::uint8_t* times, std::size_t count);

}  // namespace lptrec::sim
