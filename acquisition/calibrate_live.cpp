#include "acquisition/calibrate_live.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "acquisition/calibrate_report.h"
#include "acquisition/capture.h"
#include "platform/console.h"

namespace lptrec {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// About ten frames a second: as fast as a wire being moved is watched.
constexpr milliseconds kRedraw{100};
// Far longer than a reading takes, even on a busy CPU: a sampling thread
// not stopped by then waits on the simulated port's input.
constexpr milliseconds kStopBound{100};

// What the sampling thread and the drawing thread share: the count of
// readings at each, the rest under the lock at each change, which a
// reading that waits for input never holds.
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> readings{0};
  std::mutex mutex;
  LiveCounts counts;  // its readings left to `readings`
  Failure failure;
};

// How many readings go by between two looks at whether the port still
// answers: a few milliseconds' worth on a real port.
constexpr std::uint64_t kFailureLook = 4096;

// Reads without a pause between readings, so that every level change that
// lasts a reading is counted, however seldom the view is drawn. A reading
// like the last costs one store of the count.
template <PortLines kLines>
void sample_live(Shared& shared) {
  const std::span<const Pin> pins = shown_pins(kLines);
  LiveCounts counts;
  counts.reading = read_reading<kLines>();
  {
    const std::lock_guard lock(shared.mutex);
    shared.counts = counts;
  }
  for (std::uint64_t readings = 1; !shared.stop.load(std::memory_order_acquire);) {
    shared.readings.store(readings, std::memory_order_relaxed);
    const Reading now = read_reading<kLines>();
    ++readings;
    if (now != counts.reading) {
      count_reading(pins, counts, now);
      const std::lock_guard lock(shared.mutex);
      shared.counts = counts;
    }
    if (readings % kFailureLook == 0) {
      if (auto failure = port_failure()) {
        const std::lock_guard lock(shared.mutex);
        shared.failure = std::move(failure);
      }
    }
  }
  {
    const std::lock_guard lock(shared.mutex);
    shared.failure = port_failure();
  }
  shared.done.store(true, std::memory_order_release);
}

// The counts as the sampler has them now, and whether the port still answers.
LiveCounts counts_now(Shared& shared, Failure& failure) {
  LiveCounts counts;
  {
    const std::lock_guard lock(shared.mutex);
    counts = shared.counts;
    failure = shared.failure;
  }
  counts.readings = shared.readings.load(std::memory_order_relaxed);
  return counts;
}

void sample_live(PortLines lines, Shared& shared) {
  switch (lines) {
    case PortLines::kStatus:
      sample_live<PortLines::kStatus>(shared);
      break;
    case PortLines::kData:
      sample_live<PortLines::kData>(shared);
      break;
    case PortLines::kAll:
      sample_live<PortLines::kAll>(shared);
      break;
  }
}

// The sampling thread, stopped however the view ends. The shared state is
// the thread's too, so that one left behind never reads freed memory.
class Sampler {
 public:
  Sampler(PortLines lines, std::shared_ptr<Shared> shared, bool reads_may_wait)
      : shared_(std::move(shared)),
        may_wait_(reads_may_wait),
        thread_([lines, shared = shared_] { sample_live(lines, *shared); }) {}
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  ~Sampler() { stop(); }

  // A real port's read never waits, so its thread is always joined; a
  // simulated one's may wait for input that never comes, and is then left
  // behind.
  void stop() {
    if (!thread_.joinable()) {
      return;
    }
    shared_->stop.store(true, std::memory_order_release);
    for (auto waited = milliseconds{0};
         may_wait_ && waited < kStopBound && !shared_->done.load(std::memory_order_acquire);
         waited += milliseconds{1}) {
      std::this_thread::sleep_for(milliseconds{1});
    }
    if (!may_wait_ || shared_->done.load(std::memory_order_acquire)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
  bool may_wait_;
  std::thread thread_;
};

struct TerminalTaken {
  TerminalTaken() = default;
  TerminalTaken(const TerminalTaken&) = delete;
  TerminalTaken& operator=(const TerminalTaken&) = delete;
  ~TerminalTaken() { live_terminal_leave(); }
};

}  // namespace

Failure show_pins_live(PortLines lines, std::string_view port, bool reads_may_wait) {
  if (auto failure = live_terminal_enter()) {
    return failure;
  }
  const TerminalTaken taken;
  // Started after the terminal is taken, the thread holds back the signals
  // that the drawing thread waits for.
  const auto shared = std::make_shared<Shared>();
  Sampler sampler(lines, shared, reads_may_wait);
  const auto start = Clock::now();
  Failure failure;
  bool quit = false;
  for (auto next = start; !quit && !failure;) {
    if (Clock::now() >= next) {
      const LiveCounts shown = counts_now(*shared, failure);
      if (!failure) {
        failure = live_draw(live_lines(lines, shown, port, Clock::now() - start));
      }
      // A frame late is not made up for: the next is a full period on.
      const auto now = Clock::now();
      next = next + kRedraw > now ? next + kRedraw : now + kRedraw;
    }
    if (!failure) {
      failure = live_wait(next - Clock::now(), quit);
    }
  }
  // The last frame has every reading up to the end.
  sampler.stop();
  if (!failure) {
    const LiveCounts last = counts_now(*shared, failure);
    if (!failure) {
      failure = live_draw(live_lines(lines, last, port, Clock::now() - start));
    }
  }
  return failure;
}

}  // namespace lptrec
