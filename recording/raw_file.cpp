#include "recording/raw_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/cli.h"
#include "platform/file.h"
#include "platform/printable.h"
#include "platform/raw-parts.h"

namespace lptrec {
namespace {

// The most bytes a reading has: status, data and control.
constexpr std::size_t kMostReadingBytes = 3;

bool recorder_made(const Recording& recording, const Trigger& trigger) {
  return recording.trigger_at == 0 && same_trigger(trigger, kRecorderTrigger);
}

// Whether the file keeps each reading's time: one for each sample.
bool has_times(const Recording& recording) {
  return !recording.times_ns.empty() && recording.times_ns.size() == recording.samples.size();
}

// The longest mean period: the longest interval two times in turn can tell.
constexpr double kMostPeriodNs = 4294967296.0;

// " period=P", P the shortest text that reads back as the very same number;
// empty where there is none a reader would take.
std::string period_word(const std::optional<double>& period_ns) {
  std::array<char, 64> text{};
  if (!period_ns || !(*period_ns >= 0 && *period_ns <= kMostPeriodNs)) {
    return {};
  }
  const auto [end, ec] =
      std::to_chars(text.data(), text.data() + text.size(), *period_ns, std::chars_format::fixed);
  return ec == std::errc{} ? " period=" + std::string(text.data(), end) : std::string();
}

bool leads_with_before(const Recording& recording, const Trigger& trigger);

// Where the trigger reading is among the file's readings.
std::size_t fired_reading(const Recording& recording, const Trigger& trigger) {
  return recording.trigger_at > 0 ? recording.trigger_at
                                  : std::size_t{leads_with_before(recording, trigger)};
}

// A file of more lines always says which: without it, its bytes would read
// as a reading each. So does one with times or a period.
std::string trailer(const Recording& recording, const Trigger& trigger) {
  const bool status = recording.lines == PortLines::kStatus;
  const std::string period = period_word(recording.period_ns);
  if (status && recorder_made(recording, trigger) && !has_times(recording) && period.empty()) {
    return {};
  }
  return std::string(kRawTrailerStart) +
         (status ? "" : "lines=" + std::string(line_set(recording.lines).word) + " ") +
         "trigger=" + trigger_text(trigger) +
         (trigger.count > 1 ? " count=" + std::to_string(trigger.count) : "") +
         " pre=" + std::to_string(recording.trigger_at) + period +
         (has_history(trigger) ? " fired=" + std::to_string(fired_reading(recording, trigger))
                               : "") +
         (has_times(recording) ? " times=le32" : "") + "\n";
}

// What a file's last line says beyond its lines and its times.
struct Trailer {
  bool malformed = false;
  Trigger trigger = kRecorderTrigger;
  std::size_t pre = 0;
  std::optional<double> period_ns;
};

// Takes the first word of `words` off; empty when there is none.
std::string_view next_word(std::string_view& words) {
  const auto space = words.find(' ');
  const std::string_view word = words.substr(0, space);
  // Without a space the word is all that is left. npos + 1 would wrap to 0 and take nothing off,
  // hence the case of its own.
  words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
  return word;
}

// Whether `text` is all of a whole number, into `number`.
template <typename Number>
bool whole(std::string_view text, Number& number) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

// A measured mean period, as written: a number, no longer than the longest.
bool period_of(std::string_view text, double& period) {
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), period, std::chars_format::fixed);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size() && period >= 0 &&
         period <= kMostPeriodNs;
}

Trailer read_trailer(const RawParts& parts) {
  Trailer found;
  if (parts.words.empty()) {
    return found;
  }
  std::string_view words = parts.words;
  const std::string_view trigger = next_word(words);
  const std::string_view count = words.starts_with("count=") ? next_word(words) : "";
  const std::string_view pre = next_word(words);
  const std::string_view period = words.starts_with("period=") ? next_word(words) : "";
  double period_ns = 0;
  found.malformed =
      !trigger.starts_with("trigger=") || !pre.starts_with("pre=") || !words.empty() ||
      parse_trigger(trigger.substr(8), pins_of(parts.lines), found.trigger) ||
      !whole(pre.substr(4), found.pre) ||
      (!period.empty() && !period_of(period.substr(7), period_ns)) ||
      (!count.empty() && (!whole(count.substr(6), found.trigger.count) || found.trigger.count < 2 ||
                          found.trigger.count > kMostTriggerCount));
  if (!period.empty()) {
    found.period_ns = period_ns;
  }
  return found;
}

