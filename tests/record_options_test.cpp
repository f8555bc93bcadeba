// lptrec-record's lengths, triggers and readings kept from before the
// trigger, as a process on built inputs: its raw file holds exactly the
// readings taken, and replays into the same recording.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

const std::string kRecord = LPTREC_RECORD_SIM;

// Readings whose low bits count, so each is told by its place: `first`
// until `change_at`, then `then` until `back_at`, then `first` again,
// `length` in all.
std::string built_input(std::uint8_t first, std::uint8_t then, std::size_t change_at,
                        std::size_t back_at, std::size_t length) {
  std::string s(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t level = i >= change_at && i < back_at ? then : first;
    s[i] = static_cast<char>(level | (i & 0x07));
  }
  return s;
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  std::uint8_t first, then;
  std::size_t fires_at;  // the reading that fires; npos: at once, no reading
  std::size_t samples, pre;
  const char* trailer;  // of the raw file, without its period and times
};

constexpr std::size_t kAtOnce = std::string::npos;

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class RecordOptions : public testing::TestWithParam<OptionsCase> {};

// lptrec-record-sim given the raw file `argv` made (its last two arguments
// rec.raw and rec.sr) with the same options, through a pipe and as the file
// itself, writes the same raw file, session and setup, byte for byte: the
// times are the file's, not the clock's.
void expect_the_same_replay(std::vector<std::string> argv, const std::filesystem::path& dir) {
  argv.back() = "again.sr";
  argv[argv.size() - 2] = "again.raw";
  for (const bool piped : {true, false}) {
    SCOPED_TRACE(piped ? "through a pipe" : "from the file");
    const auto again = piped ? test::run_process(argv, test::read_file(dir / "rec.raw"), dir)
                             : test::start({.argv = argv, .input_path = dir / "rec.raw"}, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    for (const std::string file : {".raw", ".sr", ".pvs"}) {
      EXPECT_TRUE(test::read_file(dir / ("again" + file)) == test::read_file(dir / ("rec" + file)))
          << "the replay's " << file << " differs";
    }
  }
}

// What the program keeps: the readings before the one that fired, as many
// as --pre asks and there were, that reading, and the samples after it, as
// many as asked in all (the trigger reading one of them where readings
// before it are kept, leading them otherwise); the
// same file again from lptrec-record-sim given it with the same options.
TEST_P(RecordOptions, KeepsTheReadingsAroundTheTriggerAndReplaysThem) {
  const auto& c = GetParam();
  const std::string input = built_input(c.first, c.then, 300, 600, 300 + c.samples + 1000);
  test::ScratchDir dir;
  std::vector<std::string> argv{kRecord, "--raw", "rec.raw", "rec.sr"};
  argv.insert(argv.begin() + 1, c.args.begin(), c.args.end());
  const auto r = test::run_process(argv, input, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t kept = c.fires_at == kAtOnce ? 0 : std::min(c.pre, c.fires_at);
  // An edge is between two readings: with none kept, the one before leads.
  const std::string_view trailer = c.trailer;
  const std::size_t lead = kept == 0 && (trailer.find("=rise ") != trailer.npos ||
                                         trailer.find("=fall ") != trailer.npos);
  const std::size_t from = c.fires_at == kAtOnce ? 0 : c.fires_at - kept - lead;
  // The trigger reading is one of the samples where readings before it are
  // kept, and leads them otherwise.
  const std::size_t readings =
      lead + c.samples - (c.pre - kept) + (c.fires_at == kAtOnce || kept > 0 ? 0 : 1);
  const auto raw = test::raw_file_parts(test::read_file(dir.path() / "rec.raw"), 1);
  EXPECT_TRUE(raw.readings == input.substr(from, readings))
      << "raw file of " << raw.readings.size() << " readings, not " << readings;
  EXPECT_EQ(raw.plain_trailer, c.trailer);
  EXPECT_EQ(raw.times.size(), readings);
  EXPECT_EQ(raw.period.empty(), c.samples - (c.pre - kept) == 1) << "a period, of two samples on";
  // How many it kept, and with --pre how many from before the trigger of
  // those asked.
  const std::size_t length = c.samples - (c.pre - kept);
  std::string summary = std::to_string(length) + (length == 1 ? " sample, " : " samples, ");
  if (c.pre > 0) {
    summary += std::to_string(kept) + (kept == 1 ? " reading" : " readings") +
               " from before the trigger" +
               (kept < c.pre ? " (" + std::to_string(c.pre) + " asked: the trigger came sooner)"
                             : std::string()) +
               ", ";
  }
  EXPECT_TRUE(r.out.starts_with(summary)) << r.out;
  expect_the_same_replay(argv, dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    , RecordOptions,
    testing::Values(OptionsCase{"TheRecordersOwn",
                                {},
                                0x00,
                                0x80,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=BUSY=low pre=0\n"},
                    OptionsCase{"OneSample",
                                {"--samples", "1"},
                                0x00,
                                0x80,
                                300,
                                1,
                                0,
                                "\nlptrec-raw trigger=BUSY=low pre=0\n"},
                    OptionsCase{"ALongOne",
                                {"--samples=200000"},
                                0x00,
                                0x80,
                                300,
                                200000,
                                0,
                                "\nlptrec-raw trigger=BUSY=low pre=0\n"},
                    OptionsCase{"BusyHigh",
                                {"--trigger", "BUSY=high"},
                                0x80,
                                0x00,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=BUSY=high pre=0\n"},
                    OptionsCase{"AckRise",
                                {"--trigger", "ACK=rise"},
                                0x00,
                                0x40,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=ACK=rise pre=0\n"},
                    // High from the first reading is no rise: the one at 600 is a fall,
                    // and the only rise is back at 600 when `then` is low.
                    OptionsCase{"SelectFallAfterItsRise",
                                {"--trigger", "SELECT=fall"},
                                0x10,
                                0x00,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=SELECT=fall pre=0\n"},
                    OptionsCase{"ErrorLow",
                                {"--trigger", "ERROR=low"},
                                0x08,
                                0x00,
                                300,
                                49999,
                                0,
                                "\nlptrec-raw trigger=ERROR=low pre=0\n"},
                    OptionsCase{"AtOnce",
                                {"--trigger", "none", "--samples", "1000"},
                                0x00,
                                0x80,
                                kAtOnce,
                                1000,
                                0,
                                "\nlptrec-raw trigger=none pre=0\n"},
                    OptionsCase{"SomeBefore",
                                {"--pre", "100", "--samples", "5000"},
                                0x00,
                                0x80,
                                300,
                                5000,
                                100,
                                "\nlptrec-raw trigger=BUSY=low pre=100\n"},
                    // Fewer readings came before the trigger than asked for: all of them.
                    OptionsCase{"MoreBeforeThanThereWere",
                                {"--pre", "1000", "--samples", "5000", "--trigger", "PE=high"},
                                0x00,
                                0x20,
                                300,
                                5000,
                                1000,
                                "\nlptrec-raw trigger=PE=high pre=300\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Readings of the status, data and control register in turn (the first
// `width` of them), each told by its place in the bits no trigger here
// watches: `first` until `change_at`, then `then` until `back_at`, then
// `first` again, `length` readings in all.
std::string built_readings(std::array<std::uint8_t, 3> first, std::array<std::uint8_t, 3> then,
                           std::size_t width, std::size_t change_at, std::size_t back_at,
                           std::size_t length) {
  std::string s;
  s.reserve(length * width);
  for (std::size_t i = 0; i < length; ++i) {
    const auto& level = i >= change_at && i < back_at ? then : first;
    const std::array<std::uint8_t, 3> reading{
        static_cast<std::uint8_t>(level[0] | (i & 0x07)),
        static_cast<std::uint8_t>(level[1] | (i * 5 & 0x3f)),
        static_cast<std::uint8_t>(level[2] | (i & 0x0f) << 4)};
    s.append(reinterpret_cast<const char*>(reading.data()), width);
  }
  return s;
}

// Of more lines the raw file holds each reading whole, the lines named in
// its last line, and lptrec-record-sim given it with the same options makes
// it again byte for byte.
// Status readings from each line's levels, one letter a reading (H or L),
// told apart by their place in the low bits, then the last held.
std::string lines_input(std::string_view busy, std::string_view ack, std::string_view pe,
                        std::size_t length) {
  std::string s;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = std::min(i, busy.size() - 1);
    s += static_cast<char>((busy[at] == 'H' ? 0x00 : 0x80) | (ack[at] == 'H' ? 0x40 : 0) |
                           (pe[at] == 'H' ? 0x20 : 0) | (i & 0x07));
  }
  return s;
}

// The trigger kinds as a process: the summary names it and where it fell;
// the raw file's last line records it, its count and, where it counted or
// took a byte on readings the file does not hold, the reading it fired at,
// so that the replay with the same options fires there again.
TEST(RecordTriggers, NameWhereTheyFiredAndReplayThroughTheRawFile) {
  //                                    0         1         2
  //                                    0123456789012345678901234567890
  const std::string lines =
      lines_input("HHLLHHLLHHLLHHLLHHLLHHLLHHLLHH", "LLLHHHLLLLLHHHHLLLHLLLLLLLLLLL",
                  "HHHHHHHHHHHHLLLLLLLLLLLLLLLLLL", 200);
  Signal signal{kFrameMask};
  signal.hold(3).clock_byte(0x9f, 2, 2).hold(2).set(kFrameMask, false).hold(2);
  signal.clock_byte(0x12, 2, 2).clock_byte(0x9f, 2, 2).clock_byte(0x9f, 2, 2).hold(100);
  const std::string bytes(signal.samples().begin(), signal.samples().end());
  const struct {
    std::vector<std::string> args;
    const std::string& input;
    std::size_t fires_at;
    const char* named;    // in the summary
    const char* trigger;  // the last line's words before pre
    bool fired;           // whether the last line names where it fired
  } cases[] = {
      {{"--trigger", "PE=0,BUSY=f"}, lines, 14, "PE=low,BUSY=fall", "PE=low,BUSY=fall", false},
      {{"--trigger", "PE=low,BUSY=fall", "--trigger-count", "3"},
       lines,
       22,
       "PE=low,BUSY=fall (3rd)",
       "PE=low,BUSY=fall count=3",
       true},
      {{"--trigger=ACK=1", "--trigger-count=2"},
       lines,
       11,
       "ACK=high (2nd)",
       "ACK=high count=2",
       true},
      {{"--trigger", "byte=9f"}, bytes, 101, "byte=9f", "byte=9f", true},
      {{"--trigger", "byte=9f", "--trigger-count", "2"},
       bytes,
       133,
       "byte=9f (2nd)",
       "byte=9f count=2",
       true},
  };
  constexpr std::size_t kSamples = 40;
  for (const auto& c : cases) {
    for (const std::size_t pre : {std::size_t{0}, std::size_t{3}}) {
      SCOPED_TRACE(c.named + std::string(" pre ") + std::to_string(pre));
      test::ScratchDir dir;
      std::vector<std::string> argv{kRecord, "--samples", std::to_string(kSamples), "--pre",
                                    std::to_string(pre)};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.insert(argv.end(), {"--raw", "rec.raw", "rec.sr"});
      const auto r = test::run_process(argv, c.input, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string where =
          pre > 0 ? "at sample " + std::to_string(pre) : std::string("right before sample 0");
      EXPECT_NE(r.out.find(", trigger " + std::string(c.named) + " " + where + ", written: "),
                std::string::npos)
          << r.out;
      // With none kept, the reading before the trigger leads the file
      // wherever the trigger looks back.
      const std::size_t lead = pre == 0 && (c.fired || std::string_view(c.named).find("=fall") !=
                                                           std::string_view::npos);
      const std::size_t in_file = pre > 0 ? pre : lead;
      const auto raw = test::raw_file_parts(test::read_file(dir.path() / "rec.raw"), 1);
      EXPECT_EQ(raw.plain_trailer,
                "\nlptrec-raw trigger=" + std::string(c.trigger) + " pre=" + std::to_string(pre) +
                    (c.fired ? " fired=" + std::to_string(in_file) : std::string()) + "\n");
      EXPECT_TRUE(raw.readings ==
                  c.input.substr(c.fires_at - in_file, pre > 0 ? kSamples : kSamples + 1 + lead));
      expect_the_same_replay(argv, dir.path());
    }
  }
}

TEST(RecordLines, KeepsEveryRegisterOfEachReadingAndReplaysThem) {
  const struct {
    const char* lines;
    std::vector<std::string> args;
    std::array<std::uint8_t, 3> first, then;
    std::size_t fires_at, samples, pre;  // as OptionsCase has them
    const char* trailer;
  } cases[] = {
      {"all", {}, {0, 0, 0}, {0x80, 0, 0}, 300, 5000, 0, "BUSY=low pre=0"},
      {"data", {"--trigger", "D7=rise"}, {0, 0, 0}, {0, 0x80, 0}, 300, 5000, 0, "D7=rise pre=0"},
      {"data",
       {"--trigger", "D6=fall", "--pre", "100"},
       {0, 0x40, 0},
       {0, 0, 0},
       300,
       5000,
       100,
       "D6=fall pre=100"},
      {"all",
       {"--trigger", "SELECTIN=low", "--pre", "50"},
       {0, 0, 0},
       {0, 0, 0x08},
       300,
       5000,
       50,
       "SELECTIN=low pre=50"},
      {"all",
       {"--trigger", "AUTOFD=rise"},
       {0, 0, 0x02},
       {0, 0, 0},
       300,
       5000,
       0,
       "AUTOFD=rise pre=0"},
      {"all", {"--trigger", "INIT=high"}, {0, 0, 0}, {0, 0, 0x04}, 300, 5000, 0, "INIT=high pre=0"},
      // More than the simulated port reads at once, whose windows then cut
      // readings apart.
      {"all",
       {"--trigger", "STROBE=fall"},
       {0, 0, 0},
       {0, 0, 0x01},
       300,
       400'000,
       0,
       "STROBE=fall pre=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lines) + " " + c.trailer);
    const std::size_t width = std::string_view(c.lines) == "all" ? 3 : 2;
    const std::string input =
        built_readings(c.first, c.then, width, 300, 600, 300 + c.samples + 1000);
    test::ScratchDir dir;
    std::vector<std::string> argv{
        kRecord, "--lines", c.lines, "--samples", std::to_string(c.samples),
        "--raw", "rec.raw", "rec.sr"};
    argv.insert(argv.begin() + 3, c.args.begin(), c.args.end());
    const auto r = test::run_process(argv, input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string_view trailer = c.trailer;
    const std::size_t kept = std::min(c.pre, c.fires_at);
    const std::size_t lead = kept == 0 && (trailer.find("=rise ") != trailer.npos ||
                                           trailer.find("=fall ") != trailer.npos);
    const std::size_t from = c.fires_at - kept - lead;
    const std::size_t readings = lead + c.samples - (c.pre - kept) + (kept > 0 ? 0 : 1);
    const auto raw = test::raw_file_parts(test::read_file(dir.path() / "rec.raw"), width);
    EXPECT_TRUE(raw.readings == input.substr(from * width, readings * width))
        << "raw file of " << raw.readings.size() << " bytes of readings, not " << readings * width;
    EXPECT_EQ(raw.plain_trailer,
              std::string("\nlptrec-raw lines=") + c.lines + " trigger=" + c.trailer + "\n");
    EXPECT_EQ(raw.times.size(), readings);
    EXPECT_TRUE(r.out.starts_with(std::to_string(c.samples) + " samples of " +
                                  (width == 3 ? "17" : "13") + " lines, "))
        << r.out;
    expect_the_same_replay(argv, dir.path());
  }
}

// Input that ends inside a reading, past the first MiB the port reads at
// once: each register holds its own last level, the one the input cut off
// that of the reading before.
TEST(RecordLines, HoldsEachRegistersLastLevelOnceTheInputEnds) {
  constexpr std::size_t kSamples = 400'000;
  constexpr std::size_t kWhole = ((std::size_t{1} << 20) + 2) / 3;
  const std::string input =
      built_readings({0, 0, 0}, {0, 0, 0}, 3, 0, 0, kWhole + 1).substr(0, kWhole * 3 + 2);
  test::ScratchDir dir;
  std::vector<std::string> argv{
      kRecord, "--lines", "all",   "--trigger", "none", "--samples", std::to_string(kSamples),
      "--raw", "rec.raw", "rec.sr"};
  const auto r = test::run_process(argv, input, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected = input;
  const std::string held = input.substr(kWhole * 3, 2) + input[kWhole * 3 - 1];
  expected += input[kWhole * 3 - 1];
  for (std::size_t i = kWhole + 1; i < kSamples; ++i) {
    expected += held;
  }
  const auto raw = test::raw_file_parts(test::read_file(dir.path() / "rec.raw"), 3);
  EXPECT_TRUE(raw.readings == expected) << "raw file of " << raw.readings.size() << " bytes";
  EXPECT_EQ(raw.plain_trailer, "\nlptrec-raw lines=all trigger=none pre=0\n");
  expect_the_same_replay(argv, dir.path());
}

// The samples of a session, member after member, as sigrok reads them.
std::string session_samples(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    ADD_FAILURE() << path << " is no zip archive";
    return {};
  }
  std::string samples;
  for (int member = 1;; ++member) {
    const std::string name = "logic-1-" + std::to_string(member);
    zip_stat_t st;
    zip_file_t* file = nullptr;
    if (zip_stat(archive, name.c_str(), 0, &st) != 0 ||
        (file = zip_fopen(archive, name.c_str(), 0)) == nullptr) {
      break;
    }
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    EXPECT_EQ(zip_fread(file, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    samples += bytes;
  }
  zip_discard(archive);
  return samples;
}

// Where the process with `pid` reads its standard input, from /proc.
long long input_position(pid_t pid) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/0");
  std::string key;
  long long pos = -1;
  while (info >> key && key != "pos:") {
  }
  info >> pos;
  return pos;
}

// A pause of the whole process in the middle of a long capture: the summary
// names it, and the session holds the level before it for its length. Each
// sample differs from the one before, so each is a run of its own in the
// session, but for those before a pause.
TEST(RecordGap, ThePauseIsNamedAndKeptAtItsLength) {
  if (test::emulated()) {
    GTEST_SKIP() << "an emulated capture of millions of samples takes minutes";
  }
  constexpr std::size_t kSamples = 4'000'000;
  test::ScratchDir dir;
  {
    std::string input(1, '\x80');
    for (std::size_t i = 0; i < kSamples; ++i) {
      input += static_cast<char>(i % 2 == 0 ? 0x00 : 0x08);
    }
    std::ofstream(dir.path() / "input", std::ios::binary) << input;
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int in = open("input", O_RDONLY);
    const int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
      _exit(127);
    }
    execl(kRecord.c_str(), kRecord.c_str(), "--samples", std::to_string(kSamples).c_str(), "rec.sr",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The simulated port reads its input a MiB at a time as it samples: past
  // the second MiB the capture is half-way.
  using namespace std::chrono_literals;
  while (input_position(pid) >= 0 && input_position(pid) < (2LL << 20)) {
    std::this_thread::sleep_for(100us);
  }
  kill(pid, SIGSTOP);
  std::this_thread::sleep_for(50ms);
  kill(pid, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::string out = test::read_file(dir.path() / "out");
  double period = 0, gap = 0;
  unsigned long long hz = 0;
  std::size_t at = 0, over = 0;
  ASSERT_EQ(std::sscanf(out.c_str(),
                        "4000000 samples, period %lf ns (%llu Hz), longest gap %lf ns at sample "
                        "%zu, %zu intervals over twice the period",
                        &period, &hz, &gap, &at, &over),
            5)
      << out;
  EXPECT_GE(gap, 45e6) << out;
  EXPECT_GE(over, 1U);

  // The longest run is the sample before the gap, as long as the gap.
  const std::string samples = session_samples((dir.path() / "rec.sr").string());
  std::size_t runs = 0, longest = 0, longest_index = 0;
  for (std::size_t i = 0; i < samples.size();) {
    std::size_t j = i;
    while (j < samples.size() && samples[j] == samples[i]) {
      ++j;
    }
    if (j - i > longest) {
      longest = j - i;
      longest_index = runs;
    }
    ++runs;
    i = j;
  }
  EXPECT_EQ(runs, kSamples) << "every sample one run";
  EXPECT_EQ(longest_index + 1, at) << out;
  // The period as printed, to a tenth of a nanosecond: a hundredth of it.
  EXPECT_NEAR(static_cast<double>(longest), gap / period, 1.0 + gap / period * 0.01) << out;
}

}  // namespace
}  // namespace lptrec
