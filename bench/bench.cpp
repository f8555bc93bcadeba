// Benchmarks: the capture's sample intervals and pacing, and the cost of the
// analysis against the floor of writing its output at once.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/perf_event.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/capture.h"
#include "analysis/check.h"
#include "analysis/check_report.h"
#include "analysis/decoder.h"
#include "analysis/plot.h"
#include "analysis/vcd.h"
#include "bench/port-bench.h"
#include "platform/file.h"
#include "platform/realtime.h"
#include "recording/change_log.h"
#include "recording/raw_file.h"
#include "tools/signal.h"
#if LPTREC_BENCH_SESSION
#include "analysis/session.h"
#include "analysis/session_setup.h"
#include "analysis/timing.h"
#endif

namespace lptrec {
namespace {

using Clock = std::chrono::steady_clock;

// A benchmark whose phase failed measures nothing: it stops and says why.
bool stopped(benchmark::State& state, const Failure& failure) {
  if (failure) {
    state.SkipWithError(failure->c_str());
    return true;
  }
  return false;
}

// Retired user-space instructions of this thread, where the kernel lets us
// count them (perf_event_open); otherwise every reading is -1.
class InstructionCounter {
 public:
  InstructionCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~InstructionCounter() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;

  long long read() const {
    long long count = -1;
    if (fd_ < 0 || ::read(fd_, &count, sizeof count) != sizeof count) {
      return -1;
    }
    return count;
  }

