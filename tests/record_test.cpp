// lptrec-record as a process: what its files hold, what sigrok makes of
// them, and what becomes of them when they cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kRecord = LPTREC_RECORD_SIM;
const std::string kSim = LPTREC_SIM;
const std::string kRecordUsage =
    "usage: lptrec-record-sim [--lines status|data|all] [--samples N] [--trigger SPEC]\n"
    "       [--trigger-count N] [--pre N] [--raw FILE] [--no-setup] FILE.sr < READINGS\n";

// The summary line, with the period, samplerate and gap it gives.
struct Summary {
  double period_ns = 0;
  std::uint64_t samplerate_hz = 0;
  double longest_ns = 0;
  std::size_t longest_at = 0;
  std::size_t over_twice = 0;
  std::string trigger;  // as named after the figures
  std::string written;
};

bool parse_summary(const std::string& out, Summary& summary) {
  unsigned long long hz = 0;
  int at = 0;
  if (std::sscanf(out.c_str(),
                  "49999 samples, period %lf ns (%llu Hz), longest gap %lf ns at sample %zu, %zu "
                  "intervals over twice the period%n",
                  &summary.period_ns, &hz, &summary.longest_ns, &summary.longest_at,
                  &summary.over_twice, &at) != 5 ||
      at == 0 || !out.ends_with('\n')) {
    return false;
  }
  summary.samplerate_hz = hz;
  std::string_view rest = std::string_view(out).substr(static_cast<std::size_t>(at));
  constexpr std::string_view kTrigger = ", trigger ";
  constexpr std::string_view kWritten = ", written: ";
  const auto written = rest.find(kWritten);
  if (written == std::string_view::npos) {
    return false;
  }
  if (rest.starts_with(kTrigger)) {
    summary.trigger = rest.substr(kTrigger.size(), written - kTrigger.size());
  } else if (written != 0) {
    return false;
  }
  rest.remove_prefix(written + kWritten.size());
  summary.written = rest.substr(0, rest.size() - 1);
  return summary.written.find('\n') == std::string::npos;
}

// A session's members, read with libzip as sigrok reads them.
struct Session {
  std::string version, metadata, samples;
};

bool read_member(zip_t* archive, const char* name, std::string& into) {
  zip_stat_t st;
  zip_file_t* file = nullptr;
  if (zip_stat(archive, name, 0, &st) != 0 || (file = zip_fopen(archive, name, 0)) == nullptr) {
    return false;
  }
  into.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t got = zip_fread(file, into.data(), st.size);
  zip_fclose(file);
  return got == static_cast<zip_int64_t>(st.size);
}

Session open_session(const fs::path& path) {
  Session s;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << path << " is no zip archive (libzip error " << error << ")";
    return s;
  }
  EXPECT_EQ(zip_get_num_entries(archive, 0), 3);
  EXPECT_TRUE(read_member(archive, "version", s.version));
  EXPECT_TRUE(read_member(archive, "metadata", s.metadata));
  EXPECT_TRUE(read_member(archive, "logic-1-1", s.samples));
  zip_discard(archive);
  return s;
}

// What the recorder records from `input`: the byte that ends the trigger
// wait, then the next 49999, the last held where the input runs out.
std::string expected_raw(const std::string& input) {
  std::size_t trigger = 0;
  while (trigger < input.size() && (static_cast<unsigned char>(input[trigger]) & 0x80) == 0) {
    ++trigger;
  }
  if (trigger == input.size()) {
    return {};
  }
  std::string raw = input.substr(trigger, 50000);
  raw.resize(50000, raw.back());
  return raw;
}

// Each channel's pin, by status bit and whether the port inverts it: the
// pinout as written down here, apart from the program's own table.
struct Channel {
  const char* name;
  std::uint8_t status_bit;
  bool inverted;
};
constexpr Channel kChannels[] = {
    {"BUSY", 0x80, true},    {"ACK", 0x40, false},   {"PE", 0x20, false},
    {"SELECT", 0x10, false}, {"ERROR", 0x08, false},
};

