#pragma once

// The one way failures travel: a function that can fail returns a Failure,
// empty on success, else one line for the user without the program's name.
// Whoever runs the phases reports it, so no layer below prints on its own.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lptrec {

/// Success, or the line that says what failed. [[nodiscard]]: a result can
/// only be dropped by a cast to void, with the reason beside it.
class [[nodiscard]] Failure {
 public:
  /// Success.
  Failure() = default;
  Failure(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): `return std::nullopt;`
  /// A failure, told by `line`.
  Failure(std::string line) : line_(std::move(line)) {}  // NOLINT(google-explicit-constructor)
  Failure(const char* line) : line_(line) {}             // NOLINT(google-explicit-constructor)
  Failure(std::optional<std::string> line)               // NOLINT(google-explicit-constructor)
      : line_(std::move(line)) {}

  /// Whether it failed.
  explicit operator bool() const { return line_.has_value(); }
  bool has_value() const { return line_.has_value(); }
  /// The line; only when it failed.
  const std::string& operator*() const { return *line_; }
  const std::string* operator->() const { return &*line_; }
  /// The line, or `otherwise` on success.
  std::string value_or(std::string otherwise) const { return line_.value_or(std::move(otherwise)); }

  friend bool operator==(const Failure& failure, std::nullopt_t) { return !failure; }
  friend bool operator==(const Failure& a, const Failure& b) { return a.line_ == b.line_; }

 private:
  std::optional<std::string> line_;
};

/// "cannot WHAT: REASON", REASON being the system's text for errno value `err`.
inline std::string cannot(std::string_view what, int err) {
  std::string line = "cannot ";
  line.append(what);
  line.append(": ");
  line.append(std::strerror(err));
  return line;
}

}  // namespace lptrec
