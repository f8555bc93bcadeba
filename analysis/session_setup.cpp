#include "analysis/session_setup.h"

#include <algorithm>
#include <cstdint>

#include "analysis/views.h"
#include "platform/file.h"

namespace lptrec {

std::string session_setup(const Recording& recording, const Timing& timing) {
  const auto position = [&](std::size_t sample) {
    return session_position(recording, timing, sample);
  };
  const ViewSpan span = first_frames(recording);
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
                     session_time_ns(trigger, timing), recording.pins());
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
