#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/parport.h"
#include "platform/printable.h"
#include "platform/privilege.h"
#include "platform/realtime.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

struct DiscoveryCase {
  const char* name;
  unsigned base;
  std::map<std::string, std::string> ports;  // entry name -> base-addr text
  const char* device;
  const char* why_not;
  const char* advice;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

// A /proc with the kernel's parport listing in it.
class ParportListing {
 public:
  explicit ParportListing(const std::map<std::string, std::string>& ports) {
    fs::create_directories(dir() / "default");  // the kernel's settings, not a port
    for (const auto& [name, base] : ports) {
      fs::create_directories(dir() / name / "devices");
      std::ofstream(dir() / name / "base-addr") << base;
    }
  }
  fs::path proc() const { return root_.path(); }
  fs::path dir() const { return root_.path() / "sys/dev/parport"; }

 private:
  test::ScratchDir root_;
};

class Discovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FindsThePortAtTheBase) {
  const auto& c = GetParam();
  const ParportListing listing(c.ports);
  std::string device;
  const auto why_not = find_parport(listing.proc(), c.base, device);
  EXPECT_EQ(device, c.device);
  EXPECT_EQ(why_not.value_or(""), c.why_not);
  if (why_not) {
    EXPECT_EQ(rebuild_advice(listing.proc()).value_or(""), c.advice);
  }
  EXPECT_EQ(parports_listed(listing.proc()), !c.ports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    , Discovery,
    testing::Values(
        DiscoveryCase{
            "NoPort", 0x278, {}, "", "no parallel port at 0x278 (the kernel lists none)", ""},
        DiscoveryCase{"OnlyAt0x378",
                      0x278,
                      {{"parport0", "888\t1912\n"}},
                      "",
                      "no parallel port at 0x278 (the kernel lists parport0 at 0x378)",
                      "To use a port the kernel lists, build for its base: "
                      "cmake -B build -DLPTREC_PORT_BASE=0x378 (parport0)"},
        DiscoveryCase{"AmongOthers",
                      0x278,
                      {{"parport0", "888\t1912\n"}, {"parport1", "632\t1656\n"}},
                      "/dev/parport1",
                      "",
                      ""},
        // A PCI card: a base above 0x3ff, an extended base of its own.
        DiscoveryCase{"CardAt0xd010",
                      0xd010,
                      {{"parport0", "888\t1912\n"}, {"parport1", "53264\t53256\n"}},
                      "/dev/parport1",
                      "",
                      ""},
        DiscoveryCase{"BothElsewhere",
                      0x278,
                      {{"parport0", "888\t1912\n"}, {"parport1", "53264\t53256\n"}},
                      "",
                      "no parallel port at 0x278 (the kernel lists parport0 at 0x378, parport1 "
                      "at 0xd010)",
                      "To use a port the kernel lists, build for its base: "
                      "cmake -B build -DLPTREC_PORT_BASE=0x378 (parport0), "
                      "cmake -B build -DLPTREC_PORT_BASE=0xd010 (parport1)"},
        DiscoveryCase{"Malformed",
                      0x278,
                      {{"parport0", "0x278\n"}, {"parport2", ""}, {"parportx", "632\n"}},
                      "",
                      "no parallel port at 0x278 (the kernel lists parport0 at an unreadable "
                      "address, parport2 at an unreadable address)",
                      ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DiscoveryWithoutListing, SaysTheKernelHasNoPort) {
  test::ScratchDir root;
  std::string device;
  EXPECT_EQ(find_parport(root.path(), kPortBase, device),
            "no parallel port is registered with the kernel (" +
                (root.path() / "sys/dev/parport").string() + ": No such file or directory)");
  EXPECT_EQ(device, "");
  EXPECT_EQ(rebuild_advice(root.path()), std::nullopt);
  EXPECT_FALSE(parports_listed(root.path()));
}

TEST(DiscoveryHolder, NamesTheDriverTheKernelGaveThePortTo) {
  const ParportListing listing({{"parport0", "632\n"}, {"parport1", "888\n"}});
  std::ofstream(listing.dir() / "parport0/devices/active") << "ppdev0\n";
  std::ofstream(listing.dir() / "parport1/devices/active") << "none\n";
  EXPECT_EQ(parport_holder(listing.proc(), "/dev/parport0"), "ppdev0");
  EXPECT_EQ(parport_holder(listing.proc(), "/dev/parport1"), "");
  EXPECT_EQ(parport_holder(listing.proc(), "/dev/parport2"), "");
}

struct PrivilegeCase {
  const char* name;
  ProcessIds ids;
  const char* sudo_uid;
  const char* sudo_gid;
  std::optional<PrivilegeDrop> expected;
  const char* why = nullptr;  // the refusal, if any
};

void PrintTo(const PrivilegeCase& c, std::ostream* os) { *os << c.name; }

class Privilege : public testing::TestWithParam<PrivilegeCase> {};

TEST_P(Privilege, DecidesWhomToBecome) {
  const auto& c = GetParam();
  std::optional<PrivilegeDrop> drop = PrivilegeDrop{4321, 4321, false};  // stale on purpose
  const auto why = privilege_drop_for(c.ids, c.sudo_uid, c.sudo_gid, drop);
  EXPECT_EQ(why.value_or("(none)"), c.why != nullptr ? c.why : "(none)");
  ASSERT_EQ(drop.has_value(), c.expected.has_value());
  if (drop) {
    EXPECT_EQ(drop->uid, c.expected->uid);
    EXPECT_EQ(drop->gid, c.expected->gid);
    EXPECT_EQ(drop->from_sudo, c.expected->from_sudo);
  }
}

constexpr char kBadUid[] =
    "cannot give up root rights: SUDO_UID is not a valid user id; not capturing as root";
constexpr char kBadGid[] =
    "cannot give up root rights: SUDO_GID is not a valid group id; not capturing as root";

INSTANTIATE_TEST_SUITE_P(
    , Privilege,
    testing::Values(
        PrivilegeCase{"PlainUser", {1000, 1000, 1000}, nullptr, nullptr, std::nullopt},
        // Anyone can set the sudo variables: they count only for real root.
        PrivilegeCase{"UserWithForgedSudoVariables", {1000, 1000, 1000}, "0", "0", std::nullopt},
        PrivilegeCase{
            "SetuidRoot", {1000, 0, 100}, nullptr, nullptr, PrivilegeDrop{1000, 100, false}},
        PrivilegeCase{"SetuidRootIgnoresSudoVariables",
                      {1000, 0, 100},
                      "-1",
                      "abc",
                      PrivilegeDrop{1000, 100, false}},
        PrivilegeCase{
            "RootThroughSudo", {0, 0, 0}, "1000", "1001", PrivilegeDrop{1000, 1001, true}},
        PrivilegeCase{"RootLoggedIn", {0, 0, 0}, nullptr, nullptr, std::nullopt},
        PrivilegeCase{"SudoToRootItself", {0, 0, 0}, "0", "0", std::nullopt},
        PrivilegeCase{"SudoUidMinusOne", {0, 0, 0}, "-1", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidNotANumber", {0, 0, 0}, "abc", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidWithPlus", {0, 0, 0}, "+65534", "65534", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidTrailing", {0, 0, 0}, "1000x", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidEmpty", {0, 0, 0}, "", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidOutOfRange", {0, 0, 0}, "99999999999", "1000", std::nullopt, kBadUid},
        // setresuid() takes the all-ones id for "no change".
        PrivilegeCase{"SudoUidUnchanged", {0, 0, 0}, "4294967295", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoGidUnchanged", {0, 0, 0}, "1000", "4294967295", std::nullopt, kBadGid},
        PrivilegeCase{"SudoGidMinusOne", {0, 0, 0}, "1000", "-1", std::nullopt, kBadGid},
        PrivilegeCase{"SudoGidOfRootItself", {0, 0, 0}, "0", "x", std::nullopt, kBadGid},
        PrivilegeCase{"MissingSudoGid", {0, 0, 0}, "1000", nullptr, std::nullopt, kBadGid},
        PrivilegeCase{"MissingSudoUid", {0, 0, 0}, nullptr, "1000", std::nullopt, kBadUid}),
    [](const auto& p) { return std::string(p.param.name); });

// Runs `body` in a child process, free to change its ids, groups and
// scheduling; returns what the body returned (empty: all as expected).
std::string in_child(const std::function<std::string()>& body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    return "pipe2 failed";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    const std::string said = body();
    const bool sent =
        write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  std::string said;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(report[0], buf, sizeof buf)) > 0) {
    said.append(buf, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    said += " (the child did not end normally)";
  }
  return said;
}

std::vector<gid_t> sorted_groups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(
      std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  std::sort(groups.begin(), groups.end());
  return groups;
}

std::string listed(const std::vector<gid_t>& groups) {
  std::string text;
  for (const gid_t g : groups) {
    text += (text.empty() ? "" : ",") + std::to_string(g);
  }
  return "{" + text + "}";
}

bool is_dev_null(int fd) {
  struct stat null {};
  struct stat st {};
  return stat("/dev/null", &null) == 0 && fstat(fd, &st) == 0 && st.st_rdev == null.st_rdev &&
         S_ISCHR(st.st_mode);
}

TEST(StandardDescriptors, ClosedOnesAreFilledBeforeAnythingIsOpened) {
  const std::string said = in_child([]() -> std::string {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    if (auto why = guard_standard_descriptors()) {
      return *why;
    }
    if (!is_dev_null(STDIN_FILENO) || !is_dev_null(STDOUT_FILENO)) {
      return "a closed descriptor is not /dev/null";
    }
    text_out("lost\r\n\r\n");
    return text_finish().value_or("a closed standard output took the text");
  });
  EXPECT_EQ(said, "cannot write standard output: Bad file descriptor");
}

TEST(PrivilegeDropAsRoot, ToTheSudoUserWithThatUsersGroupsAlone) {
  LPTREC_SKIP_UNLESS_ROOT("to give root up");
  const passwd* user = getpwuid(65534);
  if (user == nullptr) {
    LPTREC_SKIP_MISSING("no user 65534 to give root up to");
  }
  const std::string name = user->pw_name;
  const gid_t gid = user->pw_gid;
  std::vector<gid_t> expected(64);
  int count = static_cast<int>(expected.size());
  ASSERT_GE(getgrouplist(name.c_str(), gid, expected.data(), &count), 0);
  expected.resize(static_cast<std::size_t>(count));
  std::sort(expected.begin(), expected.end());

  const std::string said = in_child([&]() -> std::string {
    // Root's own supplementary groups, which must not survive the drop.
    const std::vector<gid_t> roots{0, 4242};
    if (setgroups(roots.size(), roots.data()) != 0) {
      return "setgroups failed";
    }
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", std::to_string(gid).c_str(), 1);
    if (auto why = drop_privileges()) {
      return *why;
    }
    uid_t r = 0, e = 0, saved = 0;
    getresuid(&r, &e, &saved);
    if (r != 65534 || e != 65534 || saved != 65534 || getgid() != gid || getegid() != gid) {
      return "the ids are not the user's";
    }
    const auto groups = sorted_groups();
    return groups == expected ? "" : "groups " + listed(groups) + ", not " + listed(expected);
  });
  EXPECT_EQ(said, "");
}

TEST(PrivilegeDropAsRoot, StaysRootAndSaysSoForAMalformedSudoUid) {
  LPTREC_SKIP_UNLESS_ROOT("to give root up");
  const std::string said = in_child([]() -> std::string {
    setenv("SUDO_UID", "4294967295", 1);
    setenv("SUDO_GID", "65534", 1);
    const auto why = drop_privileges();
    return why.value_or("no refusal") + (getuid() == 0 ? "" : "; root given up all the same");
  });
  EXPECT_EQ(said,
            "cannot give up root rights: SUDO_UID is not a valid user id; not capturing as root");
}

struct AllowanceCase {
  const char* name;
  bool root_start;
  RealtimeLimits limits;
  int fifo_priority;
  bool lock_memory;
};

void PrintTo(const AllowanceCase& c, std::ostream* os) { *os << c.name; }

class RealtimeAllowanceFor : public testing::TestWithParam<AllowanceCase> {};

TEST_P(RealtimeAllowanceFor, GrantsOnlyWhatTheUserCouldHave) {
  const auto& c = GetParam();
  const auto allowed = realtime_allowance(c.root_start, c.limits, 99);
  EXPECT_EQ(allowed.fifo_priority, c.fifo_priority);
  EXPECT_EQ(allowed.lock_memory, c.lock_memory);
}

constexpr std::size_t kMapped = std::size_t{20} << 20;

INSTANTIATE_TEST_SUITE_P(
    , RealtimeAllowanceFor,
    testing::Values(
        AllowanceCase{"RootItself", true, {0, 0, kMapped}, 99, true},
        AllowanceCase{"UserWithoutLimits", false, {0, 8 << 20, kMapped}, 0, false},
        AllowanceCase{"UserWithSomePriority", false, {50, kMapped, kMapped}, 50, true},
        AllowanceCase{"UserWithMoreThanThereIs", false, {200, kMapped - 1, kMapped}, 99, false},
        AllowanceCase{
            "UserWithoutBounds", false, {RLIM_INFINITY, RLIM_INFINITY, kMapped}, 99, true}),
    [](const auto& p) { return std::string(p.param.name); });

struct StartCase {
  const char* name;
  uid_t real_uid;     // 0: root itself; else a setuid-root start of that user
  bool give_up_root;  // to nobody, between the preparing and the trigger, as sudo's does
  rlim_t rtprio;
  rlim_t memlock;
  int priority;  // under SCHED_FIFO once triggered; 0: normal scheduling throughout
  bool locked;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class RealtimeAsRoot : public testing::TestWithParam<StartCase> {};

constexpr char kSkip[] = "skip: ";
constexpr uid_t kNobody = 65534;

long locked_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kib = -1;
  while (status >> key) {
    if (key == "VmLck:") {
      status >> kib;
      break;
    }
  }
  return kib;
}

std::string scheduling_now() {
  sched_param param{};
  sched_getparam(0, &param);
  return (sched_getscheduler(0) == SCHED_FIFO ? "SCHED_FIFO " : "normal ") +
         std::to_string(param.sched_priority);
}

// The threads of this process, by /proc: the helper that enters SCHED_FIFO
// is one while it runs.
long threads_now() {
  return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

// Whether this process is back to `count` threads within 10 s: a joined
// thread stays listed until the kernel has done with its exit, which a busy
// CPU can put off. (An emulator such as qemu-user has threads of its own.)
bool threads_soon(long count) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (threads_now() != count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  return threads_now() == count;
}

// The trigger wait runs under normal scheduling, the capture under SCHED_FIFO
// as granted, also once root is given up; a setuid start lends no more than
// its user's limits. Each way of entering SCHED_FIFO gets there, and leaving
// restores the policy and the CPUs and ends the helper, whether or not the
// trigger came.
TEST_P(RealtimeAsRoot, EntersFifoAtTheTriggerAndLendsNoMoreThanTheUserHas) {
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "needs a build without sanitizers (locking their shadow memory)";
  }
  LPTREC_SKIP_UNLESS_ROOT("to lend root's scheduling and memory locking");
  const auto& c = GetParam();
  const std::string said = in_child([&c]() -> std::string {
    const rlimit rtprio{c.rtprio, c.rtprio};
    const rlimit memlock{c.memlock, c.memlock};
    if (setrlimit(RLIMIT_RTPRIO, &rtprio) != 0 || setrlimit(RLIMIT_MEMLOCK, &memlock) != 0) {
      return kSkip + std::string("the limits cannot be raised here (no CAP_SYS_RESOURCE)");
    }
    if (setresuid(c.real_uid, 0, 0) != 0) {
      return "setresuid failed";
    }
    cpu_set_t cpus_before;
    sched_getaffinity(0, sizeof cpus_before, &cpus_before);
    auto state = realtime_prepare();
    if (c.give_up_root) {
      rlimit kept{};
      getrlimit(RLIMIT_RTPRIO, &kept);
      if (kept.rlim_cur < static_cast<rlim_t>(c.priority)) {
        return kSkip + std::string("RLIMIT_RTPRIO cannot be raised here (no CAP_SYS_RESOURCE)");
      }
      if (setresuid(kNobody, kNobody, kNobody) != 0) {
        return "giving up root failed";
      }
    }
    const bool locked = locked_kib() > 0;
    const std::string fifo =
        c.priority > 0 ? "SCHED_FIFO " + std::to_string(c.priority) : "normal 0";
    std::string wrong;
    const long threads_before = threads_now();
    for (const FifoEntry entry : {FifoEntry::kNappingHelper, FifoEntry::kSpinningHelper,
                                  FifoEntry::kSleepingHelper, FifoEntry::kInline}) {
      for (const bool triggered : {true, false}) {
        state.entry = entry;
        realtime_steady(state);
        const std::string waiting = scheduling_now();
        if (triggered) {
          realtime_triggered(state);
          realtime_fifo_since(state);
        }
        const std::string capturing = scheduling_now();
        realtime_leave(state);
        cpu_set_t cpus_after;
        sched_getaffinity(0, sizeof cpus_after, &cpus_after);
        const std::string after = scheduling_now();
        if (waiting != "normal 0" || capturing != (triggered ? fifo : "normal 0") ||
            after != "normal 0" || !CPU_EQUAL(&cpus_before, &cpus_after) ||
            !threads_soon(threads_before)) {
          for (const std::string& part :
               {"entry " + std::to_string(static_cast<int>(entry)),
                std::string(triggered ? " triggered" : " never triggered"), ": waiting " + waiting,
                ", capturing " + capturing, ", after " + after,
                ", " + std::to_string(CPU_COUNT(&cpus_after)) + " CPUs",
                ", " + std::to_string(threads_now()) + " threads; "}) {
            wrong += part;
          }
        }
      }
    }
    if (locked != c.locked) {
      wrong += locked ? "locked" : "not locked";
    }
    return wrong;
  });
  if (said.starts_with(kSkip)) {
    GTEST_SKIP() << said.substr(std::string_view(kSkip).size());
  }
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(
    , RealtimeAsRoot,
    testing::Values(StartCase{"RootItself", 0, false, 0, 0, 99, true},
                    StartCase{"RootGivenUpBeforeTheTrigger", 0, true, 0, 0, 99, true},
                    StartCase{"SetuidWithoutLimits", kNobody, false, 0, 0, 0, false},
                    StartCase{"SetuidWithTheUsersLimits", kNobody, false, 7, RLIM_INFINITY, 7,
                              true}),
    [](const auto& p) { return std::string(p.param.name); });

// A file whole up to the bound, and no more than the bound however large the
// file says it is (a sparse gigabyte).
TEST(BoundedRead, ReadsTheFileUpToTheLimit) {
  test::ScratchDir dir;
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 7 + 1);
  }
  const struct {
    std::size_t length;  // of `bytes`, or of zeros past them
    std::size_t limit;
  } cases[] = {
      {0, 100},     {1, 100},   {99, 100},  {100, 100},       {101, 100},
      {10000, 100}, {10000, 1}, {10000, 0}, {10000, 1 << 20}, {std::size_t{1} << 30, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, limit " + std::to_string(c.limit));
    const fs::path path = dir.path() / "in";
    {
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          << bytes.substr(0, std::min(c.length, bytes.size()));
    }
    fs::resize_file(path, c.length);
    std::string text = "before";
    struct stat identity {};
    ASSERT_EQ(read_up_to(path, c.limit, text, identity), std::nullopt);
    const std::size_t read = std::min(c.length, c.limit);
    EXPECT_EQ(text.size(), read);
    std::string expected = bytes.substr(0, std::min(read, bytes.size()));
    expected.resize(read, '\0');
    EXPECT_TRUE(text == expected);
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    EXPECT_EQ(identity.st_ino, now.st_ino) << "which file it read";
  }
}

// A file that says it holds nothing and holds more than a first read takes,
// as /proc's do (user-mode QEMU gives a copy of its own instead, whose size
// is told): read whole, its room grown as it is read, and still only up to
// the bound. Pages alternately readable and not are each a line of their
// own in the process's map.
TEST(BoundedRead, GrowsForAFileThatTellsNoSize) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 400;
  void* area = mmap(nullptr, kPages * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  for (std::size_t i = 1; i < kPages; i += 2) {
    ASSERT_EQ(mprotect(static_cast<char*>(area) + i * page, page, PROT_NONE), 0);
  }
  const auto address = [](const void* at) {
    char text[32];
    std::snprintf(text, sizeof text, "\n%08" PRIxPTR "-", reinterpret_cast<std::uintptr_t>(at));
    return std::string(text);
  };
  std::string text;
  struct stat identity {};
  ASSERT_EQ(read_up_to("/proc/self/maps", std::size_t{1} << 20, text, identity), std::nullopt);
  EXPECT_GT(text.size(), kPages * 20) << text;
  EXPECT_TRUE(text.ends_with('\n'));
  EXPECT_NE(text.find(address(static_cast<char*>(area) + page)), std::string::npos) << text;
  EXPECT_NE(text.find(address(static_cast<char*>(area) + (kPages - 1) * page)), std::string::npos)
      << text;
  ASSERT_EQ(read_up_to("/proc/self/maps", 10000, text, identity), std::nullopt);
  EXPECT_EQ(text.size(), 10000U);
  munmap(area, kPages * page);
}

TEST(Printable, EscapesWhatATerminalWouldObey) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"rec 1.zkv: ~!\"'", "rec 1.zkv: ~!\"'"},
      {"\x1b[J", "\\x1b[J"},
      {"\r\n\t", "\\x0d\\x0a\\x09"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"caf\xc3\xa9", "caf\\xc3\\xa9"},
      // Told apart from an escape: "\x1b" as typed is not the byte.
      {"a\\x1b", "a\\\\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.text), c.shown);
  }
}

// The names in `dir` with their contents, for "nothing else changed".
std::map<std::string, std::string> listing_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename()] =
        entry.is_symlink() ? "-> " + fs::read_symlink(entry).string()
                           : (entry.is_regular_file() ? test::read_file(entry.path()) : "(other)");
  }
  return files;
}

