// Simulated port: the status register replays standard input, one byte per
// read; once the input ends the lines hold the last level.

#include "platform/port-sim.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/port.h"

namespace lptrec {
namespace {

// Large enough that a capture rarely straddles a refill, so the sampling loop
// almost never waits on a system call.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

struct SimInput {
  const std::uint8_t* begin = nullptr;  // the window of input being replayed
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
  std::size_t reads_before_window = 0;
  std::uint8_t held = 0x00;
  bool from_stdin = true;
};

SimInput input;
long faults_at_begin = 0;
long capture_faults = 0;
std::vector<SimControlWrite> control_writes;
std::uint8_t chunk[kChunkSize];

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

std::optional<std::string> port_open() { return std::nullopt; }

std::string port_description() { return "simulated (standard input)"; }

void port_write_control(std::uint8_t value) {
  const auto in_window = static_cast<std::size_t>(input.next - input.begin);
  control_writes.push_back({value, input.reads_before_window + in_window});
}

std::uint8_t port_read_status() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window();
}

void port_capture_begin() { faults_at_begin = minor_faults(); }
void port_capture_end() { capture_faults = minor_faults() - faults_at_begin; }

void sim_port_feed(std::span<const std::uint8_t> levels) {
  input = SimInput{};
  input.from_stdin = false;
  input.begin = input.next = levels.data();
  input.end = levels.data() + levels.size();
  control_writes.clear();
}

const std::vector<SimControlWrite>& sim_port_control_writes() { return control_writes; }

long sim_port_capture_faults() { return capture_faults; }

}  // namespace lptrec
