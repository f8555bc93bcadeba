// The executables as processes, each run in a fresh directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/parport.h"
#include "platform/raw-parts.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kSim = LPTREC_SIM;

using test::example_signal;
using test::kExampleListing;

TEST(Recorder, ListsTheExampleTextWithOrWithoutArguments) {
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{kSim}, std::vector<std::string>{kSim, "-x", "--help", "out"}}) {
    test::ScratchDir dir;
    const auto r = test::run_process(argv, example_signal(), dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kExampleListing);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "aaaaaaaa.zkv"));
  }
}

TEST(Recorder, WithNoInputRecordsNothingAndPrintsTheLineEnds) {
  // Input that ends before a trigger holds its last level; one with the
  // clock bit set triggers at once.
  test::ScratchDir dir;
  const auto r = test::run_process({kSim}, std::string(1, '\x80'), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r\n\r\n");
  EXPECT_EQ(test::read_file(dir.path() / "aaaaaaaa.zkv"), "");
}

// Through a pipe, input longer than any raw file is none: it is replayed
// from its first byte, the part held while that was not known, then the
// rest as it comes.
TEST(Recorder, ReplaysAPipeLongerThanAnyRawFileWhole) {
  if (test::emulated()) {
    GTEST_SKIP() << "an emulated run through 70 MB of input takes seconds";
  }
  test::ScratchDir dir;
  const auto r = test::run_process(
      {kSim}, std::string(kMostRawBytes + 100, '\0') + example_signal(), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kExampleListing);
}

TEST(Recorder, ExamplesAreReproducedByTheirGenerator) {
  test::ScratchDir dir;
  const auto r = test::run_process({LPTREC_MAKE_EXAMPLE}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, example_signal());
  const auto all = test::run_process({LPTREC_MAKE_EXAMPLE, "--lines=all"}, "", dir.path());
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(all.out ==
              test::read_file(fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello-all.bin"));
}

struct BrokenLog {
  const char* name;
  void (*plant)(const fs::path& dir);
  const char* message;
};

void PrintTo(const BrokenLog& c, std::ostream* os) { *os << c.name; }

class RecorderLogFailure : public testing::TestWithParam<BrokenLog> {};

TEST_P(RecorderLogFailure, ReportsItAndStillLists) {
  test::ScratchDir dir;
  GetParam().plant(dir.path());
  const auto r = test::run_process({kSim}, example_signal(), dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, kExampleListing);
  EXPECT_EQ(r.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    , RecorderLogFailure,
    testing::Values(
        BrokenLog{"Directory", [](const fs::path& d) { fs::create_directory(d / "aaaaaaaa.zkv"); },
                  "lptrec: cannot write aaaaaaaa.zkv: Is a directory\n"},
        BrokenLog{"FullDisk",
                  [](const fs::path& d) { fs::create_symlink("/dev/full", d / "aaaaaaaa.zkv"); },
                  "lptrec: cannot write aaaaaaaa.zkv: No space left on device\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Recorder, ReportsAListingThatCannotBeWritten) {
  test::ScratchDir dir;
  // Standard output on a full device: the listing is lost, so the run failed.
  std::vector<std::string> argv = test::host_command({kSim});
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
  const auto r = test::run_process(argv, example_signal(), dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "lptrec: cannot write standard output: No space left on device\n");
}

TEST(StandardOutput, AFullDeviceIsReportedWithItsReasonForADumpOfAnySize) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "small.zkv", std::ios::binary) << "000002, 001\r\n";
  std::ofstream(dir.path() / "longest.zkv", std::ios::binary) << test::longest_log();
  for (const char* log : {"small.zkv", "longest.zkv"}) {
    std::vector<std::string> argv = test::host_command({LPTREC_VCD, log});
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
    const auto r = test::run_process(argv, "", dir.path());
    EXPECT_EQ(r.status, 1) << log;
    EXPECT_EQ(r.err, "lptrec-vcd: cannot write standard output: No space left on device\n") << log;
  }
}

// A standard output left non-blocking, as a shell's pipe shared with another
// program may be, is waited for: every byte arrives, in the order written.
TEST(StandardOutput, ANonBlockingPipeGetsEveryByte) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "longest.zkv", std::ios::binary) << test::longest_log();
  const auto dump = test::run_process({LPTREC_VCD, "longest.zkv"}, "", dir.path());
  ASSERT_EQ(dump.status, 0) << dump.err;
  const auto vcd = test::start({.argv = {LPTREC_VCD, "longest.zkv"},
                                .input_path = "/dev/null",
                                .slow_nonblocking_output = true},
                               dir.path());
  EXPECT_EQ(vcd.status, 0);
  EXPECT_EQ(vcd.err, "");
  EXPECT_TRUE(vcd.out == dump.out) << vcd.out.size() << " bytes of " << dump.out.size();

  const auto sim =
      test::start({.argv = {kSim},
                   .input_path = fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin",
                   .slow_nonblocking_output = true},
                  dir.path());
  EXPECT_EQ(sim.status, 0);
  EXPECT_EQ(sim.err, "");
  EXPECT_EQ(sim.out, kExampleListing);
}

// What a program does on a terminal, as a user starts it there.
struct OnTerminal {
  const char* name;
  std::vector<std::string> argv;
  bool input_from_terminal;  // else from the example recording
  int status;
  std::string err;
  std::string screen;  // what the terminal shows
};

void PrintTo(const OnTerminal& c, std::ostream* os) { *os << c.name; }

class ProgramOnTerminal : public testing::TestWithParam<OnTerminal> {};

// A terminal is no recording, and a dump is nothing to read on one: each is
// refused in one line before anything shows, and no file is written.
TEST_P(ProgramOnTerminal, RefusesWhatCannotBeMeantAndNothingElse) {
  test::ScratchDir dir;
  const std::string log = "000001, 110\r\n";
  std::ofstream(dir.path() / "aaaaaaaa.zkv", std::ios::binary) << log;
  const fs::path example = fs::path(LPTREC_SOURCE_DIR) / "examples" / "hello.bin";
  const auto run = test::start({.argv = GetParam().argv,
                                .input_path = GetParam().input_from_terminal ? fs::path() : example,
                                .terminal = true},
                               dir.path());
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(run.out, GetParam().screen);
  if (GetParam().status != 0) {
    EXPECT_EQ(test::read_file(dir.path() / "aaaaaaaa.zkv"), log);
  }
}

const std::string kClear = "\x1b[H\x1b[2J";

INSTANTIATE_TEST_SUITE_P(
    , ProgramOnTerminal,
    testing::Values(
        OnTerminal{"RecorderWithoutInput",
                   {kSim},
                   true,
                   1,
                   "lptrec: standard input is a terminal; give a recording: lptrec-sim < FILE\n",
                   ""},
        // The "<" forgotten: the recording named as an argument, which the recorder ignores.
        OnTerminal{"RecorderGivenTheRecordingAsAnArgument",
                   {kSim, "examples/hello.bin"},
                   true,
                   1,
                   "lptrec: standard input is a terminal; give a recording: lptrec-sim < FILE\n",
                   ""},
        OnTerminal{"RecorderWithARecording", {kSim}, false, 0, "", kClear + kExampleListing},
        OnTerminal{"CalibrateWithoutInput",
                   {LPTREC_CALIBRATE_SIM},
                   true,
                   1,
                   "lptrec-calibrate-sim: standard input is a terminal; the simulated port reads "
                   "its levels there, and timing it needs no recording: lptrec-calibrate-sim < "
                   "/dev/null\n",
                   ""},
        OnTerminal{"CalibrateLiveWithoutInput",
                   {LPTREC_CALIBRATE_SIM, "--live"},
                   true,
                   1,
                   "lptrec-calibrate-sim: standard input is a terminal; the simulated port reads "
                   "its levels there, and --live shows them as they come: lptrec-calibrate-sim "
                   "--live < FILE\n",
                   ""},
        OnTerminal{"VcdDumpingOnTheScreen",
                   {LPTREC_VCD, "aaaaaaaa.zkv"},
                   true,
                   2,
                   "lptrec-vcd: standard output is a terminal; send the dump to a file: add > "
                   "rec.vcd\n"
                   "usage: lptrec-vcd [--period NS] [--gtkw FILE] [--pvs FILE] [CHANGE-LOG | --raw "
                   "FILE]\n",
                   ""},
        // What is meant for the screen still goes there.
        OnTerminal{"VcdVersion",
                   {LPTREC_VCD, "--version"},
                   true,
                   0,
                   "",
                   std::string("lptrec-vcd ") + LPTREC_VERSION_TEXT + "\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// As root and, where the test can become one, as a plain user: the advice
// fits who runs it.
TEST(RealPort, WithoutAPortSaysWhyAndTouchesNothing) {
  std::vector<std::vector<std::string>> users{{}};
  if (getuid() == 0 && fs::exists("/usr/bin/setpriv")) {
    users.push_back({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  for (const auto& user : users) {
    SCOPED_TRACE(user.empty() ? "as this test's user" : "as nobody");
    const bool root = user.empty() && getuid() == 0;
    test::ScratchDir dir;
    // Bounded, in case this machine does have a port and no trigger comes.
    std::vector<std::string> argv{"/usr/bin/timeout", "10"};
    argv.insert(argv.end(), user.begin(), user.end());
    for (const auto& word : test::host_command({LPTREC_REAL, "arg"})) {
      argv.push_back(word);
    }
    const auto r = test::run_process(argv, "", dir.path());
    if (r.status == 0 || r.status == 124) {
      GTEST_SKIP() << "a parallel port at " << port_hex(kPortBase)
                   << " is reachable on this machine";
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "aaaaaaaa.zkv"));
    const auto says = [&r](const std::string& part) {
      return r.err.find(part) != std::string::npos;
    };
    EXPECT_TRUE(r.err.starts_with("lptrec: cannot reach the parallel port at " +
                                  port_hex(kPortBase) + ": "))
        << r.err;
    EXPECT_TRUE(says("; by direct I/O: ")) << r.err;
    if (!parports_listed("/proc")) {
      // The usual PC of today: no port at all, or none its drivers found.
      EXPECT_TRUE(says(": the kernel lists none; ")) << r.err;
      EXPECT_TRUE(
          says("This PC may have no parallel port (a USB printer adapter, usblp, cannot "
               "be read this way)"))
          << r.err;
      EXPECT_TRUE(says(root ? "load its drivers (modprobe parport_pc ppdev)"
                            : "have its drivers loaded (sudo modprobe parport_pc ppdev)"))
          << r.err;
      EXPECT_EQ(says("join the group"), !root && !says("no port answers")) << r.err;
    } else if (says("no port answers")) {
      // Where direct I/O reached the base and nothing answered there, drivers
      // would not help: the advice is to build for the port's real base.
      EXPECT_TRUE(says("cmake -B build -DLPTREC_PORT_BASE=")) << r.err;
    }
  }
}

// How often each instruction ran, by address, from a callgrind profile
// written with --dump-instr=yes. An address shows once for every basic block
// callgrind saw it in (a loop entered by falling in and by jumping back), so
// its counts are summed; the cost line after "calls=" is the call's
// inclusive cost, not an instruction's own, and is left out.
std::map<unsigned long long, long long> runs_per_instruction(const std::string& profile) {
  std::map<unsigned long long, long long> runs;
  std::istringstream lines(profile);
  std::size_t positions = 1;
  unsigned long long address = 0;
  bool call_cost = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("positions:")) {
      std::istringstream names(line.substr(10));
      positions = static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(names),
                                                         std::istream_iterator<std::string>()));
    } else if (line.starts_with("calls=")) {
      call_cost = true;
    } else if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) != 0 ||
                                 line[0] == '+' || line[0] == '-' || line[0] == '*')) {
      std::istringstream fields(line);
      std::string where;
      fields >> where;
      for (std::size_t i = 1; i < positions; ++i) {
        std::string other;
        fields >> other;
      }
      long long count = 0;
      fields >> count;
      if (where[0] == '+') {
        address += std::stoull(where.substr(1), nullptr, 0);
      } else if (where[0] == '-') {
        address -= std::stoull(where.substr(1), nullptr, 0);
      } else if (where != "*") {
        address = std::stoull(where, nullptr, 0);
      }
      if (!call_cost) {
        runs[address] += count;
      }
      call_cost = false;
    }
  }
  return runs;
}