std::string text_of(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, contents] : files) {
    text += name + " (" + std::to_string(contents.size()) + " bytes); ";
  }
  return text;
}

int failing_close(int fd) {
  close(fd);
  errno = EIO;
  return -1;
}

// A disk that fails once the first half block is written.
ssize_t write_then_fail(int fd, const void* bytes, std::size_t count) {
  static bool written = false;  // each case runs in a child of its own
  if (!written) {
    written = true;
    return write(fd, bytes, count / 2);
  }
  errno = EIO;
  return -1;
}

// A flush that fails for a file of the kind `kKind`: a failing disk, or a
// file system that cannot flush a directory.
template <mode_t kKind, int kErr>
int fsync_failing(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kKind) {
    errno = kErr;
    return -1;
  }
  return fsync(fd);
}

// A file system that reserves nothing ahead, as ext2 or vfat.
int no_fallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

// A reservation that runs out of room for the second block, having made the
// file longer on the way, as a real one can.
int growing_fallocate(int fd, int mode, off_t offset, off_t length) {
  if (offset == 0) {
    return fallocate(fd, mode, offset, length);
  }
  if (ftruncate(fd, offset + length) != 0) {
    return -1;
  }
  errno = ENOSPC;
  return -1;
}

const std::string kEarlier(2000, 'e');
// Longer than a page, so that more room is needed than the earlier log takes.
const std::string kNew(6000, 'n');
constexpr uid_t kUser = 4001;
constexpr uid_t kOtherUser = 4002;

