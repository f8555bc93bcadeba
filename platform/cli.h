#pragma once

// What every companion program answers before it does anything else.

#include <cstdint>
#include <optional>
#include <string>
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

/// The longest sample period --period takes: up to a second a sample keeps
/// every time in nanoseconds well inside 64 bits.
inline constexpr std::uint64_t kMaxPeriodNs = 1'000'000'000;

/// --period's value: a whole number of nanoseconds from 1 to kMaxPeriodNs,
/// into `period_ns`. Fails with the usage error.
std::optional<std::string> parse_period(std::string_view text, std::uint64_t& period_ns);

/// For an option that takes a value, argv[i]: moves `i` on to the value and
/// reads it as --period's into `period_ns`. Fails with the usage error.
std::optional<std::string> period_option(int argc, const char* const* argv, int& i,
                                         std::uint64_t& period_ns);

/// For an option that names a file, argv[i]: moves `i` on to the name and
/// puts it in `path`. Fails with the usage error when there is no name, or
/// when `path` holds one already: a second would quietly drop the first.
std::optional<std::string> file_option(int argc, const char* const* argv, int& i,
                                       std::string& path);

/// The usage error's report: "NAME: WHY" and the usage on standard error;
/// returns the usage error's exit status, 2.
int usage_error(const ProgramInfo& program, std::string_view why);

}  // namespace lptrec
