// The companion executables as processes: lptrec-vcd and lptrec-calibrate-sim,
// and the command line that all companions share.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "recording/recording.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kVcd = LPTREC_VCD;

// Binary mode keeps "\n" and "\r\n" as given, since some tests are about line ends. The stream is
// a temporary, so it is flushed and closed at the end of the statement, before a test starts the
// program that reads the file.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The tools of `paths` that are not installed, by name; empty when all are.
std::string missing(std::initializer_list<const char*> paths) {
  std::string names;
  // Each C string becomes a path here, so that its directory can be dropped for the message: two
  // absent tools read as "gtkwave, xauth".
  for (const fs::path path : paths) {
    if (!fs::exists(path)) {
      names += (names.empty() ? "" : ", ") + path.filename().string();
    }
  }
  return names;
}

// No log is named, so the tool must find aaaaaaaa.zkv in its working directory. At 250 ns a
// sample, sample 2 falls at #500, and the closing time #12499500 is sample 49998 at the same
// period.
TEST(VcdTool, ReadsTheDefaultLogAndAcceptsLfLineEnds) {
  test::ScratchDir dir;
  write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\n");
  const auto r = test::run_process({kVcd, "--period", "250"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("#500\n0b\n1a\n0p\n#12499500\n")) << r.out;
}

// One command line that must fail. The texts in `err` are compared with the whole of standard
// error, so an additional warning would fail the case as well.
struct ToolFailure {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

// Used both as an argument and inside the expected message, because the tool must name the file
// just as it was given.
const std::string kExample = LPTREC_SOURCE_DIR "/examples/hello.bin";

const std::string kUsage =
    "usage: lptrec-vcd [--period NS] [--gtkw FILE] [--pvs FILE] [CHANGE-LOG | --raw FILE]\n";

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of the raw bytes of the struct.
void PrintTo(const ToolFailure& c, std::ostream* os) { *os << c.name; }

class VcdToolFails : public testing::TestWithParam<ToolFailure> {};

TEST_P(VcdToolFails, WithOneClearLine) {
  test::ScratchDir dir;
  // The first line is a valid change and the second is not, which lets the BadLine case check the
  // line number in the message, bad.zkv:2.
  write_text(dir.path() / "bad.zkv", "000001, 010\r\n000002, 210\r\n");
  std::vector<std::string> argv{kVcd};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, GetParam().status);
  // Even where the first line of the log was good, no part of a dump may come out: whoever
  // redirects standard output would otherwise keep a file that looks like a short recording.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    , VcdToolFails,
    testing::Values(
        ToolFailure{"BadLine",
                    {"bad.zkv"},
                    1,
                    "lptrec-vcd: bad.zkv:2: line code \"210\" has a digit other than 0 or 1\n"},
        ToolFailure{
            "NoLog", {}, 1, "lptrec-vcd: cannot read aaaaaaaa.zkv: No such file or directory\n"},
        ToolFailure{"TheRecordingInTheLogsPlace",
                    {kExample},
                    1,
                    "lptrec-vcd: " + kExample +
                        ":1: not a change log (expected lines \"NNNNNN, CCC\", each C 0 or 1)\n"},
        ToolFailure{"BadPeriod",
                    {"--period", "1.5", "bad.zkv"},
                    2,
                    "lptrec-vcd: --period takes a whole number of nanoseconds from 1 to "
                    "1000000000, not \"1.5\"\n" +
                        kUsage},
        ToolFailure{"UnknownOption", {"-v"}, 2, "lptrec-vcd: unknown option \"-v\"\n" + kUsage},
        ToolFailure{"SaveFileWithoutName",
                    {"bad.zkv", "--gtkw"},
                    2,
                    "lptrec-vcd: --gtkw needs a file name\n" + kUsage},
        ToolFailure{"TwoSaveFilesOfAKind",
                    {"--pvs", "a.pvs", "--pvs", "b.pvs", "bad.zkv"},
                    2,
                    "lptrec-vcd: --pvs given more than once\n" + kUsage}),
    [](const auto& p) { return std::string(p.param.name); });

// A real reader of VCD, sigrok's SPI decoder, must find in our dump the bytes
// that the recorder listed: clock sampled on the falling BUSY edge, data on
// ACK, PE an active-low chip select.
class SigrokReads : public testing::TestWithParam<std::string> {};

std::string listing_as_bytes(const std::string& listing) {
  std::string bytes;
  // Entries are five characters apart and begin with two hex digits, so the digits are read at
  // offsets 0, 5, 10 and so on, up to the first carriage return. The test of i + 2 keeps an
  // incomplete pair at the end from being converted; text that is not hex would make std::stoi
  // throw.
  for (std::size_t i = 0; i + 2 <= listing.size() && listing[i] != '\r'; i += 5) {
    bytes.push_back(static_cast<char>(std::stoi(listing.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST_P(SigrokReads, TheSameBytesAsTheListing) {
  // The checks for the decoder and for the recording come before any process is run, so a machine
  // without them reports why the comparison did not take place.
  if (const auto absent = missing({"/usr/bin/sigrok-cli"}); !absent.empty()) {
    LPTREC_SKIP_MISSING(absent + " is not installed (apt-get install sigrok-cli)");
  }
  test::ScratchDir dir;
  // The example ships with the sources; the other parameters name recordings in a directory that
  // may be absent, hence the existence check below.
  const fs::path source = GetParam() == "example"
                              ? fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin"
                              : test::real_spi_dir() / (GetParam() + ".bin");
  if (!fs::exists(source)) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  // The recording goes in as the simulated port's input. The run leaves two results that must
  // agree in the end: the change log in the scratch directory, which becomes the dump, and the
  // byte listing on standard output.
  const auto run = test::run_process({LPTREC_SIM}, test::read_file(source), dir.path());
  ASSERT_EQ(run.status, 0);
  // The decoder follows edges, not durations, so the period chosen here does not affect the bytes
  // it finds.
  const auto vcd = test::run_process({kVcd, "--period", "100"}, "", dir.path());
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  write_text(dir.path() / "log.vcd", vcd.out);
  // cpol=1 says that the clock idles high, and cpha=0 that data is taken on the leading edge;
  // together they give the falling edge of BUSY. Changing one without the other would sample on
  // the rising edge.
  const std::string spi =
      "spi:clk=BUSY:mosi=ACK:cs=PE:cs_polarity=active-low:cpol=1:cpha=0:bitorder=msb-first:"
      "wordsize=8";
  const auto sigrok = test::run_process(
      {"/usr/bin/sigrok-cli", "-I", "vcd", "-i", "log.vcd", "-P", spi, "-B", "spi=mosi"}, "",
      dir.path());
  ASSERT_EQ(sigrok.status, 0) << sigrok.err;
  // With -B sigrok-cli writes the decoded bytes raw, so the listing is turned back into bytes
  // rather than the bytes into text.
  EXPECT_EQ(sigrok.out, listing_as_bytes(run.out));
}

// "-" is standard input for every file of input the user names, and a FIFO
// named is read once its writer comes; a terminal is no file, and the
// default name, which the user did not give, is still no FIFO.
TEST(CompanionInput, IsStandardInputForADashAndAFifoWhenNamed) {
  test::ScratchDir dir;
  const std::string example =
      test::read_file(fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin");
  const auto listing = test::run_process({LPTREC_SIM}, example, dir.path());
  ASSERT_EQ(listing.status, 0);
  const auto from_dash =
      test::run_process({LPTREC_CHECK, "--listing", "-", "aaaaaaaa.zkv"}, listing.out, dir.path());
  EXPECT_EQ(from_dash.status, 0) << from_dash.err;
  EXPECT_TRUE(from_dash.out.ends_with("\nverdict: the listing can be trusted\n")) << from_dash.out;
  const std::string log = test::read_file(dir.path() / "aaaaaaaa.zkv");
  const auto dump = test::run_process({kVcd, "-"}, log, dir.path());
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, test::run_process({kVcd}, "", dir.path()).out);
  const auto bad = test::run_process({kVcd, "-"}, "hello\n", dir.path());
  EXPECT_EQ(bad.err,
            "lptrec-vcd: standard input:1: not a change log (expected lines "
            "\"NNNNNN, CCC\", each C 0 or 1)\n");

  ASSERT_EQ(mkfifo((dir.path() / "listing.fifo").c_str(), 0600), 0);
  // The writer comes once the reader is there, and gives up after 10 s so that
  // a reader that never comes fails the test rather than hanging it.
  std::thread writer([&] {
    const std::string fifo = (dir.path() / "listing.fifo").string();
    for (int tries = 0; tries < 10000; ++tries) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        EXPECT_EQ(write(fd, listing.out.data(), listing.out.size()),
                  static_cast<ssize_t>(listing.out.size()));
        close(fd);
        return;
      }
      usleep(1000);
    }
    ADD_FAILURE() << "no reader opened the FIFO";
  });
  const auto from_fifo =
      test::run_process({LPTREC_CHECK, "--listing", "listing.fifo"}, "", dir.path());
  writer.join();
  EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;

  const auto typed =
      test::start({.argv = {LPTREC_CHECK, "--listing", "-"}, .terminal = true}, dir.path());
  EXPECT_EQ(typed.status, 2);
  EXPECT_EQ(typed.err,
            "lptrec-check: cannot read standard input: it is a terminal (give the file: < FILE)\n");
  fs::remove(dir.path() / "aaaaaaaa.zkv");
  ASSERT_EQ(mkfifo((dir.path() / "aaaaaaaa.zkv").c_str(), 0600), 0);
  const auto planted = test::run_process({kVcd}, "", dir.path());
  EXPECT_EQ(planted.status, 1);
  EXPECT_EQ(planted.err, "lptrec-vcd: cannot read aaaaaaaa.zkv: Not a regular file (a FIFO)\n");
}

// Standard output opened onto the very file a companion reads (1<> or >>)
// would destroy it or lengthen it with the output: refused as a usage
// error, the file as it was.
TEST(CompanionOutput, IsRefusedOntoItsOwnInput) {
  test::ScratchDir dir;
  const auto listing =
      test::run_process({LPTREC_SIM}, test::read_file(fs::path(kExample)), dir.path());
  ASSERT_EQ(listing.status, 0);
  std::ofstream(dir.path() / "listing.txt", std::ios::binary) << listing.out;
  const std::string log = test::read_file(dir.path() / "aaaaaaaa.zkv");
  const struct {
    std::vector<std::string> argv;
    const char* onto;
    const char* err;
  } cases[] = {
      {{kVcd},
       "aaaaaaaa.zkv",
       "lptrec-vcd: standard output is the change log aaaaaaaa.zkv it reads; send the dump "
       "elsewhere"},
      {{LPTREC_CHECK, "--listing", "listing.txt"},
       "aaaaaaaa.zkv",
       "lptrec-check: standard output is the change log aaaaaaaa.zkv it reads; send the report "
       "elsewhere"},
      {{LPTREC_CHECK, "--listing", "listing.txt"},
       "listing.txt",
       "lptrec-check: standard output is the listing listing.txt it reads; send the report "
       "elsewhere"},
      {{LPTREC_PLOT, "aaaaaaaa.zkv"},
       "aaaaaaaa.zkv",
       "lptrec-plot: standard output is the change log aaaaaaaa.zkv it draws; send the picture "
       "elsewhere"},
  };
  for (const auto& c : cases) {
    for (const char* redirect : {" 1<> ", " >> "}) {
      SCOPED_TRACE(std::string(c.err) + redirect);
      std::string command = "exec";
      for (const std::string& word : test::host_command(c.argv)) {
        command += " '" + word + "'";
      }
      const auto r =
          test::run_process({"/bin/sh", "-c", command + redirect + c.onto}, "", dir.path());
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(r.err.starts_with(std::string(c.err) + "\nusage: ")) << r.err;
      EXPECT_TRUE(test::read_file(dir.path() / "aaaaaaaa.zkv") == log);
      EXPECT_TRUE(test::read_file(dir.path() / "listing.txt") == listing.out);
    }
  }
}

// Not spi-count-msb: its recording starts inside a frame, in a state the log
// does not hold, so a reader of the dump cannot see its first clock edge.
INSTANTIATE_TEST_SUITE_P(, SigrokReads,
                         testing::Values("example", "mx25l1605d-read-miso", "cc1101-read-write",
                                         "max7301-count-gpio", "atmega32-mode2-counter"),
                         [](const auto& p) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, and these recordings are named with hyphens.
                           std::string n = p.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

// The save files for the shipped example at 200 ns a sample, byte for byte:
// the view from 2.2 us, just before PE first falls at 5 us, to 54.6 us, just
// after the third frame ends at 51.8 us.
constexpr char kExampleGtkw[] = R"([*] lptrec-vcd: BUSY, ACK and PE from sample 11 to 273
[timestart] 2200
[size] 1000 600
[pos] -1 -1
*-14.040365 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1
[sst_width] 276
[signals_width] 78
[sst_expanded] 1
[sst_vpaned_height] 157
@28
lptrec.BUSY
lptrec.ACK
lptrec.PE
[pattern_trace] 1
[pattern_trace] 0
)";
constexpr char kExamplePvs[] = R"([General]
decode_signals=1
meta_objs=0
views=1

[decode_signal0]
channel0\assigned_signal_name=BUSY
channel0\initial_pin_state=2
channel0\name=CLK
channel1\initial_pin_state=2
channel1\name=MISO
channel2\assigned_signal_name=ACK
channel2\initial_pin_state=2
channel2\name=MOSI
channel3\assigned_signal_name=PE
channel3\initial_pin_state=2
channel3\name=CS#
channels=4
decoder0\id=spi
decoder0\option0\name=bitorder
decoder0\option0\type=s
decoder0\option0\value=@ByteArray(msb-first\0)
decoder0\option1\name=cpha
decoder0\option1\type=x
decoder0\option1\value=@ByteArray(\0\0\0\0\0\0\0\0)
decoder0\option2\name=cpol
decoder0\option2\type=x
decoder0\option2\value=@ByteArray(\x1\0\0\0\0\0\0\0)
decoder0\option3\name=cs_polarity
decoder0\option3\type=s
decoder0\option3\value=@ByteArray(active-low\0)
decoder0\options=4
decoders=1
enabled=true
name=SPI

[view0]
offset=22 serialization::archive 18 0 0 0 0 220 0 0 0 0 0 -8 0 0 6
scale=5.8547486e-08
zero_offset=22 serialization::archive 18 0 0 0 0 0 0 0 0 0 0 0 0 0 6
)";

// The shipped example's change log in a fresh directory.
void record_example(const test::ScratchDir& dir) {
  // ASSERT returns from this helper alone, not from the test that called it. Callers wrap the call
  // in ASSERT_NO_FATAL_FAILURE, or they would go on without a log.
  ASSERT_EQ(test::run_process({LPTREC_SIM}, test::example_signal(), dir.path()).status, 0);
}

TEST(VcdTool, WritesSaveFilesBesideAnUnchangedDump) {
  test::ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(record_example(dir));
  // The reference dump is made without save files and at the same period, so any difference in the
  // second run comes from --gtkw or --pvs.
  const auto plain = test::run_process({kVcd, "--period", "200"}, "", dir.path());
  const auto r = test::run_process(
      {kVcd, "--gtkw", "rec.gtkw", "--period", "200", "--pvs", "rec.pvs"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  // The expected view can be recomputed at 200 ns a sample: PE falls at sample 25 and the third
  // frame ends at sample 259. With 14 samples of margin on both sides that gives samples 11 to
  // 273, or 2200 to 54600 ns.
  EXPECT_EQ(test::read_file(dir.path() / "rec.gtkw"), kExampleGtkw);
  EXPECT_EQ(test::read_file(dir.path() / "rec.pvs"), kExamplePvs);
}

TEST(VcdTool, ReportsASaveFileItCannotWriteAfterTheDump) {
  test::ScratchDir dir;
  write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\r\n");
  // The directory "no" does not exist, so opening the save file fails. Without --period one sample
  // is one unit of time, so a complete dump ends with #49998, where 250 ns a sample would make it
  // #12499500.
  const auto r = test::run_process({kVcd, "--pvs", "no/rec.pvs"}, "", dir.path());
  // The status must tell of the failure although the dump on standard output is complete and
  // usable.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("#49998\n")) << r.out;
  EXPECT_EQ(r.err, "lptrec-vcd: cannot write no/rec.pvs: No such file or directory\n");
}

// What lies in a save file's place, and the refusal it must meet: the change
// log's rules, as lptrec-vcd may run as root in a directory others can write.
struct PlantedSave {
  const char* name;
  const char* option;
  // Called after the log and the victim file are written, so that a case can link to the victim,
  // and before either run of the tool.
  std::function<void(const fs::path& dir)> plant;
  const char* err;
  bool needs_root;  // to plant a link of another user
};

void PrintTo(const PlantedSave& c, std::ostream* os) { *os << c.name; }

class VcdToolWithPlantedSave : public testing::TestWithParam<PlantedSave> {};

TEST_P(VcdToolWithPlantedSave, RefusesItUntouchedAfterTheDump) {
  const auto& c = GetParam();
  // Comes first, so that without root the case is left before anything is created on disk.
  if (c.needs_root) {
    LPTREC_SKIP_UNLESS_ROOT("another user's link and root's own file");
  }
  test::ScratchDir dir;
  // Gives the directory the permissions the refusals are meant for: writable by others, which also
  // lets user 65534 create an entry in it.
  fs::permissions(dir.path(), fs::perms::all);
  write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\r\n");
  // The target of both planted links. Its text is compared at the end, which shows whether the
  // tool wrote or truncated through a link before it refused.
  write_text(dir.path() / "victim", "root's own file\n");
  c.plant(dir.path());
  // Run after planting and without a save option, as the reference: what lies at "save" must not
  // change the dump itself.
  const auto plain = test::run_process({kVcd}, "", dir.path());
  // Bounded, as the open of a FIFO without a reader could block for good.
  std::vector<std::string> argv = test::host_command({kVcd, c.option, "save"});
  // timeout passes on the status of the command it runs but gives 124 when it had to stop it. A
  // hang on the FIFO therefore fails the check for status 1 below and does not block the whole
  // test run.
  argv.insert(argv.begin(), {"/usr/bin/timeout", "60"});
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, std::string("lptrec-vcd: cannot write save: ") + c.err + "\n");
  EXPECT_EQ(test::read_file(dir.path() / "victim"), "root's own file\n");
}

// Three ways in which a write to "save" would go wrong: through another user's symbolic link, into
// a pipe that nobody reads, and into a second name of the victim's own inode. The last is a
// regular file with no link to see in its path, so it has to be told by its link count.
INSTANTIATE_TEST_SUITE_P(
    , VcdToolWithPlantedSave,
    testing::Values(
        PlantedSave{"OtherUsersLink", "--gtkw",
                    [](const fs::path&) {
                      ASSERT_EQ(std::system("setpriv --reuid=65534 --regid=65534 --clear-groups "
                                            "ln -s victim save"),
                                0);
                    },
                    "Permission denied (a symbolic link of another user)", true},
        PlantedSave{"FifoWithoutReader", "--pvs",
                    [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "save").c_str(), 0666), 0); },
                    "Not a regular file (a FIFO)", false},
        PlantedSave{"HardLinkToAnotherFile", "--gtkw",
                    [](const fs::path& d) { fs::create_hard_link(d / "victim", d / "save"); },
                    "Permission denied (a file with other hard links)", false}),
    [](const auto& p) { return std::string(p.param.name); });

// A command line in which two of the tool's files are the same one. `err` holds the middle of the
// message; the test adds the program's name before it and the usage after it.
struct SelfOverwrite {
  const char* name;
  std::vector<std::string> args;
  const char* err;
  const char* output = nullptr;  // standard output on this file, else a pipe
};

void PrintTo(const SelfOverwrite& c, std::ostream* os) { *os << c.name; }

class VcdToolRefusesToOverwrite : public testing::TestWithParam<SelfOverwrite> {};

// The files of `dir` with their contents, links as their targets.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  // A map, because the order in which a directory is iterated is unspecified and the two snapshots
  // are compared as a whole.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The link test must come first: is_directory and read_file follow links, so "sl" would
    // otherwise count as a directory and "old-link" as a copy of its target. A link replaced by a
    // regular file with the same contents would then go unnoticed.
    files[entry.path().filename()] = entry.is_symlink() ? "-> " + fs::read_symlink(entry).string()
                                     : entry.is_directory() ? "(directory)"
                                                            : test::read_file(entry.path());
  }
  return files;
}