// How a write of the log is made to fail.
enum class Fault {
  kNone,
  kFileTooLarge,
  kFullDisk,
  kCloseFails,
  kAbandoned,
  kWriteFails,
  kFsyncFails,
  kReserveGrowsTheFile,
  kDirectoryFlushFails,
  kDirectoryFlushUnsupported,
};

struct LostWrite {
  const char* name;
  Fault fault;
  bool in_place;         // by a user the directory takes no new file from
  const char* said;      // close()'s failure; empty for an abandoned file
  bool complete;         // the new log is there in full, else the earlier one
  bool reserves = true;  // the file system reserves space ahead (fallocate)
  bool readable = true;  // the earlier log, by the user who writes it in place
};

void PrintTo(const LostWrite& c, std::ostream* os) { *os << c.name; }

class OutputFileFailure : public testing::TestWithParam<LostWrite> {};

// Whatever fails, the directory holds the earlier log as it was (or, where
// only the close or the directory's flush failed, the complete new one) and
// nothing else: no half-written file, no file left beside it.
TEST_P(OutputFileFailure, LeavesTheEarlierLogOrTheCompleteNewOne) {
  const auto& c = GetParam();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: a small file system, and a user of its own";
  }
  test::ScratchDir scratch;
  fs::permissions(scratch.path(), static_cast<fs::perms>(0755));
  const fs::path dir = scratch.path() / "d";
  fs::create_directory(dir);
  const std::string said = in_child([&]() -> std::string {
    if (c.fault == Fault::kFullDisk &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
         mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)) {
      return kSkip + std::string("a file system cannot be mounted here");
    }
    if (chdir(dir.c_str()) != 0) {
      return "chdir failed";
    }
    std::ofstream("aaaaaaaa.zkv") << kEarlier;
    if (c.fault == Fault::kFullDisk) {
      std::ofstream("filler") << std::string(1 << 20, 'f');  // cut off where the disk is full
    }
    if (!c.readable && chmod("aaaaaaaa.zkv", 0222) != 0) {
      return "chmod failed";
    }
    const auto before = listing_of(".");
    if (c.in_place && (chown("aaaaaaaa.zkv", kUser, kUser) != 0 || setresuid(kUser, kUser, 0))) {
      return "chown or setresuid failed";
    }
    const rlimit small{1024, 1024};
    if (c.fault == Fault::kFileTooLarge &&
        (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &small) != 0)) {
      return "setrlimit failed";
    }
    switch (c.fault) {
      case Fault::kCloseFails:
        output_file_close = failing_close;
        break;
      case Fault::kWriteFails:
        output_file_write = write_then_fail;
        break;
      case Fault::kFsyncFails:
        output_file_fsync = fsync_failing<S_IFREG, EIO>;
        break;
      case Fault::kReserveGrowsTheFile:
        output_file_fallocate = growing_fallocate;
        break;
      case Fault::kDirectoryFlushFails:
        output_file_fsync = fsync_failing<S_IFDIR, EIO>;
        break;
      case Fault::kDirectoryFlushUnsupported:
        output_file_fsync = fsync_failing<S_IFDIR, EINVAL>;
        break;
      default:
        break;
    }
    if (!c.reserves) {
      output_file_fallocate = no_fallocate;
    }
    std::string why;
    {
      OutputFile log("aaaaaaaa.zkv");
      // Two blocks, as lptrec-record writes its raw file: the second may
      // fail after the first went over the earlier log.
      log.write(std::string_view(kNew).substr(0, 1000));
      log.write(std::string_view(kNew).substr(1000));
      if (c.fault != Fault::kAbandoned) {
        why = log.close().value_or("no failure");
      }
    }
    auto expected = before;
    if (c.complete) {
      expected["aaaaaaaa.zkv"] = kNew;
    }
    if (seteuid(0) != 0) {  // to read what the user may not
      return "seteuid failed";
    }
    const auto after = listing_of(".");
    return after == expected ? why : why + "; left " + text_of(after);
  });
  if (said.starts_with(kSkip)) {
    GTEST_SKIP() << said.substr(std::string_view(kSkip).size());
  }
  EXPECT_EQ(said, c.said);
}