 private:
  int fd_ = -1;
};

// Trigger on the first read, then a level that never changes.
const std::vector<std::uint8_t> kTriggerAtOnce{0x80};

double percentile(const std::vector<std::int64_t>& sorted, double p) {
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return static_cast<double>(sorted[i]);
}

void report_intervals(benchmark::State& state, std::vector<std::int64_t> intervals,
                      const CaptureFaults& faults) {
  std::sort(intervals.begin(), intervals.end());
  const double median = percentile(intervals, 0.5);
  const auto long_ones = std::count_if(intervals.begin(), intervals.end(), [&](std::int64_t d) {
    return static_cast<double>(d) > 2 * median;
  });
  state.counters["median_ns"] = median;
  state.counters["p99_ns"] = percentile(intervals, 0.99);
  state.counters["p999_ns"] = percentile(intervals, 0.999);
  state.counters["max_ns"] = static_cast<double>(intervals.back());
  state.counters["over_2x_median"] = static_cast<double>(long_ones);
  state.counters["minor_faults"] = static_cast<double>(faults.wait_and_samples);
  state.counters["steadying_faults"] = static_cast<double>(faults.steadying);
}

double median_of(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : percentile(values, 0.5);
}

double max_of(const std::vector<std::int64_t>& values) {
  return values.empty() ? 0 : static_cast<double>(*std::max_element(values.begin(), values.end()));
}

// The time from the trigger reading to SCHED_FIFO in force, and the first
// sample read under it (1: the first sample); where it never came, -1 each.
struct FifoArrival {
  std::int64_t after_trigger_ns;
  std::int64_t first_sample;
};

FifoArrival fifo_arrival(const SchedulingState& scheduling, std::span<const std::int64_t> stamps) {
  if (scheduling.fifo_since == Clock::time_point{}) {
    return {-1, -1};
  }
  const std::int64_t since = scheduling.fifo_since.time_since_epoch().count();
  const auto first = std::lower_bound(stamps.begin() + 1, stamps.end(), since);
  return {since - stamps[0], first - stamps.begin()};
}

// BM_CaptureAfterLongWait's argument past the ways of entering SCHED_FIFO:
// none at all, the floor the others are held to.
constexpr int kNoFifo = 4;

const char* entry_name(int arg) {
  if (arg == kNoFifo) {
    return "pinned, normal scheduling throughout";
  }
  switch (static_cast<FifoEntry>(arg)) {
    case FifoEntry::kNappingHelper:
      return "SCHED_FIFO from the trigger by a napping helper";
    case FifoEntry::kSpinningHelper:
      return "SCHED_FIFO from the trigger by a spinning helper";
    case FifoEntry::kSleepingHelper:
      return "SCHED_FIFO from the trigger by a helper woken by futex";
    case FifoEntry::kInline:
      return "SCHED_FIFO from the trigger by the sampling thread's own call";
  }
  return "";
}

// One full capture per iteration; the intervals between consecutive status
// reads of all iterations are pooled. Steadied, the captures get the real
// port's scheduling: pinned for the trigger wait, SCHED_FIFO from the trigger.
// The sampling thread's page faults are counted apart: from the trigger
// wait's first read to the last sample (`minor_faults`), and in the
// steadying before it (`steadying_faults`: pthread_create writing the first
// helper's descriptor into the stack it has just mapped; later helpers get
// that stack again from the C library's cache).
void BM_CapturePacing(benchmark::State& state) {
  const bool steadied = state.range(0) != 0;
  std::vector<Sample> data(kSampleCount);
  Sample trigger = 0;
  std::vector<std::int64_t> intervals;
  std::vector<std::int64_t> trigger_to_first;
  std::vector<std::int64_t> trigger_to_fifo;
  CaptureFaults faults;
  bool realtime = steadied;
  SchedulingState scheduling = steadied ? realtime_prepare() : SchedulingState{};
  bench_port_schedule(steadied ? &scheduling : nullptr);
  for ([[maybe_unused]] auto _ : state) {
    bench_port_feed(kTriggerAtOnce);
    if (stopped(state, capture_samples(data, trigger))) {
      break;
    }
    const CaptureFaults these = bench_port_capture_faults();
    faults.steadying += these.steadying;
    faults.wait_and_samples += these.wait_and_samples;
    realtime = realtime && bench_port_ended_under_fifo();
    const auto stamps = bench_port_stamps();
    // The first stamp is the trigger reading.
    trigger_to_first.push_back(stamps[1] - stamps[0]);
    trigger_to_fifo.push_back(fifo_arrival(scheduling, stamps).after_trigger_ns);
    for (std::size_t i = 2; i < stamps.size(); ++i) {
      intervals.push_back(stamps[i] - stamps[i - 1]);
    }
  }
  bench_port_schedule(nullptr);
  report_intervals(state, std::move(intervals), faults);
  state.counters["sched_fifo"] = realtime ? 1 : 0;
  state.counters["trigger_to_first_ns"] = median_of(std::move(trigger_to_first));
  state.counters["trigger_to_fifo_ns"] = steadied ? median_of(std::move(trigger_to_fifo)) : -1;
  state.SetLabel(steadied ? "memory locked, pinned, SCHED_FIFO from the trigger where permitted"
                          : "normal scheduling");
}
BENCHMARK(BM_CapturePacing)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("steadied")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The count-down that makes one capture last about `target` on the benchmark
// port: scaled from a short run, then once more from a run of about that
// length, since the time per step depends a little on the count.
std::uint16_t pacing_for(std::chrono::nanoseconds target, std::span<Sample> data) {
  double pacing = 1000;
  for (int round = 0; round < 2; ++round) {
    bench_port_feed(kTriggerAtOnce);
    const auto t0 = Clock::now();
    sample(data, static_cast<std::uint16_t>(pacing));
    const double took = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    pacing = std::clamp(pacing * static_cast<double>(target.count()) / took, 1.0, 65535.0);
  }
  return static_cast<std::uint16_t>(pacing);
}

// What a recording on a real port meets: each capture as long as a real
// port's longest (about 300 ms), after a trigger wait of 3 s, under the real
// port's scheduling, SCHED_FIFO coming in the way the argument names. A
// pause over 10 ms inside one would hold the lines flat for thousands of
// samples; each capture's pauses are told apart by who made them: the
// guest's scheduler (an involuntary context switch, such as the stop the
// kernel gives a real-time task that keeps normal tasks from its CPU) or
// the host (steal time of the capture's CPU).
void BM_CaptureAfterLongWait(benchmark::State& state) {
  using namespace std::chrono_literals;
  std::vector<Sample> data(kSampleCount);
  Sample trigger = 0;
  const std::uint16_t pacing = pacing_for(300ms, data);
  SchedulingState scheduling = realtime_prepare();
  const int arg = static_cast<int>(state.range(0));
  if (arg == kNoFifo) {
    scheduling.fifo_priority = 0;
  } else {
    scheduling.entry = static_cast<FifoEntry>(arg);
  }
  bench_port_schedule(&scheduling);
  std::int64_t pauses = 0;
  std::int64_t worst = 0;
  std::vector<std::int64_t> trigger_to_first;
  std::vector<std::int64_t> trigger_to_fifo;
  std::vector<std::int64_t> fifo_sample;
  double capture_ns = 0;
  long guest_stops = 0;
  long captures_stopped = 0;
  double steal_ms = 0;
  double helper_cpu_s = 0;
  bool realtime = true;
  const auto started = Clock::now();
  for ([[maybe_unused]] auto _ : state) {
    bench_port_trigger_after(3s);
    if (stopped(state, capture_samples(data, trigger, nullptr, pacing))) {
      break;
    }
    helper_cpu_s += std::chrono::duration<double>(scheduling.helper_cpu).count();
    realtime = realtime && bench_port_ended_under_fifo();
    const auto stamps = bench_port_stamps();
    trigger_to_first.push_back(stamps[1] - stamps[0]);
    const FifoArrival fifo = fifo_arrival(scheduling, stamps);
    trigger_to_fifo.push_back(fifo.after_trigger_ns);
    fifo_sample.push_back(fifo.first_sample);
    capture_ns += static_cast<double>(stamps.back() - stamps.front());
    const StopCounts stops = bench_port_capture_stops();
    guest_stops += stops.involuntary;
    captures_stopped += stops.involuntary > 0 ? 1 : 0;
    steal_ms += stops.steal_ms;
    // From the trigger reading on: a pause before the first sample loses as much.
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      const std::int64_t interval = stamps[i] - stamps[i - 1];
      worst = std::max(worst, interval);
      pauses += interval > 10'000'000 ? 1 : 0;
    }
  }
  bench_port_schedule(nullptr);
  realtime_leave(scheduling);
  const auto n = static_cast<double>(state.iterations());
  state.counters["captures"] = n;
  state.counters["realtime"] = realtime ? 1 : 0;
  state.counters["guest_stops"] = static_cast<double>(guest_stops);
  state.counters["captures_stopped"] = static_cast<double>(captures_stopped);
  state.counters["steal_ms"] = steal_ms;
  state.counters["pauses_over_10ms"] = static_cast<double>(pauses);
  state.counters["max_ns"] = static_cast<double>(worst);
  state.counters["capture_ms"] = capture_ns / n / 1e6;
  state.counters["trigger_to_first_ns"] = median_of(trigger_to_first);
  state.counters["trigger_to_first_max_ns"] = max_of(trigger_to_first);
  state.counters["trigger_to_fifo_ns"] = median_of(trigger_to_fifo);
  state.counters["trigger_to_fifo_max_ns"] = max_of(trigger_to_fifo);
  state.counters["fifo_from_sample"] = median_of(fifo_sample);
  state.counters["pacing"] = pacing;
  state.counters["helper_cpu_pct"] =
      100 * helper_cpu_s / std::chrono::duration<double>(Clock::now() - started).count();
  state.SetLabel(entry_name(arg));
}
BENCHMARK(BM_CaptureAfterLongWait)
    ->Arg(static_cast<int>(FifoEntry::kNappingHelper))
    ->Arg(static_cast<int>(FifoEntry::kSpinningHelper))
    ->Arg(static_cast<int>(FifoEntry::kSleepingHelper))
    ->Arg(static_cast<int>(FifoEntry::kInline))
    ->Arg(kNoFifo)
    ->ArgName("entry")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// What the kernel does to a real-time task that keeps normal tasks from its
// CPU: 2.5 s of clock reads under SCHED_FIFO, as a trigger wait under
// SCHED_FIFO would spin, beside a normal task that wants the same CPU, as a
// busy machine has one. The kernel stops the spin for it (the real-time
// budget of sched_rt_runtime_us, or the fair server of newer kernels); those
// stops are the spinning thread's involuntary context switches, told apart
// from the host's steal time.
void BM_FifoSpinMeetsTheBudget(benchmark::State& state) {
  using namespace std::chrono_literals;
  SchedulingState scheduling = realtime_prepare();
  std::atomic<bool> done{false};
  std::thread rival([&done, cpu = sched_getcpu()] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    while (!done.load(std::memory_order_relaxed)) {
    }
  });
  std::int64_t stops = 0;
  std::int64_t longest = 0;
  bool realtime = false;
  StopCounts taken;
  for ([[maybe_unused]] auto _ : state) {
    const StopCounts before = stop_counts_now();
    realtime_triggered(scheduling);
    realtime = scheduling.realtime;
    auto last = Clock::now();
    const auto until = last + 2500ms;
    while (last < until) {
      const auto now = Clock::now();
      const std::int64_t gap = std::chrono::nanoseconds(now - last).count();
      longest = std::max(longest, gap);
      stops += gap > 10'000'000 ? 1 : 0;
      last = now;
    }
    const StopCounts after = stop_counts_now();
    realtime_leave(scheduling);
    taken.involuntary += after.involuntary - before.involuntary;
    taken.steal_ms += after.steal_ms - before.steal_ms;
  }
  done = true;
  rival.join();
  state.counters["realtime"] = realtime ? 1 : 0;
  state.counters["stops_over_10ms"] = static_cast<double>(stops);
  state.counters["guest_stops"] = static_cast<double>(taken.involuntary);
  state.counters["steal_ms"] = taken.steal_ms;
  state.counters["longest_ms"] = static_cast<double>(longest) / 1e6;
}
BENCHMARK(BM_FifoSpinMeetsTheBudget)->Iterations(1)->Unit(benchmark::kMillisecond);

