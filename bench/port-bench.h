#pragma once

// The benchmark's port: status reads come from memory and each one notes the
// time it was made, so the capture's sample intervals can be measured.

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/realtime.h"

namespace lptrec {

/// Later reads return `levels` (not empty) in order, then hold the last; forgets the stamps.
void bench_port_feed(std::span<const std::uint8_t> levels);

/// Later reads return 0x00 without a stamp until `wait` has passed, then the
/// clock bit (0x80) for good, each stamped; forgets the stamps.
void bench_port_trigger_after(std::chrono::nanoseconds wait);

/// The steady-clock time (ns) of every status read since the last feed.
std::span<const std::int64_t> bench_port_stamps();

/// Gives the captures the real port's scheduling around its capture, as
/// realtime_prepare() granted it in `state` (null: none, the default):
/// pinned from the trigger wait on, SCHED_FIFO from the trigger, both left
/// after the last sample. `state` must outlive the captures.
void bench_port_schedule(SchedulingState* state);

/// Whether SCHED_FIFO was in force at the end of the last capture.
bool bench_port_ended_under_fifo();

/// What took the CPU from the calling thread: its involuntary context
/// switches (the guest's own scheduler taking the CPU for another task), and
/// the steal time of the CPU it is on (the host running something else in
/// the guest's place), which the guest cannot see as a switch.
struct StopCounts {
  long involuntary = 0;
  double steal_ms = 0;  // in /proc/stat's ticks, 10 ms each at USER_HZ 100
};

/// The counts so far, for the CPU the thread is on now.
StopCounts stop_counts_now();

/// For the last capture after bench_port_trigger_after(): the counts from
/// 50 us before the trigger reading to the end of the last sample; the
/// readings themselves delay no sample.
StopCounts bench_port_capture_stops();

/// The sampling thread's minor page faults in the last capture: while it
/// was steadied for the trigger wait (pinned, its helper started), and from
/// the wait's first read to the end of its last sample.
struct CaptureFaults {
  long steadying = 0;
  long wait_and_samples = 0;
};

CaptureFaults bench_port_capture_faults();

}  // namespace lptrec