// A save file in the place of the log, or of the other save file, would
// destroy the recording or the first view: nothing is written at all.
TEST_P(VcdToolRefusesToOverwrite, TheLogOrTheOtherSaveFile) {
  test::ScratchDir dir;
  write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\r\n");
  // The links give the log, an old save file and a directory a second name each, so that comparing
  // the arguments as text would not be enough to find the clash.
  fs::create_symlink("aaaaaaaa.zkv", dir.path() / "log-link");
  write_text(dir.path() / "old.gtkw", "an earlier view\n");
  fs::create_symlink("old.gtkw", dir.path() / "old-link");
  fs::create_directory(dir.path() / "s");
  fs::create_directory_symlink("s", dir.path() / "sl");
  write_text(dir.path() / "old.vcd", "an earlier dump\n");
  // Taken when the whole setup is in place and before the tool runs, so that files created,
  // changed or removed by the run all show as a difference.
  const auto before = files_of(dir.path());
  std::vector<std::string> argv = test::host_command({kVcd});
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  // The shell puts its standard output on the file and then becomes the program through exec; the
  // last "sh" fills $0, so the real command is what "$@" expands to. The program's output then
  // bypasses the pipe and r.out is empty in any case, which leaves the comparison of the files to
  // show a stray write.
  if (GetParam().output != nullptr) {
    // Opened without truncating, so what the program wrote would show.
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", std::string("exec \"$@\" 1<>") + GetParam().output, "sh"});
  }
  const auto r = test::run_process(argv, "", dir.path());
  // A clash counts as a mistake in the command line, so it ends with 2 and the usage, unlike a
  // save file that cannot be written, which ends with 1 after the dump.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("lptrec-vcd: ") + GetParam().err + "\n" + kUsage);
  EXPECT_EQ(files_of(dir.path()), before);
}