// An edge is seen between two readings: with none kept before the one that
// fired it, the one before that goes first, so that a replay sees it too.
bool leads_with_before(const Recording& recording, const Trigger& trigger) {
  return on_edge(trigger) && recording.trigger_at == 0;
}

// The readings the file has ahead of the samples: the one before the
// trigger where an edge leads, and the trigger reading where the samples do
// not hold it.
std::size_t leading_readings(const Recording& recording, const Trigger& trigger) {
  return std::size_t{leads_with_before(recording, trigger)} +
         std::size_t{recording.trigger_at == 0 && trigger.when != Trigger::When::kAtOnce};
}

// Readings interleaved a block at a time, so that a long recording is never
// copied whole.
constexpr std::size_t kBlockReadings = std::size_t{1} << 14;

// Each reading's time in turn, a block at a time. The readings ahead of the
// samples were read before the clock was: they take the first sample's.
template <typename Put>
void put_times(const Recording& recording, std::size_t leading, Put put) {
  std::array<std::uint8_t, kBlockReadings * kRawTimeBytes> block;
  const auto& times = recording.times_ns;
  const std::size_t count = leading + times.size();
  for (std::size_t from = 0; from < count;) {
    const std::size_t n = std::min(count - from, kBlockReadings);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t time = times[from + i < leading ? 0 : from + i - leading];
      for (std::size_t b = 0; b < kRawTimeBytes; ++b) {
        block[i * kRawTimeBytes + b] = static_cast<std::uint8_t>(time >> (8 * b));
      }
    }
    put(std::string_view(reinterpret_cast<const char*>(block.data()), n * kRawTimeBytes));
    from += n;
  }
}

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
  if (has_times(recording)) {
    put_times(recording, leading_readings(recording, trigger), put);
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

Failure read_raw(const std::string& path, Recording& recording, struct stat& identity,
                 Streams streams) {
  std::string bytes;
  if (auto failure = read_up_to(path, kMostRawBytes + 1, bytes, identity, streams)) {
    return failure;
  }
  const std::string_view tail =
      std::string_view(bytes).substr(bytes.size() - std::min(bytes.size(), kMostRawTrailer));
  const RawParts parts = raw_parts(tail, bytes.size());
  const Trailer trailer = read_trailer(parts);
  if (trailer.malformed) {
    return "cannot read " + printable(path) +
           ": its last line is not a raw file's (lptrec-raw [lines=data|lines=all] "
           "trigger=SPEC [count=C] pre=N [period=P] [fired=K] [times=le32])";
  }
  const std::size_t width = line_set(parts.lines).registers;
  const std::string registers =
      width == 1 ? "1 byte (status)"
                 : std::to_string(width) + " bytes (" +
                       (width == 2 ? "status, data" : "status, data, control") +
                       ", as lines=" + std::string(line_set(parts.lines).word) + " has them)";
  if (!parts.fits) {
    return "cannot read " + printable(path) + ": " + std::to_string(parts.trailer_at) +
           " bytes are no whole number of readings of " + registers +
           " each with its 4-byte time, as times=le32 says";
  }
  const std::string_view readings = std::string_view(bytes).substr(0, parts.readings);
  if (readings.size() % width != 0) {
    return "cannot read " + printable(path) + ": " + std::to_string(readings.size()) +
           " bytes are no whole number of readings of " + registers;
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
       !holds(masks_of(trigger), reading_at(fired), reading_at(fired)))) {
    return "cannot read " + printable(path) +
           ": not a raw recording (a first byte with bit 7 set, then 1 to " +
           std::to_string(kMaxRawSamples) + " samples, as lptrec-record --raw writes them)";
  }
  recording = Recording{};
  recording.lines = parts.lines;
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
  recording.period_ns = trailer.period_ns;
  if (parts.times) {
    const auto* times = reinterpret_cast<const std::uint8_t*>(bytes.data() + parts.times_at);
    recording.times_ns.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      recording.times_ns[i] = raw_time(times, from + i);
    }
  }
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

std::uint64_t whole_period_ns(const Recording& recording) {
  if (!recording.period_ns || !(*recording.period_ns >= 0.5) ||
      *recording.period_ns >= static_cast<double>(kMaxPeriodNs) + 0.5) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::llround(*recording.period_ns));
}

}  // namespace lptrec
