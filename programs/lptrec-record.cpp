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
#include "analysis/session_setup.h"
#include "analysis/timing.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/port.h"
#include "platform/printable.h"
#include "platform/room.h"
#include "recording/raw_file.h"

namespace {

// Its simulated port reads every register it reads from standard input.
constexpr std::string_view kSimulatedLinesNote =
    "The port is simulated: each register read takes the next byte of standard\n"
    "input (READINGS), a byte a reading, or with --lines data or all two or three in\n"
    "the order status, data, control; once it has ended, each register reads its\n"
    "last byte again.\n";

// lptrec-record-sim speaks under its own name, the one it is run as.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-record" LPTREC_SIM_SUFFIX,
    "usage: lptrec-record" LPTREC_SIM_SUFFIX
    " [--lines status|data|all] [--samples N] [--trigger SPEC]\n"
    "       [--trigger-count N] [--pre N] [--raw FILE] [--no-setup] FILE.sr" LPTREC_SIM_INPUT "\n",
    "Makes a recording of the port's lines and writes it as a sigrok session, each\n"
    "sample at its own time. --lines status (unless given) reads the five status\n"
    "inputs, BUSY, ACK, PE, SELECT and ERROR; data also the eight data lines, D0 to\n"
    "D7, with the port's data direction reversed (a port set to PS/2, EPP or ECP);\n"
    "all also the four control lines, STROBE, AUTOFD, INIT and SELECTIN, released\n"
    "high so that a device can pull them low (read by direct I/O, so as root).\n"
    "The port is put back as it was when the recording ends. --samples N takes N\n"
    "samples (49999 unless given, up to 10000000); --trigger starts them at\n"
    "BUSY=low (the recorder's trigger, unless given), PIN=low, PIN=high, PIN=rise,\n"
    "PIN=fall or PIN=edge (or 0, 1, r, f, e) for any line read, several joined by\n"
    "commas all at once, byte=HH for a byte taken on the serial line, or at once\n"
    "(none); --trigger-count N fires the Nth time; --pre N keeps N of them from\n"
    "before the trigger. Beside FILE.sr goes FILE.pvs, which PulseView opens\n"
    "with it, the SPI decoder set and the view on the first frames (--no-setup:\n"
    "none). --raw also keeps the readings as the port gave them, each with its time,\n"
    "which lptrec-record-sim with the same options replays into the same recording, and\n"
    "lptrec-sim, of a recording made as lptrec makes one, into its change log and\n"
    "listing.\n",
    "lptrec-record" LPTREC_SIM_SUFFIX,
    LPTREC_SIMULATED != 0 ? kSimulatedLinesNote : "",
    "lptrec-record" LPTREC_SIM_SUFFIX " FILE.sr" LPTREC_SIM_INPUT};

// What the writers need beyond the recording, held from before the capture
// (docs/performance.md): a recording that could not be written is not made.
constexpr std::size_t kWritersRoom = std::size_t{4} << 20;

// As many samples as the recorder takes, unless asked.
constexpr std::size_t kDefaultSamples = lptrec::kSampleCount;
constexpr std::size_t kMostSamples = lptrec::kMaxRawSamples;

struct Options {
  std::string session_path;
  std::string raw_path;  // empty: none wanted
  std::size_t samples = kDefaultSamples;
  std::size_t pre = 0;
  std::size_t trigger_count = 1;
  lptrec::Trigger trigger = lptrec::kRecorderTrigger;
  lptrec::PortLines lines = lptrec::PortLines::kStatus;
  bool no_setup = false;
  std::string setup_path;  // beside the session, where PulseView looks; empty: none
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
             return lptrec::parse_trigger(value, lptrec::kAllPins, options.trigger);
           }},
      lptrec::count_option("trigger-count", 1, lptrec::kMostTriggerCount, options.trigger_count),
      lptrec::lines_option(options.lines),
      lptrec::file_option("raw", options.raw_path),
      lptrec::flag_option("no-setup", options.no_setup),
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
  options.trigger.count = static_cast<std::uint32_t>(options.trigger_count);
  const lptrec::Trigger& trigger = options.trigger;
  if (trigger.when != lptrec::Trigger::When::kAtOnce &&
      trigger.when != lptrec::Trigger::When::kByte) {
    for (std::size_t i = 0; i <= trigger.also_count; ++i) {
      const lptrec::Pin& pin = i == 0 ? *trigger.pin : *trigger.also[i - 1].pin;
      if (!lptrec::reads_register(lptrec::pins_of(options.lines), pin.reg)) {
        return lptrec::usage_error(
            kProgram, "--trigger " + lptrec::trigger_text(trigger) + ": " + std::string(pin.name) +
                          " is read with --lines " +
                          (pin.reg == lptrec::Register::kData ? "data or all" : "all"));
      }
    }
  }
  options.session_path = operands.front();
  if (!options.no_setup) {
    options.setup_path = lptrec::setup_path(options.session_path);
  }
  return std::nullopt;
}