struct PacedRun {
  double ns_per_sample;
  double instructions_per_sample;
};

PacedRun run_paced(std::span<Sample> data, std::uint16_t pacing,
                   const InstructionCounter& counter) {
  bench_port_feed(kTriggerAtOnce);
  const long long i0 = counter.read();
  const auto t0 = Clock::now();
  sample(data, pacing);
  const auto t1 = Clock::now();
  const long long i1 = counter.read();
  const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
  return {ns / kSampleCount, i0 < 0 ? -1.0 : static_cast<double>(i1 - i0) / kSampleCount};
}

// The sampling loop with the 240-step count-down and with none, alternately
// in one run: the difference is what the count-down really costs.
void BM_PacingFidelity(benchmark::State& state) {
  std::vector<Sample> data(kSampleCount);
  const InstructionCounter counter;
  PacedRun with{}, without{};
  for ([[maybe_unused]] auto _ : state) {
    const PacedRun a = run_paced(data, kPacingCount, counter);
    const PacedRun b = run_paced(data, 0, counter);
    with = {with.ns_per_sample + a.ns_per_sample, a.instructions_per_sample};
    without = {without.ns_per_sample + b.ns_per_sample, b.instructions_per_sample};
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ns_per_sample_240"] = with.ns_per_sample / n;
  state.counters["ns_per_sample_0"] = without.ns_per_sample / n;
  state.counters["countdown_ns_per_sample"] = (with.ns_per_sample - without.ns_per_sample) / n;
  state.counters["instr_per_sample_240"] = with.instructions_per_sample;
  state.counters["instr_per_sample_0"] = without.instructions_per_sample;
}
BENCHMARK(BM_PacingFidelity)->Iterations(40)->Unit(benchmark::kMillisecond);

// What a steady-clock stamp costs, since every read of the pacing port takes one.
void BM_ClockRead(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    benchmark::DoNotOptimize(Clock::now());
  }
}
BENCHMARK(BM_ClockRead);

