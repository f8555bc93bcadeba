#include "platform/cli.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace lptrec {

std::string_view project_version() { return LPTREC_VERSION; }

std::optional<int> answer_help_or_version(const ProgramInfo& program, int argc,
                                          const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      break;
    }
    if (arg != "--help" && arg != "--version") {
      continue;
    }
    const std::string text =
        arg == "--help" ? std::string(program.usage) + std::string(program.about)
                        : std::string(program.name) + " " + std::string(project_version()) + "\n";
    text_out(text);
    if (const auto failure = text_finish()) {
      report(program.name, *failure);
      return 1;
    }
    return 0;
  }
  return std::nullopt;
}

std::optional<std::string> parse_period(std::string_view text, std::uint64_t& period_ns) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), period_ns);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || period_ns == 0 ||
      period_ns > kMaxPeriodNs) {
    return "--period takes a whole number of nanoseconds from 1 to " +
           std::to_string(kMaxPeriodNs) + ", not \"" + std::string(text) + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> period_option(int argc, const char* const* argv, int& i,
                                         std::uint64_t& period_ns) {
  if (++i == argc) {
    return std::string(argv[i - 1]) + " needs a value";
  }
  return parse_period(argv[i], period_ns);
}

std::optional<std::string> file_option(int argc, const char* const* argv, int& i,
                                       std::string& path) {
  const std::string option = argv[i];
  if (++i == argc || argv[i][0] == '\0') {
    return option + " needs a file name";
  }
  if (!path.empty()) {
    return "only one " + option + " file at a time";
  }
  path = argv[i];
  return std::nullopt;
}

int usage_error(const ProgramInfo& program, std::string_view why) {
  report(program.name, why);
  std::fwrite(program.usage.data(), 1, program.usage.size(), stderr);
  return 2;
}

}  // namespace lptrec
