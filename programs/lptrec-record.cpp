// lptrec-record: one recording made as the recorder makes it, kept as a
// sigrok session on the recording's own measured time base, and on request
// as the raw status bytes that lptrec-sim replays.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

// Fails with the usage error.
lptrec::Failure parse_args(int argc, char** argv, Options& options) {
  bool have_path = false;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg == "--raw") {
      if (auto wrong = lptrec::file_option(argc, argv, i, options.raw_path)) {
        return wrong;
      }
    } else if (!options_end && arg.starts_with("-")) {
      return "unknown option \"" + std::string(arg) + "\"";
    } else if (have_path) {
      return "only one session file at a time";
    } else {
      options.session_path = arg;
      have_path = true;
    }
  }
  if (options.session_path.empty()) {
    return "no session file given";
  }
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

}  // namespace

int main(int argc, char** argv) {
  using namespace lptrec;
  if (const auto answered = answer_help_or_version(kProgram, argc, argv)) {
    return *answered;
  }
  Options options;
  if (const auto usage = parse_args(argc, argv, options)) {
    return usage_error(kProgram, *usage);
  }
  if (const auto failure = open_port()) {
    report(kProgram.name, *failure);
    return EXIT_FAILURE;
  }
  // Looked at without root's rights, which open_port() has given up.
  if (const auto refused = overwrites(options)) {
    return usage_error(kProgram, *refused);
  }
  Recording recording;
  recording.samples.resize(kSampleCount);
  if (const auto failure = capture(recording, true)) {
    report(kProgram.name, *failure);
    return EXIT_FAILURE;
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
  const auto session_failure = write_session(options.session_path, recording, timing_of(recording));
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
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}
