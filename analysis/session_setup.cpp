#include "analysis/session_setup.h"

#include <algorithm>
#include <cstdint>

#include "analysis/views.h"
#include "platform/file.h"

namespace lptrec {

ViewSpan recording_frames(const Recording& recording) {
  const auto& samples = recording.samples;
  if (samples.empty()) {
    return {0, 0};
  }
  constexpr int kFrames = 3;
  constexpr int kBits = 32;
  const auto last_position = static_cast<std::uint32_t>(samples.size() - 1);
  const auto pe = [&samples](std::size_t p) { return pin_high(kPe, samples[p]); };
  const auto busy = [&samples](std::size_t p) { return pin_high(kBusy, samples[p]); };
  // Walked as the change log's lines: a line at p holds the levels of p, the
  // line before it those of p - 1. Before the first line PE counts as high,
  // as the log's unknown start does.
  std::size_t first_line = 0;
  std::size_t last_line = 0;
  std::size_t start = 0;  // 0: no frame begun yet
  std::size_t stop = 0;   // 0: not reached
  int frames = 0;
  int bits = 0;
  for (std::size_t p = 1; p < samples.size() && stop == 0; ++p) {
    if (samples[p] == samples[p - 1]) {
      continue;
    }
    const bool pe_before = first_line == 0 || pe(p - 1);
    if (first_line == 0) {
      first_line = p;
    }
    last_line = p;
    if (start == 0) {
      start = !pe(p) && pe_before ? p : 0;
      continue;
    }
    frames += !pe(p - 1) && pe(p) ? 1 : 0;
    bits += busy(p - 1) && !busy(p) && !pe(p) ? 1 : 0;
    if (frames == kFrames || bits == kBits) {
      stop = p;
    }
  }
  if (first_line == 0) {
    return {0, last_position};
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

std::string session_setup(const Recording& recording, const Timing& timing) {
  const auto position = [&](std::size_t sample) {
    return session_position(recording, timing, sample);
  };
  const ViewSpan span = recording_frames(recording);
  std::uint64_t first = position(span.first);
  // A recording of one sample still gets a window of one sample's width.
  const std::uint64_t last = std::max(position(span.last), first + 1);
  const std::uint64_t trigger = position(recording.trigger_at);
  // The recorder's trigger comes just before the first frame, mostly within
  // the margin's reach but not inside it: the view opens from it, with a
  // margin of its own, wherever the frames keep half the window.
  if (trigger < first && first - trigger <= last - first) {
    const std::uint64_t margin = std::max<std::uint64_t>((last - trigger) / 16, 8);
    first = trigger > margin ? trigger - margin : 0;
  }
  return session_pvs(session_time_ns(first, timing), session_time_ns(last, timing),
                     session_time_ns(trigger, timing));
}

std::string setup_path(const std::string& session_path) {
  const std::size_t name = session_path.rfind('/') + 1;  // 0 without a directory
  const std::size_t dot = session_path.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > name;
  return (has_extension ? session_path.substr(0, dot) : session_path) + ".pvs";
}

Failure write_session_setup(const std::string& path, const Recording& recording,
                            const Timing& timing) {
  OutputFile out(path);
  out.write(session_setup(recording, timing));
  return out.close();
}

}  // namespace lptrec
