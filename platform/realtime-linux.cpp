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

SchedulingState realtime_enter() {
  const bool root_start = getuid() == 0;
  const RealtimeAllowance allowed = realtime_allowance(
      root_start,
      {soft_limit(RLIMIT_RTPRIO), soft_limit(RLIMIT_MEMLOCK), root_start ? 0 : mapped_bytes()},
      sched_get_priority_max(SCHED_FIFO));
  SchedulingState before;
  if (allowed.lock_memory) {
    // Only the pages there are now: locking future ones as well would make
    // later allocations fail once root rights are given up.
    mlockall(MCL_CURRENT);
  }
  before.policy = sched_getscheduler(0);
  sched_getparam(0, &before.param);
  before.have_affinity = sched_getaffinity(0, sizeof before.affinity, &before.affinity) == 0;
  const int cpu = sched_getcpu();
  if (before.have_affinity && cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  if (allowed.fifo_priority > 0) {
    sched_param fifo{};
    fifo.sched_priority = allowed.fifo_priority;
    before.realtime = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  }
  return before;
}

void realtime_leave(const SchedulingState& before) {
  if (before.realtime) {
    sched_setscheduler(0, before.policy, &before.param);
  }
  if (before.have_affinity) {
    sched_setaffinity(0, sizeof before.affinity, &before.affinity);
  }
}

}  // namespace lptrec
