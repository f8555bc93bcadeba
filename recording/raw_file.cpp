#include "recording/raw_file.h"

#include <sys/stat.h>

#include <charconv>
#include <string_view>

#include "platform/file.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

constexpr std::string_view kTrailerStart = "\nlptrec-raw ";
// Longer than any trailer we write: a longer one is none.
constexpr std::size_t kMostTrailer = 80;

bool recorder_made(const Recording& recording, const Trigger& trigger) {
  return recording.trigger_at == 0 && trigger.when == kRecorderTrigger.when &&
         trigger.pin == kRecorderTrigger.pin;
}

std::string trailer(const Recording& recording, const Trigger& trigger) {
  if (recorder_made(recording, trigger)) {
    return {};
  }
  return std::string(kTrailerStart) + "trigger=" + trigger_text(trigger) +
         " pre=" + std::to_string(recording.trigger_at) + "\n";
}

// The file's trailer, if it ends in one, into `trigger` and `pre`; returns
// its size, 0 for none.
std::size_t read_trailer(std::string_view bytes, Trigger& trigger, std::size_t& pre) {
  if (bytes.empty() || bytes.back() != '\n') {
    return 0;
  }
  const std::string_view tail = bytes.substr(bytes.size() - std::min(bytes.size(), kMostTrailer));
  const auto at = tail.rfind(kTrailerStart);
  if (at == std::string_view::npos) {
    return 0;
  }
  std::string_view words = tail.substr(at + kTrailerStart.size());
  words.remove_suffix(1);
  const auto space = words.find(' ');
  const std::string_view spec = words.substr(0, space);
  const std::string_view count = space == std::string_view::npos ? "" : words.substr(space + 1);
  if (!spec.starts_with("trigger=") || !count.starts_with("pre=") ||
      parse_trigger(spec.substr(8), kStatusPins, trigger)) {
    return 0;
  }
  const std::string_view digits = count.substr(4);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pre);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    return 0;
  }
  return tail.size() - at;
}

// An edge is seen between two readings: with none kept before the one that
// fired it, the one before that goes first, so that a replay sees it too.
bool leads_with_before(const Recording& recording, const Trigger& trigger) {
  return on_edge(trigger) && recording.trigger_at == 0;
}

}  // namespace

std::string raw_bytes(const Recording& recording, const Trigger& trigger) {
  const auto& s = recording.samples;
  const auto pre = static_cast<std::ptrdiff_t>(recording.trigger_at);
  std::string bytes = leads_with_before(recording, trigger)
                          ? std::string(1, static_cast<char>(recording.before_trigger))
                          : std::string();
  bytes.append(s.begin(), s.begin() + pre);
  if (trigger.when != Trigger::When::kAtOnce) {
    bytes += static_cast<char>(recording.trigger);
  }
  bytes.append(s.begin() + pre, s.end());
  return bytes + trailer(recording, trigger);
}

Failure write_raw(const std::string& path, const Recording& recording, const Trigger& trigger) {
  // In pieces: a long recording is not copied again.
  const auto* samples = reinterpret_cast<const char*>(recording.samples.data());
  OutputFile out(path);
  if (leads_with_before(recording, trigger)) {
    out.write(std::string_view(reinterpret_cast<const char*>(&recording.before_trigger), 1));
  }
  out.write({samples, recording.trigger_at});
  if (trigger.when != Trigger::When::kAtOnce) {
    out.write(std::string_view(reinterpret_cast<const char*>(&recording.trigger), 1));
  }
  out.write({samples + recording.trigger_at, recording.samples.size() - recording.trigger_at});
  out.write(trailer(recording, trigger));
  return out.close();
}

Failure read_raw(const std::string& path, Recording& recording) {
  std::string bytes;
  struct stat identity {};
  if (auto failure = read_up_to(path, 1 + kMaxRawSamples + kMostTrailer + 1, bytes, identity)) {
    return failure;
  }
  Trigger trigger = kRecorderTrigger;
  std::size_t pre = 0;
  std::string_view readings = bytes;
  readings.remove_suffix(read_trailer(bytes, trigger, pre));
  Sample before = 0;
  if (on_edge(trigger) && pre == 0 && !readings.empty()) {
    before = static_cast<Sample>(readings.front());
    readings.remove_prefix(1);
  }
  const std::size_t trigger_readings = trigger.when == Trigger::When::kAtOnce ? 0 : 1;
  const bool too_short = readings.size() < pre + trigger_readings + 1;
  if (too_short || readings.size() > kMaxRawSamples + trigger_readings ||
      (trigger_readings == 1 &&
       !fires(trigger, static_cast<Sample>(readings[pre]), static_cast<Sample>(readings[pre])) &&
       !on_edge(trigger))) {
    return "cannot read " + printable(path) +
           ": not a raw recording (a first byte with bit 7 set, then 1 to " +
           std::to_string(kMaxRawSamples) + " samples, as lptrec-record --raw writes them)";
  }
  recording = Recording{};
  recording.trigger_at = pre;
  recording.trigger = trigger_readings == 1 ? static_cast<Sample>(readings[pre]) : Sample{0};
  recording.before_trigger = before;
  recording.samples.assign(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(pre));
  recording.samples.insert(recording.samples.end(),
                           readings.begin() + static_cast<std::ptrdiff_t>(pre + trigger_readings),
                           readings.end());
  return std::nullopt;
}

}  // namespace lptrec
