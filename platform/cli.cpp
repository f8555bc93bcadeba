#include "platform/cli.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

// Escaped: a command line can hold controls too.
std::string quoted(std::string_view text) {
  std::string line(1, '"');
  line.append(printable(text));
  line.push_back('"');
  return line;
}

// Every program's own options. They end the reading, so they need no handler.
constexpr std::string_view kHelp = "help";
constexpr std::string_view kVersion = "version";
const Option kOwn[] = {{.name = kHelp, .letter = 'h'}, {.name = kVersion, .letter = 'V'}};

// The first option that `matches`, among every program's and then `options`.
template <typename Matches>
const Option* find(std::span<const Option> options, Matches matches) {
  // The built-in table is searched first, so a program's option named help or version, or with the
  // letter h or V, would never be reached.
  for (const std::span<const Option> table : {std::span<const Option>(kOwn), options}) {
    const auto it = std::find_if(table.begin(), table.end(), matches);
    if (it != table.end()) {
      return &*it;
    }
  }
  return nullptr;
}

// Takes `option` with `value`; help and version are noted in `line`. Every
// option is taken once: a second would either drop the first without a word
// or make one option mean two things, so it is refused, whatever the option.
Failure take(const Option& option, std::string_view value, CommandLine& line,
             std::vector<const Option*>& taken) {
  if (option.name == kHelp || option.name == kVersion) {
    (option.name == kHelp ? line.help : line.version) = true;
    return std::nullopt;
  }
  if (std::find(taken.begin(), taken.end(), &option) != taken.end()) {
    return "--" + std::string(option.name) + " given more than once";
  }
  taken.push_back(&option);
  return option.take(value);
}

// The line of guarded_main(), built in place and cut to its room: after a
// failed allocation, another may fail too.
void say(std::string_view program, std::string_view why) {
  char line[512];
  std::size_t size = 0;
  for (const std::string_view part : {program, std::string_view(": "), why}) {
    const std::size_t room = std::min(part.size(), sizeof line - 1 - size);
    std::memcpy(line + size, part.data(), room);
    size += room;
  }
  line[size++] = '\n';
  std::fwrite(line, 1, size, stderr);
}

// libstdc++ makes the exception of a failed allocation on the heap as well,
// and falls back on an emergency pool of its own only where it could take
// that pool when the program started: under an address-space limit that
// left it none, a std::bad_alloc would end in std::terminate()'s abort. So
// the first failure frees a spare for the exception and what its handler
// says, and a later one throws only while a little is still free; else the
// program ends here, with its line.
constexpr std::size_t kSpareBytes = std::size_t{64} << 10;
void* spare = nullptr;
std::string_view guarded_program;

void out_of_memory() {
  if (spare != nullptr) {
    std::free(spare);
    spare = nullptr;
    throw std::bad_alloc();
  }
  if (void* room = std::malloc(kSpareBytes / 16)) {
    std::free(room);
    throw std::bad_alloc();
  }
  say(guarded_program, "out of memory");
  std::_Exit(kExitFailure);
}

}  // namespace

std::string_view project_version() { return LPTREC_VERSION; }

Failure parse_command_line(std::span<const Option> options, int argc, const char* const* argv,
                           CommandLine& line) {
  bool options_end = false;
  std::vector<const Option*> taken;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      const std::string_view name =
          arg.substr(2, equals == std::string_view::npos ? equals : equals - 2);
      const Option* option = find(options, [name](const Option& o) { return o.name == name; });
      if (option == nullptr) {
        return "unknown option " + quoted(arg);
      }
      const std::string dashed = "--" + std::string(name);
      std::string_view value;
      if (equals != std::string_view::npos) {
        value = arg.substr(equals + 1);
        if (!option->takes_value) {
          return dashed + " takes no value, not " + quoted(value);
        }
      } else if (option->takes_value) {
        if (i + 1 == argc) {
          return dashed + " " + std::string(option->missing);
        }
        value = argv[++i];
      }
      if (auto failure = take(*option, value, line, taken); failure || line.help || line.version) {
        return failure;
      }
      continue;
    }
    // Short letters, grouped: one that takes a value takes the rest of the
    // argument, or else the next.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      const Option* option =
          find(options, [letter](const Option& o) { return o.letter == letter; });
      if (option == nullptr) {
        return "unknown option " + quoted(std::string{'-', letter});
      }
      std::string_view value;
      if (option->takes_value) {
        if (at + 1 < arg.size()) {
          value = arg.substr(at + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return "--" + std::string(option->name) + " " + std::string(option->missing);
        }
        at = arg.size();
      }
      if (auto failure = take(*option, value, line, taken); failure || line.help || line.version) {
        return failure;
      }
    }
  }
  return std::nullopt;
}

