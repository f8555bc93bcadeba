#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <cstddef>

namespace lptrec {

/// The scheduling a thread had before realtime_enter(), to return to.
struct SchedulingState {
  int policy = SCHED_OTHER;
  sched_param param{};
  cpu_set_t affinity{};
  bool have_affinity = false;
  bool realtime = false;  // whether SCHED_FIFO was granted
};

/// What the user a process runs for could have without anyone's help.
struct RealtimeLimits {
  rlim_t rtprio;             // RLIMIT_RTPRIO
  rlim_t memlock;            // RLIMIT_MEMLOCK, in bytes
  std::size_t mapped_bytes;  // the process's mapped memory, all of which mlockall locks
};

/// Which of the timing measures a process may take.
struct RealtimeAllowance {
  int fifo_priority;  // 0: no SCHED_FIFO
  bool lock_memory;
};

/// A start by root itself (the real uid is 0, also through sudo) may take all
/// the measures at `max_priority`. Any other start, setuid root included, only
/// what its user's limits grant: SCHED_FIFO up to RLIMIT_RTPRIO, and locked
/// memory when all of it fits within RLIMIT_MEMLOCK. Root's rights of a setuid
/// start serve to reach the port, not to lend real-time priority.
RealtimeAllowance realtime_allowance(bool root_start, const RealtimeLimits& limits,
                                     int max_priority);

/// Steadies the timing of what follows, as far as realtime_allowance() grants
/// this process: locks its memory, pins it to the CPU it is on and runs it
/// under SCHED_FIFO. What is not granted or not permitted is skipped without a
/// word.
SchedulingState realtime_enter();

/// Returns to the scheduling and CPUs of before realtime_enter().
void realtime_leave(const SchedulingState& before);

}  // namespace lptrec