// Counted in instructions, not time: under callgrind, the count-down's
// decrement and branch are the capture's most-run instructions, and each of
// them must run exactly 240 times for every sample, neither a step more nor
// one less.
TEST(Pacing, TheBuiltProgramRunsEveryCountDownStep) {
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "valgrind cannot run a build with sanitizers";
  }
  if (!fs::exists("/usr/bin/valgrind")) {
    LPTREC_SKIP_MISSING("valgrind is not installed (apt-get install valgrind)");
  }
  if (test::emulated()) {
    GTEST_SKIP() << "callgrind cannot count a program that runs in an emulator";
  }
  test::ScratchDir dir;
  const auto r =
      test::run_process({"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=counts",
                         "--dump-instr=yes", "--toggle-collect=lptrec::capture(*", kSim},
                        example_signal(), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string counts = test::read_file(dir.path() / "counts");
  const auto at = counts.find("\nsummary: ");
  ASSERT_NE(at, std::string::npos);
  const long long instructions = std::stoll(counts.substr(at + 10));
  EXPECT_GE(instructions, 49999LL * 240 * 2);
  long long most = 0;
  for (const auto& [address, runs] : runs_per_instruction(counts)) {
    most = std::max(most, runs);
  }
  EXPECT_EQ(most, 49999LL * 240);
}

