// lptrec-calibrate: the recorder's own pacing loop on the port, timed from
// outside, to tell the sample period that a recording on this machine has;
// then a watch for the gaps a recording would meet.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/calibrate.h"
#include "acquisition/calibrate_live.h"
#include "acquisition/calibrate_report.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/port.h"
#include "platform/printable.h"

namespace {

// lptrec-calibrate-sim speaks under its own name, the one it is run as.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-calibrate" LPTREC_SIM_SUFFIX,
    "usage: lptrec-calibrate" LPTREC_SIM_SUFFIX
    " [--seconds N | --live] [--lines status|data|all]" LPTREC_SIM_INPUT "\n",
    "After reading the port as a trigger wait would (3 s, enough to have spent a\n"
    "real-time budget; 0.1 s on the simulated port, which has none), watches the\n"
    "recorder's sampling loop on the port with a clock read per sample for N\n"
    "seconds (4 unless given) and prints the sample period, the worst gap and the\n"
    "fastest clock a recording can follow; then how the port is reached and the\n"
    "pins' levels now. --lines data or all times the loop of lptrec-record --lines\n"
    "data or all instead, which reads the data or the data and control registers\n"
    "too, and shows all their pins. --live instead shows the pins' levels on the\n"
    "terminal as they change, with the edges of each, until q or Ctrl-C.\n",
    "lptrec-calibrate" LPTREC_SIM_SUFFIX, LPTREC_SIMULATED != 0 ? lptrec::kSimulatedPortNote : ""};
constexpr int kDefaultSeconds = 4;
constexpr int kMostSeconds = 3600;
// As long as a trigger wait that starts when the program does and ends when
// the device is switched on: long enough to have spent a real-time budget,
// were the wait under SCHED_FIFO. The simulated port never enters SCHED_FIFO
// and has no budget to spend, so its build only rehearses the wait, briefly,
// and its tests wait for nothing. A constant of each build, not an option or
// an environment variable: nothing a caller of a program that may run as
// root could set, and the real port's wait is the one its figures need.
constexpr std::chrono::milliseconds kTriggerWait{LPTREC_SIMULATED != 0 ? 100 : 3000};

// What the command line asks for.
struct Args {
  int seconds = kDefaultSeconds;
  bool seconds_given = false;
  lptrec::PortLines lines = lptrec::PortLines::kStatus;
  bool live = false;
};

// The command line into `args`. Returns the exit status when it is all the
// program does.
std::optional<int> read_args(int argc, char** argv, Args& args) {
  static const std::string wanted =
      "wants a whole number from 1 to " + std::to_string(kMostSeconds);
  const lptrec::Option table[] = {
      {.name = "seconds",
       .takes_value = true,
       .take = [&args](std::string_view value) -> lptrec::Failure {
         int& seconds = args.seconds;
         args.seconds_given = true;
         const auto [end, error] =
             std::from_chars(value.data(), value.data() + value.size(), seconds);
         if (value.empty() || error != std::errc{} || end != value.data() + value.size() ||
             seconds < 1 || seconds > kMostSeconds) {
           return "--seconds " + wanted + ", not \"" + lptrec::printable(value) + "\"";
         }
         return std::nullopt;
       },
       .missing = wanted},
      lptrec::lines_option(args.lines),
      lptrec::flag_option("live", args.live)};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  if (!operands.empty()) {
    return lptrec::usage_error(kProgram,
                               "unexpected argument " + lptrec::printable(operands.front()));
  }
  if (args.live && args.seconds_given) {
    return lptrec::usage_error(kProgram, "--live runs until q or Ctrl-C, and takes no --seconds");
  }
  return std::nullopt;
}

// The live view: the terminal made sure of before the port is reached, the
// port put back after it, however it ended.
int run_live(lptrec::PortLines lines) {
  using namespace lptrec;
  // The simulated port's readings are standard input, so the keys come from
  // the terminal the program runs in; the real port's program reads them
  // from standard input, as a program does, and a user's redirection of it
  // is refused rather than passed over.
  constexpr KeySource kKeys =
      LPTREC_SIMULATED != 0 ? KeySource::kControllingTerminal : KeySource::kStandardInput;
  // Before the terminal is opened, so that it cannot become a standard one.
  if (const auto failure = guard_standard_descriptors()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  if (const auto failure = live_terminal_open(kKeys)) {
    return usage_error(kProgram, "--live needs a terminal, and " + *failure +
                                     ": run it in one, or leave out --live for the figures");
  }
  // The simulated port replays what it has read once a read would wait, so
  // that levels fed over time show as they come, not a chunk at a time.
  if (const auto failure = LPTREC_SIMULATED != 0 ? input_without_waiting() : Failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  if (const auto failure = open_port(lines, PortUse::kLive)) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  const Failure failure = show_pins_live(lines, port_description(), LPTREC_SIMULATED != 0);
  port_restore();
  if (failure) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  return kExitDone;
}

int run(int argc, char** argv) {
  using namespace lptrec;
  Args args;
  if (const auto done = read_args(argc, argv, args)) {
    return *done;
  }
  const PortLines lines = args.lines;
  // The simulated port would take a terminal's keys for its levels; it
  // needs no recording to be timed.
  if (LPTREC_SIMULATED != 0 && isatty(STDIN_FILENO) != 0) {
    report(kProgram.name,
           args.live ? "standard input is a terminal; the simulated port reads its levels there, "
                       "and --live shows them as they come: lptrec-calibrate-sim --live < FILE"
                     : "standard input is a terminal; the simulated port reads its levels there, "
                       "and timing it needs no recording: lptrec-calibrate-sim < /dev/null");
    return kExitFailure;
  }
  if (args.live) {
    return run_live(lines);
  }
  if (const auto failure = open_port(lines)) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  if (const auto notice = port_notice()) {
    report(kProgram.name, *notice);
  }
  // One reading before the timed runs: the wiring check, as the pins are now.
  const std::string pins = pin_levels(lines, read_once(lines));
  // A port that does not answer now would only be waited on and watched.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  // No control write and no trigger: only paced reads are timed, so the
  // port's outputs are left as they are.
  const Calibration calibration =
      calibrate(lines, kTriggerWait, std::chrono::seconds(args.seconds));
  port_restore();
  // Figures of reads that failed would describe no recording.
  if (const auto failure = port_failure()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  text_out(calibration_report(calibration, lines, port_description(), pins));
  if (const auto failure = text_finish()) {
    report(kProgram.name, *failure);
    return kExitFailure;
  }
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
