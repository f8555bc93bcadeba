// lptrec-check: whether the listing of a recording can be trusted, from its
// change log, and why not.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/check.h"
#include "analysis/check_report.h"
#include "analysis/listing_reader.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/printable.h"
#include "recording/change_log.h"
#include "recording/input.h"
#include "recording/raw_file.h"

namespace {

// Both read_command_line and usage_error take this whole record, while run() passes only its name
// to report(), to go with each failure.
constexpr lptrec::ProgramInfo kProgram{
    "lptrec-check",
    "usage: lptrec-check [--period NS] [--bytes] [--listing FILE] [CHANGE-LOG | --raw FILE]\n",
    "Tells from the change log (default aaaaaaaa.zkv) whether its listing can be trusted:\n"
    "the clock's shortest phases, the data's setup and hold at each bit taken, and the\n"
    "clock edge the data changes on. --bytes adds a line per listed byte. NS is the\n"
    "sample period from lptrec-calibrate. --listing FILE names the listing (lptrec's\n"
    "standard output, saved as lptrec > FILE): it tells the levels before the log's first\n"
    "line, without which some logs cannot tell the listing's bytes. --raw checks\n"
    "lptrec-record's raw file instead, with all five inputs (of a file of more lines,\n"
    "these) and the levels from the first sample on, at its own period unless given.\n"
    "Exit status 0: trusted, 1: a doubt is named or something failed, 2: a wrong\n"
    "command line or no recording or listing.\n"};

// Exit statuses: a doubt is a finding, and input that is no recording is
// told apart from it.
constexpr int kTrusted = lptrec::kExitDone;
// Shares its value with plain failures, so a script that sees it can't tell a doubt from a report
// that couldn't be written; only the text says which.
constexpr int kDoubt = lptrec::kExitFailure;
// Shares its value with a wrong command line; a listing that can't be read ends here too.
constexpr int kNoRecording = lptrec::kExitUsage;

// What the command line asks for. Empty paths and a zero period mean "not given", so no separate
// flags are kept for them.
struct Options {
  std::string path{lptrec::kChangeLogName};
  std::string raw_path;  // empty: the change log is checked
  bool named = false;    // a change log or raw file named, not the default
  // Zero until --period sets it; run() then fills it from the recording.
  std::uint64_t period_ns = 0;
  bool bytes = false;
  std::string listing_path;  // empty: no listing to check against
};

// The command line into `options`; returns the exit status when it is all
// the program does.
std::optional<int> read_args(int argc, char** argv, Options& options) {
  // Each entry is tied to a field of `options`, so the values land there while read_command_line
  // works through the arguments.
  const lptrec::Option table[] = {lptrec::period_option(options.period_ns),
                                  lptrec::flag_option("bytes", options.bytes),
                                  lptrec::file_option("raw", options.raw_path),
                                  lptrec::file_option("listing", options.listing_path)};
  std::vector<std::string_view> operands;
  if (auto done = lptrec::read_command_line(kProgram, table, argc, argv, operands)) {
    return done;
  }
  // Must follow the parsing, since it weighs the operands against the final --raw path; what it
  // returns is the text of a usage error.
  if (const auto why = lptrec::log_operand(operands, options.raw_path, options.path)) {
    return lptrec::usage_error(kProgram, *why);
  }
  // With no arguments this is false and the default log name is read; "--raw FILE" makes it true
  // although there are no operands.
  options.named = !operands.empty() || !options.raw_path.empty();
  return std::nullopt;
}

// Reads the recording and then any listing, makes sure the output is neither of them, and only
// then checks and prints. Nothing goes to standard output before both inputs are in memory.
int run(int argc, char** argv) {
  using lptrec::report;
  // Comes before any file is opened, so that none can take the number of a closed standard
  // descriptor and receive the report.
  if (const auto failure = lptrec::guard_standard_descriptors()) {
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  Options options;
  if (const auto done = read_args(argc, argv, options)) {
    return *done;
  }
  lptrec::Recording recording;
  // Filled by read_input and compared with standard output below, so the match is on the file
  // itself and not on how its path is spelled.
  struct stat identity {};
  const bool raw = !options.raw_path.empty();
  if (const auto failure = lptrec::read_input(
          {raw ? options.raw_path : options.path, raw, options.named}, recording, identity)) {
    report(kProgram.name, *failure);
    return kNoRecording;
  }
  if (options.period_ns == 0) {
    options.period_ns = lptrec::whole_period_ns(recording);  // --period wins
  }
  // Unset means no --listing; emplace() below sets it before reading, so an empty listing file
  // still counts as a listing given. `listed` has meaning only when this is set.
  std::optional<std::vector<std::uint8_t>> listing;
  struct stat listed {};
  if (!options.listing_path.empty()) {
    if (const auto failure =
            lptrec::read_listing(options.listing_path, listing.emplace(), listed)) {
      report(kProgram.name, *failure);
      return kNoRecording;
    }
  }
  // The report written into what it reads would destroy it.
  if (lptrec::standard_output_is(identity) || (listing && lptrec::standard_output_is(listed))) {
    // The condition above doesn't say which input matched, so the recording is tested again. `log`
    // covers a raw file too: with --raw a.bin and output to a.bin, `log` and `raw` are both true
    // and the message names the raw file. False leaves only the listing.
    const bool log = lptrec::standard_output_is(identity);
    return lptrec::usage_error(kProgram, "standard output is the " +
                                             std::string(!log  ? "listing "
                                                         : raw ? "raw file "
                                                               : "change log ") +
                                             lptrec::printable(!log  ? options.listing_path
                                                               : raw ? options.raw_path
                                                                     : options.path) +
                                             " it reads; send the report elsewhere");
  }
  // Both checks take the optional listing as it is and give the same result type, so the printing
  // below needs no case for raw files.
  const lptrec::CheckResult result = raw ? lptrec::check_recording(recording, listing)
                                         : lptrec::check_change_log(recording, listing);
  if (options.bytes) {
    lptrec::text_out(lptrec::byte_lines(result, options.period_ns));
  }
  lptrec::text_out(lptrec::check_report(result, options.period_ns));
  // A verdict that did not arrive trusts nothing.
  if (const auto failure = lptrec::text_finish()) {
    // This return comes before the verdict is looked at, so even a trusted result exits with 1
    // when its text couldn't be written.
    report(kProgram.name, *failure);
    return lptrec::kExitFailure;
  }
  return lptrec::trusted(result) ? kTrusted : kDoubt;
}

}  // namespace

int main(int argc, char** argv) { return lptrec::guarded_main(kProgram.name, run, argc, argv); }
