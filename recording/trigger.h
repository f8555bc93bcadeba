#pragma once

// What starts a recording: inputs at levels or on edges, all at once, the
// Nth time they hold; a byte taken on the serial line; or nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "recording/pins.h"
#include "recording/recording.h"

namespace lptrec {

/// The most --trigger-count takes.
inline constexpr std::uint32_t kMostTriggerCount = 1'000'000'000;

struct Trigger {
  enum class When { kAtOnce, kLow, kHigh, kRise, kFall, kEdge, kByte };
  struct Condition {
    const Pin* pin = nullptr;
    When when = When::kLow;
  };
  /// The input it watches first (the clock for kByte); none when kAtOnce.
  const Pin* pin = &kBusy;
  When when = When::kLow;
  /// The conditions that must hold with the first, at the same reading.
  std::array<Condition, kAllPins.size() - 1> also{};
  std::size_t also_count = 0;
  /// The byte a kByte trigger waits for.
  std::uint8_t byte = 0;
  /// It fires the Nth time it holds: an edge each time, a level each time
  /// it becomes true, a byte each time it is taken.
  std::uint32_t count = 1;
};

/// The recorder's own: as soon as the BUSY pin is low.
inline constexpr Trigger kRecorderTrigger{};

/// Reads "none", "byte=HH" (hex, 00 to ff) or conditions joined by commas,
/// each "PIN=low|high|rise|fall|edge" or sigrok-cli's letters "0|1|r|f|e"
/// (a pin by its name in `pins`, any case, once) into `trigger`, its count
/// left as it was. Fails with the usage error, which lists the names there
/// are.
Failure parse_trigger(std::string_view text, std::span<const Pin> pins, Trigger& trigger);

/// "BUSY=low", "PE=low,BUSY=fall", "byte=9f", "none": as parse_trigger()
/// reads it, in words; the count is not in it.
std::string trigger_text(const Trigger& trigger);

/// The conditions of one register compiled: the bits whose level is asked
/// and their levels as read (for edges, the new level), and the bits that
/// must have changed since the reading before.
struct RegisterMasks {
  Sample level_mask = 0;
  Sample level_value = 0;
  Sample change_mask = 0;
};

/// A trigger's conditions compiled once, for every register.
struct TriggerMasks {
  std::array<RegisterMasks, 3> reg{};
  bool edges = false;  // whether any condition is an edge
};

constexpr std::size_t register_index(Register reg) { return static_cast<std::size_t>(reg); }

constexpr void add_condition(TriggerMasks& masks, const Pin& pin, Trigger::When when) {
  RegisterMasks& m = masks.reg[register_index(pin.reg)];
  const bool edge =
      when == Trigger::When::kRise || when == Trigger::When::kFall || when == Trigger::When::kEdge;
  if (edge) {
    m.change_mask |= pin.mask;
    masks.edges = true;
  }
  if (when != Trigger::When::kEdge) {
    const bool high = when == Trigger::When::kHigh || when == Trigger::When::kRise;
    m.level_mask |= pin.mask;
    m.level_value |= reading_bit(pin, high);
  }
}

/// The masks of a trigger on lines: all of them zero for kAtOnce and kByte.
constexpr TriggerMasks masks_of(const Trigger& trigger) {
  TriggerMasks masks;
  if (trigger.when == Trigger::When::kAtOnce || trigger.when == Trigger::When::kByte) {
    return masks;
  }
  add_condition(masks, *trigger.pin, trigger.when);
  for (std::size_t i = 0; i < trigger.also_count; ++i) {
    add_condition(masks, *trigger.also[i].pin, trigger.also[i].when);
  }
  return masks;
}

/// Whether one register's conditions hold at `now`, right after `before`.
constexpr bool holds(const RegisterMasks& m, Sample before, Sample now) {
  return ((now & m.level_mask) == m.level_value) &&
         (((now ^ before) & m.change_mask) == m.change_mask);
}

/// Whether every condition holds at `now`, right after `before`.
constexpr bool holds(const TriggerMasks& masks, const Reading& before, const Reading& now) {
  return holds(masks.reg[0], before.status, now.status) &&
         holds(masks.reg[1], before.data, now.data) &&
         holds(masks.reg[2], before.control, now.control);
}

/// Whether the reading `now`, right after `before`, of a single
/// condition's register holds it. An edge is the pin's level changing
/// between the two; a level needs `now` alone. A byte is never one reading.
constexpr bool fires(const Trigger& trigger, Sample before, Sample now) {
  switch (trigger.when) {
    case Trigger::When::kAtOnce:
      return true;
    case Trigger::When::kLow:
      return !pin_high(*trigger.pin, now);
    case Trigger::When::kHigh:
      return pin_high(*trigger.pin, now);
    case Trigger::When::kRise:
      return !pin_high(*trigger.pin, before) && pin_high(*trigger.pin, now);
    case Trigger::When::kFall:
      return pin_high(*trigger.pin, before) && !pin_high(*trigger.pin, now);
    case Trigger::When::kEdge:
      return pin_high(*trigger.pin, before) != pin_high(*trigger.pin, now);
    case Trigger::When::kByte:
      return false;
  }
  return false;
}

/// Whether it fires on what came before the reading that fires it too: a
/// count or a byte, which a replay of the readings from there on alone
/// would not see.
constexpr bool has_history(const Trigger& trigger) {
  return trigger.when != Trigger::When::kAtOnce &&
         (trigger.count > 1 || trigger.when == Trigger::When::kByte);
}

/// Whether a trigger needs a reading before the one that fires it: an edge,
/// or a history.
constexpr bool on_edge(const Trigger& trigger) {
  return masks_of(trigger).edges || has_history(trigger);
}

/// Whether two triggers are the same.
constexpr bool same_trigger(const Trigger& a, const Trigger& b) {
  if (a.when != b.when || a.count != b.count || a.also_count != b.also_count ||
      (a.when == Trigger::When::kByte && a.byte != b.byte)) {
    return false;
  }
  if (a.when == Trigger::When::kAtOnce || a.when == Trigger::When::kByte) {
    return true;
  }
  for (std::size_t i = 0; i < a.also_count; ++i) {
    if (a.also[i].pin != b.also[i].pin || a.also[i].when != b.also[i].when) {
      return false;
    }
  }
  return a.pin == b.pin;
}

/// "1st", "2nd", "3rd", "4th", "11th", "21st".
std::string ordinal(std::uint32_t n);

}  // namespace lptrec