constexpr char kTooLarge[] = "cannot write aaaaaaaa.zkv: File too large";
constexpr char kNoSpace[] = "cannot write aaaaaaaa.zkv: No space left on device";
constexpr char kIoError[] = "cannot write aaaaaaaa.zkv: Input/output error";
constexpr char kCannotPutBack[] =
    "cannot write aaaaaaaa.zkv: Operation not supported (written in place, it can neither be read "
    "back nor have its space reserved)";

INSTANTIATE_TEST_SUITE_P(
    , OutputFileFailure,
    testing::Values(
        LostWrite{"FileTooLarge", Fault::kFileTooLarge, false, kTooLarge, false},
        LostWrite{"FullDisk", Fault::kFullDisk, false, kNoSpace, false},
        LostWrite{"CloseFails", Fault::kCloseFails, false, kIoError, false},
        LostWrite{"Abandoned", Fault::kAbandoned, false, "", false},
        LostWrite{"WriteFails", Fault::kWriteFails, false, kIoError, false},
        LostWrite{"FsyncFails", Fault::kFsyncFails, false, kIoError, false},
        // The new log has its name; only the name may not outlast a crash.
        LostWrite{"DirectoryFlushFails", Fault::kDirectoryFlushFails, false, kIoError, true},
        LostWrite{"DirectoryFlushUnsupported", Fault::kDirectoryFlushUnsupported, false,
                  "no failure", true},
        LostWrite{"FileTooLargeInPlace", Fault::kFileTooLarge, true, kTooLarge, false},
        LostWrite{"FullDiskInPlace", Fault::kFullDisk, true, kNoSpace, false},
        LostWrite{"CloseFailsInPlace", Fault::kCloseFails, true, kIoError, true},
        LostWrite{"AbandonedInPlace", Fault::kAbandoned, true, "", false},
        LostWrite{"WriteFailsInPlace", Fault::kWriteFails, true, kIoError, false},
        LostWrite{"FsyncFailsInPlace", Fault::kFsyncFails, true, kIoError, false},
        LostWrite{"ReserveGrowsTheFileThenFailsInPlace", Fault::kReserveGrowsTheFile, true,
                  kNoSpace, false},
        // ext2's way: nothing reserved, the earlier bytes written over put back.
        LostWrite{"FileTooLargeInPlaceWithoutReserve", Fault::kFileTooLarge, true, kTooLarge, false,
                  false},
        LostWrite{"FullDiskInPlaceWithoutReserve", Fault::kFullDisk, true, kNoSpace, false, false},
        LostWrite{"WriteFailsInPlaceWithoutReserve", Fault::kWriteFails, true, kIoError, false,
                  false},
        // Neither can keep a file the user may write but not read.
        LostWrite{"UnreadableInPlaceWithoutReserve", Fault::kNone, true, kCannotPutBack, false,
                  false, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Who may take the place of an earlier file, and how: replaced by the writer's
// own file, written in place, or refused untouched.
struct Takeover {
  const char* name;
  mode_t dir_mode;
  uid_t dir_owner;
  uid_t file_owner;
  uid_t writer;
  const char* refusal;  // nullptr: taken
  bool in_place = false;
};

void PrintTo(const Takeover& c, std::ostream* os) { *os << c.name; }

class OutputFileTakeover : public testing::TestWithParam<Takeover> {};

// Shorter than the earlier file, whose end must not outlive it.
constexpr char kShort[] = "000002, 001\r\n";

TEST_P(OutputFileTakeover, ByTheOwnershipRules) {
  const auto& c = GetParam();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: files of several users";
  }
  test::ScratchDir scratch;
  fs::permissions(scratch.path(), static_cast<fs::perms>(0755));
  const fs::path dir = scratch.path() / "d";
  fs::create_directory(dir);
  const fs::path log = dir / "aaaaaaaa.zkv";
  std::ofstream(log) << kEarlier;
  // Writable by all, as a planted file is, and unlike what a new file gets.
  ASSERT_EQ(chmod(log.c_str(), 0662), 0);
  ASSERT_EQ(chown(log.c_str(), c.file_owner, c.file_owner), 0);
  ASSERT_EQ(chown(dir.c_str(), c.dir_owner, c.dir_owner), 0);
  ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
  const std::string said = in_child([&]() -> std::string {
    if (chdir(dir.c_str()) != 0 || setresuid(c.writer, c.writer, 0) != 0) {
      return "chdir or setresuid failed";
    }
    OutputFile out("aaaaaaaa.zkv");
    out.write(kShort);
    return out.close().value_or("");
  });
  const std::string refusal = c.refusal != nullptr ? c.refusal : "";
  EXPECT_EQ(said, refusal);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(test::read_file(log), c.refusal != nullptr ? kEarlier : kShort);
  EXPECT_EQ(st.st_uid, c.refusal != nullptr || c.in_place ? c.file_owner : c.writer);
  EXPECT_EQ(st.st_mode & 07777, 0662u);
  EXPECT_EQ(listing_of(dir).size(), 1u) << text_of(listing_of(dir));
}

constexpr char kSharedRefusal[] =
    "cannot write aaaaaaaa.zkv: Permission denied (a file of another user in a shared directory)";

INSTANTIATE_TEST_SUITE_P(
    , OutputFileTakeover,
    testing::Values(Takeover{"OtherUsersFileInAStickyDirectory", 01777, 0, kUser, 0,
                             kSharedRefusal},
                    Takeover{"DirectoryOwnersFile", 01777, kUser, kUser, 0, nullptr},
                    Takeover{"OwnFileInAStickyDirectory", 01777, 0, kUser, kUser, nullptr},
                    // The kernel's rule is for sticky directories that all may write.
                    Takeover{"OtherUsersFileInAPlainSharedDirectory", 0777, 0, kUser, 0, nullptr},
                    Takeover{"OtherUsersFileInAGroupsStickyDirectory", 01770, 0, kUser, 0, nullptr},
                    // The sticky bit lets only the owners rename over it.
                    Takeover{"DirectoryOwnersFileForAnotherUser", 01777, kUser, kUser, kOtherUser,
                             nullptr, true},
                    Takeover{"OwnFileInADirectoryOfRoots", 0755, 0, kUser, kUser, nullptr, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Whether this directory's file system takes a file with no name.
bool takes_unnamed_files(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  }
  return fd >= 0;
}

// The names in the working directory other than the log's.
std::vector<std::string> others_than_the_log() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename() != "aaaaaaaa.zkv") {
      names.push_back(entry.path().filename());
    }
  }
  return names;
}

bool hidden_beside_the_log(const std::string& name) {
  return name.size() == 22 && name.starts_with(".aaaaaaaa.zkv.") &&
         std::all_of(name.begin() + 14, name.end(), [](char ch) { return std::isalnum(ch) != 0; });
}

struct Unseen {
  const char* name;
  bool unnamed;      // where the file system takes one
  int earlier_mode;  // -1: no earlier file
  mode_t umask;
  mode_t final_mode;
};

void PrintTo(const Unseen& c, std::ostream* os) { *os << c.name; }

class OutputFileWhileWritten : public testing::TestWithParam<Unseen> {};

// Until it is complete, the new file is no one's to read but its owner's:
// unnamed, or hidden with no more than owner read and write, even where the
// umask would let all read the file it becomes.
TEST_P(OutputFileWhileWritten, IsReadableByNoOneElse) {
  const auto& c = GetParam();
  test::ScratchDir dir;
  if (c.unnamed && !takes_unnamed_files(dir.path())) {
    GTEST_SKIP() << "the file system here takes no unnamed file (O_TMPFILE)";
  }
  const std::string said = in_child([&]() -> std::string {
    output_file_unnamed = c.unnamed;
    umask(c.umask);
    if (c.earlier_mode >= 0) {
      std::ofstream("aaaaaaaa.zkv") << kEarlier;
      chmod("aaaaaaaa.zkv", static_cast<mode_t>(c.earlier_mode));
    }
    OutputFile out("aaaaaaaa.zkv");
    out.write(kNew);
    const auto writing = others_than_the_log();
    std::string seen;
    if (c.unnamed && !writing.empty()) {
      seen += "named while written: " + writing.front() + "; ";
    }
    struct stat st {};
    if (!c.unnamed && (writing.size() != 1 || !hidden_beside_the_log(writing.front()) ||
                       stat(writing.front().c_str(), &st) != 0 || (st.st_mode & 0777) != 0600)) {
      seen += "not one hidden file of mode 0600 while written; ";
    }
    if (auto why = out.close()) {
      return seen + *why;
    }
    if (stat("aaaaaaaa.zkv", &st) != 0 || (st.st_mode & 0777) != c.final_mode) {
      seen += "mode " + std::to_string(st.st_mode & 0777) + " once complete; ";
    }
    if (!others_than_the_log().empty() || test::read_file("aaaaaaaa.zkv") != kNew) {
      seen += "not the new log alone once complete";
    }
    return seen;
  });
  EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(, OutputFileWhileWritten,
                         testing::Values(Unseen{"Unnamed", true, -1, 0, 0666},
                                         Unseen{"UnnamedForAnEarlierFile", true, 0640, 0, 0640},
                                         Unseen{"Hidden", false, -1, 0, 0666},
                                         Unseen{"HiddenUnderAUmask", false, -1, 027, 0640},
                                         Unseen{"HiddenForAnEarlierFile", false, 0644, 0, 0644}),
                         [](const auto& p) { return std::string(p.param.name); });

class OutputFileRenameFails : public testing::TestWithParam<bool> {};

// Another user takes the name in a shared directory while the log is
// written: the rename fails, and the complete new log is kept under a name
// of its own, which the failure gives.
TEST_P(OutputFileRenameFails, KeepsTheCompleteFileAndNamesIt) {
  LPTREC_SKIP_UNLESS_ROOT("two users");
  const bool unnamed = GetParam();
  test::ScratchDir scratch;
  if (unnamed && !takes_unnamed_files(scratch.path())) {
    GTEST_SKIP() << "the file system here takes no unnamed file (O_TMPFILE)";
  }
  fs::permissions(scratch.path(), static_cast<fs::perms>(0755));
  fs::create_directory(scratch.path() / "shared");
  fs::permissions(scratch.path() / "shared", static_cast<fs::perms>(01777));
  const std::string said = in_child([&]() -> std::string {
    output_file_unnamed = unnamed;
    if (setresuid(kUser, kUser, 0) != 0) {
      return "setresuid failed";
    }
    OutputFile out("shared/aaaaaaaa.zkv");
    out.write(kNew);
    if (seteuid(0) != 0) {
      return "seteuid failed";
    }
    std::ofstream("shared/aaaaaaaa.zkv") << "planted";
    if (chown("shared/aaaaaaaa.zkv", kOtherUser, kOtherUser) != 0 || seteuid(kUser) != 0) {
      return "chown or seteuid failed";
    }
    const std::string why = out.close().value_or("no failure");
    // "shared/aaaaaaaa-AbCd1234.zkv", its letters and digits unguessable.
    const std::string kept = why.substr(why.rfind(' ') + 1);
    const bool shaped = kept.size() == 28 && kept.starts_with("shared/aaaaaaaa-") &&
                        kept.ends_with(".zkv") &&
                        std::all_of(kept.begin() + 16, kept.end() - 4,
                                    [](char ch) { return std::isalnum(ch) != 0; });
    std::map<std::string, std::string> expected{{"aaaaaaaa.zkv", "planted"}};
    if (shaped) {
      expected[kept.substr(7)] = kNew;
    }
    const auto left = listing_of("shared");
    return why.substr(0, why.size() - kept.size()) + (shaped ? "shared/aaaaaaaa-X.zkv" : kept) +
           (left == expected ? "" : "; left " + text_of(left));
  });
  EXPECT_EQ(said,
            "cannot write shared/aaaaaaaa.zkv: Operation not permitted; the new file is kept as "
            "shared/aaaaaaaa-X.zkv");
}

INSTANTIATE_TEST_SUITE_P(, OutputFileRenameFails, testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "Unnamed" : "Hidden"); });