// Records `input` with --raw and checks both files against it: the raw
// bytes against what the recorder takes, the session's channels against
// the pins' levels, sample for sample. Returns the session's samplerate.
Summary record_and_check(const std::string& input, const fs::path& dir) {
  const auto r = test::run_process({kRecord, "--raw", "rec.raw", "rec.sr"}, input, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Summary summary;
  EXPECT_TRUE(parse_summary(r.out, summary)) << r.out;
  EXPECT_EQ(summary.written, "rec.sr, rec.pvs, rec.raw");

  const test::RawFileParts parts = test::raw_file_parts(test::read_file(dir / "rec.raw"), 1);
  const std::string& raw = parts.readings;
  EXPECT_TRUE(raw == expected_raw(input)) << "raw bytes differ from the input's";
  EXPECT_EQ(parts.plain_trailer, "\nlptrec-raw trigger=BUSY=low pre=0\n");
  EXPECT_EQ(parts.times.size(), raw.size());
  EXPECT_FALSE(parts.period.empty());
  const Session s = open_session(dir / "rec.sr");
  EXPECT_EQ(s.version, "2");
  std::string meta =
      "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=5\n"
      "samplerate=" +
      std::to_string(summary.samplerate_hz) + " Hz\nunitsize=1\n";
  for (std::size_t i = 0; i < std::size(kChannels); ++i) {
    meta += "probe" + std::to_string(i + 1) + "=" + kChannels[i].name + "\n";
  }
  EXPECT_EQ(s.metadata, meta);
  // A pause in the capture holds the levels for its length, so the session
  // may be longer, never shorter, and its levels change just where the
  // recording's do: the same runs in the same order.
  EXPECT_GE(s.samples.size(), 49999u);
  std::string runs;
  for (std::size_t p = 0; p < 49999 && raw.size() == 50000; ++p) {
    const auto status = static_cast<std::uint8_t>(raw[1 + p]);
    std::uint8_t levels = 0;
    for (std::size_t c = 0; c < std::size(kChannels); ++c) {
      const bool high = ((status & kChannels[c].status_bit) != 0) != kChannels[c].inverted;
      levels = static_cast<std::uint8_t>(levels | (high ? 1U << c : 0U));
    }
    if (runs.empty() || static_cast<std::uint8_t>(runs.back()) != levels) {
      runs += static_cast<char>(levels);
    }
  }
  std::string session_runs;
  for (const char levels : s.samples) {
    if (session_runs.empty() || session_runs.back() != levels) {
      session_runs += levels;
    }
  }
  std::size_t wrong = 0;
  if (session_runs != runs) {
    const auto [mine, theirs] =
        std::mismatch(session_runs.begin(), session_runs.end(), runs.begin(), runs.end());
    ADD_FAILURE() << "the session's levels differ from the pins' from run "
                  << (mine - session_runs.begin()) << " on";
    ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  return summary;
}

// The listing's entries as lptrec-check --bytes lines would give them: a
// line's second word is its byte.
std::string listing_of_byte_lines(const std::string& lines) {
  std::string listing;
  std::size_t at = 0;
  while (at < lines.size() && std::isdigit(static_cast<unsigned char>(lines[at])) != 0) {
    const std::size_t value = lines.find(' ', at) + 1;
    listing += lines.substr(value, 2) + ",  ";
    at = lines.find('\n', at) + 1;
  }
  return listing + "\r\n\r\n";
}

// The raw file replayed through lptrec-sim gives exactly what lptrec-sim
// gives from the input itself, and lptrec-check, knowing the levels from the
// first sample on, finds exactly the bytes listed; and both files hold the
// recording.
TEST(Record, RawReplaysAsTheInputAndTheSessionHoldsEveryPin) {
  std::vector<std::pair<std::string, std::string>> inputs{{"example", test::example_signal()}};
  const fs::path spi = test::real_spi_dir();
  if (!spi.empty()) {
    for (const auto& entry : fs::directory_iterator(spi)) {
      if (entry.path().extension() == ".bin") {
        inputs.emplace_back(entry.path().stem(), test::read_file(entry.path()));
      }
    }
  }
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    test::ScratchDir recorded, replayed, direct;
    record_and_check(input, recorded.path());
    const auto again =
        test::run_process({kSim}, test::read_file(recorded.path() / "rec.raw"), replayed.path());
    const auto first = test::run_process({kSim}, input, direct.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, first.out);
    EXPECT_TRUE(test::read_file(replayed.path() / "aaaaaaaa.zkv") ==
                test::read_file(direct.path() / "aaaaaaaa.zkv"))
        << "change logs differ";
    const auto check =
        test::run_process({LPTREC_CHECK, "--bytes", "--raw", "rec.raw"}, "", recorded.path());
    EXPECT_TRUE(check.status == 0 || check.status == 1) << check.err;
    EXPECT_EQ(listing_of_byte_lines(check.out), first.out);
    EXPECT_EQ(check.out.find("start:"), std::string::npos) << check.out;
  }
  if (spi.empty()) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  EXPECT_EQ(inputs.size(), 11u);
}

// A raw file shorter than the recorder's recording, given to lptrec-sim
// through a pipe or as the file: it replays the readings alone, as though
// they were all its input (of more lines, their status bytes), and never the
// times or the last line after them; so too of a file written before the
// times were kept.
TEST(RawFile, ReplaysAsItsReadingsAloneInTheRecorder) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::size_t width;
    const char* old_trailer;  // where set, the file as it was written without times
  } cases[] = {
      {"short", {"--samples", "1000"}, 1, nullptr},
      {"readings kept before the trigger", {"--samples", "1000", "--pre", "100"}, 1, nullptr},
      {"of more lines", {"--samples", "1000", "--lines", "data"}, 2, nullptr},
      {"without times",
       {"--samples", "1000", "--trigger", "ACK=rise"},
       1,
       "\nlptrec-raw trigger=ACK=rise pre=0\n"},
  };
  const std::string input = test::example_signal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir recorded, alone, replayed;
    std::vector<std::string> argv{kRecord, "--raw", "rec.raw", "rec.sr"};
    argv.insert(argv.begin() + 1, c.args.begin(), c.args.end());
    ASSERT_EQ(test::run_process(argv, input, recorded.path()).status, 0);
    const fs::path raw = recorded.path() / "rec.raw";
    const std::string readings = test::raw_file_parts(test::read_file(raw), c.width).readings;
    if (c.old_trailer != nullptr) {
      std::ofstream(raw, std::ios::binary) << readings << c.old_trailer;
    }
    // Of more lines, the recorder takes each reading's status byte.
    std::string status;
    for (std::size_t i = 0; i < readings.size(); i += c.width) {
      status += readings[i];
    }
    const auto first = test::run_process({kSim}, status, alone.path());
    ASSERT_EQ(first.status, 0) << first.err;
    for (const bool piped : {true, false}) {
      SCOPED_TRACE(piped ? "through a pipe" : "from the file");
      const auto again = piped ? test::run_process({kSim}, test::read_file(raw), replayed.path())
                               : test::start({.argv = {kSim}, .input_path = raw}, replayed.path());
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.out, first.out);
      EXPECT_TRUE(test::read_file(replayed.path() / "aaaaaaaa.zkv") ==
                  test::read_file(alone.path() / "aaaaaaaa.zkv"))
          << "change logs differ";
    }
  }
}

// One clocked transfer carrying `mosi` on ACK and `miso` on SELECT at once,
// SPI mode 2 as wired: BUSY high when idle, each bit taken as BUSY falls.
std::string two_way_transfer(const std::string& mosi, const std::string& miso) {
  constexpr std::uint8_t kClock = 0x80, kData = 0x40, kFrame = 0x20, kSelect = 0x10;
  const auto put = [](std::string& s, std::size_t count, std::uint8_t level) {
    s.append(count, static_cast<char>(level));
  };
  std::string s;
  put(s, 1, kClock | kFrame);  // the trigger
  put(s, 20, kFrame);
  for (std::size_t i = 0; i < mosi.size(); ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const auto level = static_cast<std::uint8_t>((((mosi[i] >> bit) & 1) != 0 ? kData : 0) |
                                                   (((miso[i] >> bit) & 1) != 0 ? kSelect : 0));
      put(s, 4, level);
      put(s, 4, static_cast<std::uint8_t>(level | kClock));
    }
  }
  put(s, 20, kFrame);
  return s;
}

std::string hex_bytes(const std::string& bytes) {
  std::string out;
  char entry[16];
  for (const char b : bytes) {
    std::snprintf(entry, sizeof entry, "spi-1: %02X\n", static_cast<unsigned char>(b));
    out += entry;
  }
  return out;
}

