#pragma once

// The one way failures travel: a function that can fail returns a Failure,
// empty on success, else one line for the user without the program's name.
// Whoever runs the phases reports it, so no layer below prints on its own.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace lptrec {

using Failure = std::optional<std::string>;

/// "cannot WHAT: REASON", REASON being the system's text for errno value `err`.
inline std::string cannot(std::string_view what, int err) {
  std::string line = "cannot ";
  line.append(what);
  line.append(": ");
  line.append(std::strerror(err));
  return line;
}

}  // namespace lptrec
