// Simulated port: the registers replay standard input, one byte per read,
// in the order the capture reads them (status, then data, then control, as
// the lines opened ask); once the input ends each register holds its last
// level.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/port-sim-state.h"
#include "platform/port.h"
#include "platform/privilege.h"
#include "platform/realtime.h"

namespace lptrec {

sim::State sim::state;

namespace {

// Large enough that a capture rarely straddles a refill, so the sampling loop
// almost never waits on a system call.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

std::uint8_t chunk[kChunkSize];

sim::Input& input = sim::state.input;

// Pinned to one CPU from the trigger wait to the last sample, like the real
// port, though without its SCHED_FIFO and locked memory: the pacing loop on
// this port then times as steadily as on that one.
SchedulingState pinning;

// A read that fails ends the input: the lines hold their last level, and
// port_failure() tells why.
void read_failed(int err) {
  if (sim::state.read_errno == 0) {
    sim::state.read_errno = err;
  }
  input.from_stdin = false;
}

// Blocks until standard input, opened without blocking, has bytes or has ended.
bool await_input() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  while (poll(&in, 1, -1) < 0) {
    if (errno != EINTR && errno != EAGAIN) {
      read_failed(errno);
      return false;
    }
  }
  return true;
}

std::size_t fill_chunk() {
  std::size_t filled = 0;
  while (filled < kChunkSize && input.from_stdin) {
    const ssize_t got = read(STDIN_FILENO, chunk + filled, kChunkSize - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      input.from_stdin = false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (filled > 0) {
        break;  // replay what there is; the next refill waits for more
      }
      await_input();
    } else if (errno != EINTR) {
      read_failed(errno);
    }
  }
  return filled;
}

// The window's last reading may straddle into the next one: each of its last
// bytes is held by the register its place in the stream gives it.
void hold_window_end() {
  const auto size = static_cast<std::size_t>(input.end - input.begin);
  for (std::size_t i = size - std::min(size, input.reading_size); i < size; ++i) {
    input.held[(input.reads_before_window + i) % input.reading_size] = input.begin[i];
  }
  input.reads_before_window += size;
}

// The registers in the order a reading holds them.
enum ReadRegister : std::size_t { kStatusRead, kDataRead, kControlRead };

// Where the window is used up: the next one's first byte, or `reg`'s level
// held for good.
std::uint8_t read_next_window(ReadRegister reg) {
  hold_window_end();
  const std::size_t size = input.from_stdin ? fill_chunk() : 0;
  input.begin = input.next = chunk;
  input.end = chunk + size;
  if (size == 0) {
    ++input.reads_before_window;
    return input.held[reg];
  }
  return *input.next++;
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The name the user started this program by, for the line that shows how to
// start it; the usual one where that name would not read as one word.
std::string invoked_as() {
  const std::string_view name = program_invocation_short_name;
  constexpr std::string_view kWordChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-";
  if (name.empty() || name.find_first_not_of(kWordChars) != std::string_view::npos) {
    return "lptrec-sim";
  }
  return std::string(name);
}

}  // namespace

// Root's rights are given up as the real port gives them up, so that the
// simulated run writes its log as the user the real one would.
Failure port_open(PortLines lines) {
  input.reading_size = sim::bytes_per_reading(lines);
  // A terminal would be waited on in silence, its keys taken for levels.
  if (input.from_stdin && isatty(STDIN_FILENO) != 0) {
    return "standard input is a terminal; give a recording: " + invoked_as() + " < FILE";
  }
  return drop_privileges();
}

std::string port_description() { return "simulated (standard input)"; }

void port_write_control(std::uint8_t value) {
  const auto in_window = static_cast<std::size_t>(input.next - input.begin);
  sim::state.control_writes.push_back({value, input.reads_before_window + in_window});
}

std::uint8_t port_read_status() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window(kStatusRead);
}

// The readings of several registers come in turn, as the capture reads them.
std::uint8_t port_read_data() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window(kDataRead);
}

std::uint8_t port_read_control() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window(kControlRead);
}

void port_restore() {}

std::optional<std::string> port_notice() { return std::nullopt; }

bool port_can_trigger() {
  // The level that input ended on has been read without the trigger, and is
  // held for good.
  if (!input.from_stdin && input.next == input.end) {
    sim::state.trigger_impossible = true;
    return false;
  }
  return true;
}

void port_capture_begin() {
  realtime_steady(pinning);
  sim::state.faults_at_begin = minor_faults();
}

void port_triggered() {}

void port_capture_end() {
  sim::state.capture_faults = minor_faults() - sim::state.faults_at_begin;
  realtime_leave(pinning);
}

Failure port_failure() {
  if (sim::state.read_errno != 0) {
    return cannot("read standard input", sim::state.read_errno);
  }
  if (sim::state.trigger_impossible) {
    return "the input ended before the trigger (no byte with bit 7 set)";
  }
  return std::nullopt;
}

}  // namespace lptrec
