#pragma once

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace lptrec {

/// How realtime_triggered() brings SCHED_FIFO in: by a helper thread on
/// another CPU that changes the sampling thread's policy while it samples
/// on, or by the sampling thread's own call, which delays the first sample
/// by its time. The napping helper, under SCHED_FIFO, looks at its word
/// after every sleep of 50 us, and the sampling thread's part is one atomic
/// store; the spinning one, under normal scheduling, looks at it without
/// pause, and a busy CPU can keep it from running; the sleeping one, under
/// SCHED_FIFO, is woken by a futex, a system call of the sampling thread's.
enum class FifoEntry { kNappingHelper, kSpinningHelper, kSleepingHelper, kInline };

struct FifoHelper;  // realtime-linux.cpp

/// What realtime_prepare() granted a process, and what a capture changed of
/// its scheduling, to be undone by realtime_leave().
struct SchedulingState {
  int fifo_priority = 0;  // 0: no SCHED_FIFO
  // Where only one CPU is allowed, or no thread can be started, kInline.
  FifoEntry entry = FifoEntry::kNappingHelper;
  int policy = SCHED_OTHER;  // from before the pinning
  sched_param param{};
  cpu_set_t affinity{};
  bool pinned = false;
  bool realtime = false;  // whether SCHED_FIFO is in force, as far as realtime_leave() knows
  // When SCHED_FIFO came into force in the last capture; the epoch if it did not.
  std::chrono::steady_clock::time_point fifo_since{};
  // The CPU time the last capture's helper took, for measurement.
  std::chrono::nanoseconds helper_cpu{};
  std::shared_ptr<FifoHelper> helper;  // from realtime_steady() to realtime_leave()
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

/// Run while root rights are still held: locks the memory there is, as
/// realtime_allowance() grants this process, and pins the process to the CPU
/// it is on. A start by root raises RLIMIT_RTPRIO to the granted priority, so
/// that SCHED_FIFO can still be entered at the trigger once root is given up;
/// where that fails, as without CAP_SYS_RESOURCE, such a start captures under
/// normal scheduling. What is not granted or not permitted is skipped without
/// a word.
SchedulingState realtime_prepare();

/// Before a trigger wait: pins the calling thread to the CPU it is on, unless
/// it is pinned already, and where SCHED_FIFO is granted starts the helper
/// that `state.entry` asks for, on the process's other CPUs. The wait runs
/// under normal scheduling: under SCHED_FIFO a long one would leave the
/// capture to meet the stop the kernel gives a real-time task that has kept
/// normal tasks from its CPU.
void realtime_steady(SchedulingState& state);

/// Right after the trigger reading, from the thread that realtime_steady()
/// pinned: has it enter SCHED_FIFO as granted. With a napping or spinning
/// helper this is one atomic store, and SCHED_FIFO comes into force some
/// microseconds later while the sampling goes on.
void realtime_triggered(SchedulingState& state);

/// After realtime_triggered(): waits until SCHED_FIFO is in force or cannot
/// come, and returns when it came into force (the epoch: never). For
/// measurements and tests; a capture never waits for it.
std::chrono::steady_clock::time_point realtime_fifo_since(SchedulingState& state);

/// Returns to the scheduling and CPUs of before realtime_steady(), the helper
/// stopped and joined, whether or not the trigger came.
void realtime_leave(SchedulingState& state);

}  // namespace lptrec
