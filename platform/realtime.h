#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <cstddef>
#include <string_view>

namespace lptrec {

/// What realtime_prepare() granted a process, and what a capture changed of
/// its scheduling, to be undone by realtime_leave().
struct SchedulingState {
  int fifo_priority = 0;         // 0: no SCHED_FIFO
  bool fifo_at_trigger = false;  // else SCHED_FIFO comes with the pinning
  int policy = SCHED_OTHER;      // from before the pinning
  sched_param param{};
  cpu_set_t affinity{};
  bool pinned = false;
  bool realtime = false;  // whether SCHED_FIFO is in force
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

/// Whether SCHED_FIFO waits for the trigger, from the text of
/// /proc/sys/kernel/sched_rt_runtime_us. The kernel stops a real-time task
/// for the rest of each period once it has used that budget, so a trigger
/// wait under SCHED_FIFO would leave the capture to meet the pause; only "-1"
/// (no budget, nothing stopped) lets SCHED_FIFO begin before the wait.
bool fifo_waits_for_trigger(std::string_view rt_runtime);

/// Run while root rights are still held: locks the memory there is, as
/// realtime_allowance() grants this process, and pins the process to the CPU
/// it is on (realtime_steady()). A start by root raises RLIMIT_RTPRIO to the
/// granted priority, so that SCHED_FIFO can still be entered at the trigger
/// once root is given up; where that fails, as without CAP_SYS_RESOURCE, such
/// a start captures under normal scheduling. What is not granted or not
/// permitted is skipped without a word.
SchedulingState realtime_prepare();

/// Before a trigger wait: pins the process to the CPU it is on, unless it is
/// pinned already, and enters SCHED_FIFO where it does not wait for the trigger.
void realtime_steady(SchedulingState& state);

/// Right after the trigger reading: enters SCHED_FIFO as granted. It is one
/// system call, and its time delays the first sample.
void realtime_triggered(SchedulingState& state);

/// Returns to the scheduling and CPUs of before realtime_steady().
void realtime_leave(SchedulingState& state);

}  // namespace lptrec
