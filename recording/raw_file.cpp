#include "recording/raw_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "platform/file.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

constexpr std::string_view kTrailerStart = "\nlptrec-raw ";
// Longer than any trailer we write: a longer one is none.
constexpr std::size_t kMostTrailer = 80;
// The most bytes a reading has: status, data and control.
constexpr std::size_t kMostReadingBytes = 3;

bool recorder_made(const Recording& recording, const Trigger& trigger) {
  return recording.trigger_at == 0 && trigger.when == kRecorderTrigger.when &&
         trigger.pin == kRecorderTrigger.pin;
}

// A file of more lines always says which: without it, its bytes would read
// as a reading each.
std::string trailer(const Recording& recording, const Trigger& trigger) {
  const bool status = recording.lines == PortLines::kStatus;
  if (status && recorder_made(recording, trigger)) {
    return {};
  }
  return std::string(kTrailerStart) +
         (status ? "" : "lines=" + std::string(line_set(recording.lines).word) + " ") +
         "trigger=" + trigger_text(trigger) + " pre=" + std::to_string(recording.trigger_at) + "\n";
}

// What a file's trailer says.
struct Trailer {
  std::size_t size = 0;  // 0: there is none
  bool malformed = false;
  PortLines lines = PortLines::kStatus;
  Trigger trigger = kRecorderTrigger;
  std::size_t pre = 0;
};

// Takes the first word of `words` off; empty when there is none.
std::string_view next_word(std::string_view& words) {
  const auto space = words.find(' ');
  const std::string_view word = words.substr(0, space);
  words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
  return word;
}

Trailer read_trailer(std::string_view bytes) {
  Trailer found;
  if (bytes.empty() || bytes.back() != '\n') {
    return found;
  }
  const std::string_view tail = bytes.substr(bytes.size() - std::min(bytes.size(), kMostTrailer));
  const auto at = tail.rfind(kTrailerStart);
  if (at == std::string_view::npos) {
    return found;
  }
  found.size = tail.size() - at;
  std::string_view words = tail.substr(at + kTrailerStart.size());
  words.remove_suffix(1);
  std::string_view word = next_word(words);
  // Only the lines beyond the status inputs are named.
  if (const auto named = word.starts_with("lines=") ? lines_named(word.substr(6)) : std::nullopt;
      named && *named != PortLines::kStatus) {
    found.lines = *named;
    word = next_word(words);
  }
  const std::string_view count = next_word(words);
  const std::string_view digits = count.substr(std::min<std::size_t>(4, count.size()));
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), found.pre);
  found.malformed = !word.starts_with("trigger=") || !count.starts_with("pre=") || !words.empty() ||
                    parse_trigger(word.substr(8), pins_of(found.lines), found.trigger) ||
                    digits.empty() || ec != std::errc{} || end != digits.data() + digits.size();
  return found;
}

// An edge is seen between two readings: with none kept before the one that
// fired it, the one before that goes first, so that a replay sees it too.
bool leads_with_before(const Recording& recording, const Trigger& trigger) {
  return on_edge(trigger) && recording.trigger_at == 0;
}

// Readings interleaved a block at a time, so that a long recording is never
// copied whole.
constexpr std::size_t kBlockReadings = std::size_t{1} << 14;

// Hands the raw file's bytes of `recording` to `put` in order, in pieces:
// the readings as the port gave them, the trigger reading among them.
template <typename Put>
void put_raw(const Recording& recording, const Trigger& trigger, Put put) {
  const std::size_t width = line_set(recording.lines).registers;
  const auto one = [&put, width](const Reading& reading) {
    const std::array<Sample, kMostReadingBytes> bytes{reading.status, reading.data,
                                                      reading.control};
    put(std::string_view(reinterpret_cast<const char*>(bytes.data()), width));
  };
  if (leads_with_before(recording, trigger)) {
    one(recording.before_trigger.value_or(Reading{}));
  }
  if (recording.trigger_at == 0 && trigger.when != Trigger::When::kAtOnce) {
    one(recording.trigger.value_or(Reading{}));
  }
  if (width == 1) {
    put(std::string_view(reinterpret_cast<const char*>(recording.samples.data()),
                         recording.samples.size()));
  } else {
    std::array<Sample, kBlockReadings * kMostReadingBytes> block;
    for (std::size_t from = 0; from < recording.samples.size();) {
      const std::size_t count = std::min(recording.samples.size() - from, kBlockReadings);
      for (std::size_t i = 0; i < count; ++i) {
        block[i * width] = recording.samples[from + i];
        block[i * width + 1] = recording.data[from + i];
        if (width == 3) {
          block[i * width + 2] = recording.control[from + i];
        }
      }
      put(std::string_view(reinterpret_cast<const char*>(block.data()), count * width));
      from += count;
    }
  }
  put(trailer(recording, trigger));
}

}  // namespace