// The pairs get harder to recognise from one to the next: the same name, "./" before it, a link on
// either side, then files that do not exist yet. For s/v.sav and sl/v.sav there is no file to
// compare, so the match has to come from their directories. The message keeps the user's spelling,
// as in "log-link". The last case clashes with standard output, which has no name on the command
// line.
INSTANTIATE_TEST_SUITE_P(
    , VcdToolRefusesToOverwrite,
    testing::Values(SelfOverwrite{"GtkwIsTheNamedLog",
                                  {"--gtkw", "aaaaaaaa.zkv", "aaaaaaaa.zkv"},
                                  "--gtkw would overwrite the change log aaaaaaaa.zkv"},
                    SelfOverwrite{"PvsIsTheDefaultLog",
                                  {"--pvs", "./aaaaaaaa.zkv"},
                                  "--pvs would overwrite the change log aaaaaaaa.zkv"},
                    SelfOverwrite{"SaveFileIsALinkToTheLog",
                                  {"--gtkw", "log-link", "--pvs", "rec.pvs"},
                                  "--gtkw would overwrite the change log aaaaaaaa.zkv"},
                    SelfOverwrite{"LogIsALinkToTheSaveFile",
                                  {"--pvs", "aaaaaaaa.zkv", "log-link"},
                                  "--pvs would overwrite the change log log-link"},
                    SelfOverwrite{"BothSaveFilesInOneNewPlace",
                                  {"--gtkw", "rec", "--pvs", "./rec"},
                                  "--pvs would overwrite the --gtkw file rec"},
                    SelfOverwrite{"BothSaveFilesInOneOldFile",
                                  {"--gtkw", "old.gtkw", "--pvs", "old-link"},
                                  "--pvs would overwrite the --gtkw file old.gtkw"},
                    // New files, in one directory reached by two names.
                    SelfOverwrite{"BothSaveFilesInOneNewPlaceThroughADirectoryLink",
                                  {"--gtkw", "s/v.sav", "--pvs", "sl/v.sav"},
                                  "--pvs would overwrite the --gtkw file s/v.sav"},
                    SelfOverwrite{"SaveFileIsStandardOutput",
                                  {"--gtkw", "old.vcd"},
                                  "--gtkw would overwrite the dump on standard output",
                                  "old.vcd"}),
    [](const auto& p) { return std::string(p.param.name); });

