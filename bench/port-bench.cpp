#include "bench/port-bench.h"

#include <sched.h>

#include <vector>

#include "platform/port.h"

namespace lptrec {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a capture that triggers on its first read, allocated and touched
// up front so that noting a stamp never faults.
constexpr std::size_t kMaxStamps = 1 << 17;

std::vector<std::int64_t> stamps(kMaxStamps, 0);
std::size_t stamped = 0;
std::span<const std::uint8_t> levels;
std::size_t next = 0;
// Until then every read is a trigger wait's; zero: no such wait.
Clock::time_point trigger_at{};
constexpr std::uint8_t kTrigger[] = {0x80};

SchedulingState* scheduling = nullptr;
bool ended_under_fifo = false;

}  // namespace

Failure port_open() { return std::nullopt; }
std::string port_description() { return "benchmark (memory, timestamped)"; }
void port_write_control(std::uint8_t /*value*/) {}
bool port_can_trigger() { return true; }
Failure port_failure() { return std::nullopt; }

void port_capture_begin() {
  if (scheduling != nullptr) {
    realtime_steady(*scheduling);
  }
}

void port_triggered() {
  if (scheduling != nullptr) {
    realtime_triggered(*scheduling);
  }
}

void port_capture_end() {
  ended_under_fifo = sched_getscheduler(0) == SCHED_FIFO;
  if (scheduling != nullptr) {
    realtime_leave(*scheduling);
  }
}

std::uint8_t port_read_status() {
  const auto now = Clock::now();
  if (trigger_at != Clock::time_point{}) {
    if (now < trigger_at) {
      return 0x00;
    }
    trigger_at = {};
  }
  if (stamped < kMaxStamps) {
    stamps[stamped++] = now.time_since_epoch().count();
  }
  const std::uint8_t level = levels[next];
  if (next + 1 < levels.size()) {
    ++next;
  }
  return level;
}

void bench_port_feed(std::span<const std::uint8_t> fed) {
  levels = fed;
  next = 0;
  stamped = 0;
  trigger_at = {};
}

void bench_port_trigger_after(std::chrono::nanoseconds wait) {
  bench_port_feed(kTrigger);
  trigger_at = Clock::now() + wait;
}

std::span<const std::int64_t> bench_port_stamps() { return {stamps.data(), stamped}; }

void bench_port_schedule(SchedulingState* state) { scheduling = state; }

bool bench_port_ended_under_fifo() { return ended_under_fifo; }

}  // namespace lptrec
