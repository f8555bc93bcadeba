/*
 * Translates between a trigger and its text, in both directions through the one table kWhens, so a
 * word added there is both read and written. "none" stands outside the table, as it has no pin.
 */
#include "recording/trigger.h"

#include <algorithm>
#include <cctype>

#include "platform/printable.h"

namespace lptrec {
namespace {

constexpr std::pair<std::string_view, Trigger::When> kWhens[] = {
    {"low", Trigger::When::kLow},
    {"high", Trigger::When::kHigh},
    {"rise", Trigger::When::kRise},
    {"fall", Trigger::When::kFall},
};

// The four-iterator equal() makes names of different length differ. toupper() is undefined for
// negative values, hence the casts.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

// `trigger` is set only on success and then points into `pins`, whose array must outlive it.
Failure parse_trigger(std::string_view text, std::span<const Pin> pins, Trigger& trigger) {
  if (same_name(text, "none")) {
    trigger = {nullptr, Trigger::When::kAtOnce};
    return std::nullopt;
  }
  std::string names;
  for (const Pin& pin : pins) {
    names += (names.empty() ? "" : ", ") + std::string(pin.name);
  }
  const auto equals = text.find('=');
  const std::string_view name = text.substr(0, equals);
  const auto pin = std::find_if(pins.begin(), pins.end(),
                                [name](const Pin& p) { return same_name(p.name, name); });
  // Without "=", `name` is the whole text, so "BUSY" would find its pin; the test for npos refuses
  // it.
  if (equals == std::string_view::npos || pin == pins.end()) {
    return "--trigger takes PIN=low, PIN=high, PIN=rise, PIN=fall or none, PIN one of " + names +
           "; not \"" + printable(text) + "\"";
  }
  const std::string_view when = text.substr(equals + 1);
  for (const auto& [word, value] : kWhens) {
    if (same_name(when, word)) {
      trigger = {&*pin, value};
      return std::nullopt;
    }
  }
  return "--trigger takes " + std::string(pin->name) + "=low, =high, =rise or =fall; not \"" +
         printable(text) + "\"";
}

std::string trigger_text(const Trigger& trigger) {
  // Comes first because the pin is null here.
  if (trigger.when == Trigger::When::kAtOnce) {
    return "none";
  }
  for (const auto& [word, value] : kWhens) {
    if (value == trigger.when) {
      return std::string(trigger.pin->name) + "=" + std::string(word);
    }
  }
  return {};
}

}  // namespace lptrec