class RealRecording : public testing::TestWithParam<std::string> {};

TEST_P(RealRecording, GivesItsChangeLogAndListingExactly) {
  const fs::path spi = test::real_spi_dir();
  if (spi.empty()) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  test::ScratchDir dir;
  const std::string name = GetParam();
  const auto r = test::run_process({kSim}, test::read_file(spi / (name + ".bin")), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, test::read_file(spi / (name + ".listing")));
  EXPECT_TRUE(test::read_file(dir.path() / "aaaaaaaa.zkv") ==
              test::read_file(spi / (name + ".zkv")))
      << "change log differs";
}

INSTANTIATE_TEST_SUITE_P(, RealRecording,
                         testing::Values("spi-count-msb", "mx25l1605d-read-miso",
                                         "allmodes-5a6b-mode1-csactivehigh",
                                         "allmodes-35-mode2-partial", "adxl345-axis-miso",
                                         "ad7920-fast-read-miso", "cc1101-read-write",
                                         "max7301-count-gpio", "atmega32-mode2-counter",
                                         "adns5020-init-sdio"),
                         [](const auto& p) {
                           std::string n = p.param;
                           for (char& c : n) {
                             c = c == '-' ? '_' : c;
                           }
                           return n;
                         });

// Faults the way the system would make them, injected by strace into the
// recorder's own system calls. LeakSanitizer cannot work under ptrace.
constexpr char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

