// The Linux port backend around a capture, on direct I/O from memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "acquisition/capture.h"
#include "platform/parport.h"
#include "platform/port-lock.h"
#include "platform/port.h"
#include "tests/directio_memory.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

// SCHED_FIFO from the first sample to the last and not before: a trigger wait
// under it would spend the kernel's real-time budget and leave the capture to
// meet the pause that ends it. Where the helper on another CPU enters it,
// the first sample is held until it has.
TEST(LinuxPortAsRoot, CapturesUnderFifoAfterANormalWaitAndReturnsToNormal) {
  std::string device;
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "needs a build without sanitizers (locking their shadow memory)";
  }
  LPTREC_SKIP_UNLESS_ROOT("for SCHED_FIFO");
  if (!find_parport("/proc", kPortBase, device)) {
    GTEST_SKIP() << "a real port at the base is registered, which the backend would use";
  }
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  sched_param lowest{};
  lowest.sched_priority = 1;
  const sched_param normal{};
  if (sched_setscheduler(0, SCHED_FIFO, &lowest) != 0) {
    LPTREC_SKIP_MISSING("SCHED_FIFO is not permitted here, even to root");
  }
  sched_setscheduler(0, SCHED_OTHER, &normal);
  cpu_set_t cpus_before;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_before, &cpus_before), 0);
  const int policy_before = sched_getscheduler(0);

  ASSERT_EQ(port_open(), std::nullopt);
  ASSERT_TRUE(port_description().starts_with("direct I/O at ")) << port_description();
  directio_memory_take_policies();
  directio_memory_hold_first_sample();
  Recording recording;
  recording.samples.resize(kSampleCount);
  ASSERT_EQ(capture(recording), std::nullopt);
  const auto& data = recording.samples;

  const auto policies = directio_memory_take_policies();
  ASSERT_EQ(policies.size(), kSampleCount + 1);  // the trigger reading, then the samples
  EXPECT_EQ(policies[0], policy_before) << "the trigger wait";
  const auto first_fifo = std::find(policies.begin(), policies.end(), SCHED_FIFO);
  const auto last_fifo =
      std::find_if_not(first_fifo, policies.end(), [](int policy) { return policy == SCHED_FIFO; });
  EXPECT_EQ(first_fifo - policies.begin(), 1) << "the first sample";
  EXPECT_EQ(last_fifo, policies.end()) << "sample " << last_fifo - policies.begin() - 1;
  EXPECT_EQ(port_failure(), std::nullopt);
  EXPECT_EQ(data[0], 0xd8);
  EXPECT_EQ(data[kSampleCount - 1], 0xd8);
  EXPECT_EQ(sched_getscheduler(0), policy_before);
  cpu_set_t cpus_after;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_after, &cpus_after), 0);
  EXPECT_TRUE(CPU_EQUAL(&cpus_before, &cpus_after))
      << CPU_COUNT(&cpus_after) << " CPUs, not " << CPU_COUNT(&cpus_before);
}

// What a port reading more lines than the status inputs is found with, and
// put back to.
constexpr std::uint8_t kFoundLatch = 0x5a;
constexpr std::uint8_t kFoundControl = 0x0c;
// The control register's bits a port keeps: its top two read high.
constexpr std::uint8_t kControlBits = 0x3f;

class LinuxPortLines : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = fake_port_unusable()) {
      GTEST_SKIP() << *why;
    }
    found();
  }

  // The fake as the last program left it.
  void found() {
    fake = FakePort{};
    fake.latch = kFoundLatch;
    fake.control = kFoundControl;
  }

  // The process is pinned to its CPU from port_open() to the capture's end.
  void TearDown() override {
    port_restore();
    port_capture_end();
  }

  void expect_put_back() const {
    EXPECT_EQ(fake.latch, kFoundLatch);
    EXPECT_EQ(fake.control & kControlBits, kFoundControl);
  }

  FakePort& fake = directio_memory_port();
};

TEST_F(LinuxPortLines, TheStatusLinesLeaveThePortAsItIs) {
  ASSERT_EQ(port_open(PortLines::kStatus), std::nullopt);
  expect_put_back();
  port_write_control(0x00);
  port_restore();
  EXPECT_EQ(fake.control & kControlBits, 0x00) << "nothing to put back";
}