// Refuses outputs that would destroy one another: the raw file in the
// session's or the setup's place, the setup in the session's, or any in
// standard output's, which would take the summary line with it. Each is
// found however links lead there.
lptrec::Failure overwrites(const Options& options) {
  const struct {
    const std::string& path;
    const std::string& other;
    const char* what;
  } pairs[] = {
      {options.raw_path, options.session_path, "--raw would overwrite the session file "},
      {options.raw_path, options.setup_path, "--raw would overwrite the setup file "},
      {options.setup_path, options.session_path, "the setup would overwrite the session file "}};
  for (const auto& [path, other, what] : pairs) {
    if (!path.empty() && !other.empty() && lptrec::same_output(path, other)) {
      return what + lptrec::printable(other);
    }
  }
  for (const std::string& path : {options.session_path, options.raw_path, options.setup_path}) {
    if (!path.empty() && lptrec::replaces_standard_output(path)) {
      return lptrec::printable(path) + " would overwrite standard output";
    }
  }
  return std::nullopt;
}

// "N WORDs", or "1 WORD".
std::string counted(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// "49999 samples, period 89.0 ns (11235955 Hz), longest gap 1.2 us at sample
// 4711, 3 intervals over twice the period, written: ": the median interval
// and the samplerate the session has, where the capture paused, and with
// --pre how many readings from before the trigger were kept of those asked.
std::string summary_line(const lptrec::Recording& recording, const lptrec::Timing& timing,
                         std::size_t pre, const lptrec::Trigger& trigger) {
  char line[320];
  const std::string lines = recording.pins().size() == lptrec::kStatusPins.size()
                                ? ""
                                : " of " + std::to_string(recording.pins().size()) + " lines";
  std::string before;
  if (pre > 0) {
    before = ", " + counted(recording.trigger_at, "reading") + " from before the trigger";
    if (recording.trigger_at < pre) {
      before += " (" + std::to_string(pre) + " asked: the trigger came sooner)";
    }
  }
  std::snprintf(line, sizeof line,
                "%s%s%s, period %.1f ns (%llu Hz), longest gap %.0f ns at sample %zu, %s over "
                "twice the period",
                counted(recording.samples.size(), "sample").c_str(), lines.c_str(), before.c_str(),
                timing.median_ns, static_cast<unsigned long long>(timing.samplerate_hz),
                static_cast<double>(timing.longest_ns), timing.longest_at,
                counted(timing.over_twice, "interval").c_str());
  std::string fired;
  if (trigger.when != lptrec::Trigger::When::kAtOnce) {
    fired = ", trigger " + lptrec::trigger_text(trigger) +
            (trigger.count > 1 ? " (" + lptrec::ordinal(trigger.count) + ")" : "") +
            (recording.holds_trigger() ? " at sample " + std::to_string(recording.trigger_at)
                                       : " right before sample 0");
  }
  return line + fired + ", written: ";
}

// The simulated port tells why its input held no trigger by the recorder's
// own, which the user may not have asked for, and whose bytes are the status
// register's alone.
std::string trigger_named(const std::string& failure, const lptrec::Trigger& trigger,
                          lptrec::PortLines lines) {
  constexpr std::string_view kRecorders =
      "the input ended before the trigger (no byte with bit 7 set)";
  if (failure != kRecorders || (lines == lptrec::PortLines::kStatus &&
                                lptrec::same_trigger(trigger, lptrec::kRecorderTrigger))) {
    return failure;
  }
  return "the input ended before the trigger " + lptrec::trigger_text(trigger);
}

// `path` with its extension (".sr") replaced by `extension`, or `extension`
// added to a name without one.
std::string beside(const std::string& path, std::string_view extension) {
  const std::string pvs = lptrec::setup_path(path);
  return pvs.substr(0, pvs.size() - 4) + std::string(extension);
}

// Where the recording's files went: each in the summary line's order, and
// whether one that holds the whole recording (the session or the raw file)
// is among them.
struct Written {
  std::string listed;
  bool recording = false;
};

// Writes the session, its setup and the raw file, then puts them in place
// together, or none: a recording's files are of one recording. The setup
// is written only with its session, and kept only with it. The failure,
// with what became of each file, goes into `failure`.
Written write_outputs(const Options& options, const lptrec::Recording& recording,
                      const lptrec::Timing& timing, lptrec::Failure& failure) {
  using namespace lptrec;
  std::optional<OutputFile> raw;
  std::vector<OutputFile*> files;
  // The raw bytes first: they hold the whole recording, should the session fail.
  if (!options.raw_path.empty()) {
    raw.emplace(options.raw_path);
    write_raw(*raw, recording, options.trigger);
    files.push_back(&*raw);
  }
  OutputFile session(options.session_path);
  files.push_back(&session);
  const Failure built = write_session(session, recording, timing);
  if (built) {
    session.abandon();
  }
  std::optional<OutputFile> setup;
  if (!options.setup_path.empty() && !built) {
    setup.emplace(options.setup_path);
    setup->write(session_setup(recording, timing));
    setup->keep_only_with(session);
    files.push_back(&*setup);
  }
  failure = replace_together(files, built);
  // Listed session first, then its setup, then the raw file.
  Written written;
  const OutputFile* setup_file = setup ? &*setup : nullptr;
  const OutputFile* raw_file = raw ? &*raw : nullptr;
  for (const OutputFile* file : {static_cast<const OutputFile*>(&session), setup_file, raw_file}) {
    if (file != nullptr && !file->where().empty()) {
      written.listed += (written.listed.empty() ? "" : ", ") + file->where();
      written.recording = written.recording || file != setup_file;
    }
  }
  return written;
}

// Should no file of the recording have been kept, its raw readings are,
// beside the session under a name of their own, which `failure` then
// names, and `written` lists.
void keep_readings(const Options& options, const lptrec::Recording& recording, Written& written,
                   lptrec::Failure& failure) {
  using namespace lptrec;
  OutputFile readings(beside(options.session_path, ".raw"));
  write_raw(readings, recording, options.trigger);
  if (auto lost = readings.keep_beside()) {
    failure = *failure + "; nor could its readings be kept: " + *lost;
    return;
  }
  failure = *failure + "; the recording's readings are kept as " + readings.where();
  written.listed += (written.listed.empty() ? "" : ", ") + readings.where();
  written.recording = true;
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
  recording.lines = options.lines;
  HeldRoom room(kWritersRoom);
  try {
    recording.samples.resize(options.samples);
    recording.times_ns.resize(options.samples);
    if (options.lines != PortLines::kStatus) {
      recording.data.resize(options.samples);
    }
    if (options.lines == PortLines::kAll) {
      recording.control.resize(options.samples);
    }
    if (!room.held()) {
      throw std::bad_alloc();
    }
  } catch (const std::bad_alloc&) {
    const std::size_t registers = options.lines == PortLines::kAll    ? 3
                                  : options.lines == PortLines::kData ? 2
                                                                      : 1;
    report(kProgram.name, "cannot hold " + std::to_string(options.samples) + " samples (" +
                              std::to_string(registers + sizeof(std::uint32_t)) +
                              " bytes each with their times) and the room to write them: out of "
                              "memory");
    return kExitFailure;
  }
  if (const auto failure = open_port(options.lines)) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  if (const auto notice = port_notice()) {
    report(kProgram.name, *notice);
  }
  // Looked at without root's rights, which open_port() has given up.
  if (const auto refused = overwrites(options)) {
    return usage_error(kProgram, *refused);
  }
  // A one-off capture is not made to be lost: a file that cannot be written
  // where it is named is said before the trigger is waited for.
  for (const std::string* path : {&options.session_path, &options.setup_path, &options.raw_path}) {
    if (!path->empty()) {
      if (const auto failure = can_write(*path)) {
        report(kProgram.name, *failure);
        return kExitFailure;
      }
    }
  }
  const auto capture_failure = capture_timed(recording, options.trigger, options.pre);
  // The device gets its lines back before anything is written.
  port_restore();
  if (capture_failure) {
    report(kProgram.name, trigger_named(*capture_failure, options.trigger, options.lines));
    return kExitFailure;
  }
  // What was read is still kept, then the failure reported.
  const auto port_failed = port_failure();

  room.release();
  const Timing timing = timing_of(recording);
  Failure kept_failure;
  Written written;
  try {
    written = write_outputs(options, recording, timing, kept_failure);
  } catch (const std::bad_alloc&) {
    // What the room left out: the files are abandoned, the readings not.
    kept_failure = "out of memory while writing the recording";
  }
  if (kept_failure && !written.recording) {
    keep_readings(options, recording, written, kept_failure);
  }
  text_out(summary_line(recording, timing, options.pre, options.trigger));
  text_out(written.listed.empty() ? "none" : written.listed);
  text_out("\n");
  const auto out_failure = text_finish();
  bool failed = false;
  for (const auto& failure : {port_failed, kept_failure, out_failure}) {
    if (failure) {
      report(kProgram.name, *failure);
      failed = true;
    }
  }
  return failed ? kExitFailure : kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