// lptrec-record's loop: a full timed capture of the lines the argument
// names (0 status, 1 data, 2 all), triggered at once; the mean period its
// own times give, and the instructions per sample of the whole capture.
void BM_TimedCapture(benchmark::State& state) {
  constexpr PortLines kLines[] = {PortLines::kStatus, PortLines::kData, PortLines::kAll};
  const PortLines lines = kLines[state.range(0)];
  Recording recording;
  recording.lines = lines;
  recording.samples.resize(kSampleCount);
  Trigger trigger;
  if (stopped(state, parse_trigger("BUSY=low", kAllPins, trigger))) {
    return;
  }
  const InstructionCounter counter;
  double period = 0;
  long long instructions = 0;
  for ([[maybe_unused]] auto _ : state) {
    bench_port_feed(kTriggerAtOnce);
    const long long i0 = counter.read();
    if (stopped(state, capture_timed(recording, trigger, 0))) {
      break;
    }
    const long long i1 = counter.read();
    instructions = i0 < 0 ? -1 : i1 - i0;
    period += recording.period_ns.value_or(0);
  }
  state.counters["ns_per_sample"] = period / static_cast<double>(state.iterations());
  state.counters["instr_per_sample"] =
      instructions < 0 ? -1.0 : static_cast<double>(instructions) / kSampleCount;
  state.SetLabel(std::string(line_set(lines).word));
}
BENCHMARK(BM_TimedCapture)
    ->DenseRange(0, 2)
    ->ArgName("lines")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// The trigger wait without readings kept (unpaced, as --pre 0 waits): its
// cost per reading for one condition (kind 0, BUSY=low), five on the same
// register (1), one counted (2: ACK=rise, its last rise in the stream),
// and a byte on the serial line (3: byte=9f, after some 3100 other framed
// bytes).
// Kinds 0 to 2 wait on the same readings: BUSY high throughout, the other
// lines changing, then BUSY falling with the rest low.
void BM_TriggerWait(benchmark::State& state) {
  constexpr std::size_t kReadings = 100'000;
  const char* const kSpecs[] = {"BUSY=low", "PE=0,BUSY=f,ACK=0,SELECT=0,ERROR=0", "ACK=rise",
                                "byte=9f"};
  const auto kind = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> levels;
  std::uint32_t count = 1;
  if (kind < 3) {
    for (std::size_t i = 0; i + 2 < kReadings; ++i) {
      levels.push_back(static_cast<std::uint8_t>(0x20 | ((i * 37) & 0x5f)));
    }
    levels.insert(levels.end(), {0x00, 0x80});
    if (kind == 2) {
      count = 0;
      for (std::size_t i = 1; i < levels.size(); ++i) {
        count += (levels[i - 1] & 0x40) == 0 && (levels[i] & 0x40) != 0 ? 1U : 0U;
      }
    }
  } else {
    Signal s{0x00};
    for (std::size_t i = 0; s.samples().size() + 40 < kReadings; ++i) {
      s.clock_byte(static_cast<std::uint8_t>(i % 0x9f), 2, 2);
    }
    s.clock_byte(0x9f, 2, 2);
    levels = s.samples();
  }
  Trigger trigger;
  if (stopped(state, parse_trigger(kSpecs[kind], kAllPins, trigger))) {
    return;
  }
  trigger.count = count;
  Recording recording;
  recording.samples.resize(1);
  double ns = 0;
  std::size_t reads = 0;
  for ([[maybe_unused]] auto _ : state) {
    bench_port_feed(levels);
    const auto t0 = Clock::now();
    if (stopped(state, capture_timed(recording, trigger, 0))) {
      break;
    }
    const auto t1 = Clock::now();
    ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    reads = bench_port_stamps().size();
  }
  state.counters["ns_per_reading"] =
      ns / static_cast<double>(state.iterations()) / static_cast<double>(reads);
  state.counters["readings"] = static_cast<double>(reads);
  state.SetLabel(kSpecs[kind]);
}
BENCHMARK(BM_TriggerWait)->DenseRange(0, 3)->ArgName("kind")->Unit(benchmark::kMicrosecond);