// A hidden file beside the log that an earlier run of the user's left when
// it was killed is removed; one that a run holds, another user's (as root,
// who may remove any), and names of other patterns stay.
TEST(OutputFileLeftovers, OnlyTheUsersAbandonedHiddenFilesAreRemoved) {
  test::ScratchDir dir;
  std::vector<std::string> kept{".aaaaaaaa.zkv.Written1", ".aaaaaaaa.zkv.short",
                                ".aaaaaaaa.zkv.Abandon!", ".other.zkv.Abandon2",
                                "aaaaaaaa-Kept1234.zkv"};
  // Only root can make another user's file, and only root could remove it.
  if (test::is_root()) {
    kept.emplace_back(".aaaaaaaa.zkv.Foreign1");
  }
  for (const auto& name : kept) {
    std::ofstream(name) << name;
  }
  std::ofstream(".aaaaaaaa.zkv.Abandon1") << "cut short";
  if (test::is_root()) {
    ASSERT_EQ(chown(".aaaaaaaa.zkv.Foreign1", kOtherUser, kOtherUser), 0);
  }
  // Held by another open of the file, as another run's lock is.
  const int held = open(".aaaaaaaa.zkv.Written1", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  OutputFile out("aaaaaaaa.zkv");
  out.write(kShort);
  EXPECT_EQ(out.close(), std::nullopt);
  close(held);
  std::map<std::string, std::string> expected{{"aaaaaaaa.zkv", kShort}};
  for (const auto& name : kept) {
    expected[name] = name;
  }
  EXPECT_EQ(listing_of("."), expected);
}

// A signal that would end the process while the earlier log is written in
// place waits until the log is whole again, new or earlier, then ends it:
// never a log part new, part earlier.
ssize_t write_then_signal(int fd, const void* bytes, std::size_t count) {
  static int calls = 0;  // each case runs in a child of its own
  if (calls++ == 0) {
    const ssize_t n = write(fd, bytes, count / 2);
    raise(SIGTERM);
    return n;
  }
  return write(fd, bytes, count);
}

ssize_t write_signal_then_fail(int fd, const void* bytes, std::size_t count) {
  static int calls = 0;
  if (calls++ == 0) {
    const ssize_t n = write(fd, bytes, count / 2);
    raise(SIGTERM);
    return n;
  }
  errno = EIO;
  return -1;
}

TEST(OutputFileInPlace, ASignalWaitsUntilTheFileIsWhole) {
  LPTREC_SKIP_UNLESS_ROOT("a directory that takes no file of its user's");
  const struct {
    const char* name;
    ssize_t (*write)(int, const void*, std::size_t);
    bool closed;  // else abandoned
    std::string left;
  } cases[] = {
      {"signal, then the rest written", write_then_signal, true, kNew},
      {"signal, then a failed write", write_signal_then_fail, true, kEarlier},
      {"signal, then abandoned", write_then_signal, false, kEarlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir scratch;
    fs::permissions(scratch.path(), static_cast<fs::perms>(0755));
    const fs::path log = scratch.path() / "aaaaaaaa.zkv";
    std::ofstream(log) << kEarlier;
    ASSERT_EQ(chown(log.c_str(), kUser, kUser), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGTERM, SIG_DFL);
      if (chdir(scratch.path().c_str()) != 0 || setresuid(kUser, kUser, kUser) != 0) {
        _exit(2);
      }
      output_file_write = c.write;
      {
        OutputFile out("aaaaaaaa.zkv");
        // Two blocks, so that the second is written after the signal.
        out.write(std::string_view(kNew).substr(0, 3000));
        out.write(std::string_view(kNew).substr(3000));
        if (c.closed) {
          (void)out.close();
        }
      }
      _exit(3);  // the signal was lost
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(test::read_file(log) == c.left)
        << "not the whole " << (c.left == kNew ? "new" : "earlier") << " log";
  }
}

// A complete file whose rename fails is kept under a name of its own that
// the message gives, visible and left alone by the next run's cleanup; where
// no such name can be had, the message says where the file was left, or
// that it is gone.
int exchange_refused_then_no_noreplace(int from_dir, const char* from, int to_dir, const char* to,
                                       unsigned flags) {
  if (flags == RENAME_EXCHANGE) {
    errno = EPERM;
    return -1;
  }
  if (flags == RENAME_NOREPLACE) {
    errno = EINVAL;  // as a file system without it: the link serves
    return -1;
  }
  return renameat2(from_dir, from, to_dir, to, flags);
}

template <int kErr>
int every_rename_fails(int, const char*, int, const char*, unsigned) {
  errno = kErr;
  return -1;
}

int renamed_file_removed(int from_dir, const char* from, int, const char*, unsigned) {
  unlinkat(from_dir, from, 0);
  errno = ENOENT;
  return -1;
}

TEST(OutputFileKept, IsNamedVisibleAndLeftAloneOrSaidToBeLeftOrGone) {
  const struct {
    const char* name;
    int (*rename)(int, const char*, int, const char*, unsigned);
    std::string said;  // the tag of a kept file shown as X, of a hidden one as Y
    bool kept;         // visible under a name of its own, and still there after a next run
  } cases[] = {
      {"by a link, where the file system has no RENAME_NOREPLACE",
       exchange_refused_then_no_noreplace,
       "cannot write aaaaaaaa.zkv: Operation not permitted; the new file is kept as "
       "aaaaaaaa-X.zkv",
       true},
      {"no rename at all", every_rename_fails<EPERM>,
       "cannot write aaaaaaaa.zkv: Operation not permitted; the new file could not be given a "
       "name of its own (Operation not permitted) and is left as .aaaaaaaa.zkv.Y until a run "
       "here removes it",
       false},
      {"renames that say the file is not there, while it is", every_rename_fails<ENOENT>,
       "cannot write aaaaaaaa.zkv: No such file or directory; the new file could not be given a "
       "name of its own (No such file or directory) and is left as .aaaaaaaa.zkv.Y until a run "
       "here removes it",
       false},
      {"the file removed by another", renamed_file_removed,
       "cannot write aaaaaaaa.zkv: No such file or directory; the new file is gone: another "
       "removed it",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    std::ofstream("aaaaaaaa.zkv") << kEarlier;
    const std::string said = in_child([&]() -> std::string {
      output_file_unnamed = false;
      output_file_renameat2 = c.rename;
      OutputFile out("aaaaaaaa.zkv");
      out.write(kNew);
      std::string why = out.close().value_or("no failure");
      // "aaaaaaaa-AbCd1234.zkv", ".aaaaaaaa.zkv.AbCd1234"
      for (const auto& [from, to] : {std::pair{"aaaaaaaa-", "aaaaaaaa-X.zkv"},
                                     std::pair{".aaaaaaaa.zkv.", ".aaaaaaaa.zkv.Y"}}) {
        const auto at = why.find(from);
        if (at != std::string::npos && at + std::strlen(from) + 8 <= why.size()) {
          why.replace(at, std::strlen(from) + 8 + (from[0] == '.' ? 0 : 4), to);
        }
      }
      return why;
    });
    EXPECT_EQ(said, c.said);
    // A next run's cleanup.
    OutputFile next("aaaaaaaa.zkv");
    next.write(kShort);
    EXPECT_EQ(next.close(), std::nullopt);
    const auto left = others_than_the_log();
    if (c.kept) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].starts_with("aaaaaaaa-") && left[0].ends_with(".zkv")) << left[0];
      EXPECT_TRUE(test::read_file(left[0]) == kNew);
    } else {
      EXPECT_TRUE(left.empty()) << left[0];
    }
    EXPECT_EQ(test::read_file("aaaaaaaa.zkv"), kShort);
  }
}

