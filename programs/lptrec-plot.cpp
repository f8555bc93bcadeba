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

#include "analysis/listing_reader.h"
#include "analysis/plot.h"
#include "analysis/window.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/path.h"
#include "platform/printable.h"
#include "recording/change_log.h"
#include "recording/input.h"
#include "recording/raw_file.h"

namespace {

constexpr lptrec::ProgramInfo kProgram{
    "lptrec-plot",
    "usage: lptrec-plot [--period NS] [--from N] [--to N] [--from-time T] [--to-time T]\n"
    "                   [--listing FILE] [CHANGE-LOG | --raw FILE] > picture.svg\n",
    "Draws the change log (default aaaaaaaa.zkv), or lptrec-record's raw file, as an SVG\n"
    "picture on standard output: the lines at their pin levels, the frames, each byte\n"
    "above its bits, and lptrec-check's doubts where they are. It shows the first frames\n"
    "unless --from and --to (sample positions) or --from-time and --to-time (times such\n"
    "as 12.5us, with --period) choose the window. NS is the sample period from\n"
    "lptrec-calibrate; without it the axis counts samples. --listing FILE names the\n"
    "listing (lptrec > FILE), which tells the levels before the log's first line where\n"
    "the log cannot; without it a picture whose bytes the log cannot tell says so. Of a\n"
    "raw file of more lines (lptrec-record --lines) it draws them all; of a raw file\n"
    "with its period, at that period unless --period is given.\n"};

struct Options {
  std::string path{lptrec::kChangeLogName};
  std::string raw_path;      // empty: the change log is drawn
  bool named = false;        // a change log or raw file named, not the default
  std::string listing_path;  // empty: no listing to draw the bytes of
  // 0 stands for no period given; read_args() then refuses times and the axis counts samples.
  std::uint64_t period_ns = 0;
  lptrec::WindowRequest window;
};

// --from and --to (a sample position) or --from-time and --to-time (a time):
// one start and one end at most.
lptrec::Option window_option(std::string_view name, Options& options) {
  // The handler outlives this call, so it keeps its own copy of the name view but only a reference
  // to options, which must live as long as the table.
  return {.name = name,
          .takes_value = true,
          .take = [name, &options](std::string_view value) -> lptrec::Failure {
            // Also true for "from-time", so the four options fall into two pairs, one for each end
            // of the window.
            const bool start = name.starts_with("from");
            auto& position = start ? options.window.from : options.window.to;
            auto& time = start ? options.window.from_ns : options.window.to_ns;
            // Looks at both forms of the same end, so --from 10 --from-time 5us is refused just as
            // --from 10 --from 20 is. Without this the later one would leave two competing starts.
            if (position || time) {
              return start ? "one start at a time: --from or --from-time, once"
                           : "one end at a time: --to or --to-time, once";
            }
            const std::string dashed = "--" + std::string(name);
            std::uint64_t number = 0;
            if (name.ends_with("-time")) {
              if (auto wrong = lptrec::parse_time(dashed, value, number)) {
                return wrong;
              }
              // Stored only after parsing succeeded, and still as a time: the period may not have
              // been read yet, so choose_window() gets both later.
              time = number;
              return std::nullopt;
            }
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            // from_chars() stops at the first character that is no digit and still reports
            // success, so "12x" gives 12 with end at the x; only comparing end catches it. "-5"
            // and numbers too large for 64 bits come back through ec.
            if (value.empty() || ec != std::errc{} || end != value.data() + value.size()) {
              return dashed + " takes a sample position, a whole number, not \"" +
                     lptrec::printable(value) + "\"";
            }
            position = number;
            return std::nullopt;
          }};
}

// The command line into `options`; returns the exit status when it is all
// the program does.
std::optional<int> read_args(int argc, char** argv, Options& options) {
  const lptrec::Option table[] = {lptrec::period_option(options.period_ns),
                                  lptrec::file_option("raw", options.raw_path),
                                  window_option("from", options),
                                  window_option("to", options),
                                  window_option("from-time", options),
                                  window_option("to-time", options),
                                  lptrec::file_option("listing", options.listing_path)};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  if (const auto why = lptrec::log_operand(operands, options.raw_path, options.path)) {
    return lptrec::usage_error(kProgram, *why);
  }
  options.named = !operands.empty() || !options.raw_path.empty();
  return std::nullopt;
}

// A time names a sample only by a period: --period's, or the raw file's.
std::optional<int> needs_period(const Options& options) {
  if ((options.window.from_ns || options.window.to_ns) && options.period_ns == 0) {
    return lptrec::usage_error(
        kProgram, std::string(options.window.from_ns ? "--from-time" : "--to-time") +
                      " needs --period NS: without the sample period no time names a sample");
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  using lptrec::report;
  if (const auto failure = lptrec::guard_standard_descriptors()) {
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  Options options;
  if (const auto done = read_args(argc, argv, options)) {
    return *done;
  }
  if (const auto done = options.raw_path.empty() ? needs_period(options) : std::nullopt) {
    return *done;
  }
  // Thousands of lines of markup would bury the screen; none of it is for reading there.
  if (lptrec::output_is_terminal()) {
    return lptrec::usage_error(
        kProgram, "standard output is a terminal; send the picture to a file: add > picture.svg");
  }
  lptrec::Recording recording;
  struct stat identity {};
  const bool raw = !options.raw_path.empty();
  const std::string& path = raw ? options.raw_path : options.path;
  if (const auto failure = lptrec::read_input({path, raw, options.named}, recording, identity)) {
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  if (raw) {
    if (options.period_ns == 0) {
      options.period_ns = lptrec::whole_period_ns(recording);  // --period wins
    }
    if (const auto done = needs_period(options)) {
      return *done;
    }
  }
  std::optional<std::vector<std::uint8_t>> listing;
  struct stat listed {};
  if (!options.listing_path.empty()) {
    if (const auto failure =
            lptrec::read_listing(options.listing_path, listing.emplace(), listed)) {
      report(kProgram.name, *failure);
      return lptrec::kExitFailure;
    }
  }
  // The picture written into what it is drawn from would destroy it.
  if (lptrec::standard_output_is(identity) || (listing && lptrec::standard_output_is(listed))) {
    const bool input = lptrec::standard_output_is(identity);
    return lptrec::usage_error(kProgram,
                               "standard output is the " +
                                   std::string(!input ? "listing "
                                               : raw  ? "raw file "
                                                      : "change log ") +
                                   lptrec::printable(input ? path : options.listing_path) +
                                   " it draws; send the picture elsewhere");
  }
  const std::size_t samples = recording.samples.size();
  const lptrec::ViewSpan shown = lptrec::first_frames(recording);
  lptrec::ViewSpan window{};
  if (const auto wrong =
          lptrec::choose_window(options.window, shown, samples, options.period_ns, window)) {
    return lptrec::usage_error(kProgram, *wrong);
  }
  lptrec::text_out(lptrec::to_svg(recording, path, options.period_ns, window, listing));
  if (const auto failure = lptrec::text_finish()) {
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  return lptrec::kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