// GTKWave itself, on a virtual display, reads the dump with the save file and
// tells what it shows: the three wires and the window on the first frames.
TEST(VcdTool, GtkwaveOpensTheExampleOnItsFirstFrames) {
  // xauth is not called here by name, but xvfb-run needs it to set up the display, so its absence
  // must skip the test too.
  if (const auto absent = missing({"/usr/bin/gtkwave", "/usr/bin/xvfb-run", "/usr/bin/xauth"});
      !absent.empty()) {
    LPTREC_SKIP_MISSING("not installed: " + absent + " (apt-get install gtkwave xvfb xauth)");
  }
  test::ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(record_example(dir));
  const auto vcd =
      test::run_process({kVcd, "--period", "200", "--gtkw", "rec.gtkw"}, "", dir.path());
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  write_text(dir.path() / "rec.vcd", vcd.out);
  // The script prints three labelled lines that the checks below look for, and then quits; without
  // the last command the viewer would stay open and run_process would keep waiting.
  write_text(dir.path() / "show.tcl",
             "puts \"shown: [gtkwave::getDisplayedSignals]\"\n"
             "puts \"from: [gtkwave::getWindowStartTime]\"\n"
             "puts \"to: [gtkwave::getWindowEndTime]\"\n"
             "gtkwave::/File/Quit\n");
  // -a lets xvfb-run choose a free display number, so that a display already in use does not make
  // the test fail.
  const auto r = test::run_process(
      {"/usr/bin/xvfb-run", "-a", "/usr/bin/gtkwave", "-S", "show.tcl", "rec.vcd", "rec.gtkw"}, "",
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Names and start are matched as one string, which also fixes the order of the wires and rules
  // out additional ones. The start is sample 11 at 200 ns, 2200.
  EXPECT_NE(r.out.find("shown: lptrec.BUSY lptrec.ACK lptrec.PE \nfrom: 2200\nto: "),
            std::string::npos)
      << r.out;
  // The pane is whole pixels wide: the end may fall a little short of 54600.
  const std::size_t to = r.out.find("\nto: ");
  // Must stop the test on failure: npos + 5 would wrap round to a small offset, and the number
  // would be read from the wrong place.
  ASSERT_NE(to, std::string::npos) << r.out;
  // The 5 skips "\nto: ". The tolerance of 524 is one percent of the width of the view, 54600 -
  // 2200 = 52400.
  EXPECT_NEAR(std::stod(r.out.substr(to + 5)), 54600, 524) << r.out;
}

// Whether all of `line` matches the sscanf `format`, whose last conversion
// must be %n.
template <typename... Fields>
bool scans_whole(const std::string& line, const char* format, Fields*... fields) {
  // sscanf stores %n only when it gets that far, so after an early mismatch `end` stays -1, which
  // no length equals. Its return value would not do: it counts conversions and does not tell
  // whether the literal text after the last one matched. Comparing with the size also rejects text
  // left over at the end of the line.
  int end = -1;
  std::sscanf(line.c_str(), format, fields..., &end);
  return end == static_cast<int>(line.size());
}

// A run of lptrec-calibrate-sim on `lines`, its first reading `input`.
struct CalibrateRun {
  const char* name;
  const char* lines;
  std::string input;
  const char* pins;            // the pins line's levels, of that reading
  const char* last = nullptr;  // the last line, where not the waveform's command
};

void PrintTo(const CalibrateRun& c, std::ostream* os) { *os << c.name; }

class CalibrateRuns : public testing::TestWithParam<CalibrateRun> {};

// The figures are the machine's; what is checked is the lines' shape and what
// the figures must say of each other, and that the pins are the first
// reading's, of every register read.
TEST_P(CalibrateRuns, PrintThePeriodTheWatchTheFastestClockAndThePinsAndWriteNoLog) {
  const auto& c = GetParam();
  test::ScratchDir dir;
  const auto r =
      test::run_process({LPTREC_CALIBRATE_SIM, "--seconds", "1", std::string("--lines=") + c.lines},
                        c.input, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  std::istringstream text(r.out);
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 6U) << r.out;
  ASSERT_TRUE(r.out.ends_with("\n"));
  double period = 0, spread_from = 0, spread_to = 0, gap = 0, clock = 0, vcd_period = 0;
  unsigned long long median_of = 0, clock_read = 0, under = 0, over = 0, intervals = 0;
  char gap_unit[3] = {}, clock_unit[4] = {};
  EXPECT_TRUE(scans_whole(lines[0],
                          "sample period: %lf ns (median of %llu intervals less one clock read of "
                          "%llu ns; spread %lf to %lf ns, 1st to 99th percentile)%n",
                          &period, &median_of, &clock_read, &spread_from, &spread_to))
      << lines[0];
  EXPECT_TRUE(scans_whole(lines[1],
                          "worst gap: %lf %2[a-z] in 1 s (99.9%% of intervals under %llu ns; %llu "
                          "of %llu over twice the median)%n",
                          &gap, gap_unit, &under, &over, &intervals))
      << lines[1];
  EXPECT_TRUE(scans_whole(lines[2],
                          "fastest clock it can follow: %lf %3[a-zA-Z]; a pause longer than a "
                          "clock phase loses edges%n",
                          &clock, clock_unit))
      << lines[2];
  EXPECT_EQ(lines[3], "port: simulated (standard input)");
  EXPECT_EQ(lines[4], std::string("pins now: ") + c.pins);
  if (c.last != nullptr) {
    EXPECT_EQ(lines[5], c.last);
  } else {
    EXPECT_TRUE(scans_whole(lines[5],
                            "for a waveform: lptrec-vcd --period %lf --pvs log.pvs aaaaaaaa.zkv > "
                            "log.vcd%n",
                            &vcd_period))
        << lines[5];
    EXPECT_EQ(vcd_period, period) << "the waveform's period is the sample period";
  }
  EXPECT_TRUE(std::string_view("ns us ms s").find(gap_unit) != std::string_view::npos) << gap_unit;
  // The period and its spread are percentiles of the same intervals, all less
  // the same clock read, so they are ordered to the nanosecond.
  EXPECT_LE(spread_from, period);
  EXPECT_LE(period, spread_to);
  EXPECT_LT(spread_to, static_cast<double>(under));
  EXPECT_EQ(median_of, intervals) << "the period is the median of the watch's intervals";
  // Intervals are counted within each capture-long stretch, never across
  // the rests between them.
  EXPECT_GT(intervals, 0U);
  EXPECT_EQ(intervals % (kSampleCount - 1), 0U) << intervals;
  EXPECT_LE(over, intervals);
  // Two samples in each phase of the clock: a quarter of the sample rate of
  // the period as printed, to the last digit printed.
  const std::string_view unit = clock_unit;
  const double scale = unit == "MHz" ? 1e6 : unit == "kHz" ? 1e3 : 1;
  EXPECT_TRUE(unit == "MHz" || unit == "kHz" || unit == "Hz") << unit;
  const bool decimal = lines[2].find('.') != std::string::npos;
  EXPECT_NEAR(clock * scale, 1e9 / (4 * period), (decimal ? 0.05 : 0.5) * scale * (1 + 1e-9))
      << lines[2];
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    , CalibrateRuns,
    testing::Values(CalibrateRun{"Recorder", "status", "\xe0", "BUSY low, ACK high, PE high"},
                    CalibrateRun{"AllLines", "all", "\xff\x5a\x0a",
                                 "BUSY low, ACK high, PE high, SELECT high, ERROR high, D0 low, "
                                 "D1 high, D2 low, D3 high, D4 high, D5 low, D6 high, D7 low, "
                                 "STROBE high, AUTOFD low, INIT low, SELECTIN low",
                                 "for a recording of these lines: lptrec-record --lines all "
                                 "rec.sr"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CalibrateTool, RefusesWhatItDoesNotKnowBeforeReachingThePort) {
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"ignored"}, "unexpected argument ignored"},
      {{"--second", "1"}, "unknown option \"--second\""},
      {{"--seconds"}, "--seconds wants a whole number from 1 to 3600"},
      {{"--seconds", "0"}, "--seconds wants a whole number from 1 to 3600, not \"0\""},
      {{"--seconds", "3601"}, "--seconds wants a whole number from 1 to 3600, not \"3601\""},
      {{"--seconds", "2s"}, "--seconds wants a whole number from 1 to 3600, not \"2s\""},
      {{"--seconds", "-1"}, "--seconds wants a whole number from 1 to 3600, not \"-1\""},
      {{"--seconds", "1", "--seconds"}, "--seconds wants a whole number from 1 to 3600"},
      {{"--lines", "control"}, "--lines wants status, data or all, not \"control\""},
      {{"--seconds", "3", "--live"}, "--live runs until q or Ctrl-C, and takes no --seconds"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    std::vector<std::string> command{LPTREC_CALIBRATE_SIM};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const auto r = test::run_process(command, "", dir.path());
    EXPECT_EQ(r.status, 2) << c.why;
    EXPECT_EQ(r.out, "") << c.why;
    EXPECT_EQ(r.err,
              std::string("lptrec-calibrate-sim: ") + c.why +
                  "\nusage: lptrec-calibrate-sim [--seconds N | --live] [--lines status|data|all] "
                  "< READINGS\n");
  }
}

// A companion program, and a run of it that gives an option's value after
// "=" and, after "--", an operand that begins with "-".
struct Companion {
  const char* name;  // as its messages begin
  std::string program;
  std::string usage;
  std::vector<std::string> args;
  std::string input;
  // Text that can appear only if the value after "=" was used. For lptrec-check it is 1600 ns,
  // which is 8 samples of the 200 ns given by --period=200.
  std::string shows;            // in standard output, from that value
  // The simulated builds name themselves with "-sim" under --version, while their error messages
  // begin with the plain name.
  const char* shown = nullptr;  // as --version names it, where not `name`
};

void PrintTo(const Companion& c, std::ostream* os) { *os << c.name; }

class Companions : public testing::TestWithParam<Companion> {};

// Anywhere among the arguments, in either form, on standard output, and
// nothing else done.
TEST_P(Companions, AnswerHelpAndVersion) {
  const auto& c = GetParam();
  for (const char* help : {"-h", "--help"}) {
    test::ScratchDir dir;
    // x.zkv does not exist in the empty scratch directory, so a status of 0 proves that help is
    // answered before the operand is opened.
    const auto r = test::run_process({c.program, "x.zkv", help}, "", dir.path());
    EXPECT_EQ(r.status, 0) << help;
    // Compares the beginning only, as help may go on after the usage; the version below is
    // compared in full.
    EXPECT_TRUE(r.out.starts_with(c.usage)) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path())) << help;
  }
  for (const char* version : {"-V", "--version"}) {
    test::ScratchDir dir;
    const auto r = test::run_process({c.program, version}, "", dir.path());
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, std::string(c.shown != nullptr ? c.shown : c.name) + " " +
                         LPTREC_VERSION_TEXT + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(dir.path())) << version;
  }
}