// Reversed, the data register reads the lines; the control register, the
// four lines released high but STROBE, which the device holds low.
TEST_F(LinuxPortLines, SetsUpTheLinesReadsThemAndPutsThePortBackOnce) {
  const struct {
    PortLines lines;
    std::uint8_t control;
  } cases[] = {{PortLines::kData, 0x20}, {PortLines::kAll, 0x24}};
  for (const auto& [lines, control] : cases) {
    SCOPED_TRACE(static_cast<int>(lines));
    found();
    fake.pins = 0x3c;
    ASSERT_EQ(port_open(lines), std::nullopt);
    fake.control_pulled_low = 0x01;
    EXPECT_EQ(port_description(), "direct I/O at " + port_hex(kPortBase));
    EXPECT_EQ(fake.control & kControlBits, control);
    EXPECT_EQ(port_read_data(), 0x3c);
    if (lines == PortLines::kAll) {
      EXPECT_EQ(port_read_control() & 0x0f, 0x05);
    }
    fake.control_pulled_low = 0x00;
    port_restore();
    expect_put_back();
    fake.latch = 0x00;
    port_restore();
    EXPECT_EQ(fake.latch, 0x00) << "a second restore";
  }
}

TEST_F(LinuxPortLines, RefusesAPortThatDrivesTheDataLinesAndPutsItBack) {
  for (const PortLines lines : {PortLines::kData, PortLines::kAll}) {
    SCOPED_TRACE(static_cast<int>(lines));
    found();
    fake.bidirectional = false;
    EXPECT_EQ(port_open(lines),
              Failure("cannot read the data lines of the parallel port at " + port_hex(kPortBase) +
                      ": with the data direction reversed the data register reads back what "
                      "was written (0x55, 0xaa), so the port drives them, as in SPP mode. Set "
                      "the port to PS/2, EPP or ECP (bidirectional) in the BIOS setup."));
    expect_put_back();
  }
}

