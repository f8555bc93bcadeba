#pragma once

// Where a raw file's parts lie: its readings, each reading's time after
// them, and its last line. Here, below the recording, because the simulated
// port replays a raw file's readings alone, as lptrec-record's reader reads
// them; what the last line says beyond its lines and its times is the
// reader's (recording/raw_file.h).
//
// A raw file is its readings, one to three bytes each (status, data,
// control, as its lines have them), then, where it has times, one 4-byte
// little-endian time for each reading, then, unless it is the recorder's
// own (no times), its last line:
// "\nlptrec-raw [lines=data|lines=all ]trigger=SPEC[ count=C] pre=N[ period=P][ fired=K]
// [ times=le32]\n", K the reading of the file where a trigger that counted
// or took a byte on readings before the file's first fired, so that a
// replay of the file's readings alone fires there.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/lines.h"

namespace lptrec {

/// The most samples a raw file holds.
inline constexpr std::size_t kMaxRawSamples = 10'000'000;
/// Its last line begins so.
inline constexpr std::string_view kRawTrailerStart = "\nlptrec-raw ";
/// The longest last line: a longer one is none. The longest has a
/// condition on each of the seventeen lines (161 bytes of trigger), the
/// largest count, pre, period and fired, and the times: 272 bytes.
inline constexpr std::size_t kMostRawTrailer = 320;
/// The bytes of a reading's time.
inline constexpr std::size_t kRawTimeBytes = 4;
/// The most bytes a raw file has: the samples, the reading before the
/// trigger and the trigger reading ahead of them, each of all the lines and
/// with its time, and the last line.
inline constexpr std::size_t kMostRawBytes =
    (kMaxRawSamples + 2) * (3 + kRawTimeBytes) + kMostRawTrailer;

/// A raw file's parts, in bytes from its start.
struct RawParts {
  std::size_t readings = 0;              // the readings' bytes, from the start
  std::size_t times_at = 0;              // where the times begin (readings, when it has none)
  std::size_t reading_count = 0;         // where it has times: the readings, and the times
  std::size_t trailer_at = 0;            // where its last line begins: its size, when none
  PortLines lines = PortLines::kStatus;  // as the last line names them
  bool times = false;
  // Where its trigger fired, where it names it (fired=K).
  std::optional<std::uint64_t> fired;
  // The last line's words between its lines and its times ("trigger=SPEC
  // pre=N period=P"), for the reader to parse; empty when there is none.
  std::string_view words;
  // Whether its bytes before the last line are a whole number of readings
  // each with its time, where it names times.
  bool fits = true;
};

/// The parts of a raw file of `size` bytes whose last bytes (up to
/// kMostRawTrailer of them) are `tail`. Without a last line that begins as
/// a raw file's, the whole file is readings.
constexpr RawParts raw_parts(std::string_view tail, std::size_t size) {
  RawParts parts;
  parts.readings = parts.times_at = parts.trailer_at = size;
  if (tail.size() > size || tail.empty() || tail.back() != '\n') {
    return parts;
  }
  const std::size_t at = tail.rfind(kRawTrailerStart);
  if (at == std::string_view::npos) {
    return parts;
  }
  parts.trailer_at = size - (tail.size() - at);
  std::string_view words = tail.substr(at + kRawTrailerStart.size());
  words.remove_suffix(1);
  // Only the lines beyond the status inputs are named.
  for (const LineSet& set : kLineSets) {
    const std::string_view named = set.lines == PortLines::kStatus ? std::string_view{} : set.word;
    if (!named.empty() && words.starts_with("lines=") && words.substr(6).starts_with(named) &&
        words.substr(6 + named.size()).starts_with(' ')) {
      parts.lines = set.lines;
      words.remove_prefix(6 + named.size() + 1);
    }
  }
  constexpr std::string_view kTimes = " times=le32";
  parts.times = words.ends_with(kTimes);
  if (parts.times) {
    words.remove_suffix(kTimes.size());
  }
  constexpr std::string_view kFired = " fired=";
  if (const std::size_t f = words.rfind(kFired); f != std::string_view::npos) {
    const std::string_view number = words.substr(f + kFired.size());
    std::uint64_t k = 0;
    bool digits = !number.empty() && number.size() <= 19;
    for (const char c : number) {
      digits = digits && c >= '0' && c <= '9';
      k = k * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) {
      parts.fired = k;
      words.remove_suffix(words.size() - f);
    }
  }
  parts.words = words;
  parts.readings = parts.times_at = parts.trailer_at;
  if (parts.times) {
    const std::size_t width = line_set(parts.lines).registers;
    parts.reading_count = parts.trailer_at / (width + kRawTimeBytes);
    parts.fits = parts.trailer_at % (width + kRawTimeBytes) == 0;
    parts.readings = parts.times_at = parts.reading_count * width;
  }
  return parts;
}

/// Time `i` of the times at `times`.
constexpr std::uint32_t raw_time(const std::uint8_t* times, std::size_t i) {
  const std::uint8_t* t = times + i * kRawTimeBytes;
  return static_cast<std::uint32_t>(t[0]) | static_cast<std::uint32_t>(t[1]) << 8 |
         static_cast<std::uint32_t>(t[2]) << 16 | static_cast<std::uint32_t>(t[3]) << 24;
}

}  // namespace lptrec