// The log is only there by its name that looks like an option.
TEST_P(Companions, TakeAValueAfterEqualsAndAnOperandAfterDoubleDash) {
  const auto& c = GetParam();
  test::ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(record_example(dir));
  // With the default name gone, a tool that dropped the operand would find no log, and one that
  // took it for an option would refuse it. Neither could end with status 0.
  fs::rename(dir.path() / "aaaaaaaa.zkv", dir.path() / "-x.zkv");
  std::vector<std::string> argv{c.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const auto r = test::run_process(argv, c.input, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
}

TEST_P(Companions, RefuseAUsageErrorWithStatusTwoAndTheUsage) {
  const auto& c = GetParam();
  // --help is valid by itself, so the second pair checks that a value attached to an option that
  // takes none is an error and not ignored.
  for (const auto& [arg, why] : {std::pair{"--bogus", "unknown option \"--bogus\""},
                                 std::pair{"--help=x", "--help takes no value, not \"x\""}}) {
    test::ScratchDir dir;
    const auto r = test::run_process({c.program, arg}, c.input, dir.path());
    EXPECT_EQ(r.status, 2) << arg;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.name) + ": " + why + "\n" + c.usage);
    EXPECT_TRUE(fs::is_empty(dir.path())) << arg;
  }
}

// lptrec-record where libzip let it be built.
std::vector<Companion> companions() {
  std::vector<Companion> all{
      {"lptrec-vcd",
       kVcd,
       kUsage,
       {"--period=200", "--", "-x.zkv"},
       "",
       "$comment sample period 200 ns $end\n"},
      {"lptrec-check",
       LPTREC_CHECK,
       "usage: lptrec-check [--period NS] [--bytes] [--listing FILE] [CHANGE-LOG | --raw FILE]\n",
       {"--period=200", "--", "-x.zkv"},
       "",
       "typical period 8 samples (1600 ns, 625 kHz)"},
      {"lptrec-calibrate-sim",
       LPTREC_CALIBRATE_SIM,
       "usage: lptrec-calibrate-sim [--seconds N | --live] [--lines status|data|all] < READINGS\n",
       {"--seconds=1", "--"},
       "",
       " in 1 s (",
       "lptrec-calibrate-sim"}};
#ifdef LPTREC_RECORD_SIM
  all.push_back(
      {"lptrec-record-sim",
       LPTREC_RECORD_SIM,
       "usage: lptrec-record-sim [--lines status|data|all] [--samples N] [--trigger "
       "SPEC]\n       [--trigger-count N] [--pre N] [--raw FILE] [--no-setup] FILE.sr < READINGS\n",
       {"--raw=-r.raw", "--", "-s.sr"},
       test::example_signal(),
       "written: -s.sr, -s.pvs, -r.raw\n",
       "lptrec-record-sim"});
#endif
  return all;
}

