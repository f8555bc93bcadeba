// The simulated port's controls for tests; not part of lptrec-sim.

#include "platform/port-sim-state.h"
#include "platform/raw-parts.h"

namespace lptrec {

void sim_port_feed(std::span<const std::uint8_t> levels, PortLines lines,
                   std::span<const std::uint8_t> times) {
  auto& input = sim::state.input;
  input = sim::Input{};
  // The fresh Input reads standard input by default; with that off, read_next_window() holds each
  // register's last level once `levels` runs out.
  input.from_stdin = false;
  input.reading_size = sim::bytes_per_reading(lines);
  input.begin = input.next = levels.data();
  input.end = levels.data() + levels.size();
  // Must follow the reset, which would wipe the times; an empty span gives count 0, and
  // port_clock_ns() then uses the steady clock.
  sim::replay_times(times.data(), times.size() / kRawTimeBytes);
  sim::state.control_writes.clear();
  sim::state.read_errno = 0;
  sim::state.trigger_impossible = false;
}

const std::vector<SimControlWrite>& sim_port_control_writes() { return sim::state.control_writes; }

long sim_port_capture_faults() { return sim::state.capture_faults; }

}  // namespace lptrec
