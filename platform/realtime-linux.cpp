#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <limits>
#include <string>

#include "platform/realtime-pause.h"
#include "platform/realtime.h"

namespace lptrec {

using Clock = std::chrono::steady_clock;

// The helper's word: what the sampling thread has said.
enum HelperWord : int { kWaiting, kTriggered, kStop };

struct FifoHelper {
  // On a cache line of its own: the sampling thread at the trigger only
  // stores to it, and waits for no line the helper has been reading.
  alignas(64) std::atomic<int> word{kWaiting};
  alignas(64) pid_t tid = 0;  // the sampling thread
  int priority = 0;
  FifoEntry entry = FifoEntry::kNappingHelper;
  pthread_t thread{};
  bool running = false;
  // The helper's results, read once it is joined.
  bool fifo = false;
  Clock::time_point since{};
  std::chrono::nanoseconds cpu{};

  FifoHelper() = default;
  FifoHelper(const FifoHelper&) = delete;
  FifoHelper& operator=(const FifoHelper&) = delete;
  // A process may end with a capture's helper still waiting.
  ~FifoHelper() { stop_and_join(); }

  void stop_and_join() {
    if (!running) {
      return;
    }
    int waiting = kWaiting;
    if (word.compare_exchange_strong(waiting, kStop, std::memory_order_release) &&
        entry == FifoEntry::kSleepingHelper) {
      word.notify_one();
    }
    pthread_join(thread, nullptr);
    running = false;
  }
};

namespace {

// The napping helper's sleep: the most SCHED_FIFO can come after the trigger
// beyond the wake-up and the call, against the CPU that a wake-up this often
// takes while the trigger is awaited (a fifth to a third of one on a virtual
// machine, where each costs tens of microseconds).
constexpr long kNapNs = 50'000;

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
    if (state.realtime) {
      state.fifo_since = Clock::now();
    }
  }
}

void* run_helper(void* arg) {
  auto& helper = *static_cast<FifoHelper*>(arg);
  sched_param fifo{};
  fifo.sched_priority = helper.priority;
  if (helper.entry == FifoEntry::kSpinningHelper) {
    while (helper.word.load(std::memory_order_acquire) == kWaiting) {
      realtime_pause();
    }
  } else {
    // Asleep it spends next to none of the real-time budget, and woken it
    // takes a CPU from whatever normal task runs there.
    sched_setscheduler(0, SCHED_FIFO, &fifo);
    if (helper.entry == FifoEntry::kSleepingHelper) {
      helper.word.wait(kWaiting, std::memory_order_acquire);
    }
    const timespec nap{0, kNapNs};
    while (helper.word.load(std::memory_order_acquire) == kWaiting) {
      clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
    }
  }
  if (helper.word.load(std::memory_order_acquire) == kTriggered &&
      sched_setscheduler(helper.tid, SCHED_FIFO, &fifo) == 0) {
    helper.since = Clock::now();
    helper.fifo = true;
  }
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  helper.cpu = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  return nullptr;
}

// The helper on the process's CPUs but the sampling thread's, with every
// signal blocked so that none is handled in its place; null where it cannot
// be had, and the sampling thread enters SCHED_FIFO itself.
std::shared_ptr<FifoHelper> start_helper(const SchedulingState& state) {
  const int cpu = sched_getcpu();
  cpu_set_t others = state.affinity;
  if (cpu < 0) {
    return nullptr;
  }
  CPU_CLR(static_cast<std::size_t>(cpu), &others);
  if (CPU_COUNT(&others) == 0) {
    return nullptr;
  }
  auto helper = std::make_shared<FifoHelper>();
  helper->tid = gettid();
  helper->priority = state.fifo_priority;
  helper->entry = state.entry;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return nullptr;
  }
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  helper->running = pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0 &&
                    pthread_create(&helper->thread, &attr, run_helper, helper.get()) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attr);
  return helper->running ? helper : nullptr;
}

// Notes the scheduling and CPUs to return to, and pins the calling thread to
// the CPU it is on.
void pin(SchedulingState& state) {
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
}

// The helper's results into `state`, once it has done.
void join_helper(SchedulingState& state) {
  state.helper->stop_and_join();
  state.realtime = state.helper->fifo;
  state.fifo_since = state.helper->since;
  state.helper_cpu = state.helper->cpu;
  state.helper.reset();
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
  if (root_start && state.fifo_priority > 0) {
    keep_fifo_right(state.fifo_priority);
  }
  pin(state);
  return state;
}

void realtime_steady(SchedulingState& state) {
  pin(state);
  if (!state.realtime) {
    state.fifo_since = {};
  }
  state.helper_cpu = {};
  if (state.fifo_priority > 0 && state.pinned && state.entry != FifoEntry::kInline &&
      !state.helper) {
    state.helper = start_helper(state);
  }
}

void realtime_triggered(SchedulingState& state) {
  if (FifoHelper* helper = state.helper.get()) {
    helper->word.store(kTriggered, std::memory_order_release);
    if (state.entry == FifoEntry::kSleepingHelper) {
      helper->word.notify_one();
    }
    return;
  }
  enter_fifo(state);
}

Clock::time_point realtime_fifo_since(SchedulingState& state) {
  if (state.helper) {
    join_helper(state);
  }
  return state.fifo_since;
}

void realtime_leave(SchedulingState& state) {
  if (state.helper) {
    join_helper(state);
  }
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