INSTANTIATE_TEST_SUITE_P(, Companions, testing::ValuesIn(companions()), [](const auto& p) {
  std::string n = p.param.name;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
});

// What a program quotes of a file's text or a file's name reaches the
// terminal escaped: a hostile log, or a name made of controls, must not move
// the cursor or clear the screen of whoever reads the message.
struct QuotedInput {
  const char* name;
  std::vector<std::string> argv;
  int status;
  std::string err;
};

void PrintTo(const QuotedInput& c, std::ostream* os) { *os << c.name; }

class CompanionsQuote : public testing::TestWithParam<QuotedInput> {};

TEST_P(CompanionsQuote, FileTextAndNamesEscaped) {
  test::ScratchDir dir;
  // The code is three characters long, as a valid one is, so the message is about its digits and
  // has to quote the escape character itself.
  write_text(dir.path() / "esc.zkv", "000001, \x1b[J\r\n");
  write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\r\n");
  // This name belongs to a valid log, so the cases that use it get past opening the file and have
  // to quote the name in a later message.
  write_text(dir.path() / "\x1b[J.zkv", "000002, 001\r\n");
  const auto r = test::run_process(GetParam().argv, "", dir.path());
  EXPECT_EQ(r.status, GetParam().status);
  // Keeps the first line with its line end and leaves out any usage text after it. With no line
  // end at all, npos + 1 becomes 0 and the empty result fails the comparison.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), GetParam().err);
}

