#include "acquisition/capture.h"

#include <unistd.h>

#include <algorithm>

#include "platform/console.h"
#include "recording/serial_line.h"

namespace lptrec {
namespace {

// A fault on a not-yet-touched page inside the sampling loop would stretch one
// sample interval by microseconds, so every page the recording lands on is
// written (with its own value) before the trigger.
void touch_one(Sample& slot) {
  volatile Sample& s = slot;
  s = s;
}

void touch(std::span<Sample> data) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < data.size(); i += page) {
    touch_one(data[i]);
  }
  if (!data.empty()) {
    touch_one(data.back());
  }
}

// Returns whether the trigger came, with the reading that ended the wait in
// `trigger`. The port is asked only after a reading without it, so only
// port_triggered() lies between the trigger and the first sample.
bool wait_for_trigger(Sample& trigger) {
  while (((trigger = port_read_status()) & kClockMask) != kClockMask) {
    if (!port_can_trigger()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void sample(std::span<Sample> data, std::uint16_t pacing) {
  sample(data, pacing, [](std::uint32_t) {});
}

Failure open_port(PortLines lines, PortUse use) {
  if (auto failure = guard_standard_descriptors()) {
    return failure;
  }
  return port_open(lines, use);
}

Failure capture_samples(std::span<Sample> data, Sample& trigger, CaptureTiming* timing,
                        std::uint16_t pacing) {
  port_write_control(kControlValue);
  touch(data);
  port_capture_begin();
  if (!wait_for_trigger(trigger)) {
    port_capture_end();
    return port_failure().value_or("no trigger can come");
  }
  port_triggered();
  if (timing == nullptr) {
    sample(data, pacing);
  } else {
    timing->start = std::chrono::steady_clock::now();
    sample(data, pacing);
    timing->end = std::chrono::steady_clock::now();
  }
  port_capture_end();
  return std::nullopt;
}

namespace {

// Whether the trigger's conditions hold at `now` after `before`, on the
// registers `kLines` reads; the masks of those it does not read were folded
// in by watched_masks().
template <PortLines kLines>
bool holds_read(const TriggerMasks& masks, const Reading& before, const Reading& now) {
  bool held = holds(masks.reg[0], before.status, now.status);
  if constexpr (kLines != PortLines::kStatus) {
    held = held && holds(masks.reg[1], before.data, now.data);
  }
  if constexpr (kLines == PortLines::kAll) {
    held = held && holds(masks.reg[2], before.control, now.control);
  }
  return held;
}

// The masks compiled once for the wait: a register it does not read reads
// 0 every time, so its conditions either always hold or never do.
template <PortLines kLines>
TriggerMasks watched_masks(const Trigger& trigger) {
  TriggerMasks masks = masks_of(trigger);
  const std::size_t read = line_set(kLines).registers;
  for (std::size_t r = read; r < masks.reg.size(); ++r) {
    if (!holds(masks.reg[r], 0, 0)) {
      masks.reg[0] = {.level_mask = 0, .level_value = 1, .change_mask = 0};
    }
    masks.reg[r] = {};
  }
  return masks;
}

// What the wait watches: first() sees the wait's first reading, next()
// each later one with the one before it; each says whether it fired there.
template <PortLines kLines>
struct FirstTime {
  TriggerMasks masks;
  bool first(const Reading& reading) const {
    return !masks.edges && holds_read<kLines>(masks, reading, reading);
  }
  bool next(const Reading& before, const Reading& now) const {
    return holds_read<kLines>(masks, before, now);
  }
};

// The Nth time: an edge each time it holds, a level each time it becomes
// true.
template <PortLines kLines>
struct NthTime {
  TriggerMasks masks;
  std::uint32_t left;
  bool held = false;
  bool first(const Reading& reading) {
    held = !masks.edges && holds_read<kLines>(masks, reading, reading);
    return held && --left == 0;
  }
  bool next(const Reading& before, const Reading& now) {
    const bool now_held = holds_read<kLines>(masks, before, now);
    const bool counts = now_held && (masks.edges || !held);
    held = now_held;
    return counts && --left == 0;
  }
};

// A byte on the serial line, the Nth time it is taken, at its last bit.
struct NthByte {
  SerialLine line;
  std::uint8_t byte;
  std::uint32_t left;
  std::uint32_t position = 0;
  bool first(const Reading& reading) { return take(reading); }
  bool next(const Reading& /*before*/, const Reading& now) { return take(now); }
  bool take(const Reading& reading) {
    bool fired = false;
    line.step(reading.status, position++, [this, &fired](const TakenByte& taken) {
      fired = taken.value == byte && --left == 0;
    });
    return fired;
  }
};

// A replay of a raw file whose trigger needed readings before those it
// holds: where that trigger fired, which the file names.
struct AtReading {
  std::uint64_t at;
  std::uint64_t index = 0;
  bool first(const Reading& /*reading*/) { return index++ == at; }
  bool next(const Reading& /*before*/, const Reading& /*now*/) { return index++ == at; }
};

// The wait of a timed capture: until `watch` fires, each reading kept in
// the ring `ring` with its time, paced as samples are, or none when the ring
// is empty. Returns whether it fired, with the reading that did in `fired`
// (and, where the ring keeps readings, its time in `fired_ns`), the one
// before it in `before` (none where there was none), and the readings kept
// in `kept`.
template <PortLines kLines, typename Watch>
bool wait_keeping(Watch watch, const Readings<kLines>& ring, Reading& fired,
                  std::uint32_t& fired_ns, std::optional<Reading>& before, std::size_t& kept) {
  kept = 0;
  Reading last = read_reading<kLines>();
  if (watch.first(last)) {
    fired = last;
    before.reset();
    return true;
  }
  std::size_t slot = 0;
  while (true) {
    if (!ring.status.empty()) {
      ring.store(slot, last);
      ring.times[slot] = port_clock_ns();
      slot = slot + 1 == ring.status.size() ? 0 : slot + 1;
      ++kept;
      count_down(kPacingCount);
    }
    if (!port_can_trigger()) {
      return false;
    }
    const Reading now = read_reading<kLines>();
    if (watch.next(last, now)) {
      if (!ring.status.empty()) {
        fired_ns = port_clock_ns();
      }
      fired = now;
      before = last;
      ring.turn(slot);
      return true;
    }
    last = now;
  }
}

// The wait for `trigger`, by the watch it needs.
template <PortLines kLines>
bool wait_for(const Trigger& trigger, const Readings<kLines>& ring, Reading& fired,
              std::uint32_t& fired_ns, std::optional<Reading>& before, std::size_t& kept) {
  if (has_history(trigger)) {
    if (const auto at = port_replay_fired()) {
      return wait_keeping(AtReading{*at}, ring, fired, fired_ns, before, kept);
    }
  }
  if (trigger.when == Trigger::When::kByte) {
    return wait_keeping(NthByte{{}, trigger.byte, trigger.count}, ring, fired, fired_ns, before,
                        kept);
  }
  const TriggerMasks masks = watched_masks<kLines>(trigger);
  if (trigger.count > 1) {
    return wait_keeping(NthTime<kLines>{masks, trigger.count}, ring, fired, fired_ns, before, kept);
  }
  return wait_keeping(FirstTime<kLines>{masks}, ring, fired, fired_ns, before, kept);
}

// The timed capture's wait and samples, on the registers of `kLines`.
template <PortLines kLines>
Failure capture_lines(Recording& recording, const Trigger& trigger, std::size_t pre) {
  const Readings<kLines> all{recording.samples, recording.data, recording.control,
                             recording.times_ns};
  port_write_control(port_control_for(kLines));
  touch(all.status);
  touch(all.data);
  touch(all.control);
  port_capture_begin();
  std::size_t kept = 0;
  Reading fired;
  std::uint32_t fired_ns = 0;
  std::optional<Reading> before;
  const bool waits = trigger.when != Trigger::When::kAtOnce;
  if (waits && !wait_for(trigger, all.first(pre), fired, fired_ns, before, kept)) {
    port_capture_end();
    return port_failure().value_or("no trigger can come");
  }
  port_triggered();
  // Kept readings before it are followed by the trigger reading, so that the
  // recording has no hole where it fired; without them it begins after it.
  const std::size_t from = kept > 0 ? pre + 1 : pre;
  const Readings<kLines> after = all.subspan(from);
  sample_each(
      static_cast<std::uint32_t>(after.status.size()), kPacingCount,
      [&after](std::uint32_t bytecount) { after.store(bytecount, read_reading<kLines>()); },
      [&after](std::uint32_t bytecount) { after.times[bytecount] = port_clock_ns(); });
  port_capture_end();
  if (kept > 0) {
    all.store(pre, fired);
    all.times[pre] = fired_ns;
  }
  if (waits) {
    recording.trigger = fired;
  }
  recording.before_trigger = before;
  // A ring not yet full holds its readings at its end once turned.
  const std::size_t missing = pre - std::min(kept, pre);
  if (missing > 0) {
    const auto by = static_cast<std::ptrdiff_t>(missing);
    for (auto* kept_array : {&recording.samples, &recording.data, &recording.control}) {
      if (!kept_array->empty()) {
        kept_array->erase(kept_array->begin(), kept_array->begin() + by);
      }
    }
    recording.times_ns.erase(recording.times_ns.begin(), recording.times_ns.begin() + by);
  }
  recording.trigger_at = std::min(kept, pre);
  return std::nullopt;
}

}  // namespace

Failure capture_timed(Recording& recording, const Trigger& trigger, std::size_t pre) {
  const PortLines lines = recording.lines;
  const std::size_t length = recording.samples.size();
  recording.times_ns.assign(length, 0);
  recording.data.assign(line_set(lines).registers > 1 ? length : 0, 0);
  recording.control.assign(line_set(lines).registers > 2 ? length : 0, 0);
  recording.period_ns.reset();
  recording.trigger.reset();
  recording.before_trigger.reset();
  recording.known_from = 0;
  Failure failure;
  switch (lines) {
    case PortLines::kStatus:
      failure = capture_lines<PortLines::kStatus>(recording, trigger, pre);
      break;
    case PortLines::kData:
      failure = capture_lines<PortLines::kData>(recording, trigger, pre);
      break;
    case PortLines::kAll:
      failure = capture_lines<PortLines::kAll>(recording, trigger, pre);
      break;
  }
  if (failure) {
    return failure;
  }
  // Interval by interval: the times wrap every 4 s.
  const auto& times = recording.times_ns;
  std::uint64_t took = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    took += static_cast<std::uint32_t>(times[i] - times[i - 1]);
  }
  if (times.size() > 1) {
    recording.period_ns = static_cast<double>(took) / static_cast<double>(times.size() - 1);
  }
  return std::nullopt;
}

Failure capture(Recording& recording, bool timed) {
  recording.lines = PortLines::kStatus;
  recording.period_ns.reset();
  recording.trigger_at = 0;
  recording.known_from = 0;
  recording.before_trigger.reset();
  CaptureTiming timing;
  Sample fired = 0;
  if (auto failure = capture_samples(recording.samples, fired, timed ? &timing : nullptr)) {
    return failure;
  }
  recording.trigger = Reading{fired};
  if (timed && !recording.samples.empty()) {
    const std::chrono::duration<double, std::nano> took = timing.end - timing.start;
    recording.period_ns = took.count() / static_cast<double>(recording.samples.size());
  }
  return std::nullopt;
}

}  // namespace lptrec