std::string raw_bytes(const Recording& recording, const Trigger& trigger) {
  std::string bytes;
  put_raw(recording, trigger, [&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

void write_raw(OutputFile& out, const Recording& recording, const Trigger& trigger) {
  put_raw(recording, trigger, [&out](std::string_view piece) { out.write(piece); });
}

Failure write_raw(const std::string& path, const Recording& recording, const Trigger& trigger) {
  OutputFile out(path);
  write_raw(out, recording, trigger);
  return out.close();
}

Failure read_raw(const std::string& path, Recording& recording) {
  struct stat identity {};
  return read_raw(path, recording, identity);
}

Failure read_raw(const std::string& path, Recording& recording, struct stat& identity) {
  std::string bytes;
  if (auto failure = read_up_to(path, kMostReadingBytes * (2 + kMaxRawSamples) + kMostTrailer + 1,
                                bytes, identity)) {
    return failure;
  }
  const Trailer trailer = read_trailer(bytes);
  if (trailer.malformed) {
    return "cannot read " + printable(path) +
           ": its last line is not a raw file's (lptrec-raw [lines=data|lines=all] "
           "trigger=SPEC pre=N)";
  }
  std::string_view readings = bytes;
  readings.remove_suffix(trailer.size);
  const std::size_t width = line_set(trailer.lines).registers;
  if (readings.size() % width != 0) {
    return "cannot read " + printable(path) + ": " + std::to_string(readings.size()) +
           " bytes are no whole number of readings of " + std::to_string(width) + " bytes (" +
           (width == 2 ? "status, data" : "status, data, control") +
           ", as lines=" + std::string(line_set(trailer.lines).word) + " has them)";
  }
  const Trigger& trigger = trailer.trigger;
  const std::size_t pre = trailer.pre;
  const auto reading_at = [readings, width](std::size_t reading) {
    const auto byte = [&](std::size_t reg) {
      return reg < width ? static_cast<Sample>(readings[reading * width + reg]) : Sample{0};
    };
    return Reading{byte(0), byte(1), byte(2)};
  };
  std::size_t first = 0;
  const std::size_t count = readings.size() / width;
  if (on_edge(trigger) && pre == 0 && count > 0) {
    first = 1;
  }
  const std::size_t trigger_readings = trigger.when == Trigger::When::kAtOnce ? 0 : 1;
  const std::size_t fired = first + pre;  // the trigger reading, where there is one
  // A trailer's pre can be as large as a size_t: no sum of it may wrap.
  const bool too_short = pre >= count || count - pre < first + trigger_readings + 1;
  if (too_short || count - first > kMaxRawSamples + trigger_readings ||
      (trigger_readings == 1 && !on_edge(trigger) &&
       !fires(trigger, 0, reading_at(fired).of(trigger.pin->reg)))) {
    return "cannot read " + printable(path) +
           ": not a raw recording (a first byte with bit 7 set, then 1 to " +
           std::to_string(kMaxRawSamples) + " samples, as lptrec-record --raw writes them)";
  }
  recording = Recording{};
  recording.lines = trailer.lines;
  recording.trigger_at = pre;
  if (first == 1) {
    recording.before_trigger = reading_at(0);
  } else if (pre > 0) {
    recording.before_trigger = reading_at(pre - 1);
  }
  if (trigger_readings == 1) {
    recording.trigger = reading_at(fired);
  }
  // Kept readings before the trigger are followed by the trigger reading,
  // which is one of the recording's; without them it begins after it.
  const std::size_t from = pre > 0 ? 0 : first + trigger_readings;
  const std::size_t samples = count - from;
  if (width == 1) {
    recording.samples.assign(readings.begin() + static_cast<std::ptrdiff_t>(from), readings.end());
    return std::nullopt;
  }
  recording.samples.resize(samples);
  recording.data.resize(samples);
  if (width == 3) {
    recording.control.resize(samples);
  }
  for (std::size_t i = 0; i < samples; ++i) {
    const Reading reading = reading_at(from + i);
    recording.samples[i] = reading.status;
    recording.data[i] = reading.data;
    if (width == 3) {
      recording.control[i] = reading.control;
    }
  }
  return std::nullopt;
}

}  // namespace lptrec