TEST(Record, SigrokDecodesBothDirectionsAndDumpsTheInitialState) {
  if (!fs::exists("/usr/bin/sigrok-cli")) {
    LPTREC_SKIP_MISSING("sigrok-cli is not installed (apt-get install sigrok-cli)");
  }
  test::ScratchDir dir;
  const std::string mosi = "lptrec", miso("\x5a\xa5\x00\xff\x81\x7e", 6);
  const auto r = test::run_process({kRecord, "rec.sr"}, two_way_transfer(mosi, miso), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string decode =
      "sigrok-cli -i rec.sr -P spi:clk=BUSY:mosi=ACK:miso=SELECT:cs=PE:cpol=1:cpha=0 -A spi=";
  for (const auto& [what, bytes] : {std::pair{"mosi-data", mosi}, std::pair{"miso-data", miso}}) {
    const auto d = test::run_process({"/bin/sh", "-c", decode + what}, "", dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, hex_bytes(bytes)) << what;
  }
  // Every pin has a value from the start: none shows as unknown.
  const auto vcd = test::run_process({"sigrok-cli", "-i", "rec.sr", "-O", "vcd"}, "", dir.path());
  EXPECT_EQ(vcd.status, 0) << vcd.err;
  for (const Channel& pin : kChannels) {
    EXPECT_NE(vcd.out.find(std::string(" ") + pin.name + " $end"), std::string::npos) << pin.name;
  }
  // Idle at the start: BUSY high, ACK low, PE high, SELECT and ERROR low.
  EXPECT_NE(vcd.out.find("\n#0 1! 0\" 1# 0$ 0%\n"), std::string::npos) << vcd.out.substr(0, 600);
}

// A real capture recorded from readings before a trigger mid-byte: the
// session holds the trigger reading too, so sigrok decodes the very bytes
// the recorder lists, not the same bits shifted by the one lost there.
TEST(Record, SigrokDecodesARealCaptureWithReadingsFromBeforeTheTrigger) {
  if (!fs::exists("/usr/bin/sigrok-cli")) {
    LPTREC_SKIP_MISSING("sigrok-cli is not installed (apt-get install sigrok-cli)");
  }
  const fs::path capture = test::real_spi_dir() / "mx25l1605d-read-miso";
  if (!fs::exists(capture.string() + ".bin")) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  test::ScratchDir dir;
  const auto r = test::run_process(
      {kRecord, "--samples", "60000", "--trigger", "ACK=rise", "--pre", "1000", "rec.sr"},
      test::read_file(capture.string() + ".bin"), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto d = test::run_process(
      {"sigrok-cli", "-i", "rec.sr", "-P",
       "spi:clk=BUSY:mosi=ACK:cs=PE:cs_polarity=active-low:cpol=1:cpha=0:bitorder=msb-first", "-A",
       "spi=mosi-data"},
      "", dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  std::string listed;
  for (const char c : test::read_file(capture.string() + ".listing")) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
      listed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  std::string decoded;
  std::istringstream lines(d.out);
  for (std::string line; std::getline(lines, line);) {
    decoded += line.substr(line.rfind(' ') + 1);
  }
  EXPECT_EQ(decoded, listed);
}

// A raw file's dump, of any lines: sigrok finds in it the bytes the
// recorder lists for the same readings.
TEST(VcdTool, DumpsARawFileThatSigrokReadsAsTheRecorderListsIt) {
  if (!fs::exists("/usr/bin/sigrok-cli")) {
    LPTREC_SKIP_MISSING("sigrok-cli is not installed (apt-get install sigrok-cli)");
  }
  test::ScratchDir dir;
  const std::string example =
      test::read_file(fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin");
  const auto listing = test::run_process({kSim}, example, dir.path());
  ASSERT_EQ(listing.status, 0);
  ASSERT_EQ(test::run_process({kRecord, "--raw", "rec.raw", "rec.sr"}, example, dir.path()).status,
            0);
  const auto vcd =
      test::run_process({LPTREC_VCD, "--raw", "rec.raw", "--period", "100"}, "", dir.path());
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  EXPECT_NE(vcd.out.find("$var wire 1 e ERROR $end\n"), std::string::npos) << vcd.out;
  std::ofstream(dir.path() / "rec.vcd") << vcd.out;
  const auto sigrok = test::run_process(
      {"/usr/bin/sigrok-cli", "-I", "vcd", "-i", "rec.vcd", "-P",
       "spi:clk=BUSY:mosi=ACK:cs=PE:cs_polarity=active-low:cpol=1:cpha=0:bitorder=msb-first", "-B",
       "spi=mosi"},
      "", dir.path());
  ASSERT_EQ(sigrok.status, 0) << sigrok.err;
  std::string listed;
  for (std::size_t i = 0; i + 2 <= listing.out.size() && listing.out[i] != '\r'; i += 5) {
    listed += static_cast<char>(std::stoi(listing.out.substr(i, 2), nullptr, 16));
  }
  EXPECT_EQ(sigrok.out, listed);
  const auto both =
      test::run_process({LPTREC_VCD, "--raw", "rec.raw", "aaaaaaaa.zkv"}, "", dir.path());
  EXPECT_EQ(both.status, 2);
  EXPECT_TRUE(both.err.starts_with("lptrec-vcd: a change log or --raw, not both\n")) << both.err;
}

// The example of all lines: its session holds the example's bytes on the
// serial line.
TEST(Record, TheExampleOfAllLinesDecodesToTheExamplesBytes) {
  if (!fs::exists("/usr/bin/sigrok-cli")) {
    LPTREC_SKIP_MISSING("sigrok-cli is not installed (apt-get install sigrok-cli)");
  }
  test::ScratchDir dir;
  const auto r = test::run_process(
      {kRecord, "--lines", "all", "hello.sr"},
      test::read_file(fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello-all.bin"), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto d = test::run_process(
      {"sigrok-cli", "-i", "hello.sr", "-P",
       "spi:clk=BUSY:mosi=ACK:cs=PE:cs_polarity=active-low:cpol=1:cpha=0", "-A", "spi=mosi-data"},
      "", dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, hex_bytes("Hello, lptrec!"));
}

// Readings forgotten: the hint is a whole command that runs.
TEST(Record, OnATerminalNamesTheWholeCommand) {
  test::ScratchDir dir;
  const auto r = test::start({.argv = {kRecord, "rec.sr"}, .terminal = true}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "lptrec-record-sim: standard input is a terminal; give a recording: "
            "lptrec-record-sim FILE.sr < READINGS\n");
  EXPECT_FALSE(fs::exists(dir.path() / "rec.sr"));
}

// A file that cannot be written where it is named is said before the
// trigger is waited for: here the input holds no trigger at all, so only a
// refusal made first can be the one line.
TEST(Record, RefusesAPlaceItCannotWriteBeforeTheCapture) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"missing/rec.sr"}, "cannot write missing/rec.sr: No such file or directory"},
      {{"--raw", "dir", "rec.sr"}, "cannot write dir: Is a directory"},
      {{"--raw", "fifo", "rec.sr"}, "cannot write fifo: Not a regular file (a FIFO)"},
      {{"dir/rec.sr", "--raw", "file/rec.raw"}, "cannot write file/rec.raw: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    test::ScratchDir dir;
    fs::create_directory(dir.path() / "dir");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    std::ofstream(dir.path() / "file") << "kept";
    std::vector<std::string> argv{kRecord};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = test::run_process(argv, std::string(100, '\0'), dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("lptrec-record-sim: ") + c.err + "\n");
    EXPECT_EQ(r.out, "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dir", "fifo", "file"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "dir"));
  }
}

// A raw file of more lines replays with the lines read alone, reading for
// reading, whether it comes as a file or through a pipe; one of fewer lines
// than those asked cannot, and says which it takes.
TEST(Record, ARawFileOfOtherLinesIsFollowedByItsLastLine) {
  if (!fs::exists("/usr/bin/sigrok-cli")) {
    LPTREC_SKIP_MISSING("sigrok-cli is not installed (apt-get install sigrok-cli)");
  }
  test::ScratchDir dir;
  const fs::path all = fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello-all.bin";
  const auto listing = test::run_process({kSim}, test::example_signal(), dir.path());
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "through a pipe" : "as a file");
    const auto sim = piped ? test::run_process({kSim}, test::read_file(all), dir.path())
                           : test::start({.argv = {kSim}, .input_path = all}, dir.path());
    EXPECT_EQ(sim.status, 0) << sim.err;
    EXPECT_EQ(sim.out, listing.out);
    for (const char* lines : {"status", "data"}) {
      const std::vector<std::string> argv{kRecord, "--lines", lines, "rec.sr"};
      const auto r = piped ? test::run_process(argv, test::read_file(all), dir.path())
                           : test::start({.argv = argv, .input_path = all}, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      const auto d =
          test::run_process({"sigrok-cli", "-i", "rec.sr", "-P",
                             "spi:clk=BUSY:mosi=ACK:cs=PE:cs_polarity=active-low:cpol=1:cpha=0",
                             "-A", "spi=mosi-data"},
                            "", dir.path());
      EXPECT_EQ(d.out, hex_bytes("Hello, lptrec!")) << lines;
    }
  }
  ASSERT_EQ(test::run_process({kRecord, "--raw", "status.raw", "s.sr"}, test::example_signal(),
                              dir.path())
                .status,
            0);
  const auto fewer = test::start(
      {.argv = {kRecord, "--lines", "all", "all.sr"}, .input_path = dir.path() / "status.raw"},
      dir.path());
  EXPECT_EQ(fewer.status, 1);
  EXPECT_EQ(fewer.err,
            "lptrec-record-sim: standard input is a raw file of the status inputs alone (its last "
            "line names no other lines): give --lines status, or no --lines\n");
  EXPECT_FALSE(fs::exists(dir.path() / "all.sr"));
}