// A set of files takes the place of the earlier set together, or none of
// it does: a rename that fails after others succeeded puts those back, and
// each complete new file is then kept under a name of its own, one tag for
// the set; a signal meanwhile waits until the set is whole.
int exchange_calls = 0;

int third_exchange_refused(int from_dir, const char* from, int to_dir, const char* to,
                           unsigned flags) {
  if (flags == RENAME_EXCHANGE && ++exchange_calls == 3) {
    errno = EPERM;
    return -1;
  }
  return renameat2(from_dir, from, to_dir, to, flags);
}

int signal_at_the_second_exchange(int from_dir, const char* from, int to_dir, const char* to,
                                  unsigned flags) {
  if (flags == RENAME_EXCHANGE && ++exchange_calls == 2) {
    raise(SIGTERM);
  }
  return renameat2(from_dir, from, to_dir, to, flags);
}

TEST(OutputFileSet, IsReplacedTogetherOrNotAtAll) {
  const struct {
    const char* name;
    int (*rename)(int, const char*, int, const char*, unsigned);
    std::string said;               // each kept file's tag shown as X
    std::vector<std::string> left;  // besides the three names
    bool replaced;
    bool signalled = false;
  } cases[] = {
      {"all written", renameat2, "no failure", {}, true},
      {"the third's rename refused",
       third_exchange_refused,
       "cannot write c.raw: Operation not permitted; none of a.sr, b.pvs or c.raw is replaced; "
       "the new a.sr is kept as a-X.sr; the new b.pvs is kept as b-X.pvs; the new c.raw is kept "
       "as c-X.raw",
       {"a-X.sr", "b-X.pvs", "c-X.raw"},
       false},
      // The second is kept only with the first, which the caller gave up.
      {"the first abandoned",
       renameat2,
       "cannot build a.sr; none of a.sr, b.pvs or c.raw is replaced; the new c.raw is kept as "
       "c-X.raw",
       {"c-X.raw"},
       false},
      {"a signal while they take their places", signal_at_the_second_exchange, "", {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    for (const char* name : {"a.sr", "b.pvs", "c.raw"}) {
      std::ofstream(name) << "earlier " << name;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGTERM, SIG_DFL);
      output_file_renameat2 = c.rename;
      OutputFile a("a.sr");
      OutputFile b("b.pvs");
      OutputFile raw("c.raw");
      for (OutputFile* file : {&a, &b, &raw}) {
        file->write(kNew);
      }
      b.keep_only_with(a);
      Failure first;
      if (std::string_view(c.name) == "the first abandoned") {
        a.abandon();
        first = "cannot build a.sr";
      }
      OutputFile* set[] = {&a, &b, &raw};
      std::string said = replace_together(set, first).value_or("no failure");
      for (std::size_t at = said.find('-'); at != std::string::npos; at = said.find('-', at + 1)) {
        if (at + 9 < said.size() && said[at + 9] == '.') {
          said.replace(at + 1, 8, "X");
        }
      }
      std::ofstream("said") << said;
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.signalled) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(test::read_file("said"), c.said);
      fs::remove("said");
    }
    std::vector<std::string> left;
    std::string tag;
    for (const auto& [name, contents] : listing_of(".")) {
      if (name == "a.sr" || name == "b.pvs" || name == "c.raw") {
        EXPECT_EQ(contents, c.replaced ? kNew : "earlier " + name) << name;
        continue;
      }
      EXPECT_EQ(contents, kNew) << name;
      const auto dash = name.find('-');
      EXPECT_TRUE(tag.empty() || name.substr(dash + 1, 8) == tag) << "one tag for the set";
      tag = name.substr(dash + 1, 8);
      left.push_back(name.substr(0, dash + 1) + "X" + name.substr(dash + 9));
    }
    EXPECT_EQ(left, c.left);
  }
}

// The user's own link to a file elsewhere stays a link; the file it leads to
// is replaced, with its permissions.
TEST(OutputFile, ReplacesTheFileTheUsersOwnLinkLeadsTo) {
  test::ScratchDir dir;
  fs::create_directory(dir.path() / "logs");
  std::ofstream(dir.path() / "logs" / "run.zkv") << kEarlier;
  fs::permissions(dir.path() / "logs" / "run.zkv", static_cast<fs::perms>(0600));
  fs::create_symlink("logs/run.zkv", dir.path() / "aaaaaaaa.zkv");
  OutputFile out("aaaaaaaa.zkv");
  out.write("000002, 001\r\n");
  EXPECT_EQ(out.close(), std::nullopt);
  EXPECT_EQ(fs::read_symlink(dir.path() / "aaaaaaaa.zkv"), "logs/run.zkv");
  EXPECT_EQ(test::read_file(dir.path() / "logs" / "run.zkv"), "000002, 001\r\n");
  EXPECT_EQ(fs::status(dir.path() / "logs" / "run.zkv").permissions(),
            static_cast<fs::perms>(0600));
  EXPECT_EQ(listing_of(dir.path() / "logs").size(), 1u);
}

}  // namespace
}  // namespace lptrec
