#pragma once

// What every companion program does at its edges: its command line, read by
// one parser from a table of its options, its exit statuses, and the guard
// that ends it with one line whatever escapes it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/port.h"

namespace lptrec {

/// A companion program as it introduces itself.
struct ProgramInfo {
  std::string_view name;   // "lptrec-vcd", as its messages begin
  std::string_view usage;  // "usage: lptrec-vcd [...]\n"
  std::string_view about;  // what it does, for --help: lines that end in "\n"
  /// The name --version gives, where it is not `name`: a program on the
  /// simulated port speaks as the one it stands in for but names itself.
  std::string_view shown = {};
  /// Said in --help before `about`: how a simulated port is fed, or nothing.
  std::string_view note = {};
  /// How it is started on a simulated port's readings, for the hint to one
  /// started without them ("lptrec-record-sim FILE.sr < READINGS"); empty
  /// where it reads no port.
  std::string_view example = {};
};

/// The `example` of the program whose command line read_command_line() last
/// read; empty before.
std::string_view program_example();

/// The note of every program on the simulated port.
inline constexpr std::string_view kSimulatedPortNote =
    "The port is simulated: each status read takes the next byte of standard input\n"
    "(READINGS), and the last one again once it has ended.\n";

/// The companions' exit statuses. lptrec-check's 1 is a doubt, and its 2
/// also input that is no recording.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// The project's version, as the build names it ("0.1.0").
std::string_view project_version();

/// One option of a program's table.
struct Option {
  std::string_view name;     // "period", given as --period
  char letter = '\0';        // given as -p too; '\0' where it has no short form
  bool takes_value = false;  // --period NS, --period=NS, -p NS, -pNS
  /// Takes the option's value (empty for one that takes none); fails with the
  /// usage error's why.
  std::function<Failure(std::string_view value)> take{};
  /// The why when the value is missing, after "--NAME ".
  std::string_view missing = "needs a value";
};

/// What a command line asks for, besides what the options took.
struct CommandLine {
  bool help = false;                       // -h, --help
  bool version = false;                    // -V, --version
  std::vector<std::string_view> operands;  // in their order, wherever they stood
};

/// Reads argv[1..argc) by `options` as GNU programs do: options and operands
/// in any order, "--" ends the options, "-" alone is an operand, short
/// letters may be grouped (-bV). Long names are matched whole, never by a
/// prefix. -h/--help and -V/--version are every program's. Each other option
/// is taken once: a second, by either of its names, is a usage error ("--NAME
/// given more than once"). Left to right, the first of help, version and a
/// usage error ends the reading. Fails with the usage error's why.
Failure parse_command_line(std::span<const Option> options, int argc, const char* const* argv,
                           CommandLine& line);

/// parse_command_line(), then what it calls for: help or the version on
/// standard output, a usage error on standard error. Returns the exit status
/// when the program is done with that, else nothing and its operands.
std::optional<int> read_command_line(const ProgramInfo& program, std::span<const Option> options,
                                     int argc, const char* const* argv,
                                     std::vector<std::string_view>& operands);

/// The longest sample period --period takes: up to a second a sample keeps
/// every time in nanoseconds well inside 64 bits.
inline constexpr std::uint64_t kMaxPeriodNs = 1'000'000'000;

/// --period's value: a whole number of nanoseconds from 1 to kMaxPeriodNs,
/// into `period_ns`. Fails with the usage error.
Failure parse_period(std::string_view text, std::uint64_t& period_ns);

/// --period NS, into `period_ns`.
Option period_option(std::uint64_t& period_ns);

/// --NAME FILE, into `path`. Refuses an empty name.
Option file_option(std::string_view name, std::string& path);

/// --NAME N, a whole number from `least` to `most`, into `count`.
Option count_option(std::string_view name, std::size_t least, std::size_t most, std::size_t& count);

/// --NAME, which sets `given`.
Option flag_option(std::string_view name, bool& given);

/// --lines status (the five status inputs), data (and the eight data
/// lines) or all (and the four control lines), into `lines`.
Option lines_option(PortLines& lines);

/// The operand of a program that reads one change log, or `--raw`'s file
/// instead: at most one, into `path`, and none beside `raw_path`. Fails with
/// the usage error's why.
Failure log_operand(std::span<const std::string_view> operands, const std::string& raw_path,
                    std::string& path);

/// The usage error's report: "NAME: WHY" and the usage on standard error;
/// returns the usage error's exit status.
int usage_error(const ProgramInfo& program, std::string_view why);

/// Runs `body`, a program's main, and returns its exit status. An exception
/// that escapes it is reported as "PROGRAM: out of memory" for
/// std::bad_alloc, else "PROGRAM: " and its what(), with kExitFailure: no
/// program ends without its line.
int guarded_main(std::string_view program, int (*body)(int argc, char** argv), int argc,
                 char** argv);

}  // namespace lptrec
