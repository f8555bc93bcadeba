#pragma once

#include <sched.h>

namespace lptrec {

/// The scheduling a thread had before realtime_enter(), to return to.
struct SchedulingState {
  int policy = SCHED_OTHER;
  sched_param param{};
  cpu_set_t affinity{};
  bool have_affinity = false;
  bool realtime = false;  // whether SCHED_FIFO was granted
};

/// Steadies the timing of what follows, as far as this process is permitted:
/// locks its memory, pins it to the CPU it is on and runs it under SCHED_FIFO.
/// What is not permitted is skipped without a word.
SchedulingState realtime_enter();

/// Returns to the scheduling and CPUs of before realtime_enter().
void realtime_leave(const SchedulingState& before);

}  // namespace lptrec
