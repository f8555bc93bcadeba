#pragma once

// What starts a recording: an input at a level or on an edge, or nothing.

#include <span>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "recording/pins.h"

namespace lptrec {

struct Trigger {
  enum class When { kAtOnce, kLow, kHigh, kRise, kFall };
  /// The input it watches; none when kAtOnce.
  const Pin* pin = &kBusy;
  When when = When::kLow;
};

/// The recorder's own: as soon as the BUSY pin is low.
inline constexpr Trigger kRecorderTrigger{};

/// Reads "PIN=low", "PIN=high", "PIN=rise", "PIN=fall" (a pin by its name in
/// `pins`, any case) or "none" into `trigger`. Fails with the usage error,
/// which lists the names there are.
Failure parse_trigger(std::string_view text, std::span<const Pin> pins, Trigger& trigger);

/// "BUSY=low", "none": as parse_trigger() reads it.
std::string trigger_text(const Trigger& trigger);

/// Whether the reading `now`, right after `before`, is the trigger. An edge
/// is the pin's level changing between the two; a level needs `now` alone.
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
  }
  return false;
}

/// Whether a trigger needs a reading before the one that fires it.
constexpr bool on_edge(const Trigger& trigger) {
  return trigger.when == Trigger::When::kRise || trigger.when == Trigger::When::kFall;
}

}  // namespace lptrec
