#include "analysis/vcd.h"

#include <string>
#include <string_view>

namespace lptrec {
namespace {

// Each wire's identifier, by the pin's place in the pin table: the serial
// line's three first, as they always were.
constexpr std::string_view kIds = "bapse01234567SAIN";
static_assert(kIds.size() == kAllPins.size());

}  // namespace

std::string to_vcd(const Recording& recording, std::uint64_t period_ns) {
  const std::uint64_t unit = period_ns == 0 ? 1 : period_ns;
  const auto pins = recording.pins();
  std::string out = "$version lptrec-vcd $end\n";
  out += period_ns == 0 ? "$comment one time unit is one sample: the sample period was not given "
                          "(see lptrec-calibrate) $end\n"
                        : "$comment sample period " + std::to_string(period_ns) + " ns $end\n";
  out += "$timescale 1 ns $end\n$scope module lptrec $end\n";
  for (std::size_t i = 0; i < pins.size(); ++i) {
    out += "$var wire 1 " + std::string(1, kIds[i]) + " " + std::string(pins[i].name) + " $end\n";
  }
  out += "$upscope $end\n$enddefinitions $end\n";
  const std::size_t length = recording.samples.size();
  // Bit i: pin i high.
  const auto levels_at = [&](std::size_t p) {
    std::uint32_t levels = 0;
    for (std::size_t i = 0; i < pins.size(); ++i) {
      if (pin_high(pins[i], reading_at(recording, pins[i].reg, p))) {
        levels |= 1U << i;
      }
    }
    return levels;
  };
  const auto level = [](std::uint32_t levels, std::size_t i) {
    return (levels >> i & 1U) != 0 ? '1' : '0';
  };
  // Before `known_from` nothing is known: x until then.
  std::size_t p = recording.known_from;
  bool known = p == 0 && length > 0;
  std::uint32_t last = known ? levels_at(0) : 0;
  out += "#0\n$dumpvars\n";
  for (std::size_t i = 0; i < pins.size(); ++i) {
    out += {known ? level(last, i) : 'x', kIds[i], '\n'};
  }
  out += "$end\n";
  std::uint64_t last_time = 0;
  for (p = known ? 1 : p; p < length; ++p) {
    const std::uint32_t now = levels_at(p);
    if (known && now == last) {
      continue;  // a change in the bits that are not shown
    }
    last_time = p * unit;
    out += '#' + std::to_string(last_time) + '\n';
    for (std::size_t i = 0; i < pins.size(); ++i) {
      if (!known || level(now, i) != level(last, i)) {
        out += {level(now, i), kIds[i], '\n'};
      }
    }
    last = now;
    known = true;
  }
  const std::uint64_t end = length == 0 ? 0 : (length - 1) * unit;
  if (last_time != end) {
    out += '#' + std::to_string(end) + '\n';
  }
  return out;
}

}  // namespace lptrec
