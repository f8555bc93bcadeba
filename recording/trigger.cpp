/*
 * Turns the text of a trigger option into a Trigger and back, with one table of words serving both
 * directions. parse_trigger() tries the two forms that stand alone, "none" and "byte=", and
 * otherwise cuts the text at commas, has parse_condition() look up each part's pin and word, and
 * gathers the results in a local Trigger. A Failure with no value means success; otherwise it
 * carries the usage message, which quotes the whole text. trigger_text() walks the same table, so
 * what it writes uses words the parser knows.
 */
#include "recording/trigger.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/printable.h"

namespace lptrec {
namespace {

// Words first: trigger_text() writes the first that names a value.
constexpr std::pair<std::string_view, Trigger::When> kWhens[] = {
    {"low", Trigger::When::kLow},   {"high", Trigger::When::kHigh}, {"rise", Trigger::When::kRise},
    {"fall", Trigger::When::kFall}, {"edge", Trigger::When::kEdge}, {"0", Trigger::When::kLow},
    {"1", Trigger::When::kHigh},    {"r", Trigger::When::kRise},    {"f", Trigger::When::kFall},
    {"e", Trigger::When::kEdge},
};

// Passing both end iterators makes a difference in length a mismatch, so "lo" does not match
// "low". The casts are needed because toupper() is undefined for a negative char.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// One condition "PIN=WHEN" of `text`, the whole spec, into `condition`.
Failure parse_condition(std::string_view part, std::string_view text, std::span<const Pin> pins,
                        Trigger::Condition& condition) {
  std::string names;
  for (const Pin& pin : pins) {
    names += (names.empty() ? "" : ", ") + std::string(pin.name);
  }
  // Without an '=' the name is the whole part; the test below must return before equals + 1 is
  // used, as npos + 1 wraps to 0.
  const auto equals = part.find('=');
  const std::string_view name = part.substr(0, equals);
  const auto pin = std::find_if(pins.begin(), pins.end(),
                                [name](const Pin& p) { return same_name(p.name, name); });
  if (equals == std::string_view::npos || pin == pins.end()) {
    return "--trigger takes PIN=low, PIN=high, PIN=rise, PIN=fall, PIN=edge (or =0, =1, =r, =f, "
           "=e), several joined by commas, byte=HH or none, PIN one of " +
           names + "; not \"" + printable(text) + "\"";
  }
  const std::string_view when = part.substr(equals + 1);
  for (const auto& [word, value] : kWhens) {
    if (same_name(when, word)) {
      // The condition points into the storage behind `pins`, which must therefore outlive the
      // trigger.
      condition = {&*pin, value};
      return std::nullopt;
    }
  }
  return "--trigger takes " + std::string(pin->name) +
         "=low, =high, =rise, =fall or =edge (or =0, =1, =r, =f, =e); not \"" + printable(text) +
         "\"";
}

}  // namespace

Failure parse_trigger(std::string_view text, std::span<const Pin> pins, Trigger& trigger) {
  // Each success path assigns a whole new Trigger, whose count would be 1, so the caller's count
  // is carried across.
  const std::uint32_t count = trigger.count;
  if (same_name(text, "none")) {
    trigger = Trigger{nullptr, Trigger::When::kAtOnce};
    trigger.count = count;
    return std::nullopt;
  }
  if (text.size() >= 5 && same_name(text.substr(0, 5), "byte=")) {
    const std::string_view hex = text.substr(5);
    unsigned value = 0;
    // At most two digits keep the value within 255, so the cast to a byte loses nothing. A single
    // digit passes too: "f" gives 0x0f.
    if (hex.empty() || hex.size() > 2 || !std::all_of(hex.begin(), hex.end(), hex_digit) ||
        std::from_chars(hex.data(), hex.data() + hex.size(), value, 16).ptr !=
            hex.data() + hex.size()) {
      return "--trigger byte= takes a byte in hex, 00 to ff, alone; not \"" + printable(text) +
             "\"";
    }
    trigger = Trigger{&kBusy, Trigger::When::kByte};
    trigger.byte = static_cast<std::uint8_t>(value);
    trigger.count = count;
    return std::nullopt;
  }
  Trigger read;
  read.count = count;
  std::size_t conditions = 0;
  for (std::string_view rest = text;;) {
    const auto comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    // Catches "PE=low,,BUSY=low" and a leading comma. An empty text or a trailing comma leaves an
    // empty last part, which parse_condition() refuses for want of an '='.
    if (part.empty() && comma != std::string_view::npos) {
      return "--trigger has an empty condition; not \"" + printable(text) + "\"";
    }
    Trigger::Condition condition;
    if (auto failure = parse_condition(part, text, pins, condition)) {
      return failure;
    }
    // A new Trigger's pin is already kBusy, so it counts as named only once a condition has been
    // stored.
    const bool named =
        (conditions > 0 && read.pin == condition.pin) ||
        std::any_of(read.also.begin(), read.also.begin() + read.also_count,
                    [&](const Trigger::Condition& c) { return c.pin == condition.pin; });
    if (named) {
      return "--trigger names " + std::string(condition.pin->name) + " twice; not \"" +
             printable(text) + "\"";
    }
    if (conditions == 0) {
      read.pin = condition.pin;
      read.when = condition.when;
    } else {
      // Refusing repeats bounds this index: `also` has one slot fewer than kAllPins, and the first
      // pin is held in read.pin.
      read.also[read.also_count++] = condition;
    }
    ++conditions;
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  trigger = read;
  return std::nullopt;
}

std::string trigger_text(const Trigger& trigger) {
  if (trigger.when == Trigger::When::kAtOnce) {
    return "none";
  }
  if (trigger.when == Trigger::When::kByte) {
    constexpr char kDigits[] = "0123456789abcdef";
    return std::string("byte=") + kDigits[trigger.byte >> 4] + kDigits[trigger.byte & 0x0f];
  }
  const auto one = [](const Pin& pin, Trigger::When when) {
    for (const auto& [word, value] : kWhens) {
      if (value == when) {
        return std::string(pin.name) + "=" + std::string(word);
      }
    }
    return std::string();
  };
  // The pin is null for kAtOnce, which has returned by now.
  std::string text = one(*trigger.pin, trigger.when);
  for (std::size_t i = 0; i < trigger.also_count; ++i) {
    text += "," + one(*trigger.also[i].pin, trigger.also[i].when);
  }
  return text;
}

std::string ordinal(std::uint32_t n) {
  // The last two digits go first: 111 gives 11 and so "111th", while 121 gives 21 and falls
  // through to "121st".
  const std::uint32_t tens = n % 100;
  const std::uint32_t units = n % 10;
  const char* suffix = tens >= 11 && tens <= 13 ? "th"
                       : units == 1             ? "st"
                       : units == 2             ? "nd"
                       : units == 3             ? "rd"
                                                : "th";
  return std::to_string(n) + suffix;
}

}  // namespace lptrec
