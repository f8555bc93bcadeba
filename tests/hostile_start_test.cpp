// The executables started the way an attacker or an accident would start
// them: planted files, closed or odd standard descriptors, input that cannot
// be read or can never trigger. Each ends with one line and a status; none
// may hang, overwrite what it should not, or claim success.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSim = LPTREC_SIM;
const std::string kVcd = LPTREC_VCD;

using test::example_signal;
using test::kExampleListing;
using test::start;
using test::Start;

constexpr char kNoTrigger[] =
    "lptrec: the input ended before the trigger (no byte with bit 7 set)\n";

// The change log of the example, from a plain run.
std::string example_log() {
  test::ScratchDir dir;
  const auto r = test::run_process({kSim}, example_signal(), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return test::read_file(dir.path() / "aaaaaaaa.zkv");
}

using test::is_root;

// As the unprivileged user 65534, as another user on a shared machine would.
void as_other_user(const std::string& command) {
  const std::string line =
      "setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c '" + command + "'";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// What lies in the log's place, and how the recorder must take it.
struct PlantedLog {
  const char* name;
  mode_t dir_mode;
  std::function<void(const fs::path& dir)> plant;
  int status;
  const char* err;
  bool written;              // whether the log reaches root's file
  bool fifo_reader = false;  // whether a FIFO in the log's place has a reader
};

void PrintTo(const PlantedLog& c, std::ostream* os) { *os << c.name; }

class RecorderWithPlantedLog : public testing::TestWithParam<PlantedLog> {};

constexpr char kForeignLink[] =
    "lptrec: cannot write aaaaaaaa.zkv: Permission denied (a symbolic link of another user)\n";
constexpr char kFifo[] = "lptrec: cannot write aaaaaaaa.zkv: Not a regular file (a FIFO)\n";

TEST_P(RecorderWithPlantedLog, TakesOnlyWhatIsTheUsersAndNeverHangs) {
  LPTREC_SKIP_UNLESS_ROOT("another user's link and root's own file");
  const auto& c = GetParam();
  test::ScratchDir dir;
  fs::permissions(dir.path(), static_cast<fs::perms>(c.dir_mode));
  // Root's file that the planted names lead to.
  std::ofstream(dir.path() / "victim") << "root's own file\n";
  c.plant(dir.path());
  const int reader =
      c.fifo_reader ? open((dir.path() / "aaaaaaaa.zkv").c_str(), O_RDONLY | O_NONBLOCK) : -1;

  const auto r = start({.argv = {kSim}, .input = example_signal()}, dir.path());
  if (reader >= 0) {
    close(reader);
  }
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, kExampleListing);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(test::read_file(dir.path() / "victim"),
            c.written ? example_log() : "root's own file\n");
}

INSTANTIATE_TEST_SUITE_P(
    , RecorderWithPlantedLog,
    testing::Values(
        PlantedLog{"OtherUsersLinkInAStickyDirectory", 01777,
                   [](const fs::path&) { as_other_user("ln -s victim aaaaaaaa.zkv"); }, 1,
                   kForeignLink, false},
        // The kernel guards sticky directories only; a plain shared one is as open.
        PlantedLog{"OtherUsersLinkInAWritableDirectory", 0777,
                   [](const fs::path&) { as_other_user("ln -s victim aaaaaaaa.zkv"); }, 1,
                   kForeignLink, false},
        PlantedLog{"OwnLinkToOtherUsersLink", 0777,
                   [](const fs::path& d) {
                     as_other_user("ln -s victim link");
                     fs::create_symlink("link", d / "aaaaaaaa.zkv");
                   },
                   1, kForeignLink, false},
        // Every link on the way counts, a directory's too.
        PlantedLog{"OwnLinkThroughOtherUsersDirectoryLink", 0777,
                   [](const fs::path& d) {
                     as_other_user("ln -s . evil");
                     fs::create_symlink("evil/victim", d / "aaaaaaaa.zkv");
                   },
                   1, kForeignLink, false},
        PlantedLog{"OwnLinkThroughOwnDirectoryLink", 0777,
                   [](const fs::path& d) {
                     fs::create_directory_symlink(".", d / "here");
                     fs::create_symlink("here/victim", d / "aaaaaaaa.zkv");
                   },
                   0, "", true},
        // A second name of root's file, as another user's hard link would be
        // where the kernel does not guard hard links.
        PlantedLog{
            "HardLinkToRootsFile", 01777,
            [](const fs::path& d) { fs::create_hard_link(d / "victim", d / "aaaaaaaa.zkv"); }, 1,
            "lptrec: cannot write aaaaaaaa.zkv: Permission denied (a file with other hard "
            "links)\n",
            false},
        PlantedLog{"OwnLinkToOwnFile", 0777,
                   [](const fs::path& d) { fs::create_symlink("victim", d / "aaaaaaaa.zkv"); }, 0,
                   "", true},
        PlantedLog{"OwnLinkToDevNull", 0777,
                   [](const fs::path& d) { fs::create_symlink("/dev/null", d / "aaaaaaaa.zkv"); },
                   0, "", false},
        PlantedLog{"OtherUsersFileInAStickyDirectory", 01777,
                   [](const fs::path&) {
                     as_other_user("echo planted >aaaaaaaa.zkv && chmod 666 aaaaaaaa.zkv");
                   },
                   1,
                   "lptrec: cannot write aaaaaaaa.zkv: Permission denied (a file of another user "
                   "in a shared directory)\n",
                   false},
        PlantedLog{"FifoWithoutReader", 0777,
                   [](const fs::path& d) { mkfifo((d / "aaaaaaaa.zkv").c_str(), 0666); }, 1, kFifo,
                   false},
        PlantedLog{"FifoWithAReader", 0777,
                   [](const fs::path& d) { mkfifo((d / "aaaaaaaa.zkv").c_str(), 0666); }, 1, kFifo,
                   false, true},
        PlantedLog{"OwnLinkToAFifo", 0777,
                   [](const fs::path& d) {
                     mkfifo((d / "pipe").c_str(), 0666);
                     fs::create_symlink("pipe", d / "aaaaaaaa.zkv");
                   },
                   1, kFifo, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Standard descriptors and input, each with what must come of it.
struct OddStart {
  const char* name;
  Start how;
  int status;
  const char* out;
  const char* err;
  bool log;  // whether the example's change log is written
};

void PrintTo(const OddStart& c, std::ostream* os) { *os << c.name; }

class RecorderStartedOddly : public testing::TestWithParam<OddStart> {};

TEST_P(RecorderStartedOddly, EndsWithOneLineAndTheRightStatus) {
  const auto& c = GetParam();
  test::ScratchDir dir;
  Start how = c.how;
  how.argv = {kSim};
  const auto r = start(how, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  const fs::path log = dir.path() / "aaaaaaaa.zkv";
  if (c.log) {
    // Not the listing, as when the log was opened as descriptor 1.
    EXPECT_EQ(test::read_file(log), example_log());
  } else {
    EXPECT_FALSE(fs::exists(log));
  }
}

// The trigger late in the first 1 MiB read, the input ending just after the
// second read begins: the wait is over even though the last level lacks bit 7.
std::string trigger_before_a_refill() {
  std::string s(std::size_t{1} << 20, '\0');
  s[s.size() - 10] = '\x80';
  s.append(100, '\0');
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    , RecorderStartedOddly,
    testing::Values(OddStart{"StandardOutputClosed",
                             {.input = example_signal(), .closed = {1}},
                             1,
                             "",
                             "lptrec: cannot write standard output: Bad file descriptor\n",
                             true},
                    // The listing is lost, the log is not, and SIGPIPE ends nothing.
                    OddStart{"StandardOutputsReaderGone",
                             {.input = example_signal(), .reader_gone = true},
                             1,
                             "",
                             "lptrec: cannot write standard output: Broken pipe\n",
                             true},
                    // Closed input is empty input, which never triggers.
                    OddStart{"StandardInputClosed", {.closed = {0}}, 1, "", kNoTrigger, false},
                    OddStart{"StandardErrorClosed",
                             {.input = example_signal(), .closed = {2}},
                             0,
                             kExampleListing,
                             "",
                             true},
                    OddStart{"InputADirectory",
                             {.input_path = "/"},
                             1,
                             "",
                             "lptrec: cannot read standard input: Is a directory\n",
                             false},
                    OddStart{"InputNonBlocking",
                             {.input = example_signal(), .nonblocking_input = true},
                             0,
                             kExampleListing,
                             "",
                             true},
                    OddStart{
                        "InputWithoutTrigger", {.input = "\x7f\x01\x40"}, 1, "", kNoTrigger, false},
                    OddStart{"NonBlockingInputWithoutTrigger",
                             {.input = "\x7f\x01\x40", .nonblocking_input = true},
                             1,
                             "",
                             kNoTrigger,
                             false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RecorderInput, TriggerFoundInAnEarlierReadOfTheInput) {
  test::ScratchDir dir;
  const auto r = start({.argv = {kSim}, .input = trigger_before_a_refill()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\r\n\r\n");
  EXPECT_EQ(test::read_file(dir.path() / "aaaaaaaa.zkv"), "");
}

TEST(CalibrateStartedOddly, NamesItselfInItsOneLine) {
  test::ScratchDir dir;
  const auto r = start({.argv = {LPTREC_CALIBRATE_SIM}, .input_path = "/"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "lptrec-calibrate-sim: cannot read standard input: Is a directory\n");
}

TEST(VcdToolOnEndlessInput, RefusesWhatCannotBeAChangeLogWithinBoundedMemory) {
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "the address space limit needs a build without sanitizers";
  }
  test::ScratchDir dir;
  // Far more than the address space allowed: the reading must stop on its own.
  std::ofstream(dir.path() / "huge.zkv").close();
  fs::resize_file(dir.path() / "huge.zkv", std::uintmax_t{8} << 30);  // sparse: no disk taken
  const auto r =
      start({.argv = {kVcd, "huge.zkv"}, .address_space = rlim_t{256} << 20}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "lptrec-vcd: cannot read huge.zkv: longer than any change log (at most 649974 "
            "bytes)\n");
}

// An allocation that fails ends the program with its one line, not with the
// runtime's abort. The limit is found, not fixed, as what the program needs
// to start differs by build and library: the least under which it dumps a
// small log, to 64 KiB; a little above it, the longest log cannot fit.
TEST(VcdToolOutOfMemory, EndsWithItsOneLine) {
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "the address space limit needs a build without sanitizers";
  }
  if (test::emulated()) {
    GTEST_SKIP() << "the emulator's own memory would count against the limit";
  }
  test::ScratchDir dir;
  std::ofstream(dir.path() / "small.zkv", std::ios::binary) << "000002, 001\r\n";
  std::ofstream(dir.path() / "longest.zkv", std::ios::binary) << test::longest_log();
  const auto dumps_small = [&dir](rlim_t limit) {
    return start({.argv = {kVcd, "small.zkv"}, .address_space = limit}, dir.path()).status == 0;
  };
  constexpr rlim_t kStep = rlim_t{64} << 10;
  rlim_t fails = 0;
  rlim_t dumps = rlim_t{256} << 20;
  ASSERT_TRUE(dumps_small(dumps));
  while (dumps - fails > kStep) {
    const rlim_t middle = fails + (dumps - fails) / 2;
    (dumps_small(middle) ? dumps : fails) = middle;
  }
  const auto r =
      start({.argv = {kVcd, "longest.zkv"}, .address_space = dumps + 4 * kStep}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lptrec-vcd: out of memory\n");
}

// No limit on the address space ends the recorder in an abort, however
// little room it leaves: libstdc++ makes the exception of a failed
// allocation on the heap too, with no room for it at the lowest limits the
// program starts under. From the least limit the dynamic loader gets the
// program going under (found by halving; below it the loader fails, before
// any of the program's code runs), every limit a step apart up to where the
// run succeeds ends either so or with the program's one line and status 1.
TEST(RecorderOutOfMemory, EndsWithItsOneLineAtEveryLimit) {
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "the address space limit needs a build without sanitizers";
  }
  if (test::emulated()) {
    GTEST_SKIP() << "the emulator's own memory would count against the limit";
  }
  test::ScratchDir dir;
  const auto run = [&dir](rlim_t limit) {
    fs::remove(dir.path() / "aaaaaaaa.zkv");
    return start({.argv = {kSim}, .input = test::example_signal(), .address_space = limit},
                 dir.path());
  };
  const auto loader_failed = [](const test::ProcessResult& r) {
    return r.status == 127 &&
           (r.err.find("error while loading shared libraries") != std::string::npos ||
            r.err.find("cannot allocate TLS") != std::string::npos);
  };
  constexpr rlim_t kStep = rlim_t{8} << 10;
  rlim_t loader = rlim_t{1} << 20;
  rlim_t runs = rlim_t{256} << 20;
  ASSERT_EQ(run(runs).status, 0);
  while (runs - loader > kStep) {
    const rlim_t middle = loader + (runs - loader) / 2;
    (loader_failed(run(middle)) ? loader : runs) = middle;
  }
  int steps = 0;
  for (rlim_t limit = runs;; limit += kStep, ++steps) {
    const auto r = run(limit);
    if (r.status == 0) {
      break;
    }
    ASSERT_LT(steps, 1000) << "no success up to " << limit;
    EXPECT_TRUE(loader_failed(r) || (r.status == 1 && r.err.starts_with("lptrec: ") &&
                                     r.err.find('\n') == r.err.size() - 1))
        << "under " << limit / 1024 << " KiB: status " << r.status << ", " << r.err;
  }
}

// What cannot be a change log is refused before it is read: a FIFO planted in
// the log's place would otherwise hang the reading for good.
TEST(VcdToolWithPlantedLog, RefusesWhatIsNotARegularFileWithoutWaiting) {
  test::ScratchDir dir;
  ASSERT_EQ(mkfifo((dir.path() / "aaaaaaaa.zkv").c_str(), 0666), 0);
  for (const auto& [argv, err] :
       {std::pair{std::vector<std::string>{kVcd},
                  "lptrec-vcd: cannot read aaaaaaaa.zkv: Not a regular file (a FIFO)\n"},
        std::pair{
            std::vector<std::string>{kVcd, "/dev/zero"},
            "lptrec-vcd: cannot read /dev/zero: Not a regular file (a character device)\n"}}) {
    const auto r = start({.argv = argv}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
}

// A file-size limit smaller than what is written fails the write like a full
// disk: the one line, the listing still printed, the earlier log kept whole.
TEST(UnderAFileSizeLimit, TheLogFailsWithItsReasonAndTheEarlierOneStays) {
  test::ScratchDir dir;
  const std::string earlier = "000001, 010\r\n";
  std::ofstream(dir.path() / "aaaaaaaa.zkv") << earlier;
  // The example's log is 3341 bytes, its dump 2541.
  const auto sim =
      start({.argv = {kSim}, .input = example_signal(), .file_size = 1024}, dir.path());
  EXPECT_EQ(sim.status, 1);
  EXPECT_EQ(sim.out, test::kExampleListing);
  EXPECT_EQ(sim.err, "lptrec: cannot write aaaaaaaa.zkv: File too large\n");
  EXPECT_EQ(test::read_file(dir.path() / "aaaaaaaa.zkv"), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  std::ofstream(dir.path() / "aaaaaaaa.zkv") << example_log();
  const auto vcd = start({.argv = {kVcd}, .file_size = 1024}, dir.path());
  EXPECT_EQ(vcd.status, 1);
  EXPECT_EQ(vcd.err, "lptrec-vcd: cannot write standard output: File too large\n");
}

// Standard output on the log's own file, by its name or by the file its link
// leads to: refused before the capture, the earlier log as it was.
TEST(RecorderWithOutputOnItsLog, RefusesBeforeTheCapture) {
  for (const char* output : {"aaaaaaaa.zkv", "own.zkv"}) {
    test::ScratchDir dir;
    const std::string earlier = "000001, 010\r\n";
    std::ofstream(dir.path() / "own.zkv") << earlier;
    fs::create_symlink("own.zkv", dir.path() / "aaaaaaaa.zkv");
    // Opened without truncating, so what the program wrote would show.
    std::vector<std::string> argv = test::host_command({kSim});
    argv.insert(argv.begin(), {"/bin/sh", "-c", std::string("exec \"$@\" 1<>") + output, "sh"});
    const auto r = start({.argv = argv, .input = example_signal()}, dir.path());
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.err,
              "lptrec: standard output is the change log aaaaaaaa.zkv; send the listing "
              "elsewhere\n")
        << output;
    EXPECT_EQ(test::read_file(dir.path() / "own.zkv"), earlier) << output;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
}

// Started by root through sudo, or as if: the simulated port gives up root
// rights as the real one does, so the log is the user's, and a malformed
// SUDO_UID is refused before anything is read or written.
struct SudoStart {
  const char* name;
  std::vector<std::string> env;
  int status;
  const char* out;
  const char* err;
  bool log;  // whether the log is written, as the user's
};

void PrintTo(const SudoStart& c, std::ostream* os) { *os << c.name; }

class RecorderThroughSudo : public testing::TestWithParam<SudoStart> {};

TEST_P(RecorderThroughSudo, GivesUpRootAsTheRealPortDoes) {
  if (!is_root()) {
    GTEST_SKIP() << "needs root, to give it up";
  }
  const auto& c = GetParam();
  test::ScratchDir dir;
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), c.env.begin(), c.env.end());
  const auto sim = test::host_command({kSim});
  argv.insert(argv.end(), sim.begin(), sim.end());
  const auto r = start({.argv = argv, .input = example_signal()}, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  struct stat st {};
  const bool logged = stat((dir.path() / "aaaaaaaa.zkv").c_str(), &st) == 0;
  EXPECT_EQ(logged, c.log);
  if (logged) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , RecorderThroughSudo,
    testing::Values(
        SudoStart{
            "ToAUser", {"SUDO_UID=65534", "SUDO_GID=65534"}, 0, test::kExampleListing, "", true},
        SudoStart{"MalformedSudoUid",
                  {"SUDO_UID=abc", "SUDO_GID=1"},
                  1,
                  "",
                  "lptrec: cannot give up root rights: SUDO_UID is not a valid user "
                  "id; not capturing as root\n",
                  false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(VcdToolOnEndlessInput, TakesTheLongestChangeLogAndNotOneByteMore) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "longest.zkv", std::ios::binary) << test::longest_log();
  std::ofstream(dir.path() / "longer.zkv", std::ios::binary) << test::longest_log() << "\n";

  const auto longest = start({.argv = {kVcd, "longest.zkv"}}, dir.path());
  EXPECT_EQ(longest.status, 0) << longest.err;
  EXPECT_TRUE(longest.out.ends_with("#49997\n0b\n#49998\n1b\n"))
      << longest.out.substr(longest.out.size() - 40);

  const auto longer = start({.argv = {kVcd, "longer.zkv"}}, dir.path());
  EXPECT_EQ(longer.status, 1);
  EXPECT_EQ(longer.err,
            "lptrec-vcd: cannot read longer.zkv: longer than any change log (at most 649974 "
            "bytes)\n");
}

TEST(VcdToolStartedOddly, ReportsAClosedStandardOutput) {
  test::ScratchDir dir;
  std::ofstream(dir.path() / "aaaaaaaa.zkv", std::ios::binary) << "000002, 001\r\n";
  const auto r = start({.argv = {kVcd}, .closed = {1}}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lptrec-vcd: cannot write standard output: Bad file descriptor\n");
}

}  // namespace
}  // namespace lptrec
