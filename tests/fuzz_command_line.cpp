// libFuzzer target: any command line (its arguments NUL-separated) that the
// parser takes gives each option once, and gives the same options, values
// and operands again when written out in the plainest form, --NAME=VALUE
// for each, then "--" and the operands.

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cli.h"

namespace {

using Taken = std::vector<std::pair<std::string, std::string>>;

// A table like a program's, each option noting what it took, in order.
lptrec::Failure parse(const std::vector<std::string>& args, Taken& taken,
                      lptrec::CommandLine& line) {
  std::uint64_t period = 0;
  std::string raw;
  bool flag = false;
  std::size_t count = 0;
  const auto noting = [&taken](lptrec::Option option) {
    auto inner = option.take;
    const std::string name(option.name);
    option.take = [inner, name, &taken](std::string_view value) -> lptrec::Failure {
      auto failure = inner(value);
      if (!failure) {
        taken.emplace_back(name, value);
      }
      return failure;
    };
    return option;
  };
  lptrec::Option level{.name = "level",
                       .letter = 'l',
                       .takes_value = true,
                       .take = [](std::string_view) -> lptrec::Failure { return std::nullopt; }};
  lptrec::Option bytes = lptrec::flag_option("bytes", flag);
  bytes.letter = 'b';
  const lptrec::Option table[] = {
      noting(lptrec::period_option(period)), noting(lptrec::file_option("raw", raw)), noting(bytes),
      noting(level), noting(lptrec::count_option("samples", 1, 100, count))};
  std::vector<const char*> argv{"prog"};
  for (const auto& arg : args) {
    argv.push_back(arg.c_str());
  }
  return lptrec::parse_command_line(table, static_cast<int>(argv.size()), argv.data(), line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 64; ++i) {
    if (bytes[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(bytes[i]));
    }
  }
  Taken taken;
  lptrec::CommandLine line;
  if (parse(args, taken, line) || line.help || line.version) {
    return 0;
  }
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (taken[j].first == taken[i].first) {
        std::abort();  // an option taken twice
      }
    }
    const bool flag = taken[i].first == "bytes";
    plain.push_back("--" + taken[i].first + (flag ? "" : "=" + taken[i].second));
  }
  plain.emplace_back("--");
  for (const std::string_view operand : line.operands) {
    plain.emplace_back(operand);
  }
  Taken again;
  lptrec::CommandLine line_again;
  if (parse(plain, again, line_again) || again != taken ||
      std::vector<std::string>(line_again.operands.begin(), line_again.operands.end()) !=
          std::vector<std::string>(line.operands.begin(), line.operands.end())) {
    std::abort();
  }
  return 0;
}
