#pragma once

// What every companion program answers before it does anything else.

#include <optional>
#include <string_view>

namespace lptrec {

/// A companion program as it introduces itself.
struct ProgramInfo {
  std::string_view name;   // "lptrec-vcd"
  std::string_view usage;  // "usage: lptrec-vcd [...]\n"
  std::string_view about;  // what it does, for --help: lines that end in "\n"
};

/// The project's version, as the build names it ("0.1.0").
std::string_view project_version();

/// When an argument before any "--" is --help or --version, prints the usage
/// and the about text, or "NAME VERSION", on standard output and returns the exit status: 0, or 1
/// when standard output failed (reported). Else returns nothing, and the
/// program goes on with its arguments.
std::optional<int> answer_help_or_version(const ProgramInfo& program, int argc,
                                          const char* const* argv);

/// The usage error's report: "NAME: WHY" and the usage on standard error;
/// returns the usage error's exit status, 2.
int usage_error(const ProgramInfo& program, std::string_view why);

}  // namespace lptrec
