// lptrec-record: one recording made as the recorder makes it, kept as a
// sigrok session on the recording's own measured time base, and on request
// as the raw status bytes that lptrec-sim replays.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/capture.h"
#include "analysis/session.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/port.h"
#include "recording/raw_file.h"

namespace {

// lptrec-record-sim speaks as the program it stands in for.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-record", "usage: lptrec-record [--raw FILE] FILE.sr\n",
    "Makes one recording as lptrec does and writes it as a sigrok session, with all\n"
    "five status inputs at the samplerate measured during the recording; --raw also\n"
    "keeps the raw status bytes, which lptrec-sim replays into the same change log\n"
    "and listing.\n"};

struct Options {
  std::string session_path;
  std::string raw_path;  // empty: none wanted
};

// The command line into `options`; returns the exit status when it is all
// the program does.
std::optional<int> read_args(int argc, char** argv, Options& options) {
  const lptrec::Option table[] = {lptrec::file_option("raw", options.raw_path)};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  if (operands.size() > 1) {
    return lptrec::usage_error(kProgram, "only one session file at a time");
  }
  if (operands.empty() || operands.front().empty()) {
    return lptrec::usage_error(kProgram, "no session file given");
  }
  options.session_path = operands.front();
  return std::nullopt;
}

// Refuses outputs that would destroy one another: the raw file in the
// session's place, or either in standard output's, which would take the
// summary line with it. Each is found however links lead there.
lptrec::Failure overwrites(const Options& options) {
  if (!options.raw_path.empty() && lptrec::same_output(options.raw_path, options.session_path)) {
    return "--raw would overwrite the session file " + options.session_path;
  }
  for (const std::string& path : {options.session_path, options.raw_path}) {
    if (!path.empty() && lptrec::replaces_standard_output(path)) {
      return path + " would overwrite standard output";
    }
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  using namespace lptrec;
  Options options;
  if (const auto done = read_args(argc, argv, options)) {
    return *done;
  }
  if (const auto failure = open_port()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // Looked at without root's rights, which open_port() has given up.
  if (const auto refused = overwrites(options)) {
    return usage_error(kProgram, *refused);
  }
  Recording recording;
  recording.samples.resize(kSampleCount);
  if (const auto failure = capture(recording, true)) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // What was read is still kept, then the failure reported.
  const auto port_failed = port_failure();

  const double period_ns = recording.period_ns.value_or(0);
  const auto samplerate_hz =
      static_cast<std::uint64_t>(std::max(1.0, std::round(1e9 / std::max(period_ns, 1e-3))));

  // The raw bytes first: they hold the whole recording, should the session
  // fail. Each output is tried whatever became of the other.
  std::string written;
  Failure raw_failure;
  if (!options.raw_path.empty()) {
    raw_failure = write_raw(options.raw_path, recording);
    if (!raw_failure) {
      written = options.raw_path;
    }
  }
  const auto session_failure = write_session(options.session_path, recording, samplerate_hz);
  if (!session_failure) {
    written = written.empty() ? options.session_path : options.session_path + ", " + written;
  }
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "%zu samples, period %.1f ns (%llu Hz), written: ", recording.samples.size(),
                period_ns, static_cast<unsigned long long>(samplerate_hz));
  text_out(summary);
  text_out(written.empty() ? "none" : written);
  text_out("\n");
  const auto out_failure = text_finish();
  bool failed = false;
  for (const auto& failure : {port_failed, raw_failure, session_failure, out_failure}) {
    if (failure) {
      report(kProgram.name, *failure);
      failed = true;
    }
  }
  return failed ? kExitFailure : kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
