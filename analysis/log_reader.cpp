/*
 * Turns the text of a change log into LogChange entries and stops at the first line that does not
 * fit. read_change_log bounds how much it reads, then hands the text to parse_change_log, which
 * cuts it into lines and has parse_line check each one by itself; the order of positions needs the
 * previous entry, so the outer loop checks that. Reasons travel outward and gain a prefix on the
 * way: first the line number, then the path.
 */
#include "analysis/log_reader.h"

#include <optional>

#include "platform/file.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

constexpr std::string_view kNotALog =
    "not a change log (expected lines \"NNNNNN, CCC\", each C 0 or 1)";

// At most six characters come in, so the value stays within 999999 and cannot overflow. An empty
// string yields 0, not a failure; parse_line's size check turns that case away.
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
  const auto position = digits(line.substr(0, 6));
  // The size test comes first because substr(6, 2) throws on a line shorter than six characters.
  if (line.size() != kChangeLineSize - 2 || line.substr(6, 2) != ", " || !position) {
    return std::string(kNotALog);
  }
  const std::string_view code = line.substr(8, 3);
  if (code.find_first_not_of("01") != std::string_view::npos) {
    return "line code \"" + printable(code) + "\" has a digit other than 0 or 1";
  }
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
    // Equal positions are refused too. On a failure `changes` keeps the lines accepted before it.
    if (!changes.empty() && change.position <= changes.back().position) {
      return refuse("position " + std::to_string(change.position) + " does not follow " +
                    std::to_string(changes.back().position));
    }
    changes.push_back(change);
  }
  return std::nullopt;
}

Failure read_change_log(const std::string& path, std::vector<LogChange>& changes,
                        struct stat& identity) {
  changes.clear();
  std::string text;
  // The one byte beyond the limit tells a log of exactly kMaxLogBytes from a longer input.
  if (auto failure = read_up_to(path, kMaxLogBytes + 1, text, identity)) {
    return failure;
  }
  if (text.size() > kMaxLogBytes) {
    return "cannot read " + printable(path) + ": longer than any change log (at most " +
           std::to_string(kMaxLogBytes) + " bytes)";
  }
  if (auto refused = parse_change_log(text, changes)) {
    return printable(path) + ":" + *refused;
  }
  return std::nullopt;
}

}  // namespace lptrec