// lptrec-check on a raw file also shows the two inputs the change log leaves
// out: here MISO on SELECT, and nothing on ERROR.
TEST(CheckRaw, ShowsSelectAndError) {
  test::ScratchDir dir;
  const std::string input = two_way_transfer("lptrec", std::string("\x5a\xa5\x00\xff\x81\x7e", 6));
  ASSERT_EQ(test::run_process({kRecord, "--raw", "rec.raw", "rec.sr"}, input, dir.path()).status,
            0);
  const std::string raw = expected_raw(input);
  std::size_t select_changes = 0;
  for (std::size_t p = 2; p < raw.size(); ++p) {
    if (((raw[p - 1] ^ raw[p]) & 0x10) != 0) {
      ++select_changes;
    }
  }
  const auto r = test::run_process({LPTREC_CHECK, "--raw", "rec.raw"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find("\nother inputs: SELECT low at the start, " + std::to_string(select_changes) +
                 " changes; ERROR low at the start, 0 changes\nverdict: "),
      std::string::npos)
      << r.out;
}

// lptrec-check --raw and lptrec-plot --raw count time at the file's own
// period, rounded to whole nanoseconds, as though it had been given, and a
// --period given wins; a file without times, as they were written before,
// has no period, and a time in it names no sample.
TEST(CheckRaw, AndThePictureTakeTheFilesPeriodUnlessOneIsGiven) {
  test::ScratchDir timed, plain;
  ASSERT_EQ(test::run_process({kRecord, "--raw", "rec.raw", "rec.sr"}, test::example_signal(),
                              timed.path())
                .status,
            0);
  const auto parts = test::raw_file_parts(test::read_file(timed.path() / "rec.raw"), 1);
  std::ofstream(plain.path() / "rec.raw", std::ios::binary) << parts.readings;
  const std::string period = std::to_string(std::llround(std::stod(parts.period)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{LPTREC_CHECK, "--bytes", "--raw", "rec.raw"},
        {LPTREC_PLOT, "--from-time", "10us", "--to-time", "60us", "--raw", "rec.raw"}}) {
    SCOPED_TRACE(args[0]);
    const auto run = [&args](const fs::path& dir, const std::vector<std::string>& more) {
      std::vector<std::string> argv = args;
      argv.insert(argv.end(), more.begin(), more.end());
      return test::run_process(argv, "", dir);
    };
    const auto own = run(timed.path(), {});
    EXPECT_EQ(own.err, "");
    EXPECT_EQ(own.out, run(plain.path(), {"--period", period}).out) << "at " << period << " ns";
    EXPECT_EQ(run(timed.path(), {"--period", "1000"}).out,
              run(plain.path(), {"--period", "1000"}).out);
  }
  const auto untimed =
      test::run_process({LPTREC_PLOT, "--from-time", "10us", "--raw", "rec.raw"}, "", plain.path());
  EXPECT_EQ(untimed.status, 2);
  EXPECT_TRUE(untimed.err.starts_with(
      "lptrec-plot: --from-time needs --period NS: without the sample period no time names a "
      "sample\n"))
      << untimed.err;
}

// A raw file is checked at its own length: a byte that ends past the
// recorder's 49999 samples is listed too.
TEST(CheckRaw, TakesARecordingOfAnyLength) {
  test::ScratchDir dir;
  const auto recorder = test::run_process({kSim}, test::example_signal(), dir.path());
  ASSERT_EQ(recorder.status, 0);
  std::string raw = expected_raw(test::example_signal());
  const auto put = [&raw](std::size_t count, std::uint8_t level) {
    raw.append(count, static_cast<char>(level));
  };
  put(200000 - raw.size(), static_cast<std::uint8_t>(raw.back()));
  put(10, 0x00);
  for (int bit = 7; bit >= 0; --bit) {
    const auto data = static_cast<std::uint8_t>(((0xa5 >> bit) & 1) != 0 ? 0x40 : 0);
    put(4, data);
    put(4, static_cast<std::uint8_t>(data | 0x80));
  }
  put(20, 0x20);
  std::ofstream(dir.path() / "long.raw", std::ios::binary) << raw;
  const auto r = test::run_process({LPTREC_CHECK, "--bytes", "--raw", "long.raw"}, "", dir.path());
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
  const std::string listing = recorder.out.substr(0, recorder.out.size() - 4);
  EXPECT_EQ(listing_of_byte_lines(r.out), listing + "a5,  \r\n\r\n") << r.out;
}

struct RawRefusal {
  const char* name;
  std::string raw;
  std::vector<std::string> args;
  const char* err;  // its first line
};

void PrintTo(const RawRefusal& c, std::ostream* os) { *os << c.name; }

class CheckRawRefuses : public testing::TestWithParam<RawRefusal> {};

TEST_P(CheckRawRefuses, WithExitStatusTwo) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "rec.raw", std::ios::binary) << GetParam().raw;
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0666), 0);
  std::vector<std::string> argv{LPTREC_CHECK};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), GetParam().err);
}

