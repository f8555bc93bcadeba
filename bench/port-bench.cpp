#include "bench/port-bench.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/port.h"
#include "platform/steady-clock.h"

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
constexpr auto kCountsAhead = std::chrono::microseconds(50);

SchedulingState* scheduling = nullptr;
bool ended_under_fifo = false;
bool counting = false;  // from the trigger of a long wait to the capture's end
StopCounts at_trigger;
StopCounts capture_stops;
CaptureFaults capture_faults;
long faults_at_wait = 0;

// The steal column of `cpu`'s line in /proc/stat, in ticks; 0 unread.
long long steal_ticks(int cpu) {
  const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  const std::string key = "\ncpu" + std::to_string(cpu) + " ";
  const auto at = text.find(key);
  long long fields[8] = {};
  // user nice system idle iowait irq softirq steal
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at + key.size(), "%lld %lld %lld %lld %lld %lld %lld %lld",
                  &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5],
                  &fields[6], &fields[7]) != 8) {
    return 0;
  }
  return fields[7];
}

long thread_minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

StopCounts minus(const StopCounts& later, const StopCounts& earlier) {
  return {later.involuntary - earlier.involuntary, later.steal_ms - earlier.steal_ms};
}

}  // namespace

Failure port_open(PortLines /*lines*/, PortUse /*use*/) { return std::nullopt; }
void port_restore() {}
std::uint8_t port_read_data() { return 0; }
std::uint8_t port_read_control() { return 0; }
std::string port_description() { return "benchmark (memory, timestamped)"; }
void port_write_control(std::uint8_t /*value*/) {}
std::uint32_t port_clock_ns() { return steady_clock_ns(); }
bool port_can_trigger() { return true; }
std::optional<std::uint64_t> port_replay_fired() { return std::nullopt; }
Failure port_failure() { return std::nullopt; }

void port_capture_begin() {
  const long before = thread_minor_faults();
  if (scheduling != nullptr) {
    realtime_steady(*scheduling);
  }
  faults_at_wait = thread_minor_faults();
  capture_faults = {faults_at_wait - before, 0};
}

void port_triggered() {
  if (scheduling != nullptr) {
    realtime_triggered(*scheduling);
  }
}

void port_capture_end() {
  capture_faults.wait_and_samples = thread_minor_faults() - faults_at_wait;
  ended_under_fifo = sched_getscheduler(0) == SCHED_FIFO;
  if (counting) {
    capture_stops = minus(stop_counts_now(), at_trigger);
    counting = false;
  }
  if (scheduling != nullptr) {
    realtime_leave(*scheduling);
  }
}

std::uint8_t port_read_status() {
  const auto now = Clock::now();
  if (trigger_at != Clock::time_point{}) {
    // The counts are read a moment before the trigger: right before it, their
    // system calls would leave the caches colder for the first sample than a
    // capture has them.
    if (!counting && now >= trigger_at - kCountsAhead) {
      at_trigger = stop_counts_now();
      counting = true;
    }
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
  counting = false;
  capture_stops = {};
}

void bench_port_trigger_after(std::chrono::nanoseconds wait) {
  bench_port_feed(kTrigger);
  trigger_at = Clock::now() + wait;
}

std::span<const std::int64_t> bench_port_stamps() { return {stamps.data(), stamped}; }

void bench_port_schedule(SchedulingState* state) { scheduling = state; }

bool bench_port_ended_under_fifo() { return ended_under_fifo; }

StopCounts stop_counts_now() {
  const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double steal_ms = static_cast<double>(steal_ticks(sched_getcpu())) * ms_per_tick;
  // Last, so that a switch while /proc/stat is read falls before the reading.
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {usage.ru_nivcsw, steal_ms};
}

StopCounts bench_port_capture_stops() { return capture_stops; }

CaptureFaults bench_port_capture_faults() { return capture_faults; }

}  // namespace lptrec
