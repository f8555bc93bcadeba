// Simulated port: the status register replays standard input, one byte per
// read; once the input ends the lines hold the last level.

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/port-sim-state.h"
#include "platform/port.h"

namespace lptrec {

sim::State sim::state;

namespace {

// Large enough that a capture rarely straddles a refill, so the sampling loop
// almost never waits on a system call.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

std::uint8_t chunk[kChunkSize];

sim::Input& input = sim::state.input;

std::size_t fill_chunk() {
  std::size_t filled = 0;
  while (filled < kChunkSize) {
    const ssize_t got = read(STDIN_FILENO, chunk + filled, kChunkSize - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      // End of input, or input that cannot be read (such as none at all):
      // either way the lines hold their last level from here on.
      input.from_stdin = false;
      break;
    }
  }
  return filled;
}

std::uint8_t read_next_window() {
  if (input.begin != input.end) {
    input.held = input.end[-1];
  }
  input.reads_before_window += static_cast<std::size_t>(input.end - input.begin);
  const std::size_t size = input.from_stdin ? fill_chunk() : 0;
  input.begin = input.next = chunk;
  input.end = chunk + size;
  if (size == 0) {
    ++input.reads_before_window;
    return input.held;
  }
  return *input.next++;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

Failure port_open() { return std::nullopt; }

std::string port_description() { return "simulated (standard input)"; }

void port_write_control(std::uint8_t value) {
  const auto in_window = static_cast<std::size_t>(input.next - input.begin);
  sim::state.control_writes.push_back({value, input.reads_before_window + in_window});
}

std::uint8_t port_read_status() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window();
}

void port_capture_begin() { sim::state.faults_at_begin = minor_faults(); }
void port_capture_end() { sim::state.capture_faults = minor_faults() - sim::state.faults_at_begin; }
Failure port_failure() { return std::nullopt; }

}  // namespace lptrec