class RecorderUnderStrace : public testing::Test {
 protected:
  void SetUp() override {
    if (test::emulated()) {
      GTEST_SKIP() << "the emulator's own system calls would be traced";
    }
    if (!fs::exists("/usr/bin/strace")) {
      LPTREC_SKIP_MISSING("strace is not installed (apt-get install strace)");
    }
  }

  // The log lptrec-sim writes of the example.
  static std::string example_log() {
    test::ScratchDir dir;
    EXPECT_EQ(test::run_process({kSim}, example_signal(), dir.path()).status, 0);
    return test::read_file(dir.path() / "aaaaaaaa.zkv");
  }
};

// A SIGTERM while the earlier log is written in place (an ext2 file system,
// which reserves nothing ahead, and a directory of root's that takes no new
// file of the user whose log it is) waits until the log is whole: new once
// written, earlier once put back after a failed flush.
TEST_F(RecorderUnderStrace, ASigtermInPlaceLeavesTheLogWhole) {
  LPTREC_SKIP_UNLESS_ROOT("a file system of its own and a user whose log it is");
  if (!fs::exists("/sbin/mkfs.ext2") && !fs::exists("/usr/sbin/mkfs.ext2")) {
    LPTREC_SKIP_MISSING("mkfs.ext2 is not installed (apt-get install e2fsprogs)");
  }
  const std::string earlier = test::longest_log();
  const std::string fresh = example_log();
  const struct {
    const char* faults;
    const std::string& left;
  } cases[] = {
      {"-e inject=write:signal=SIGTERM:when=1", fresh},
      {"-e inject=write:signal=SIGTERM:when=1 -e inject=fsync:error=EIO", earlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    test::ScratchDir dir;
    std::ofstream(dir.path() / "earlier.zkv", std::ios::binary) << earlier;
    std::ofstream(dir.path() / "input", std::ios::binary) << example_signal();
    const std::string script =
        std::string(
            "dd if=/dev/zero of=img bs=1k count=4096 2>/dev/null && mkfs.ext2 -q -F img && "
            "mount -o loop img m || exit 77\n"
            "chmod 755 m && cp earlier.zkv m/aaaaaaaa.zkv && chown 4001:4001 m/aaaaaaaa.zkv\n"
            "cd m && setpriv --reuid=4001 --regid=4001 --clear-groups strace -f -qq -o /dev/null "
            "-E ") +
        kNoLeakCheck + " -e trace=write,fsync " + c.faults +
        " \"$@\" < ../input > ../out 2> ../err\n"
        "echo $? > ../status; cd ..; cp m/aaaaaaaa.zkv after.zkv\n";
    fs::create_directory(dir.path() / "m");
    const auto r = test::run_process(
        {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", kSim}, "",
        dir.path());
    // A root of its own without mount namespaces (a chroot) has none to give.
    if (r.status == 77 || (r.status != 0 && r.err.starts_with("unshare: "))) {
      GTEST_SKIP() << "cannot mount a loop device here: " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir.path() / "status"), "143\n") << "ended by the SIGTERM";
    EXPECT_TRUE(test::read_file(dir.path() / "after.zkv") == c.left)
        << "the log is neither the earlier nor the new one whole";
  }
}

// Renames that fail, as if the file were not there: the message says where
// the new log was left, which the next run then removes as abandoned.
TEST_F(RecorderUnderStrace, ALogThatCannotBeNamedIsSaidToBeLeft) {
  test::ScratchDir dir;
  const auto r = test::run_process({"strace", "-f", "-qq", "-o", "/dev/null", "-E", kNoLeakCheck,
                                    "-e", "inject=renameat,renameat2:error=ENOENT", kSim},
                                   example_signal(), dir.path());
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".aaaaaaaa.zkv.")) << left[0];
  EXPECT_EQ(r.err,
            "lptrec: cannot write aaaaaaaa.zkv: No such file or directory; the new file could not "
            "be given a name of its own (No such file or directory) and is left as " +
                left[0] + " until a run here removes it\n");
  EXPECT_EQ(r.out, kExampleListing);
}

}  // namespace
}  // namespace lptrec
