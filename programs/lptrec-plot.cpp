// lptrec-plot: a recording as an SVG picture on standard output, to look at
// in a browser or to share: its lines on a time axis, the frames, the bytes,
// the bits where they were taken and what lptrec-check doubts.

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/change_log.h"
#include "analysis/log_reader.h"
#include "analysis/plot.h"
#include "analysis/vcd.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "recording/raw_file.h"

namespace {

constexpr lptrec::ProgramInfo kProgram{
    "lptrec-plot",
    "usage: lptrec-plot [--period NS] [--from N] [--to N] [--from-time T] [--to-time T]\n"
    "                   [CHANGE-LOG | --raw FILE] > picture.svg\n",
    "Draws the change log (default aaaaaaaa.zkv), or lptrec-record's raw file, as an SVG\n"
    "picture on standard output: the lines at their pin levels, the frames, each byte\n"
    "above its bits, and lptrec-check's doubts where they are. It shows the first frames\n"
    "unless --from and --to (sample positions) or --from-time and --to-time (times such\n"
    "as 12.5us, with --period) choose the window. NS is the sample period from\n"
    "lptrec-calibrate; without it the axis counts samples.\n"};

struct Options {
  std::string path{lptrec::kChangeLogName};
  std::string raw_path;  // empty: the change log is drawn
  std::uint64_t period_ns = 0;
  lptrec::WindowRequest window;
};

// The value of argv[i], an option's, moving `i` on to it.
lptrec::Failure value_of(int argc, char** argv, int& i, std::string_view& value) {
  if (++i == argc) {
    return std::string(argv[i - 1]) + " needs a value";
  }
  value = argv[i];
  return std::nullopt;
}

// Fails with the usage error.
lptrec::Failure parse_args(int argc, char** argv, Options& options) {
  bool have_path = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool is_position = arg == "--from" || arg == "--to";
    const bool is_time = arg == "--from-time" || arg == "--to-time";
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      if (have_path) {
        return "only one change log at a time";
      }
      options.path = arg;
      have_path = true;
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--period") {
      if (auto wrong = lptrec::period_option(argc, argv, i, options.period_ns)) {
        return wrong;
      }
    } else if (arg == "--raw") {
      if (auto wrong = lptrec::file_option(argc, argv, i, options.raw_path)) {
        return wrong;
      }
    } else if (is_position || is_time) {
      const bool start = arg.starts_with("--from");
      auto& position = start ? options.window.from : options.window.to;
      auto& time = start ? options.window.from_ns : options.window.to_ns;
      if (position || time) {
        return start ? "one start at a time: --from or --from-time, once"
                     : "one end at a time: --to or --to-time, once";
      }
      std::string_view value;
      if (auto wrong = value_of(argc, argv, i, value)) {
        return wrong;
      }
      std::uint64_t number = 0;
      if (is_time) {
        if (auto wrong = lptrec::parse_time(arg, value, number)) {
          return wrong;
        }
        time = number;
        continue;
      }
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
      if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
        return std::string(arg) + " takes a sample position, a whole number, not \"" +
               std::string(value) + "\"";
      }
      position = number;
    } else {
      return "unknown option \"" + std::string(arg) + "\"";
    }
  }
  if (have_path && !options.raw_path.empty()) {
    return "a change log or --raw, not both";
  }
  if ((options.window.from_ns || options.window.to_ns) && options.period_ns == 0) {
    return std::string(options.window.from_ns ? "--from-time" : "--to-time") +
           " needs --period NS: without the sample period no time names a sample";
  }
  return std::nullopt;
}

// -h and -V as well as the long forms.
std::vector<char*> with_long_help(int argc, char** argv) {
  static char help[] = "--help";
  static char version[] = "--version";
  std::vector<char*> args(argv, argv + argc);
  for (char*& arg : args) {
    const std::string_view a = arg;
    if (a == "--") {
      break;
    }
    arg = a == "-h" ? help : a == "-V" ? version : arg;
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  using lptrec::report;
  if (const auto failure = lptrec::guard_standard_descriptors()) {
    report(kProgram.name, *failure);
    return 1;
  }
  const std::vector<char*> args = with_long_help(argc, argv);
  if (const auto answered = lptrec::answer_help_or_version(kProgram, argc, args.data())) {
    return *answered;
  }
  Options options;
  if (const auto usage = parse_args(argc, argv, options)) {
    return lptrec::usage_error(kProgram, *usage);
  }
  // Thousands of lines of markup would bury the screen; none of it is for reading there.
  if (lptrec::output_is_terminal()) {
    report(kProgram.name,
           "standard output is a terminal; send the picture to a file: add > picture.svg");
    return 2;
  }
  lptrec::Recording recording;
  std::vector<lptrec::LogChange> changes;
  std::uint32_t known_from = 0;
  std::span<const lptrec::Pin> pins = lptrec::kStatusPins;
  if (options.raw_path.empty()) {
    struct stat log {};
    if (const auto failure = lptrec::read_change_log(options.path, changes, log)) {
      report(kProgram.name, *failure);
      return 1;
    }
    recording.samples = lptrec::samples_of_log(changes);
    known_from = changes.empty() ? lptrec::kSampleCount : changes.front().position;
    pins = pins.first(3);  // the log holds only the serial line's
  } else {
    if (const auto failure = lptrec::read_raw(options.raw_path, recording)) {
      report(kProgram.name, *failure);
      return 1;
    }
    changes = lptrec::changes_of(recording.samples);
  }
  const std::size_t samples = recording.samples.size();
  // first_frames() knows the recorder's length; a raw file may be shorter.
  lptrec::ViewSpan shown = lptrec::first_frames(changes);
  shown.last = std::min<std::uint32_t>(shown.last, static_cast<std::uint32_t>(samples - 1));
  if (shown.first > shown.last) {
    shown = {0, static_cast<std::uint32_t>(samples - 1)};
  }
  lptrec::ViewSpan window{};
  if (const auto wrong =
          lptrec::choose_window(options.window, shown, samples, options.period_ns, window)) {
    return lptrec::usage_error(kProgram, *wrong);
  }
  const lptrec::PlotSource source{recording.samples, known_from, pins,
                                  options.raw_path.empty() ? options.path : options.raw_path,
                                  options.period_ns};
  lptrec::text_out(lptrec::to_svg(source, window));
  if (const auto failure = lptrec::text_finish()) {
    report(kProgram.name, *failure);
    return 1;
  }
  return 0;
}
