#include "analysis/vcd.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "analysis/change_log.h"
#include "recording/recording.h"

namespace lptrec {

ViewSpan first_frames(const std::vector<LogChange>& changes) {
  constexpr std::uint32_t kLastPosition = kSampleCount - 1;
  constexpr int kFrames = 3;
  constexpr int kBits = 32;
  if (changes.empty()) {
    return {0, kLastPosition};
  }
  // The x before the first line counts as high: a recording may start in a frame.
  const auto frame_begins = [&changes](std::size_t i) {
    return !changes[i].pe && (i == 0 || changes[i - 1].pe);
  };
  std::size_t start = 0;
  while (start < changes.size() && !frame_begins(start)) {
    ++start;
  }
  std::uint32_t first = changes.front().position;
  std::uint32_t last = changes.back().position;
  if (start < changes.size()) {
    first = changes[start].position;
    int frames = 0;
    int bits = 0;
    for (std::size_t i = start + 1; i < changes.size(); ++i) {
      const LogChange& before = changes[i - 1];
      const LogChange& now = changes[i];
      frames += !before.pe && now.pe ? 1 : 0;
      bits += before.busy && !now.busy && !now.pe ? 1 : 0;
      if (frames == kFrames || bits == kBits) {
        last = now.position;
        break;
      }
    }
  }
  // A margin, so that the first and last edges do not sit on the window's border.
  const std::uint32_t margin = std::max<std::uint32_t>((last - first) / 16, 8);
  return {first > margin ? first - margin : 0, std::min(last + margin, kLastPosition)};
}

std::string to_vcd(const std::vector<LogChange>& changes, std::uint64_t period_ns) {
  const std::uint64_t unit = period_ns == 0 ? 1 : period_ns;
  std::string out = "$version lptrec-vcd $end\n";
  out += period_ns == 0 ? "$comment one time unit is one sample: the sample period was not given "
                          "(see lptrec-calibrate) $end\n"
                        : "$comment sample period " + std::to_string(period_ns) + " ns $end\n";
  // The wires, in the order of `now` below, and their identifiers.
  constexpr std::array<const Pin*, 3> kWires{&kBusy, &kAck, &kPe};
  constexpr std::array<char, 3> kIds{'b', 'a', 'p'};
  out += "$timescale 1 ns $end\n$scope module lptrec $end\n";
  for (std::size_t i = 0; i < kWires.size(); ++i) {
    out +=
        "$var wire 1 " + std::string(1, kIds[i]) + " " + std::string(kWires[i]->name) + " $end\n";
  }
  out +=
      "$upscope $end\n"
      "$enddefinitions $end\n"
      "#0\n$dumpvars\nxb\nxa\nxp\n$end\n";
  // The position 0 state is not in the log: x until the first line.
  std::array<char, 3> last{'x', 'x', 'x'};
  std::uint64_t last_time = 0;
  for (const auto& c : changes) {
    const std::array<char, 3> now{c.busy ? '1' : '0', c.ack ? '1' : '0', c.pe ? '1' : '0'};
    if (now == last) {
      continue;  // a change in the status bits that are not shown
    }
    last_time = c.position * unit;
    out += '#' + std::to_string(last_time) + '\n';
    for (std::size_t i = 0; i < 3; ++i) {
      if (now[i] != last[i]) {
        out += {now[i], kIds[i], '\n'};
      }
    }
    last = now;
  }
  const std::uint64_t end = std::uint64_t{kSampleCount - 1} * unit;
  if (last_time != end) {
    out += '#' + std::to_string(end) + '\n';
  }
  return out;
}

}  // namespace lptrec
