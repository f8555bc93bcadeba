// lptrec-record: one recording made as the recorder makes it, kept as a
// sigrok session on the recording's own measured time base, and on request
// as the raw status bytes that lptrec-sim replays.

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "acquisition/capture.h"
#include "analysis/session.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/port.h"

namespace {

constexpr char kUsage[] = "usage: lptrec-record [--raw FILE] FILE.sr\n";

struct Options {
  std::string session_path;
  std::string raw_path;  // empty: none wanted
};

// Returns a usage error, or an empty string.
std::string parse_args(int argc, char** argv, Options& options) {
  bool have_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--raw") {
      if (++i == argc || argv[i][0] == '\0') {
        return "--raw needs a file name";
      }
      options.raw_path = argv[i];
    } else if (arg.starts_with("-")) {
      return "unknown option \"" + std::string(arg) + "\"";
    } else if (have_path) {
      return "only one session file at a time";
    } else {
      options.session_path = arg;
      have_path = true;
    }
  }
  if (!have_path || options.session_path.empty()) {
    return "no session file given";
  }
  return {};
}

// Whether the two outputs would land in one file, so that the second would
// replace the first.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
  }
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// The reading that ended the trigger wait, then the samples: what
// lptrec-sim reads to make this very recording again.
lptrec::Failure write_raw(const std::string& path, const lptrec::CaptureTiming& timing,
                          const lptrec::SampleBuffer& data) {
  lptrec::OutputFile out(path);
  out.write(std::string_view(reinterpret_cast<const char*>(&timing.trigger), 1));
  out.write(std::string_view(reinterpret_cast<const char*>(data.data()), lptrec::kSampleCount));
  return out.close();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lptrec;
  const auto fail = [](const std::string& line) {
    std::fprintf(stderr, "lptrec-record: %s\n", line.c_str());
  };
  if (const auto failure = guard_standard_descriptors()) {
    fail(*failure);
    return EXIT_FAILURE;
  }
  Options options;
  std::string usage = parse_args(argc, argv, options);
  if (usage.empty() && !options.raw_path.empty() &&
      same_file(options.raw_path, options.session_path)) {
    usage = "--raw would overwrite the session file " + options.session_path;
  }
  if (!usage.empty()) {
    fail(usage);
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (const auto failure = port_open()) {
    fail(*failure);
    return EXIT_FAILURE;
  }
  static SampleBuffer data;
  CaptureTiming timing;
  capture(data, &timing);
  // What was read is still kept, then the failure reported.
  const auto port_failed = port_failure();

  const std::chrono::duration<double, std::nano> took = timing.end - timing.start;
  const double period_ns = took.count() / kSampleCount;
  const auto samplerate_hz =
      static_cast<std::uint64_t>(std::max(1.0, std::round(1e9 / std::max(period_ns, 1e-3))));

  // The raw bytes first: they hold the whole recording, should the session
  // fail. Each output is tried whatever became of the other.
  std::string written;
  Failure raw_failure;
  if (!options.raw_path.empty()) {
    raw_failure = write_raw(options.raw_path, timing, data);
    if (!raw_failure) {
      written = options.raw_path;
    }
  }
  const auto session_failure = write_session(options.session_path, data, samplerate_hz);
  if (!session_failure) {
    written = written.empty() ? options.session_path : options.session_path + ", " + written;
  }
  char summary[160];
  std::snprintf(summary, sizeof summary,
                "%u samples, period %.1f ns (%llu Hz), written: ", kSampleCount, period_ns,
                static_cast<unsigned long long>(samplerate_hz));
  text_out(summary);
  text_out(written.empty() ? "none" : written);
  text_out("\n");
  const auto out_failure = text_finish();
  for (const auto& failure : {port_failed, raw_failure, session_failure, out_failure}) {
    if (failure) {
      fail(*failure);
    }
  }
  return port_failed || raw_failure || session_failure || out_failure ? EXIT_FAILURE : EXIT_SUCCESS;
}
