// Simulated port: the status register replays standard input, one byte per
// read; once the input ends the lines hold the last level.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/console.h"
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

// The status bit whose first reading as 1 ends a trigger wait.
constexpr std::uint8_t kTriggerBit = 0x80;

// Where a trigger wait stands. Only a capture writes the control register
// before port_capture_begin(); the pacing loop measured alone does not, and
// waits for no trigger.
struct TriggerWait {
  bool control_written = false;
  bool waiting = false;
  const std::uint8_t* unseen = nullptr;  // in the window: read, not yet looked at
};

TriggerWait trigger;

// A status read cannot fail, and nothing has been written yet: the run ends
// here, with the one line main would have reported.
[[noreturn]] void stop(std::string_view line) {
  report(line);
  std::exit(EXIT_FAILURE);
}

// Blocks until standard input, opened without blocking, has bytes or has ended.
void await_input() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  while (poll(&in, 1, -1) < 0) {
    if (errno != EINTR && errno != EAGAIN) {
      stop(cannot("read standard input", errno));
    }
  }
}

std::size_t fill_chunk() {
  std::size_t filled = 0;
  while (filled < kChunkSize) {
    const ssize_t got = read(STDIN_FILENO, chunk + filled, kChunkSize - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      // The lines hold their last level from here on.
      input.from_stdin = false;
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (filled > 0) {
        break;  // replay what there is; the next refill waits for more
      }
      await_input();
    } else if (errno != EINTR) {
      stop(cannot("read standard input", errno));
    }
  }
  return filled;
}

// Looks at the bytes of the spent window that a trigger wait has read: one
// with the trigger bit has ended the wait. Done once per window, so that
// replaying a window costs no test per read.
void look_for_trigger() {
  if (!trigger.waiting) {
    return;
  }
  const std::uint8_t* from = trigger.unseen != nullptr ? trigger.unseen : input.begin;
  for (const std::uint8_t* p = from; p != input.end; ++p) {
    if ((*p & kTriggerBit) != 0) {
      trigger.waiting = false;
      return;
    }
  }
  trigger.unseen = nullptr;
}

std::uint8_t read_next_window() {
  look_for_trigger();
  if (input.begin != input.end) {
    input.held = input.end[-1];
  }
  input.reads_before_window += static_cast<std::size_t>(input.end - input.begin);
  const std::size_t size = input.from_stdin ? fill_chunk() : 0;
  input.begin = input.next = chunk;
  input.end = chunk + size;
  if (size == 0) {
    // The input has ended, so the level is fixed for good.
    if (trigger.waiting && (input.held & kTriggerBit) == 0) {
      stop("the input ended before the trigger (no byte with bit 7 set)");
    }
    trigger.waiting = false;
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
  trigger.control_written = true;
}

std::uint8_t port_read_status() {
  if (input.next != input.end) {
    return *input.next++;
  }
  return read_next_window();
}

void port_capture_begin() {
  trigger = {.control_written = false, .waiting = trigger.control_written, .unseen = input.next};
  sim::state.faults_at_begin = minor_faults();
}

void port_capture_end() {
  sim::state.capture_faults = minor_faults() - sim::state.faults_at_begin;
  trigger = {};
}

Failure port_failure() { return std::nullopt; }

}  // namespace lptrec