namespace {

// The program's own, from its command line on: a failure found below it can
// then show how it is started.
std::string_view g_example;

}  // namespace

std::string_view program_example() { return g_example; }

std::optional<int> read_command_line(const ProgramInfo& program, std::span<const Option> options,
                                     int argc, const char* const* argv,
                                     std::vector<std::string_view>& operands) {
  g_example = program.example;
  CommandLine line;
  if (const auto why = parse_command_line(options, argc, argv, line)) {
    return usage_error(program, *why);
  }
  if (line.help || line.version) {
    const std::string text =
        line.help
            ? std::string(program.usage) + std::string(program.note) + std::string(program.about) +
                  "-h or --help prints this help, -V or --version the version.\n"
            : std::string(program.shown.empty() ? program.name : program.shown) + " " +
                  std::string(project_version()) + "\n";
    text_out(text);
    if (const auto failure = text_finish()) {
      report(program.name, *failure);
      return kExitFailure;
    }
    return kExitDone;
  }
  operands = std::move(line.operands);
  return std::nullopt;
}

Failure parse_period(std::string_view text, std::uint64_t& period_ns) {
  // from_chars skips no blanks and takes no sign here, and "100ns" stops at the n, short of the
  // end. A number that parses is stored before its range is checked, so 0 is refused yet already
  // in period_ns.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), period_ns);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || period_ns == 0 ||
      period_ns > kMaxPeriodNs) {
    return "--period takes a whole number of nanoseconds from 1 to " +
           std::to_string(kMaxPeriodNs) + ", not " + quoted(text);
  }
  return std::nullopt;
}

Option period_option(std::uint64_t& period_ns) {
  return {.name = "period", .takes_value = true, .take = [&period_ns](std::string_view value) {
            return parse_period(value, period_ns);
          }};
}

Option file_option(std::string_view name, std::string& path) {
  return {.name = name,
          .takes_value = true,
          .take = [name, &path](std::string_view value) -> Failure {
            if (value.empty()) {
              return "--" + std::string(name) + " needs a file name";
            }
            path = value;
            return std::nullopt;
          },
          .missing = "needs a file name"};
}

Option count_option(std::string_view name, std::size_t least, std::size_t most,
                    std::size_t& count) {
  return {
      .name = name,
      .takes_value = true,
      .take = [name, least, most, &count](std::string_view value) -> Failure {
        // As in parse_period(), a number out of range is refused only after it has been stored in
        // count.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
        if (value.empty() || ec != std::errc{} || end != value.data() + value.size() ||
            count < least || count > most) {
          return "--" + std::string(name) + " wants a whole number from " + std::to_string(least) +
                 " to " + std::to_string(most) + ", not " + quoted(value);
        }
        return std::nullopt;
      }};
}

Option flag_option(std::string_view name, bool& given) {
  return {.name = name, .take = [&given](std::string_view) -> Failure {
            given = true;
            return std::nullopt;
          }};
}

Option lines_option(PortLines& lines) {
  return {
      .name = "lines", .takes_value = true, .take = [&lines](std::string_view value) -> Failure {
        const auto named = lines_named(value);
        if (!named) {
          return "--lines wants status, data or all, not " + quoted(value);
        }
        lines = *named;
        return std::nullopt;
      }};
}

// Needs the options parsed already, as raw_path must hold its final value. Without an operand,
// path is left as it was.
Failure log_operand(std::span<const std::string_view> operands, const std::string& raw_path,
                    std::string& path) {
  if (operands.size() > 1) {
    return "only one change log at a time";
  }
  if (!operands.empty() && !raw_path.empty()) {
    return "a change log or --raw, not both";
  }
  if (!operands.empty()) {
    path = operands.front();
  }
  return std::nullopt;
}

int usage_error(const ProgramInfo& program, std::string_view why) {
  report(program.name, why);
  std::fwrite(program.usage.data(), 1, program.usage.size(), stderr);
  return kExitUsage;
}

int guarded_main(std::string_view program, int (*body)(int argc, char** argv), int argc,
                 char** argv) {
  guarded_program = program;
  if (spare == nullptr) {
    spare = std::malloc(kSpareBytes);
  }
  if (spare == nullptr) {
    say(program, "out of memory");
    return kExitFailure;
  }
  const std::new_handler before = std::set_new_handler(out_of_memory);
  int status = kExitFailure;
  try {
    status = body(argc, argv);
  } catch (const std::bad_alloc&) {
    say(program, "out of memory");
  } catch (const std::exception& e) {
    say(program, e.what());
  } catch (...) {
    say(program, "an unknown exception");
  }
  std::set_new_handler(before);
  return status;
}

}  // namespace lptrec