// A child opens the port for all lines and ends; what it left shows in the
// memory it shares with the parent. An ignored signal stays ignored.
TEST_F(LinuxPortLines, PutsThePortBackWhenTheProcessEnds) {
  enum class End { kSignal, kExit, kIgnoredSignal, kSignalInRestore, kSecondSignalInHandler };
  const struct {
    const char* how;
    End end;
    int signal;  // the child's end: killed by it, or its exit status when 0
    int status;
    bool put_back;
  } cases[] = {
      {"SIGTERM", End::kSignal, SIGTERM, 0, true},
      // Their default ends the process too.
      {"SIGSTKFLT", End::kSignal, SIGSTKFLT, 0, true},
      // Not SIGRTMAX: user-mode QEMU keeps the highest for itself.
      {"SIGRTMIN", End::kSignal, SIGRTMIN, 0, true},
      {"exit", End::kExit, 0, 0, true},
      {"SIGTERM ignored, then _exit", End::kIgnoredSignal, 0, 3, false},
      {"SIGTERM once the latch is put back", End::kSignalInRestore, SIGTERM, 0, true},
      // Held until the restore is done: the process ends by the first, as it
      // would have without a restore, never half way through the restore.
      {"SIGTERM while SIGUSR1 puts the latch back", End::kSecondSignalInHandler, SIGUSR1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    found();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.end == End::kIgnoredSignal) {
        std::signal(SIGTERM, SIG_IGN);
      }
      if (c.end == End::kSecondSignalInHandler) {
        std::signal(SIGUSR1, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
      }
      if (port_open(PortLines::kAll)) {
        _exit(2);
      }
      if (c.end == End::kExit) {
        std::exit(0);
      }
      if (c.end == End::kSignalInRestore) {
        directio_memory_port().raise_after_latch_write = SIGTERM;
        port_restore();
        _exit(3);
      }
      if (c.end == End::kSecondSignalInHandler) {
        directio_memory_port().raise_after_latch_write = SIGTERM;
      }
      raise(c.end == End::kSignal || c.end == End::kSecondSignalInHandler ? c.signal : SIGTERM);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
    if (c.put_back) {
      expect_put_back();
    } else {
      EXPECT_EQ(fake.control & kControlBits, port_control_for(PortLines::kAll));
    }
  }
}

namespace fs = std::filesystem;

// Runs `body` in a child that, once it holds the port for all lines, tells
// the parent so; returns its pid once it has, or -1.
pid_t child_holding(const std::function<void(int told)>& body) {
  int told[2];
  if (pipe(told) != 0) {
    return -1;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(told[0]);
    if (port_open(PortLines::kAll)) {
      _exit(2);
    }
    body(told[1]);
    _exit(0);
  }
  close(told[1]);
  char byte = 0;
  const bool held = read(told[0], &byte, 1) == 1;
  close(told[0]);
  return held ? child : -1;
}

void tell(int fd) {
  const char byte = 'h';
  if (write(fd, &byte, 1) != 1) {
    _exit(3);
  }
}

class LinuxPortLock : public LinuxPortLines {
 protected:
  const fs::path lock = port_lock_path(port_lock_dir(), kPortBase);
};

// A second run waits for the first, and finds the port as the first found
// it: without the lock it would take the first's set-up for what it found.
TEST_F(LinuxPortLock, ASecondRunWaitsForTheFirstAndFindsThePortAsItFoundIt) {
  const pid_t first = child_holding([](int told) {
    tell(told);
    usleep(300'000);
    port_restore();
  });
  ASSERT_GT(first, 0);
  ASSERT_EQ(port_open(PortLines::kData), std::nullopt);
  EXPECT_EQ(port_notice(), std::nullopt) << "the first run's record, taken for a dead run's";
  EXPECT_EQ(fake.control & kControlBits, 0x20);
  port_restore();
  expect_put_back();
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(lock)) << "the lock file once no run holds it";
}

// SIGKILL ends a run with the port reversed and the test pattern in the
// latch. Whatever the next run reads, it puts back first what the killed
// run found, says so, and takes that as found.
TEST_F(LinuxPortLock, ARunKilledWithThePortChangedHasItPutBackByTheNext) {
  for (const PortLines next : {PortLines::kStatus, PortLines::kAll}) {
    SCOPED_TRACE(static_cast<int>(next));
    found();
    const pid_t killed = child_holding([](int told) {
      tell(told);
      pause();
    });
    ASSERT_GT(killed, 0);
    kill(killed, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_EQ(fake.control & kControlBits, port_control_for(PortLines::kAll));
    EXPECT_EQ(fake.latch, 0x55);
    EXPECT_EQ(test::read_file(lock), lock_record(kPortBase, killed, {kFoundLatch, 0xcc}));

    ASSERT_EQ(port_open(next), std::nullopt);
    EXPECT_EQ(port_notice(), "the parallel port at " + port_hex(kPortBase) +
                                 " was left set up by a run that ended without putting it back "
                                 "(pid " +
                                 std::to_string(killed) +
                                 "); put back as that run found it (data 0x5a, control 0xcc)");
    if (next == PortLines::kStatus) {
      expect_put_back();
    }
    port_restore();
    expect_put_back();
    EXPECT_FALSE(fs::exists(lock));
    ASSERT_EQ(port_open(next), std::nullopt);
    EXPECT_EQ(port_notice(), std::nullopt) << "the record was cleared";
    port_restore();
  }
}

// What may lie in the lock file's place in a directory all may write: each
// is refused with the port untouched and the thing itself as it was.
struct PlantedLock {
  const char* name;
  std::function<void(const fs::path& lock)> plant;
  std::string err;  // after "cannot lock the parallel port at BASE: LOCK"
  bool needs_root = false;
};

void write_text(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

const std::string kRecord = lock_record(kPortBase, 123, {0x12, 0x34});
constexpr char kNoRecord[] =
    " holds no record of this program's. Remove it once the port is as it should be.";
constexpr char kUntrusted[] =
    " holds what may be the record of a run that ended without putting the port back, but ";
constexpr char kTrustHint[] =
    ", so it is not trusted. Run as the user whose run left it, or remove it once the port is "
    "as it should be.";

std::vector<PlantedLock> planted_locks() {
  const auto record = [](const std::string& text) {
    return [text](const fs::path& lock) { write_text(lock, text, fs::perms(0644)); };
  };
  std::vector<PlantedLock> cases = {
      {"SymlinkToAFile",
       [](const fs::path& lock) {
         write_text(lock.parent_path() / "victim", "keep\n", fs::perms(0644));
         fs::create_symlink("victim", lock);
       },
       " is a symbolic link, which is not followed; remove it"},
      {"SymlinkToNothing",
       [](const fs::path& lock) { fs::create_symlink(lock.parent_path() / "made", lock); },
       " is a symbolic link, which is not followed; remove it"},
      {"Fifo", [](const fs::path& lock) { mkfifo(lock.c_str(), 0666); },
       " is not a regular file (a FIFO); remove it"},
      {"Directory", [](const fs::path& lock) { fs::create_directory(lock); }, ": Is a directory"},
      {"RecordOthersMayWrite",
       [](const fs::path& lock) { write_text(lock, kRecord, fs::perms(0666)); },
       std::string(kUntrusted) + "others may write it (mode 666)" + kTrustHint},
      {"RecordWithAnotherLink",
       [](const fs::path& lock) {
         write_text(lock, kRecord, fs::perms(0644));
         fs::create_hard_link(lock, lock.parent_path() / "other");
       },
       std::string(kUntrusted) + "it has 2 links" + kTrustHint},
      {"RecordOfAnotherUser",
       [](const fs::path& lock) {
         write_text(lock, kRecord, fs::perms(0644));
         ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
       },
       std::string(kUntrusted) + "it belongs to user 65534" + kTrustHint, true},
  };
  const std::string base = port_hex(kPortBase);
  const std::string other_base = port_hex(kPortBase == 0x378 ? 0x278 : 0x378);
  for (const auto& [name, text] : std::initializer_list<std::pair<const char*, std::string>>{
           {"Garbage", "\x1b[2J\n"},
           {"AnotherBase", "lptrec-lock base=" + other_base + " pid=123 data=0x12 control=0x34\n"},
           {"NoLineEnd", kRecord.substr(0, kRecord.size() - 1)},
           {"MoreAfterIt", kRecord + "x"},
           {"UpperCaseHex", "lptrec-lock base=" + base + " pid=123 data=0x1A control=0x34\n"},
           {"PidWithALeadingZero",
            "lptrec-lock base=" + base + " pid=0123 data=0x12 control=0x34\n"},
           {"PidTooLarge", "lptrec-lock base=" + base + " pid=2147483648 data=0x12 control=0x34\n"},
           {"NoPid", "lptrec-lock base=" + base + " pid= data=0x12 control=0x34\n"},
           {"LongerThanAnyRecord", std::string(300, 'x')},
       }) {
    cases.push_back({name, record(text), kNoRecord});
  }
  return cases;
}

TEST_F(LinuxPortLock, RefusesWhatIsPlantedInTheLockFilesPlace) {
  for (const auto& c : planted_locks()) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !test::is_root()) {
      continue;
    }
    found();
    fs::remove_all(lock.parent_path() / "victim");
    fs::remove_all(lock.parent_path() / "other");
    c.plant(lock);
    struct stat before {};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);
    const std::string text =
        fs::is_regular_file(fs::symlink_status(lock)) ? test::read_file(lock) : "";
    EXPECT_EQ(port_open(PortLines::kAll),
              Failure("cannot lock the parallel port at " + port_hex(kPortBase) + ": " +
                      lock.string() + c.err));
    EXPECT_EQ(fake.latch, kFoundLatch);
    EXPECT_EQ(fake.control, kFoundControl);
    struct stat after {};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(test::read_file(lock), text);
    }
    if (c.name == std::string("SymlinkToAFile")) {
      EXPECT_EQ(test::read_file(lock.parent_path() / "victim"), "keep\n");
    }
    EXPECT_FALSE(fs::exists(lock.parent_path() / "made"));
    fs::remove_all(lock);
  }
}

// Another user's lock file that holds nothing and that no run holds: root
// takes it over, and it is gone once the run is done.
TEST_F(LinuxPortLock, RootTakesOverAnEmptyLockFileOfAnotherUser) {
  LPTREC_SKIP_UNLESS_ROOT("a file of another user");
  write_text(lock, "", fs::perms(0600));
  ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
  ASSERT_EQ(port_open(PortLines::kAll), std::nullopt);
  struct stat now {};
  ASSERT_EQ(stat(lock.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, 0u);
  port_restore();
  expect_put_back();
  EXPECT_FALSE(fs::exists(lock));
}

TEST(FlockHolder, IsTheProcessTheKernelListsForTheFile) {
  test::ScratchDir dir;
  const fs::path file = dir.path() / "locked";
  write_text(file, "", fs::perms(0644));
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(flock_holder("/proc", st.st_dev, st.st_ino), std::nullopt);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(flock_holder("/proc", st.st_dev, st.st_ino), getpid());
  close(fd);
}

}  // namespace
}  // namespace lptrec
