// The recorder: one recording from the port, then its change log and listing.

#include <cstdlib>
#include <string>
#include <string_view>

#include "acquisition/capture.h"
#include "analysis/decoder.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/port.h"
#include "platform/printable.h"
#include "recording/change_log.h"

namespace {

// lptrec-sim speaks as the recorder it stands in for.
constexpr std::string_view kProgram = "lptrec";

// What a failed capture says on the simulated port when a file was named as
// an argument: the "<" forgotten, with input that never triggers.
std::string hinted(const std::string& failure, int argc, char** argv) {
  if (LPTREC_SIMULATED == 0 || argc < 2) {
    return failure;
  }
  const std::string named = lptrec::printable(argv[1]);
  return failure + "; " + named +
         " was given as an argument, which lptrec-sim ignores: " + "lptrec-sim < " + named;
}

// The arguments are ignored: the recorder has no options.
int record(int argc, char** argv) {
  using namespace lptrec;
  // Before the port is reached, where the memory there is gets locked.
  Recording recording;
  recording.samples.resize(kSampleCount);
  if (const auto failure = open_port()) {
    report(kProgram, *failure);
    return EXIT_FAILURE;
  }
  // Standard output on the log's file would lose the listing when the log
  // replaces that file, or the log when the listing is written into it.
  if (replaces_standard_output(std::string(kChangeLogName))) {
    report(kProgram, "standard output is the change log " + std::string(kChangeLogName) +
                         "; send the listing elsewhere");
    return EXIT_FAILURE;
  }
  screen_clear();
  if (const auto failure = capture(recording)) {
    report(kProgram, hinted(*failure, argc, argv));
    return EXIT_FAILURE;
  }
  // What was read is still logged and listed, then the failure reported.
  const auto port_failed = port_failure();
  // The listing is printed even when the log failed, so the decoded bytes of
  // a recording that cannot be repeated are not lost.
  const auto log_failure = write_change_log(recording.samples);
  list_bytes(recording.samples);
  text_out("\r\n\r\n");
  const auto list_failure = text_finish();
  // Said here, where the screen clear cannot wipe it.
  if (const auto notice = port_notice()) {
    report(kProgram, *notice);
  }
  bool failed = false;
  for (const auto& failure : {port_failed, log_failure, list_failure}) {
    if (failure) {
      report(kProgram, *failure);
      failed = true;
    }
  }
  return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram, record, argc, argv); }