constexpr char kNotRaw[] =
    "lptrec-check: cannot read rec.raw: not a raw recording (a first byte with bit 7 set, then 1 "
    "to 10000000 samples, as lptrec-record --raw writes them)\n";

INSTANTIATE_TEST_SUITE_P(
    , CheckRawRefuses,
    testing::Values(RawRefusal{"Empty", "", {"--raw", "rec.raw"}, kNotRaw},
                    RawRefusal{"NoSample", std::string(1, '\x80'), {"--raw", "rec.raw"}, kNotRaw},
                    RawRefusal{"OneSampleTooMany",
                               std::string(1 + 10'000'001, '\x80'),
                               {"--raw", "rec.raw"},
                               kNotRaw},
                    RawRefusal{"NoTriggerReadingFirst",
                               std::string(1, '\x7f') + std::string(49999, '\x80'),
                               {"--raw", "rec.raw"},
                               kNotRaw},
                    // A FIFO named is read once its writer comes; a device is no file.
                    RawRefusal{"ADevice",
                               "",
                               {"--raw", "/dev/zero"},
                               "lptrec-check: cannot read /dev/zero: Not a regular file (a "
                               "character device)\n"},
                    RawRefusal{"AndALog",
                               std::string(50000, '\x80'),
                               {"--raw", "rec.raw", "aaaaaaaa.zkv"},
                               "lptrec-check: a change log or --raw, not both\n"},
                    RawRefusal{"NoName", "", {"--raw"}, "lptrec-check: --raw needs a file name\n"},
                    RawRefusal{"TwoRawFiles",
                               std::string(50000, '\x80'),
                               {"--raw", "rec.raw", "--raw", "rec.raw"},
                               "lptrec-check: --raw given more than once\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// The period measured around this recording's own samples against
// calibrate's runs of the same loop on the same build. The bounds are wide,
// so no busy machine can break them: they catch a period off by a unit or by
// the sample count.
TEST(Record, PeriodAgreesWithCalibration) {
  test::ScratchDir dir;
  const auto cal = test::run_process({LPTREC_CALIBRATE_SIM, "--seconds", "1"}, "", dir.path());
  ASSERT_EQ(cal.status, 0) << cal.err;
  const auto spread = cal.out.find("spread ");
  double fastest = 0, slowest = 0;
  ASSERT_TRUE(spread != std::string::npos &&
              std::sscanf(cal.out.c_str() + spread, "spread %lf to %lf ns", &fastest, &slowest) ==
                  2)
      << cal.out;
  const Summary s = record_and_check(test::example_signal(), dir.path());
  EXPECT_GE(s.period_ns, fastest / 4);
  EXPECT_LE(s.period_ns, slowest * 100);
  // The samplerate is the period's inverse, to the period's rounding.
  EXPECT_NEAR(1e9 / static_cast<double>(s.samplerate_hz), s.period_ns, 0.05 + s.period_ns * 1e-6);
}

struct Usage {
  const char* name;
  std::vector<std::string> args;
  const char* first_line;
};

void PrintTo(const Usage& c, std::ostream* os) { *os << c.name; }

class RecordUsage : public testing::TestWithParam<Usage> {};

TEST_P(RecordUsage, ExitsTwoBeforeRecording) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "old.sr") << "older";
  fs::create_symlink("old.sr", dir.path() / "link.sr");
  std::vector<std::string> argv{kRecord};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = test::run_process(argv, test::example_signal(), dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            std::string("lptrec-record-sim: ") + GetParam().first_line + "\n" + kRecordUsage);
  EXPECT_EQ(test::read_file(dir.path() / "old.sr"), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// An input that ends before the trigger is named by the trigger asked for,
// and leaves no file.
TEST(Record, SaysWhichTriggerTheInputEndedBefore) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* err;
  } cases[] = {
      {{}, {'\x00', '\x00'}, "the input ended before the trigger (no byte with bit 7 set)"},
      {{"--trigger=ACK=rise"}, {'\x40', '\x40'}, "the input ended before the trigger ACK=rise"},
      {{"--lines=all", "--trigger=D0=high"},
       {'\x80', '\x00', '\x00'},
       "the input ended before the trigger D0=high"},
      // Its data bytes have bit 7 set, its status bytes not.
      {{"--lines=data"},
       {'\x00', '\x80', '\x00', '\x80'},
       "the input ended before the trigger BUSY=low"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    std::vector<std::string> argv{kRecord};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.emplace_back("rec.sr");
    const auto r = test::run_process(argv, c.input, dir.path());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, std::string("lptrec-record-sim: ") + c.err + "\n");
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.err;
  }
}

// A file in standard output's place would take the summary line with it.
TEST(Record, RefusesAFileOnStandardOutput) {
  test::ScratchDir dir;
  std::vector<std::string> argv = test::host_command({kRecord, "--raw", "rec.raw", "rec.sr"});
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" > rec.raw", "sh"});
  const auto r = test::run_process(argv, test::example_signal(), dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "lptrec-record-sim: rec.raw would overwrite standard output\n" + kRecordUsage);
  EXPECT_FALSE(fs::exists(dir.path() / "rec.sr"));
}

