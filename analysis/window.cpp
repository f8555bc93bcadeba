#include "analysis/window.h"

#include <algorithm>

namespace lptrec {

ViewSpan first_frames(const Recording& recording) {
  const auto& samples = recording.samples;
  if (samples.empty()) {
    return {0, 0};
  }
  constexpr int kFrames = 3;
  constexpr int kBits = 32;
  const auto last_position = static_cast<std::uint32_t>(samples.size() - 1);
  const auto pe = [&samples](std::size_t p) { return pin_high(kPe, samples[p]); };
  const auto busy = [&samples](std::size_t p) { return pin_high(kBusy, samples[p]); };
  // The first line: the log's own, or the first change of a recording read
  // whole.
  std::size_t p = recording.known_from;
  if (p == 0) {
    p = 1;
    while (p < samples.size() && samples[p] == samples[p - 1]) {
      ++p;
    }
  }
  if (p >= samples.size()) {
    return {0, last_position};
  }
  const std::size_t first_line = p;
  std::size_t last_line = p;
  std::size_t start = !pe(p) ? p : 0;  // 0: no frame begun yet
  std::size_t stop = 0;                // 0: not reached
  int frames = 0;
  int bits = 0;
  for (++p; p < samples.size() && stop == 0; ++p) {
    if (samples[p] == samples[p - 1]) {
      continue;
    }
    last_line = p;
    if (start == 0) {
      start = !pe(p) && pe(p - 1) ? p : 0;
      continue;
    }
    frames += !pe(p - 1) && pe(p) ? 1 : 0;
    bits += busy(p - 1) && !busy(p) && !pe(p) ? 1 : 0;
    if (frames == kFrames || bits == kBits) {
      stop = p;
    }
  }
  auto first = static_cast<std::uint32_t>(start != 0 ? start : first_line);
  // Without a frame, or short of its count, to the last line there is.
  auto last = static_cast<std::uint32_t>(stop != 0 ? stop : last_line);
  // A margin, so that the first and last edges do not sit on the window's border.
  const std::uint32_t margin = std::max<std::uint32_t>((last - first) / 16, 8);
  first = first > margin ? first - margin : 0;
  last = last_position - last > margin ? last + margin : last_position;
  return {first, last};
}

}  // namespace lptrec
