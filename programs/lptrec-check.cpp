// lptrec-check: whether the listing of a recording can be trusted, from its
// change log, and why not.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/change_log.h"
#include "analysis/check.h"
#include "analysis/log_reader.h"
#include "platform/cli.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file.h"
#include "platform/printable.h"

namespace {

constexpr lptrec::ProgramInfo kProgram{
    "lptrec-check", "usage: lptrec-check [--period NS] [--bytes] [CHANGE-LOG | --raw FILE]\n",
    "Tells from the change log (default aaaaaaaa.zkv) whether its listing can be trusted:\n"
    "the clock's shortest phases, the data's setup and hold at each bit taken, and the\n"
    "clock edge the data changes on. --bytes adds a line per listed byte. NS is the\n"
    "sample period from lptrec-calibrate. --raw checks lptrec-record's raw file instead,\n"
    "with all five inputs and the levels from the first sample on. Exit status 0:\n"
    "trusted, 1: a doubt is named, 2: a wrong command line or no recording.\n"};

// Exit statuses: a doubt is a finding, not a failure.
constexpr int kTrusted = 0;
constexpr int kDoubt = 1;
constexpr int kTrouble = 2;

struct Options {
  std::string path{lptrec::kChangeLogName};
  std::string raw_path;  // empty: the change log is checked
  std::uint64_t period_ns = 0;
  bool bytes = false;
};

// Fails with the usage error.
lptrec::Failure parse_args(int argc, char** argv, Options& options) {
  bool have_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--period") {
      if (auto wrong = lptrec::period_option(argc, argv, i, options.period_ns)) {
        return wrong;
      }
    } else if (arg == "--bytes") {
      options.bytes = true;
    } else if (arg == "--raw") {
      if (auto wrong = lptrec::file_option(argc, argv, i, options.raw_path)) {
        return wrong;
      }
    } else if (arg.starts_with("-") && arg != "-") {
      return "unknown option \"" + std::string(arg) + "\"";
    } else if (have_path) {
      return "only one change log at a time";
    } else {
      options.path = arg;
      have_path = true;
    }
  }
  if (have_path && !options.raw_path.empty()) {
    return "a change log or --raw, not both";
  }
  return std::nullopt;
}

// The bytes of lptrec-record's raw file: the reading that ended the trigger
// wait, then the samples.
constexpr std::size_t kRawSize = 1 + lptrec::kSampleCount;

// Reads the raw file at `path` into `data`; fails with "cannot read PATH: ..."
// for anything that is not one.
lptrec::Failure read_raw(const std::string& path, lptrec::SampleBuffer& data) {
  std::string bytes;
  struct stat identity {};
  if (auto failure = lptrec::read_up_to(path, kRawSize + 1, bytes, identity)) {
    return failure;
  }
  if (bytes.size() != kRawSize ||
      (static_cast<lptrec::Sample>(bytes[0]) & lptrec::kClockMask) == 0) {
    return "cannot read " + lptrec::printable(path) + ": not a raw recording (" +
           std::to_string(kRawSize) +
           " bytes, the first with bit 7 set, as lptrec-record --raw writes them)";
  }
  std::copy(bytes.begin() + 1, bytes.end(), data.begin());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using lptrec::report;
  if (const auto failure = lptrec::guard_standard_descriptors()) {
    report(kProgram.name, *failure);
    return kTrouble;
  }
  if (const auto answered = lptrec::answer_help_or_version(kProgram, argc, argv)) {
    return *answered == 0 ? 0 : kTrouble;
  }
  Options options;
  if (const auto usage = parse_args(argc, argv, options)) {
    return lptrec::usage_error(kProgram, *usage);
  }
  lptrec::CheckResult result;
  if (options.raw_path.empty()) {
    std::vector<lptrec::LogChange> changes;
    struct stat log {};
    if (const auto failure = lptrec::read_change_log(options.path, changes, log)) {
      report(kProgram.name, *failure);
      return kTrouble;
    }
    result = lptrec::check_change_log(changes);
  } else {
    static lptrec::SampleBuffer data;
    if (const auto failure = read_raw(options.raw_path, data)) {
      report(kProgram.name, *failure);
      return kTrouble;
    }
    result = lptrec::check_recording(data);
  }
  if (options.bytes) {
    lptrec::text_out(lptrec::byte_lines(result, options.period_ns));
  }
  lptrec::text_out(lptrec::check_report(result, options.period_ns));
  if (const auto failure = lptrec::text_finish()) {
    report(kProgram.name, *failure);
    return kTrouble;
  }
  return lptrec::trusted(result) ? kTrusted : kDoubt;
}