INSTANTIATE_TEST_SUITE_P(
    , RecordUsage,
    testing::Values(
        Usage{"NoFile", {}, "no session file given"},
        Usage{"RawWithoutName", {"rec.sr", "--raw"}, "--raw needs a file name"},
        Usage{"RawEmptyName", {"--raw", "", "rec.sr"}, "--raw needs a file name"},
        Usage{"TwoFiles", {"a.sr", "b.sr"}, "only one session file at a time"},
        Usage{"TwoRawFiles",
              {"--raw", "a.raw", "--raw", "b.raw", "rec.sr"},
              "--raw given more than once"},
        // One rule for every option: a count given again is no more taken
        // than a file name.
        Usage{"TwoSampleCounts",
              {"--samples", "10", "--samples=20", "rec.sr"},
              "--samples given more than once"},
        Usage{
            "TwoFlags", {"--no-setup", "rec.sr", "--no-setup"}, "--no-setup given more than once"},
        Usage{"UnknownOption", {"--period", "200", "rec.sr"}, "unknown option \"--period\""},
        Usage{"RawOnTheSession",
              {"--raw", "./old.sr", "old.sr"},
              "--raw would overwrite the session file old.sr"},
        Usage{"RawOnTheSessionNotYetThere",
              {"--raw", "new.sr", "./new.sr"},
              "--raw would overwrite the session file ./new.sr"},
        Usage{"RawThroughALinkOnTheSession",
              {"--raw", "link.sr", "old.sr"},
              "--raw would overwrite the session file old.sr"},
        Usage{"NoSamples",
              {"--samples", "0", "rec.sr"},
              "--samples wants a whole number from 1 to 10000000, not \"0\""},
        Usage{"TooManySamples",
              {"--samples=10000001", "rec.sr"},
              "--samples wants a whole number from 1 to 10000000, not \"10000001\""},
        Usage{"SamplesNotANumber",
              {"--samples", "1e6", "rec.sr"},
              "--samples wants a whole number from 1 to 10000000, not \"1e6\""},
        Usage{"NegativePre",
              {"--pre", "-1", "rec.sr"},
              "--pre wants a whole number from 0 to 9999999, not \"-1\""},
        Usage{"PreNotBelowSamples",
              {"--samples", "100", "--pre", "100", "rec.sr"},
              "--pre 100 leaves no sample after the trigger of --samples 100"},
        Usage{"UnknownPin",
              {"--trigger", "CLOCK=low", "rec.sr"},
              "--trigger takes PIN=low, PIN=high, PIN=rise, PIN=fall, PIN=edge (or =0, =1, =r, "
              "=f, =e), several joined by commas, byte=HH or none, PIN one of BUSY, ACK, PE, "
              "SELECT, ERROR, D0, D1, D2, D3, D4, D5, D6, D7, STROBE, AUTOFD, INIT, SELECTIN; "
              "not \"CLOCK=low\""},
        Usage{"PinOfLinesNotRead",
              {"--lines=data", "--trigger", "strobe=fall", "rec.sr"},
              "--trigger STROBE=fall: STROBE is read with --lines all"},
        Usage{"DataPinOfStatusLines",
              {"--trigger", "D7=high", "rec.sr"},
              "--trigger D7=high: D7 is read with --lines data or all"},
        Usage{"UnknownLines",
              {"--lines", "control", "rec.sr"},
              "--lines wants status, data or all, not \"control\""},
        Usage{"UnknownEdge",
              {"--trigger=ACK=up", "rec.sr"},
              "--trigger takes ACK=low, =high, =rise, =fall or =edge (or =0, =1, =r, =f, =e); not "
              "\"ACK=up\""},
        Usage{"Contradiction",
              {"--trigger", "PE=low,pe=high", "rec.sr"},
              "--trigger names PE twice; not \"PE=low,pe=high\""},
        Usage{"EmptyCondition",
              {"--trigger", "PE=low,,BUSY=fall", "rec.sr"},
              "--trigger has an empty condition; not \"PE=low,,BUSY=fall\""},
        Usage{"TrailingComma",
              {"--trigger", "PE=low,", "rec.sr"},
              "--trigger takes PIN=low, PIN=high, PIN=rise, PIN=fall, PIN=edge (or =0, =1, =r, "
              "=f, =e), several joined by commas, byte=HH or none, PIN one of BUSY, ACK, PE, "
              "SELECT, ERROR, D0, D1, D2, D3, D4, D5, D6, D7, STROBE, AUTOFD, INIT, SELECTIN; "
              "not \"PE=low,\""},
        Usage{"UnknownLetter",
              {"--trigger", "PE=0,BUSY=x", "rec.sr"},
              "--trigger takes BUSY=low, =high, =rise, =fall or =edge (or =0, =1, =r, =f, =e); "
              "not \"PE=0,BUSY=x\""},
        Usage{"BytePastFf",
              {"--trigger", "byte=100", "rec.sr"},
              "--trigger byte= takes a byte in hex, 00 to ff, alone; not \"byte=100\""},
        Usage{"ByteNotHex",
              {"--trigger", "byte=9g", "rec.sr"},
              "--trigger byte= takes a byte in hex, 00 to ff, alone; not \"byte=9g\""},
        Usage{"ByteWithACondition",
              {"--trigger", "byte=9f,PE=low", "rec.sr"},
              "--trigger byte= takes a byte in hex, 00 to ff, alone; not \"byte=9f,PE=low\""},
        Usage{"CountZero",
              {"--trigger-count", "0", "rec.sr"},
              "--trigger-count wants a whole number from 1 to 1000000000, not \"0\""},
        Usage{"CountNotANumber",
              {"--trigger-count=3rd", "rec.sr"},
              "--trigger-count wants a whole number from 1 to 1000000000, not \"3rd\""},
        Usage{"CompoundPinOfLinesNotRead",
              {"--lines=data", "--trigger", "PE=0,D7=r,INIT=1", "rec.sr"},
              "--trigger PE=low,D7=rise,INIT=high: INIT is read with --lines all"},
        Usage{"RawOnASessionNamedWithControls",
              {"--raw", "./\x1b[2J.sr", "\x1b[2J.sr"},
              "--raw would overwrite the session file \\x1b[2J.sr"}),
    [](const auto& p) { return std::string(p.param.name); });