std::vector<Sample> worst_case() {
  std::vector<Sample> samples(kSampleCount);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i % 2 == 0 ? 0x00 : 0xe0;
  }
  return recording_of(samples);
}

std::vector<Sample> typical_traffic() {
  Signal s{0x38};
  s.hold(40);
  std::uint8_t value = 0;
  while (s.samples().size() < kSampleCount) {
    s.set(kFrameMask, false).hold(4);
    for (int i = 0; i < 4; ++i) {
      s.clock_byte(value++, 5, 5);
    }
    s.hold(4).set(kFrameMask, true).hold(60);
  }
  return recording_of(s.samples());
}

std::string read_all(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(65536);
  for (ssize_t n; fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0;) {
    bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (fd >= 0) {
    close(fd);
  }
  return bytes;
}

// A status-byte stream recorded by the program's own capture, as the
// simulated port would replay it.
std::vector<Sample> recorded_stream(const std::string& stream) {
  const std::vector<std::uint8_t> levels(stream.begin(), stream.end());
  bench_port_feed(levels);
  std::vector<Sample> data(kSampleCount);
  Sample trigger = 0;
  if (const auto failure = capture_samples(data, trigger)) {
    std::fprintf(stderr, "lptrec-bench: %s\n", failure->c_str());
    std::exit(EXIT_FAILURE);
  }
  return data;
}

std::string file_system_name(const std::filesystem::path& dir) {
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) {
    return "unknown file system";
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC:
      return "tmpfs";
    case EXT4_SUPER_MAGIC:
      return "ext4";
    case XFS_SUPER_MAGIC:
      return "xfs";
    case BTRFS_SUPER_MAGIC:
      return "btrfs";
    case OVERLAYFS_SUPER_MAGIC:
      return "overlayfs";
    case NFS_SUPER_MAGIC:
      return "nfs";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "file system 0x%lx", static_cast<unsigned long>(fs.f_type));
      return hex;
    }
  }
}