// Control characters become \x and two hex digits, and so do the bytes of UTF-8 letters. A
// backslash is doubled, or a name that really contains the characters \x1b could not be told from
// an escaped control. Log text, log names, raw names and save names are covered, because they
// reach the terminal through different messages.
INSTANTIATE_TEST_SUITE_P(
    , CompanionsQuote,
    testing::Values(
        QuotedInput{"CheckLineCode",
                    {LPTREC_CHECK, "esc.zkv"},
                    2,
                    "lptrec-check: esc.zkv:1: line code \"\\x1b[J\" has a digit other than 0 or "
                    "1\n"},
        QuotedInput{"VcdLineCode",
                    {kVcd, "esc.zkv"},
                    1,
                    "lptrec-vcd: esc.zkv:1: line code \"\\x1b[J\" has a digit other than 0 or 1\n"},
        QuotedInput{"CheckLogName",
                    {LPTREC_CHECK, "\x1b]0;x\x07.zkv"},
                    2,
                    "lptrec-check: cannot read \\x1b]0;x\\x07.zkv: No such file or directory\n"},
        QuotedInput{"VcdLogNameWithBackslashAndUtf8",
                    {kVcd, "caf\xc3\xa9\\.zkv"},
                    1,
                    "lptrec-vcd: cannot read caf\\xc3\\xa9\\\\.zkv: No such file or directory\n"},
        QuotedInput{"CheckRawName",
                    {LPTREC_CHECK, "--raw", "\x1b[J.zkv"},
                    2,
                    "lptrec-check: cannot read \\x1b[J.zkv: not a raw recording (a first byte with "
                    "bit 7 set, then 1 to 10000000 samples, as lptrec-record --raw writes them)\n"},
        QuotedInput{"VcdSaveName",
                    {kVcd, "--gtkw", "no/\x1b[2J"},
                    1,
                    "lptrec-vcd: cannot write no/\\x1b[2J: No such file or directory\n"},
        QuotedInput{"VcdSaveOnTheLog",
                    {kVcd, "--pvs", "\x1b[J.zkv", "\x1b[J.zkv"},
                    2,
                    "lptrec-vcd: --pvs would overwrite the change log \\x1b[J.zkv\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// An argument that a message echoes reaches the terminal escaped too: as
// an option's value, an option's name or an operand, it must not colour the
// terminal or forge a line of its own ("fake: line").
TEST(CompanionsEcho, EveryArgumentEscaped) {
  const std::string hostile = "1\x1b[31mX\nfake: line";
  struct Program {
    std::string path;
    std::vector<std::string> options;  // those that take a value
  };
  std::vector<Program> programs{
      {kVcd, {"--period", "--gtkw", "--pvs", "--raw"}},
      {LPTREC_CHECK, {"--period", "--listing", "--raw"}},
      // Not yet --from-time and --to-time, whose parser quotes the value as given.
      {LPTREC_PLOT, {"--period", "--from", "--to", "--raw"}},
      {LPTREC_CALIBRATE_SIM, {"--seconds", "--lines"}},
  };
#ifdef LPTREC_RECORD_SIM
  programs.push_back({LPTREC_RECORD_SIM, {"--lines", "--samples", "--trigger", "--pre", "--raw"}});
#endif
  for (const auto& program : programs) {
    std::vector<std::vector<std::string>> runs{{hostile}, {"--" + hostile}, {"-" + hostile}};
    for (const auto& option : program.options) {
      runs.push_back({option, hostile});
    }
    for (const auto& args : runs) {
      test::ScratchDir dir;
      // A log to read, so that the files the options name are reached too,
      // and a file of the hostile name that is no file of theirs.
      write_text(dir.path() / "aaaaaaaa.zkv", "000002, 001\r\n");
      write_text(dir.path() / hostile, "junk\n");
      std::vector<std::string> argv{program.path};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto r = test::run_process(argv, "", dir.path());
      const std::string shown = fs::path(program.path).filename().string() + " " + args.front();
      EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(),
                               [](char c) { return c != '\n' && (c & 0xff) < 0x20; }))
          << shown << ": " << r.err;
      EXPECT_EQ(r.err.find("\nfake:"), std::string::npos) << shown << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace lptrec
