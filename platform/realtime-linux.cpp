#include <sys/mman.h>

#include <cstddef>

#include "platform/realtime.h"

namespace lptrec {

SchedulingState realtime_enter() {
  SchedulingState before;
  // Only the pages there are now: locking future ones as well would make
  // later allocations fail once root rights are given up.
  mlockall(MCL_CURRENT);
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
  sched_param fifo{};
  fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
  before.realtime = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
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
