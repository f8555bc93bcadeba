/*
 * Turns the command line's wish for a stretch of the recording into an inclusive pair of sample
 * positions. Times are first parsed into whole nanoseconds, using integers throughout so that
 * nothing is rounded; choosing the window then divides them by the sample period. Both steps
 * report a usage error as text and write their result only on success.
 */
#include "analysis/plot_window.h"

#include <cstdint>
#include <string>

#include "analysis/plot_axis.h"
#include "platform/cli.h"
#include "platform/printable.h"

namespace lptrec {

Failure parse_time(std::string_view option, std::string_view text, std::uint64_t& ns) {
  Failure wrong = std::string(option) +
                  " takes a time to the nanosecond and its unit (ns, us, ms or s), such as "
                  "12.5us, not \"" +
                  printable(text) + "\"";
  std::size_t i = 0;
  std::uint64_t whole = 0;
  // False past the end of the text, which is what ends the digit loops below.
  const auto digit = [&text](std::size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  if (!digit(0)) {
    return wrong;
  }
  for (; digit(i); ++i) {
    // Far past any recording, and still far from overflowing below.
    if (whole > 1'000'000'000'000) {
      return wrong;
    }
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // Digits are needed on both sides of the point: "5.us" fails here, ".5us" already failed above.
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t begin = ++i;
    for (; digit(i); ++i) {
    }
    fraction = text.substr(begin, i - begin);
    if (fraction.empty()) {
      return wrong;
    }
  }
  // All that remains must equal a unit's name, so a space before it or text after it is refused.
  const std::string_view unit_name = text.substr(i);
  for (const plot::TimeUnit& unit : plot::kTimeUnits) {
    if (unit_name != unit.name) {
      continue;
    }
    // Each digit is worth a tenth of the one before: for "12.5us" place drops from 1000 to 100,
    // part becomes 500 and the result is 12500. A digit below a nanosecond is refused even when it
    // is 0.
    std::uint64_t place = unit.ns;
    std::uint64_t part = 0;
    for (const char c : fraction) {
      place /= 10;
      if (place == 0) {
        return wrong;  // finer than a nanosecond
      }
      part += static_cast<std::uint64_t>(c - '0') * place;
    }
    // No recording lasts longer: its most samples at the longest period.
    constexpr std::uint64_t kMostNs = std::uint64_t{UINT32_MAX} * kMaxPeriodNs;
    // Dividing first keeps the product from overflowing, and part, being less than one unit,
    // cannot push the subtraction below zero.
    if (whole > kMostNs / unit.ns || whole * unit.ns > kMostNs - part) {
      return std::string(option) + " " + printable(text) +
             " is past the longest time a recording can hold (" +
             std::to_string(kMostNs / 1'000'000'000) + " s)";
    }
    ns = whole * unit.ns + part;
    return std::nullopt;
  }
  return wrong;
}

Failure choose_window(const WindowRequest& request, ViewSpan shown, std::size_t samples,
                      std::uint64_t period_ns, ViewSpan& window) {
  if (!request.from && !request.to && !request.from_ns && !request.to_ns) {
    window = shown;
    return std::nullopt;
  }
  // Needs at least one sample, or this wraps.
  const std::uint64_t last = samples - 1;
  const auto sample_at = [&](const std::optional<std::uint64_t>& position,
                             const std::optional<std::uint64_t>& ns, const char* option,
                             std::uint64_t otherwise, std::uint64_t& p) -> Failure {
    // Must come before the division by the period below.
    if (ns && period_ns == 0) {
      return std::string(option) +
             " needs --period NS: without the sample period no time names a sample";
    }
    // Division rounds down to the sample the time falls in: 2500 ns at a period of 1000 is sample
    // 2. The default is never past the last sample, so the error below always has a position or a
    // time to print.
    p = position ? *position : ns ? *ns / period_ns : otherwise;
    if (p > last) {
      return std::string(option) +
             (position ? " " + std::to_string(p) : " " + std::to_string(*ns) + "ns") +
             " is past the recording's last sample, " + std::to_string(last) +
             (period_ns == 0 ? "" : " (at " + plot::time_text(last * period_ns) + ")");
    }
    return std::nullopt;
  };
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  if (auto wrong = sample_at(request.from, request.from_ns, request.from ? "--from" : "--from-time",
                             0, first)) {
    return wrong;
  }
  if (auto wrong =
          sample_at(request.to, request.to_ns, request.to ? "--to" : "--to-time", last, end)) {
    return wrong;
  }
  // Equal ends are refused too, so a chosen window holds at least two samples.
  if (first >= end) {
    return "the window's first sample, " + std::to_string(first) + ", must come before its last, " +
           std::to_string(end);
  }
  window = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
  return std::nullopt;
}

}  // namespace lptrec