// A recording's files are replaced together or not at all: where one cannot
// be written, none of the earlier ones is replaced, and each complete new
// one is kept beside them under a name of its own, one tag for the set
// (rec-AbCd1234.sr with rec-AbCd1234.pvs, which PulseView opens with it),
// the setup only with its session; the failure is one line that says so.
// One that can be told before the capture is refused then, nothing written.
struct BrokenOutput {
  const char* name;
  std::function<void(const fs::path& dir)> plant;  // in place of an earlier file
  const char* err;                                 // each kept file's tag shown as X
  const char* written;  // what the summary says was written, the same way; null:
                        // refused before the capture, nothing written
  bool needs_root = false;
  rlim_t file_size = RLIM_INFINITY;
};

void PrintTo(const BrokenOutput& c, std::ostream* os) { *os << c.name; }

class RecordOutputFailure : public testing::TestWithParam<BrokenOutput> {};

// `text` with each kept file's tag ("-AbCd1234.") shown as "-X.", and the
// tags into `tags`.
std::string tags_hidden(const std::string& text, std::vector<std::string>& tags) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool tag = text[i] == '-' && i + 10 <= text.size() && text[i + 9] == '.' &&
                     std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 text.begin() + static_cast<std::ptrdiff_t>(i) + 9,
                                 [](char ch) { return std::isalnum(ch) != 0; });
    if (tag) {
      tags.push_back(text.substr(i + 1, 8));
      shown += "-X";
      i += 8;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

TEST_P(RecordOutputFailure, ReplacesNoneAndKeepsTheCompleteOnes) {
  const auto& c = GetParam();
  if (c.needs_root) {
    LPTREC_SKIP_UNLESS_ROOT("another user's link");
  }
  test::ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  c.plant(dir.path());
  for (const char* name : {"rec.sr", "rec.pvs", "rec.raw"}) {
    if (!fs::exists(fs::symlink_status(dir.path() / name))) {
      std::ofstream(dir.path() / name) << "an earlier " << name;
    }
  }
  const auto r = test::start({.argv = {kRecord, "--raw", "rec.raw", "rec.sr"},
                              .input = test::example_signal(),
                              .file_size = c.file_size},
                             dir.path());
  EXPECT_EQ(r.status, 1);
  if (c.written == nullptr) {
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("rec-")) << name << " kept, though nothing was recorded";
      if (fs::is_regular_file(fs::symlink_status(entry.path())) && name.starts_with("rec.")) {
        EXPECT_EQ(test::read_file(entry.path()), "an earlier " + name);
      }
    }
    return;
  }
  std::vector<std::string> tags;
  EXPECT_EQ(tags_hidden(r.err, tags), c.err);
  Summary summary;
  ASSERT_TRUE(parse_summary(r.out, summary)) << r.out;
  EXPECT_EQ(tags_hidden(summary.written, tags), c.written);
  EXPECT_TRUE(std::all_of(tags.begin(), tags.end(), [&](const auto& t) { return t == tags[0]; }))
      << r.err;
  for (const char* name : {"rec.sr", "rec.pvs", "rec.raw"}) {
    const fs::path earlier = dir.path() / name;
    if (fs::is_regular_file(fs::symlink_status(earlier))) {
      EXPECT_EQ(test::read_file(earlier), std::string("an earlier ") + name);
    }
  }
  ASSERT_FALSE(tags.empty());
  const fs::path kept = dir.path() / ("rec-" + tags[0]);
  if (summary.written.ends_with(".raw")) {
    EXPECT_TRUE(test::read_file(kept.string() + ".raw") == expected_raw(test::example_signal()));
  } else {
    // Pauses in the capture are held at their length: no sample fewer.
    EXPECT_GE(open_session(kept.string() + ".sr").samples.size(), 49999u);
    EXPECT_TRUE(fs::is_regular_file(kept.string() + ".pvs"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , RecordOutputFailure,
    testing::Values(
        // The setup is not kept without its session.
        BrokenOutput{"SessionIsADirectory",
                     [](const fs::path& d) { fs::create_directory(d / "rec.sr"); },
                     "lptrec-record-sim: cannot write rec.sr: Is a directory\n", nullptr},
        BrokenOutput{
            "SessionIsAFifo", [](const fs::path& d) { mkfifo((d / "rec.sr").c_str(), 0666); },
            "lptrec-record-sim: cannot write rec.sr: Not a regular file (a FIFO)\n", nullptr},
        BrokenOutput{"RawOnAFullDevice",
                     [](const fs::path& d) { fs::create_symlink("/dev/full", d / "rec.raw"); },
                     "lptrec-record-sim: cannot write rec.raw: No space left on device; none of "
                     "rec.raw, rec.sr or rec.pvs is replaced; the new rec.sr is kept as "
                     "rec-X.sr; the new rec.pvs is kept as rec-X.pvs\n",
                     "rec-X.sr, rec-X.pvs"},
        // Room for the session, not for the raw bytes.
        BrokenOutput{"RawOverTheFileSizeLimit", [](const fs::path&) {},
                     "lptrec-record-sim: cannot write rec.raw: File too large; none of rec.raw, "
                     "rec.sr or rec.pvs is replaced; the new rec.sr is kept as rec-X.sr; the new "
                     "rec.pvs is kept as rec-X.pvs\n",
                     "rec-X.sr, rec-X.pvs", false, 20000},
        BrokenOutput{"RawIsAnotherUsersLink",
                     [](const fs::path& d) {
                       std::ofstream(d / "victim") << "root's own file\n";
                       const std::string line =
                           "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s victim " +
                           (d / "rec.raw").string();
                       ASSERT_EQ(std::system(line.c_str()), 0) << line;
                     },
                     "lptrec-record-sim: cannot write rec.raw: Permission denied (a symbolic link "
                     "of another user)\n",
                     nullptr, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A reader of the summary that has gone: one line, exit status 1, not the
// death by SIGPIPE, and every file written whole before the summary.
TEST(Record, AReaderOfTheSummaryThatHasGoneIsOneLineAndTheFilesAreWhole) {
  test::ScratchDir dir;
  const auto r = test::start({.argv = {kRecord, "--raw", "rec.raw", "rec.sr"},
                              .input = test::example_signal(),
                              .reader_gone = true},
                             dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lptrec-record-sim: cannot write standard output: Broken pipe\n");
  EXPECT_TRUE(test::raw_file_parts(test::read_file(dir.path() / "rec.raw"), 1).readings ==
              expected_raw(test::example_signal()));
  EXPECT_GE(open_session(dir.path() / "rec.sr").samples.size(), 49999u);  // pauses held
  EXPECT_TRUE(fs::exists(dir.path() / "rec.pvs"));
}

// Memory that runs out after the capture would lose a recording that cannot
// be made again: what the writers need is held from before it, so under any
// address-space limit the program either refuses before capturing or writes
// every file. The limit is found, not fixed: the least under which the
// capture is made (the summary line comes after it), to 16 KiB.
TEST(Record, UnderAnyMemoryLimitACaptureIsWrittenWhole) {
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "the address space limit needs a build without sanitizers";
  }
  if (test::emulated()) {
    GTEST_SKIP() << "the emulator's own memory would count against the limit";
  }
  test::ScratchDir dir;
  // A million readings that deflate poorly: every pin at random.
  std::string input(1'000'001, '\x80');
  std::uint32_t x = 2463534242U;
  for (std::size_t i = 1; i < input.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    input[i] = static_cast<char>(x & 0xf8);
  }
  const auto run = [&](rlim_t limit) {
    for (const char* name : {"rec.sr", "rec.pvs", "rec.raw"}) {
      fs::remove(dir.path() / name);
    }
    return test::start({.argv = {kRecord, "--samples", "1000000", "--trigger", "none", "--raw",
                                 "rec.raw", "rec.sr"},
                        .input = input,
                        .address_space = limit},
                       dir.path());
  };
  const auto written_whole = [&dir](const test::ProcessResult& r) {
    return r.status == 0 && r.err.empty() &&
           r.out.ends_with("written: rec.sr, rec.pvs, rec.raw\n") &&
           fs::file_size(dir.path() / "rec.raw") > 1'000'000;
  };
  constexpr rlim_t kStep = rlim_t{16} << 10;
  rlim_t refused = rlim_t{1} << 20;
  rlim_t captured = rlim_t{1} << 30;
  ASSERT_TRUE(written_whole(run(captured)));
  while (captured - refused > kStep) {
    const rlim_t middle = refused + (captured - refused) / 2;
    const auto r = run(middle);
    if (r.out.empty()) {
      refused = middle;
      continue;
    }
    captured = middle;
    EXPECT_TRUE(written_whole(r)) << "under " << middle / 1024 << " KiB: " << r.err;
  }
  const auto r = run(captured);
  EXPECT_TRUE(written_whole(r)) << "under " << captured / 1024 << " KiB: " << r.err;
  // Refused before the capture, by the program or by the simulated port that
  // holds the piped readings to find where they end: one line either way.
  const std::string err = run(refused).err;
  EXPECT_TRUE(err ==
                  "lptrec-record-sim: cannot hold 1000000 samples (5 bytes each with their times) "
                  "and the room to write them: out of memory\n" ||
              err ==
                  "lptrec-record-sim: cannot hold standard input to find where its readings end: "
                  "out of memory (of a raw file, give it as a file: < FILE)\n")
      << err;
}

// A file system with no room left: the earlier files of those names stay as
// they were, none truncated nor half replaced, and no half-written file is
// left beside them. Run in a mount namespace of its own on a small tmpfs,
// filled before the recording, or with room for all but the raw file.
TEST(Record, AFullFileSystemLeavesTheEarlierSetAsItWas) {
  LPTREC_SKIP_UNLESS_ROOT("a small file system of its own to fill");
  const struct {
    const char* name;
    const char* args;
    const char* fill;  // how the disk is filled before the run
    const char* err;
    const char* names;
  } cases[] = {
      {"a full disk", "m/rec.sr", "(cat /dev/zero > m/fill) 2>/dev/null",
       "lptrec-record-sim: cannot write m/rec.sr: No space left on device; none of m/rec.sr or "
       "m/rec.pvs is replaced; nor could its readings be kept: cannot write m/rec.raw: No space "
       "left on device\n",
       "fill\nrec.pvs\nrec.raw\nrec.sr\n"},
      {"a raw file too large for the disk", "--samples 200000 --raw m/rec.raw m/rec.sr", ":",
       "lptrec-record-sim: cannot write m/rec.raw: No space left on device; none of m/rec.raw, "
       "m/rec.sr or m/rec.pvs is replaced; nor could its readings be kept: cannot write "
       "m/rec.raw: No space left on device\n",
       "rec.pvs\nrec.raw\nrec.sr\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    std::ofstream(dir.path() / "input", std::ios::binary) << test::example_signal();
    const std::string script =
        std::string("mount -t tmpfs -o size=64k lptrec-full m || exit 77\n") +
        "for f in rec.sr rec.pvs rec.raw; do echo an earlier $f > m/$f; done\n" + c.fill +
        "\n\"$@\" " + c.args +
        " < input > out 2> err\n"
        "echo $? > status; for f in rec.sr rec.pvs rec.raw; do cat m/$f; done > after\n"
        "ls -A m > names\n";
    fs::create_directory(dir.path() / "m");
    std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private",
                                  "/bin/sh", "-c",      script,          "sh"};
    // The shell starts the program as this machine runs it: behind the
    // emulator in a cross build.
    for (const auto& word : test::host_command({kRecord})) {
      argv.push_back(word);
    }
    const auto r = test::run_process(argv, "", dir.path());
    if (r.status == 77 || r.status == 1) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir.path() / "status"), "1\n");
    EXPECT_EQ(test::read_file(dir.path() / "err"), c.err);
    EXPECT_EQ(test::read_file(dir.path() / "after"),
              "an earlier rec.sr\nan earlier rec.pvs\nan earlier rec.raw\n");
    EXPECT_EQ(test::read_file(dir.path() / "names"), c.names);
  }
}

}  // namespace
}  // namespace lptrec