// The floor: the same file bytes written with one write() of a prepared
// buffer, the file opened and closed just as the change log is.
double write_floor_ns(const std::string& bytes) {
  const auto t0 = Clock::now();
  OutputFile file{"floor.zkv"};
  file.write(bytes);
  const Failure failed = file.close();
  const auto t1 = Clock::now();
  if (failed) {
    std::abort();
  }
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// The change log and the listing, as the run does them (the listing put
// together, not printed), per sample, and the listing's part of it; with the
// floor and the ratio to it measured in the same run, one floor write after
// every analysis or before it.
void BM_Analysis(benchmark::State& state, const std::vector<Sample>& data, const std::string& kind,
                 const std::filesystem::path& place) {
  const auto previous = std::filesystem::current_path();
  const auto dir = place / ("lptrec-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  const auto first = write_change_log(data);
  const std::string log_bytes = read_all(std::string(kChangeLogName));
  std::string text;
  double analysis_ns = 0;
  double listing_ns = 0;
  double floor_ns = 0;
  bool floor_first = false;
  for ([[maybe_unused]] auto _ : state) {
    if (stopped(state, first)) {
      break;
    }
    if (floor_first) {
      floor_ns += write_floor_ns(log_bytes);
    }
    const auto t0 = Clock::now();
    if (stopped(state, write_change_log(data))) {
      break;
    }
    const auto logged = Clock::now();
    listing(data, text);
    benchmark::DoNotOptimize(text.size());
    const auto t1 = Clock::now();
    if (!floor_first) {
      floor_ns += write_floor_ns(log_bytes);
    }
    floor_first = !floor_first;
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    state.SetIterationTime(ns / 1e9);
    analysis_ns += ns;
    listing_ns += std::chrono::duration<double, std::nano>(t1 - logged).count();
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  const auto n = static_cast<double>(state.iterations());
  state.counters["log_bytes"] = static_cast<double>(log_bytes.size());
  state.counters["ns_per_sample"] = analysis_ns / n / kSampleCount;
  state.counters["listing_ns_per_sample"] = listing_ns / n / kSampleCount;
  state.counters["floor_ns_per_sample"] = floor_ns / n / kSampleCount;
  state.counters["ratio_to_floor"] = analysis_ns / floor_ns;
  state.SetLabel(kind + ", " + file_system_name(place) + " (" + place.string() + ")");
}

struct Traffic {
  std::string name;
  std::string kind;
  std::vector<Sample> data;
};

// The recordings, and where they are written: the temporary directory (make
// it a tmpfs: TMPDIR=/dev/shm) and the working directory. Each benchmark
// keeps its own copy of the recording.
void register_analysis() {
  std::vector<Traffic> recordings;
  recordings.push_back({"every_sample", "a change at every sample", worst_case()});
  recordings.push_back({"framed", "framed traffic", typical_traffic()});
  const std::string real = std::string(LPTREC_REAL_SPI_DIR) + "/mx25l1605d-read-miso.bin";
  if (std::filesystem::exists(real)) {
    recordings.push_back(
        {"real_spi", "real capture (mx25l1605d-read-miso)", recorded_stream(read_all(real))});
  }
  const std::pair<const char*, std::filesystem::path> places[] = {
      {"tmp", std::filesystem::temp_directory_path()}, {"cwd", std::filesystem::current_path()}};
  for (const auto& [place_name, place] : places) {
    for (const auto& r : recordings) {
      benchmark::RegisterBenchmark(("BM_Analysis/" + r.name + "/" + place_name).c_str(),
                                   BM_Analysis, r.data, r.kind, place)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

// The longest change log there is, a change at every position, in a file of
// the temporary directory; removed with the object.
class LongestLog {
 public:
  LongestLog()
      : path_(std::filesystem::temp_directory_path() /
              ("lptrec-bench-" + std::to_string(getpid()) + ".zkv")) {
    std::string log;
    char line[16];
    for (int p = 1; p < static_cast<int>(kSampleCount); ++p) {
      std::snprintf(line, sizeof line, "%06d, %03d\r\n", p, p % 2 == 0 ? 10 : 0);
      log += line;
    }
    OutputFile file{path_.string()};
    file.write(log);
    if (file.close()) {
      std::abort();
    }
  }
  ~LongestLog() { std::filesystem::remove(path_); }
  LongestLog(const LongestLog&) = delete;
  LongestLog& operator=(const LongestLog&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// What lptrec-vcd does with a log, short of writing the dump: read it and
// put the dump together.
double vcd_of_log_ns(const std::string& path) {
  const auto t0 = Clock::now();
  Recording recording;
  struct stat identity {};
  if (read_change_log(path, recording, identity)) {
    std::abort();
  }
  benchmark::DoNotOptimize(to_vcd(recording, 0).size());
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// What lptrec-check does with a log, short of writing the report: read it,
// check it and put the report and the byte lines together.
double check_of_log_ns(const std::string& path) {
  const auto t0 = Clock::now();
  Recording recording;
  struct stat identity {};
  if (read_change_log(path, recording, identity)) {
    std::abort();
  }
  const CheckResult result = check_change_log(recording);
  benchmark::DoNotOptimize(check_report(result, 200).size() + byte_lines(result, 200).size());
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void BM_VcdOfLongestLog(benchmark::State& state) {
  const LongestLog log;
  for ([[maybe_unused]] auto _ : state) {
    state.SetIterationTime(vcd_of_log_ns(log.path()) / 1e9);
  }
  state.SetLabel("lptrec-vcd's work on the longest change log (49998 lines)");
}
BENCHMARK(BM_VcdOfLongestLog)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What lptrec-plot does with a log, short of writing the picture: read it,
// rebuild and decode the recording, find the doubts and draw `window`, the
// first frames unless given.
double plot_of_log_ns(const std::string& path, std::optional<ViewSpan> window) {
  const auto t0 = Clock::now();
  Recording recording;
  struct stat identity {};
  if (read_change_log(path, recording, identity)) {
    std::abort();
  }
  benchmark::DoNotOptimize(
      to_svg(recording, path, 200, window.value_or(first_frames(recording))).size());
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// The picture of the longest log as it opens (the first frames), and of all
// of it, with lptrec-vcd's work on the same log in the same turns.
void BM_PlotOfLongestLog(benchmark::State& state) {
  const LongestLog log;
  const bool whole = state.range(0) != 0;
  const auto window = whole ? std::optional(ViewSpan{0, kSampleCount - 1}) : std::nullopt;
  double plot_ns = 0;
  double vcd_ns = 0;
  for ([[maybe_unused]] auto _ : state) {
    const double ns = plot_of_log_ns(log.path(), window);
    vcd_ns += vcd_of_log_ns(log.path());
    state.SetIterationTime(ns / 1e9);
    plot_ns += ns;
  }
  state.counters["vcd_us"] = vcd_ns / static_cast<double>(state.iterations()) / 1e3;
  state.counters["ratio_to_vcd"] = plot_ns / vcd_ns;
  state.SetLabel(whole ? "lptrec-plot's work on the longest change log, all 49999 samples"
                       : "lptrec-plot's work on the longest change log, its first frames");
}
BENCHMARK(BM_PlotOfLongestLog)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The check of the longest log, and lptrec-vcd's work on it alternately in
// the same run: the ratio is what the check costs beside it.
void BM_Check(benchmark::State& state) {
  const LongestLog log;
  double check_ns = 0;
  double vcd_ns = 0;
  for ([[maybe_unused]] auto _ : state) {
    const double ns = check_of_log_ns(log.path());
    vcd_ns += vcd_of_log_ns(log.path());
    state.SetIterationTime(ns / 1e9);
    check_ns += ns;
  }
  state.counters["vcd_us"] = vcd_ns / static_cast<double>(state.iterations()) / 1e3;
  state.counters["ratio_to_vcd"] = check_ns / vcd_ns;
  state.SetLabel("lptrec-check's work on the longest change log (49998 lines)");
}
BENCHMARK(BM_Check)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Levels that change as traffic does: frames of bytes, or noise.
std::vector<Sample> long_recording(bool noise, std::size_t count) {
  std::vector<Sample> samples;
  if (noise) {
    samples.resize(count);
    std::uint32_t x = 2463534242U;
    for (Sample& sample : samples) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      sample = static_cast<Sample>(x & 0xf8);
    }
    return samples;
  }
  const std::vector<Sample> frames = typical_traffic();
  samples.reserve(count);
  while (samples.size() < count) {
    samples.insert(samples.end(), frames.begin(),
                   frames.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(frames.size(), count - samples.size())));
  }
  return samples;
}

// lptrec-plot as a process of its own on a raw file of 10,000,000 samples of
// noise on all five inputs (every line changes about every other sample), of
// the first frames as it opens (`whole:0`) or of every sample (`whole:1`):
// its peak resident memory, as /usr/bin/time -v gives it (ru_maxrss), and the
// picture's size. lptrec-plot is the one built beside this program.
void BM_PlotOfNoisyRaw(benchmark::State& state) {
  constexpr std::size_t kSamples = 10'000'000;
  const bool whole = state.range(0) != 0;
  const auto plot = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lptrec-plot";
  const auto dir =
      std::filesystem::temp_directory_path() / ("lptrec-bench-plot-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string raw = (dir / "noise.raw").string();
  const std::string svg = (dir / "noise.svg").string();
  Recording noise;
  noise.samples = long_recording(true, kSamples);
  noise.trigger = Reading{kClockMask};
  if (write_raw(raw, noise)) {
    state.SkipWithError("the raw file cannot be written");
    return;
  }
  noise = Recording{};
  const std::string last = std::to_string(kSamples - 1);
  double peak_bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(svg.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || dup2(out, 1) < 0) {
        _exit(127);
      }
      if (whole) {
        execl(plot.c_str(), plot.c_str(), "--raw", raw.c_str(), "--from", "0", "--to", last.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(plot.c_str(), plot.c_str(), "--raw", raw.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError(("lptrec-plot failed: " + plot.string()).c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    peak_bytes += static_cast<double>(usage.ru_maxrss) * 1024;
  }
  state.counters["peak_mib"] = peak_bytes / static_cast<double>(state.iterations()) / (1 << 20);
  if (std::filesystem::exists(svg)) {
    state.counters["svg_bytes"] = static_cast<double>(std::filesystem::file_size(svg));
  }
  std::filesystem::remove_all(dir);
  state.SetLabel(whole ? "lptrec-plot --raw of 10,000,000 samples of noise, every sample"
                       : "lptrec-plot --raw of 10,000,000 samples of noise, its first frames");
}
BENCHMARK(BM_PlotOfNoisyRaw)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("whole")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#if LPTREC_BENCH_SESSION
// A recording as lptrec-record keeps it: `samples` with a time each,
// `step_ns` apart.
Recording timed_recording(std::vector<Sample> samples, std::uint32_t step_ns) {
  Recording recording;
  recording.samples = std::move(samples);
  recording.times_ns.resize(recording.samples.size());
  for (std::size_t i = 0; i < recording.times_ns.size(); ++i) {
    recording.times_ns[i] = static_cast<std::uint32_t>(i * step_ns);
  }
  recording.period_ns = step_ns;
  return recording;
}

// What lptrec-record does with a recording once it is made: its timing, the
// session and its setup, written to the temporary directory.
Failure write_session_files(const Recording& recording, int level, const std::string& stem) {
  const Timing timing = timing_of(recording);
  if (auto failure = write_session(stem + ".sr", recording, timing, level)) {
    return failure;
  }
  return write_session_setup(stem + ".pvs", recording, timing);
}

// One whole run of lptrec-sim on `input`, in `dir` (where its change log
// goes), from fork to exit, in nanoseconds; -1 if it failed.
double sim_run_ns(const std::string& input, const std::filesystem::path& dir) {
  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execl(LPTREC_SIM, LPTREC_SIM, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// The session of a recording at a deflate level, against lptrec-sim's whole
// run on that recording (the trigger reading, then the samples), one run
// after every write or before it.
void BM_SessionWrite(benchmark::State& state, const std::vector<Sample>& samples,
                     const std::string& kind) {
  const int level = static_cast<int>(state.range(0));
  const Recording recording = timed_recording(samples, 100);
  const auto dir =
      std::filesystem::temp_directory_path() / ("lptrec-bench-session-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string input = (dir / "input.bin").string();
  {
    OutputFile file{input};
    file.write(std::string(1, '\x80') +
               std::string(recording.samples.begin(), recording.samples.end()));
    if (stopped(state, file.close())) {
      return;
    }
  }
  const std::string stem = (dir / "rec").string();
  double write_ns = 0;
  double build_ns = 0;
  double sim_ns = 0;
  bool sim_first = false;
  std::string archive;
  for ([[maybe_unused]] auto _ : state) {
    const double before = sim_first ? sim_run_ns(input, dir) : 0;
    // The part the level changes: the archive alone, in memory.
    const auto built = Clock::now();
    if (stopped(state, session_archive(recording, timing_of(recording), archive, level))) {
      break;
    }
    build_ns += std::chrono::duration<double, std::nano>(Clock::now() - built).count();
    const auto t0 = Clock::now();
    if (stopped(state, write_session_files(recording, level, stem))) {
      break;
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    const double sim = sim_first ? before : sim_run_ns(input, dir);
    if (sim < 0) {
      state.SkipWithError("lptrec-sim failed");
      break;
    }
    sim_first = !sim_first;
    state.SetIterationTime(ns / 1e9);
    write_ns += ns;
    sim_ns += sim;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["write_us"] = write_ns / n / 1e3;
  state.counters["build_us"] = build_ns / n / 1e3;
  state.counters["sim_run_us"] = sim_ns / n / 1e3;
  state.counters["ratio_to_sim"] = write_ns / sim_ns;
  state.counters["session_bytes"] = static_cast<double>(std::filesystem::file_size(stem + ".sr"));
  std::filesystem::remove_all(dir);
  state.SetLabel(kind + ", deflate level " + std::to_string(level) +
                 (level == kSessionDeflateLevel ? " (chosen)" : ""));
}

// Each recording at every level: the one with a change at every sample,
// framed traffic, and a real capture where it is there.
void register_session_writes() {
  std::vector<Traffic> recordings;
  recordings.push_back({"every_sample", "a change at every sample", worst_case()});
  recordings.push_back({"framed", "framed traffic", typical_traffic()});
  const std::string real = std::string(LPTREC_REAL_SPI_DIR) + "/mx25l1605d-read-miso.bin";
  if (std::filesystem::exists(real)) {
    recordings.push_back(
        {"real_spi", "real capture (mx25l1605d-read-miso)", recorded_stream(read_all(real))});
  }
  for (const auto& r : recordings) {
    benchmark::RegisterBenchmark(("BM_SessionWrite/" + r.name).c_str(), BM_SessionWrite, r.data,
                                 r.kind)
        ->DenseRange(0, 9)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// The write of a 10,000,000-sample session, and its peak memory beyond the
// recording's own, in a child of its own so that its peak is its alone.
void BM_SessionMemory(benchmark::State& state) {
  constexpr std::size_t kSamples = 10'000'000;
  const bool noise = state.range(0) != 0;
  const int level = static_cast<int>(state.range(1));
  const auto dir =
      std::filesystem::temp_directory_path() / ("lptrec-bench-memory-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string stem = (dir / "rec").string();
  double peak_bytes = 0;
  double write_ns = 0;
  for ([[maybe_unused]] auto _ : state) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      const Recording recording = timed_recording(long_recording(noise, kSamples), 100);
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      const auto t0 = Clock::now();
      const bool failed = write_session_files(recording, level, stem).has_value();
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      const double report[2] = {static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024, ns};
      const bool sent = write(pipe_fds[1], report, sizeof report) == sizeof report;
      _exit(failed || !sent ? 1 : 0);
    }
    close(pipe_fds[1]);
    double report[2] = {0, 0};
    const bool got = read(pipe_fds[0], report, sizeof report) == sizeof report;
    close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || !got) {
      state.SkipWithError("the child's write failed");
      break;
    }
    peak_bytes += report[0];
    write_ns += report[1];
    state.SetIterationTime(report[1] / 1e9);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["peak_bytes_per_sample"] = peak_bytes / n / kSamples;
  state.counters["write_ms"] = write_ns / n / 1e6;
  if (std::filesystem::exists(stem + ".sr")) {
    state.counters["session_bytes"] = static_cast<double>(std::filesystem::file_size(stem + ".sr"));
  }
  std::filesystem::remove_all(dir);
  state.SetLabel(std::string(noise ? "noise" : "framed traffic") + ", deflate level " +
                 std::to_string(level) + (level == kSessionDeflateLevel ? " (chosen)" : ""));
}
BENCHMARK(BM_SessionMemory)
    ->ArgsProduct({{0, 1}, {1, 6, 9}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace lptrec

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  lptrec::register_analysis();
#if LPTREC_BENCH_SESSION
  lptrec::register_session_writes();
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
