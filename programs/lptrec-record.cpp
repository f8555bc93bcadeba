// lptrec-record: one recording made as the recorder makes it, kept as a
// sigrok session on the recording's own measured time base, and on request
// as the raw status bytes that lptrec-sim replays.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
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
#include "platform/printable.h"
#include "recording/raw_file.h"

namespace {

// lptrec-record-sim speaks as the program it stands in for, and names
// itself.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-record",
    "usage: lptrec-record" LPTREC_SIM_SUFFIX
    " [--samples N] [--trigger SPEC] [--pre N] [--raw FILE] FILE.sr" LPTREC_SIM_INPUT "\n",
    "Makes a recording of all five status inputs and writes it as a sigrok session,\n"
    "each sample at its own time. --samples N takes N samples (49999 unless given,\n"
    "up to 10000000); --trigger starts them at BUSY=low (the recorder's trigger,\n"
    "unless given), PIN=low, PIN=high, PIN=rise or PIN=fall for any input (BUSY,\n"
    "ACK, PE, SELECT, ERROR) or at once (none); --pre N keeps N of them from before\n"
    "the trigger. --raw also keeps the readings as the port gave them, which\n"
    "lptrec-record-sim with the same options replays into the same recording, and\n"
    "lptrec-sim, of a recording made as lptrec makes one, into its change log and\n"
    "listing.\n",
    "lptrec-record" LPTREC_SIM_SUFFIX, LPTREC_SIMULATED != 0 ? lptrec::kSimulatedPortNote : ""};

// As many samples as the recorder takes, unless asked.
constexpr std::size_t kDefaultSamples = lptrec::kSampleCount;
constexpr std::size_t kMostSamples = lptrec::kMaxRawSamples;

struct Options {
  std::string session_path;
  std::string raw_path;  // empty: none wanted
  std::size_t samples = kDefaultSamples;
  std::size_t pre = 0;
  lptrec::Trigger trigger = lptrec::kRecorderTrigger;
};

// The command line into `options`; returns the exit status when it is all
// the program does.
std::optional<int> read_args(int argc, char** argv, Options& options) {
  const lptrec::Option table[] = {
      lptrec::count_option("samples", 1, kMostSamples, options.samples),
      lptrec::count_option("pre", 0, kMostSamples - 1, options.pre),
      {.name = "trigger",
       .takes_value = true,
       .take =
           [&options](std::string_view value) {
             return lptrec::parse_trigger(value, lptrec::kStatusPins, options.trigger);
           }},
      lptrec::file_option("raw", options.raw_path),
  };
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
  if (options.pre >= options.samples) {
    return lptrec::usage_error(kProgram, "--pre " + std::to_string(options.pre) +
                                             " leaves no sample after the trigger of --samples " +
                                             std::to_string(options.samples));
  }
  options.session_path = operands.front();
  return std::nullopt;
}

// Refuses outputs that would destroy one another: the raw file in the
// session's place, or either in standard output's, which would take the
// summary line with it. Each is found however links lead there.
lptrec::Failure overwrites(const Options& options) {
  if (!options.raw_path.empty() && lptrec::same_output(options.raw_path, options.session_path)) {
    return "--raw would overwrite the session file " + lptrec::printable(options.session_path);
  }
  for (const std::string& path : {options.session_path, options.raw_path}) {
    if (!path.empty() && lptrec::replaces_standard_output(path)) {
      return lptrec::printable(path) + " would overwrite standard output";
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
  // Before the port is reached, where the memory there is gets locked, and
  // before anything else: a recording that cannot be held is not begun.
  Recording recording;
  try {
    recording.samples.resize(options.samples);
    recording.times_ns.resize(options.samples);
  } catch (const std::bad_alloc&) {
    report(kProgram.name, "cannot hold " + std::to_string(options.samples) +
                              " samples (5 bytes each with their times): out of memory");
    return kExitFailure;
  }
  if (const auto failure = open_port()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // Looked at without root's rights, which open_port() has given up.
  if (const auto refused = overwrites(options)) {
    return usage_error(kProgram, *refused);
  }
  if (const auto failure = capture_timed(recording, options.trigger, options.pre)) {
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
    raw_failure = write_raw(options.raw_path, recording, options.trigger);
    if (!raw_failure) {
      written = printable(options.raw_path);
    }
  }
  const auto session_failure = write_session(options.session_path, recording, samplerate_hz);
  if (!session_failure) {
    const std::string session = printable(options.session_path);
    written = written.empty() ? session : session + ", " + written;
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
