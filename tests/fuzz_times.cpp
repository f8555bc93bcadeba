// libFuzzer target: the sample period (--period) and a time (--from-time,
// --to-time) against a reference reading of the text in exact decimal
// arithmetic: a period is taken exactly when the text is a whole number in
// its range, and then as that number; a time that is taken is the number
// the text says, to the nanosecond, never wrapped or rounded.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/plot.h"
#include "platform/cli.h"

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decimal digits without their leading zeros ("" for zero).
std::string_view significant(std::string_view digits) {
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  return digits;
}

std::string decimal(std::uint64_t value) { return value == 0 ? "" : std::to_string(value); }

// Whether decimal digits `a` name a value no larger than `b`'s.
bool at_most(std::string_view a, std::string_view b) {
  a = significant(a);
  b = significant(b);
  return a.size() != b.size() ? a.size() < b.size() : a <= b;
}

void check_period(std::string_view text) {
  std::uint64_t period = 0;
  const bool taken = !lptrec::parse_period(text, period);
  const bool reference = all_digits(text) && !significant(text).empty() &&
                         at_most(text, std::to_string(lptrec::kMaxPeriodNs));
  if (taken != reference || (taken && decimal(period) != significant(text))) {
    std::abort();
  }
}

void check_time(std::string_view text) {
  std::uint64_t ns = 0;
  if (lptrec::parse_time("--from-time", text, ns)) {
    return;
  }
  // NUMBER[.FRACTION]UNIT, the unit's power of ten in nanoseconds.
  const std::size_t unit_at = text.find_last_of("0123456789") + 1;
  const std::string_view unit = text.substr(unit_at);
  const std::size_t power = unit == "ns"   ? 0
                            : unit == "us" ? 3
                            : unit == "ms" ? 6
                            : unit == "s"  ? 9
                                           : 99;
  const std::string_view number = text.substr(0, unit_at);
  const std::size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  if (power == 99 || !all_digits(whole) ||
      (dot != std::string_view::npos && !all_digits(fraction)) || fraction.size() > power) {
    std::abort();  // taken, yet no time to the nanosecond
  }
  const std::string exact =
      std::string(whole) + std::string(fraction) + std::string(power - fraction.size(), '0');
  if (significant(exact) != decimal(ns)) {
    std::abort();
  }
}

}  // namespace

// The first byte picks the reader, the rest is its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  if (bytes[0] % 2 == 0) {
    check_period(text);
  } else {
    check_time(text);
  }
  return 0;
}
