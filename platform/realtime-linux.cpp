#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <limits>
#include <string>

#include "platform/realtime.h"

namespace lptrec {
namespace {

// VmSize: what mlockall(MCL_CURRENT) would have to lock, and what the kernel
// holds against RLIMIT_MEMLOCK. Unknown counts as too much.
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::size_t kib = 0;
      if (status >> kib && kib <= std::numeric_limits<std::size_t>::max() / 1024) {
        return kib * 1024;
      }
      break;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::numeric_limits<std::size_t>::max();
}

rlim_t soft_limit(int resource) {
  rlimit limit{};
  return getrlimit(resource, &limit) == 0 ? limit.rlim_cur : 0;
}

// A short read of a kernel file; unreadable reads as empty.
std::string read_small(const char* path) {
  char text[32];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// Root's CAP_SYS_NICE goes with root; the raised limit stays, so the user
// the process becomes may still enter SCHED_FIFO at this priority.
void keep_fifo_right(int priority) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) {
    return;
  }
  const auto wanted = static_cast<rlim_t>(priority);
  limit.rlim_cur = std::max(limit.rlim_cur, wanted);
  limit.rlim_max = std::max(limit.rlim_max, wanted);
  setrlimit(RLIMIT_RTPRIO, &limit);
}

void enter_fifo(SchedulingState& state) {
  if (state.fifo_priority > 0 && !state.realtime) {
    sched_param fifo{};
    fifo.sched_priority = state.fifo_priority;
    state.realtime = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  }
}

}  // namespace

RealtimeAllowance realtime_allowance(bool root_start, const RealtimeLimits& limits,
                                     int max_priority) {
  if (root_start) {
    return {max_priority, true};
  }
  const auto cap = static_cast<rlim_t>(std::max(max_priority, 0));
  const bool fits = limits.memlock == RLIM_INFINITY || limits.mapped_bytes <= limits.memlock;
  return {static_cast<int>(std::min(limits.rtprio, cap)), fits};
}

bool fifo_waits_for_trigger(std::string_view rt_runtime) {
  return rt_runtime != "-1\n" && rt_runtime != "-1";
}

SchedulingState realtime_prepare() {
  const bool root_start = getuid() == 0;
  const RealtimeAllowance allowed = realtime_allowance(
      root_start,
      {soft_limit(RLIMIT_RTPRIO), soft_limit(RLIMIT_MEMLOCK), root_start ? 0 : mapped_bytes()},
      sched_get_priority_max(SCHED_FIFO));
  if (allowed.lock_memory) {
    // Only the pages there are now: locking future ones as well would make
    // later allocations fail once root rights are given up.
    mlockall(MCL_CURRENT);
  }
  SchedulingState state;
  state.fifo_priority = std::max(allowed.fifo_priority, 0);
  state.fifo_at_trigger =
      fifo_waits_for_trigger(read_small("/proc/sys/kernel/sched_rt_runtime_us"));
  if (root_start && state.fifo_priority > 0 && state.fifo_at_trigger) {
    keep_fifo_right(state.fifo_priority);
  }
  realtime_steady(state);
  return state;
}

void realtime_steady(SchedulingState& state) {
  if (!state.pinned) {
    state.policy = sched_getscheduler(0);
    sched_getparam(0, &state.param);
    const int cpu = sched_getcpu();
    if (cpu >= 0 && sched_getaffinity(0, sizeof state.affinity, &state.affinity) == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<std::size_t>(cpu), &one);
      state.pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
  }
  if (!state.fifo_at_trigger) {
    enter_fifo(state);
  }
}

void realtime_triggered(SchedulingState& state) { enter_fifo(state); }

void realtime_leave(SchedulingState& state) {
  if (state.realtime) {
    sched_setscheduler(0, state.policy, &state.param);
    state.realtime = false;
  }
  if (state.pinned) {
    sched_setaffinity(0, sizeof state.affinity, &state.affinity);
    state.pinned = false;
  }
}

}  // namespace lptrec
