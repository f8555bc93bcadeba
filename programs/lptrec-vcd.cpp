// lptrec-vcd: a change log or a raw file to a Value Change Dump on standard
// output, and on request save files that open it in GTKWave or PulseView on
// the first frames.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/vcd.h"
#include "analysis/views.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/printable.h"
#include "recording/change_log.h"
#include "recording/input.h"

namespace {

constexpr lptrec::ProgramInfo kProgram{
    "lptrec-vcd",
    "usage: lptrec-vcd [--period NS] [--gtkw FILE] [--pvs FILE] [CHANGE-LOG | --raw FILE]\n",
    "Writes the change log (default aaaaaaaa.zkv), or with --raw lptrec-record's raw\n"
    "file of any of the port's lines, as a Value Change Dump on standard output;\n"
    "--gtkw and --pvs also write GTKWave and PulseView save files that open it on the\n"
    "first frames. NS is the sample period from lptrec-calibrate.\n"};

struct Options {
  std::string path{lptrec::kChangeLogName};
  std::string raw_path;  // empty: the change log is read
  bool named = false;    // a change log or raw file named, not the default
  std::uint64_t period_ns = 0;
  std::string gtkw_path;  // empty: none wanted
  std::string pvs_path;
};

// The command line into `options`; returns the exit status when it is all
// the program does.
std::optional<int> read_args(int argc, char** argv, Options& options) {
  const lptrec::Option table[] = {
      lptrec::period_option(options.period_ns), lptrec::file_option("gtkw", options.gtkw_path),
      lptrec::file_option("pvs", options.pvs_path), lptrec::file_option("raw", options.raw_path)};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  if (const auto why = lptrec::log_operand(operands, options.raw_path, options.path)) {
    return lptrec::usage_error(kProgram, *why);
  }
  options.named = !operands.empty() || !options.raw_path.empty();
  if (!options.raw_path.empty()) {
    options.path = options.raw_path;
  }
  return std::nullopt;
}

// Save files take the change log's rules: no other user's link followed, no
// FIFO waited on, nothing but a regular file truncated.
lptrec::Failure write_whole(const std::string& path, const std::string& text) {
  lptrec::OutputFile out(path);
  out.write(text);
  return out.close();
}

// Refuses save files that would destroy what they are made from or go with:
// one in the log's place would replace the recording, one on standard output
// would take the dump's place, and a second in the first's place would leave
// only itself. Each is found however links lead there.
lptrec::Failure overwrites(const Options& options, const struct stat& log) {
  for (const auto& [option, path] :
       {std::pair{"--gtkw", options.gtkw_path}, std::pair{"--pvs", options.pvs_path}}) {
    if (path.empty()) {
      continue;
    }
    if (lptrec::output_replaces(path, log)) {
      return std::string(option) + " would overwrite the " +
             (options.raw_path.empty() ? "change log " : "raw file ") +
             lptrec::printable(options.path);
    }
    if (lptrec::replaces_standard_output(path)) {
      return std::string(option) + " would overwrite the dump on standard output";
    }
  }
  if (!options.gtkw_path.empty() && !options.pvs_path.empty() &&
      lptrec::same_output(options.gtkw_path, options.pvs_path)) {
    return "--pvs would overwrite the --gtkw file " + lptrec::printable(options.gtkw_path);
  }
  return std::nullopt;
}

// The dump and the save files; fails with the first failure, after which
// nothing more is written.
lptrec::Failure write_outputs(const Options& options, const lptrec::Recording& recording) {
  lptrec::text_out(lptrec::to_vcd(recording, options.period_ns));
  if (auto failure = lptrec::text_finish()) {
    return failure;
  }
  const lptrec::ViewSpan span = lptrec::first_frames(recording);
  if (!options.gtkw_path.empty()) {
    if (auto failure = write_whole(options.gtkw_path, lptrec::to_gtkw(span, options.period_ns))) {
      return failure;
    }
  }
  if (!options.pvs_path.empty()) {
    return write_whole(options.pvs_path, lptrec::to_pvs(span, options.period_ns));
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
  // Hundreds of lines of dump would bury the screen; none of it is for reading there.
  if (lptrec::output_is_terminal()) {
    return lptrec::usage_error(
        kProgram, "standard output is a terminal; send the dump to a file: add > rec.vcd");
  }
  lptrec::Recording recording;
  struct stat log {};
  if (const auto failure = lptrec::read_input(
          {options.path, !options.raw_path.empty(), options.named}, recording, log)) {
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  if (const auto refused = overwrites(options, log)) {
    return lptrec::usage_error(kProgram, *refused);
  }
  // The dump written into what it is made from would destroy it.
  if (lptrec::standard_output_is(log)) {
    return lptrec::usage_error(
        kProgram, "standard output is the " +
                      std::string(options.raw_path.empty() ? "change log " : "raw file ") +
                      lptrec::printable(options.path) + " it reads; send the dump elsewhere");
  }
  if (const auto failure = write_outputs(options, recording)) {
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  return lptrec::kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
