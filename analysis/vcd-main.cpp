// lptrec-vcd: a change log to a Value Change Dump on standard output, and on
// request save files that open it in GTKWave or PulseView on the first frames.

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/change_log.h"
#include "analysis/vcd.h"
#include "analysis/views.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/file.h"

namespace {

constexpr char kUsage[] =
    "usage: lptrec-vcd [--period NS] [--gtkw FILE] [--pvs FILE] [CHANGE-LOG]\n";
// Up to a second a sample keeps every timestamp well inside 64 bits.
constexpr std::uint64_t kMaxPeriod = 1'000'000'000;

int fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "lptrec-vcd: %s\n", message.c_str());
  return status;
}

struct Options {
  std::string path{lptrec::kChangeLogName};
  std::uint64_t period_ns = 0;
  std::string gtkw_path;  // empty: none wanted
  std::string pvs_path;
};

// Returns a usage error, or an empty string.
std::string parse_args(int argc, char** argv, Options& options) {
  bool have_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--period") {
      if (++i == argc) {
        return "--period needs a value";
      }
      const std::string_view v = argv[i];
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), options.period_ns);
      if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || options.period_ns == 0 ||
          options.period_ns > kMaxPeriod) {
        return "--period takes a whole number of nanoseconds from 1 to 1000000000, not \"" +
               std::string(v) + "\"";
      }
    } else if (arg == "--gtkw" || arg == "--pvs") {
      if (++i == argc || argv[i][0] == '\0') {
        return std::string(arg) + " needs a file name";
      }
      (arg == "--gtkw" ? options.gtkw_path : options.pvs_path) = argv[i];
    } else if (arg.starts_with("-") && arg != "-") {
      return "unknown option \"" + std::string(arg) + "\"";
    } else if (have_path) {
      return "only one change log at a time";
    } else {
      options.path = arg;
      have_path = true;
    }
  }
  return {};
}

// A change log holds at most one line for each of the positions 1 to 49998,
// so one byte more shows that the input is none, and reading stops there:
// memory stays bounded whatever the input, /dev/zero or a huge file.
constexpr std::size_t kMaxLogBytes =
    std::size_t{lptrec::kSampleCount - 1} * lptrec::kChangeLineSize;

// Reads the log at `path` into `text`, and which file it is into `identity`.
lptrec::Failure read_whole(const std::string& path, std::string& text, struct stat& identity) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    return lptrec::cannot("read " + path, errno);
  }
  if (fstat(fileno(in), &identity) != 0) {
    const int err = errno;
    std::fclose(in);
    return lptrec::cannot("read " + path, err);
  }
  text.resize(kMaxLogBytes + 1);
  // An errno left from before would be taken for the read's reason.
  errno = 0;
  const std::size_t n = std::fread(text.data(), 1, text.size(), in);
  const int err = std::ferror(in) != 0 ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(in);
  text.resize(n);
  if (err != 0) {
    return lptrec::cannot("read " + path, err);
  }
  if (n > kMaxLogBytes) {
    return "cannot read " + path + ": longer than any change log (at most " +
           std::to_string(kMaxLogBytes) + " bytes)";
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

// Whether `path` names the regular file `identity`: a device such as
// /dev/null loses nothing when written twice.
bool is_file(const std::string& path, const struct stat& identity) {
  struct stat st {};
  return S_ISREG(identity.st_mode) && stat(path.c_str(), &st) == 0 &&
         st.st_dev == identity.st_dev && st.st_ino == identity.st_ino;
}

// Returns why the save files would destroy what they are made from, or an
// empty string: one in the log's place would replace the recording, and a
// second in the first's place would leave only itself.
std::string overwrites(const Options& options, const struct stat& log) {
  for (const auto& [option, path] :
       {std::pair{"--gtkw", options.gtkw_path}, std::pair{"--pvs", options.pvs_path}}) {
    if (!path.empty() && is_file(path, log)) {
      return std::string(option) + " would overwrite the change log " + options.path;
    }
  }
  if (options.gtkw_path.empty() || options.pvs_path.empty()) {
    return {};
  }
  // A file not there yet has no identity, only its name.
  struct stat gtkw {};
  const bool same = stat(options.gtkw_path.c_str(), &gtkw) == 0
                        ? is_file(options.pvs_path, gtkw)
                        : std::filesystem::path(options.gtkw_path).lexically_normal() ==
                              std::filesystem::path(options.pvs_path).lexically_normal();
  return same ? "--pvs would overwrite the --gtkw file " + options.gtkw_path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto failure = lptrec::guard_standard_descriptors()) {
    return fail(*failure);
  }
  Options options;
  if (const auto usage = parse_args(argc, argv, options); !usage.empty()) {
    fail(usage);
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string text;
  struct stat log {};
  if (const auto failure = read_whole(options.path, text, log)) {
    return fail(*failure);
  }
  if (const auto refused = overwrites(options, log); !refused.empty()) {
    return fail(refused, 2);
  }
  std::vector<lptrec::LogChange> changes;
  if (const auto refused = lptrec::parse_change_log(text, changes)) {
    return fail(options.path + ":" + *refused);
  }
  const std::string vcd = lptrec::to_vcd(changes, options.period_ns);
  lptrec::text_out(vcd);
  if (const auto failure = lptrec::text_finish()) {
    return fail(*failure);
  }
  const lptrec::ViewSpan span = lptrec::first_frames(changes);
  if (!options.gtkw_path.empty()) {
    if (const auto failure =
            write_whole(options.gtkw_path, lptrec::to_gtkw(span, options.period_ns))) {
      return fail(*failure);
    }
  }
  if (!options.pvs_path.empty()) {
    if (const auto failure =
            write_whole(options.pvs_path, lptrec::to_pvs(span, options.period_ns))) {
      return fail(*failure);
    }
  }
  return 0;
}
