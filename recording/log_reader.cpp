/*
 * Turns change-log text back into a recording of full length. A bounded read feeds the parser,
 * whose strictly increasing positions let each line's levels fill the samples up to the next line.
 * The samples ahead of the first line are filled last, from a start that is given or derived from
 * that line. Another start can later replace them without the text, since the recording keeps
 * where its known samples begin.
 */
#include <algorithm>
#include <optional>

#include "platform/file.h"
#include "platform/printable.h"
#include "recording/change_log.h"

namespace lptrec {
namespace {

constexpr std::string_view kNotALog =
    "not a change log (expected lines \"NNNNNN, CCC\", each C 0 or 1)";

// Empty text gives 0, and nothing guards against overflow: the caller passes at most six digits,
// so the value stays within 999999.
std::optional<std::uint32_t> digits(std::string_view s) {
  std::uint32_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

// One line without its line end.
Failure parse_line(std::string_view line, LogChange& change) {
  // A line under six characters yields a shorter piece here; the size test below refuses it before
  // substr(6, 2) could throw.
  const auto position = digits(line.substr(0, 6));
  if (line.size() != kChangeLineSize - 2 || line.substr(6, 2) != ", " || !position) {
    return std::string(kNotALog);
  }
  const std::string_view code = line.substr(8, 3);
  if (code.find_first_not_of("01") != std::string_view::npos) {
    return "line code \"" + printable(code) + "\" has a digit other than 0 or 1";
  }
  // Position 0 has no sample before it to differ from, and kSampleCount would index past the end.
  if (*position < 1 || *position >= kSampleCount) {
    return "position " + std::to_string(*position) + " is outside 1 to " +
           std::to_string(kSampleCount - 1);
  }
  change = {*position, code[0] == '1', code[1] == '1', code[2] == '1'};
  return std::nullopt;
}

// Whether `text` is how a change-log line begins ("NNNNNN, NNN\r\n"), so that a
// file ending in it was a log cut short, not something else.
bool begins_a_line(std::string_view text) {
  // Any prefix passes, such as "000123, 1"; the code's digits are not held to 0 or 1 here.
  constexpr std::string_view kShape = "NNNNNN, NNN\r";
  if (text.size() > kShape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'N' ? text[i] < '0' || text[i] > '9' : text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

Failure parse_change_log(std::string_view text, std::vector<LogChange>& changes) {
  changes.clear();
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto refuse = [number](std::string_view reason) {
      return std::to_string(number) + ": " + std::string(reason);
    };
    // Empty text is a valid log without changes, but a last line must have its LF. On a refusal,
    // `changes` keeps the lines before it.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return refuse(begins_a_line(text) ? "no line end: the log is cut short" : kNotALog);
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    LogChange change{};
    if (auto reason = parse_line(line, change)) {
      return refuse(*reason);
    }
    if (!changes.empty() && change.position <= changes.back().position) {
      return refuse("position " + std::to_string(change.position) + " does not follow " +
                    std::to_string(changes.back().position));
    }
    changes.push_back(change);
  }
  return std::nullopt;
}

namespace {

// Bit 0 of the status register: not connected on the port.
constexpr Sample kReservedBit = 0x01;

Sample sample_of(bool pe, bool busy, bool ack) {
  return static_cast<Sample>(reading_bit(kPe, pe) | reading_bit(kBusy, busy) |
                             reading_bit(kAck, ack));
}

// The samples before the first line, at `start` with ACK as the line has it.
// The first line is a change too: where it keeps the start's three levels,
// it changed a bit the log leaves out, and the reserved bit tells them apart.
void fill_start(Recording& recording, StartLevels start) {
  // For a log without lines this is the whole length: there is no line to take ACK from, so it is
  // low throughout.
  const std::size_t first = std::min(recording.known_from, recording.samples.size());
  const bool ack = first < recording.samples.size() && pin_high(kAck, recording.samples[first]);
  Sample level = sample_of(start.pe, start.busy, ack);
  if (first < recording.samples.size() &&
      (level & ~kReservedBit) == (recording.samples[first] & ~kReservedBit)) {
    // With PE high and BUSY low as the start, a first line "000005, 101" is 0xE0, so samples 0 to
    // 4 become 0xE1.
    level = static_cast<Sample>(recording.samples[first] ^ kReservedBit);
  }
  std::fill(recording.samples.begin(),
            recording.samples.begin() + static_cast<std::ptrdiff_t>(first), level);
}

}  // namespace

Recording recording_of_log(const std::vector<LogChange>& changes,
                           std::optional<StartLevels> start) {
  Recording recording;
  recording.serial_only = true;
  recording.samples.resize(kSampleCount);
  recording.known_from = changes.empty() ? kSampleCount : changes.front().position;
  std::uint32_t from = changes.empty() ? kSampleCount : changes.front().position;
  Sample last = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const LogChange& change = changes[i];
    const std::uint32_t to = i + 1 < changes.size() ? changes[i + 1].position : kSampleCount;
    Sample level = sample_of(change.pe, change.busy, change.ack);
    // A line that changes none of the three levels changed a bit the log
    // leaves out: a reserved bit, which nothing reads, keeps it a change.
    if (i > 0 && (level & ~kReservedBit) == (last & ~kReservedBit)) {
      // Toggling the last level, not setting the bit, keeps a run of equal lines distinct: three
      // of "101" give 0xE0, 0xE1, 0xE0.
      level = static_cast<Sample>(last ^ kReservedBit);
    }
    std::fill(recording.samples.begin() + static_cast<std::ptrdiff_t>(from),
              recording.samples.begin() + static_cast<std::ptrdiff_t>(to), level);
    last = level;
    from = to;
  }
  // Must follow the loop: likely_start() and fill_start() both read the sample at the first line's
  // position.
  fill_start(recording, start.value_or(likely_start(recording)));
  return recording;
}

StartLevels likely_start(const Recording& from_log) {
  const std::size_t first = from_log.known_from;
  return {false, first >= from_log.samples.size() || pin_high(kPe, from_log.samples[first])};
}

std::array<StartLevels, 4> possible_starts(const Recording& from_log) {
  const StartLevels taken = likely_start(from_log);
  return {taken, StartLevels{taken.busy, !taken.pe}, StartLevels{!taken.busy, taken.pe},
          StartLevels{!taken.busy, !taken.pe}};
}

// Only samples before known_from are rewritten, and the first line's sample stays as it was, so
// the result does not depend on the start `from_log` had.
Recording with_start(const Recording& from_log, StartLevels start) {
  Recording recording = from_log;
  fill_start(recording, start);
  return recording;
}

Failure read_change_log(const std::string& path, Recording& recording, struct stat& identity,
                        Streams streams) {
  std::string text;
  // The one byte more tells a log of exactly the greatest length, 49998 lines of 13 bytes or
  // 649974, from a longer input.
  if (auto failure = read_up_to(path, kMaxLogBytes + 1, text, identity, streams)) {
    return failure;
  }
  if (text.size() > kMaxLogBytes) {
    return "cannot read " + printable(path) + ": longer than any change log (at most " +
           std::to_string(kMaxLogBytes) + " bytes)";
  }
  std::vector<LogChange> changes;
  if (auto refused = parse_change_log(text, changes)) {
    // The refusal already begins with its line number, so this gives "PATH:3: REASON".
    return (streams == Streams::kRead && path == "-" ? "standard input" : printable(path)) + ":" +
           *refused;
  }
  // Assigned only once the whole text has parsed, so a failure leaves the caller's recording as it
  // was.
  recording = recording_of_log(changes);
  return std::nullopt;
}

}  // namespace lptrec
