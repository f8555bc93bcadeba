// The real port on Linux, at the base the build names: through the kernel's
// ppdev driver when it is there, else by direct port I/O, never while a
// kernel driver holds it. One run at a time, by a lock that also keeps what
// a run changing the port found, so that a run killed before it could put
// the port back has it put back by the next. Root rights are given up once
// the port is held. A run of more lines than the status inputs reverses the
// data direction and writes the control lines, and puts both back however
// the process ends.

#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/directio.h"
#include "platform/parport.h"
#include "platform/port-lock.h"
#include "platform/port.h"
#include "platform/privilege.h"
#include "platform/realtime.h"
#include "platform/steady-clock.h"

namespace lptrec {
namespace {

constexpr unsigned kStatusPort = kPortBase + 1;
constexpr unsigned kControlPort = kPortBase + 2;
// How long to wait for a port that another driver, program or run holds.
constexpr int kClaimSeconds = 3;
constexpr const char* kProc = "/proc";

int ppdev_fd = -1;  // -1: direct I/O
std::string ppdev_device;
SchedulingState scheduling;
// The errno of the first ppdev call that failed during the run, 0 if none;
// looked at only once the capture is over.
int ppdev_errno = 0;
// A failed PPRSTATUS leaves this as it was, so the lines hold their last level.
std::uint8_t ppdev_status = 0;
// Held through ppdev with direct I/O beside it, for the control lines.
bool read_direct = false;
// Whether the registers are read by ioctl: one flag, so that a read in the
// sampling loop asks one question, as it did before direct I/O beside ppdev.
bool read_by_ioctl = false;

// The data latch and the control register as port_open() found them, and
// whether port_restore() still has to put them back; a signal handler reads
// them, so they are set before the flag.
FoundRegisters found;
std::atomic<bool> restore_due{false};
// What the user should hear of though nothing failed.
std::optional<std::string> notice;
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is used in a signal handler");

// What went wrong through ppdev decides what the user is told to do.
enum class PpdevFailure { kNoneListed, kNoPortAtBase, kNoDevice, kNoAccess, kBusy, kOther };

struct PpdevRefusal {
  PpdevFailure kind;
  std::string why;
  std::string device;  // empty when the kernel lists no port at the base
  int err = 0;         // the open's, for kNoDevice and kNoAccess
};

std::string busy(const std::string& device) {
  const std::string holder = parport_holder(kProc, device);
  return device + ": the port is busy" + (holder.empty() ? "" : ", held by " + holder) +
         " (waited " + std::to_string(kClaimSeconds) + " s)";
}

// Returns whether the port is claimed, else why not in `refusal`.
bool claim(int fd, const std::string& device, PpdevRefusal& refusal) {
  // PPCLAIM sleeps for as long as another driver or program holds the port.
  if (call_within(kClaimSeconds, [fd] { return ioctl(fd, PPCLAIM); }) != 0) {
    const int err = errno;
    refusal = err == EINTR ? PpdevRefusal{PpdevFailure::kBusy, busy(device), device}
                           : PpdevRefusal{PpdevFailure::kOther,
                                          device + ": " + cannot("claim the port", err), device};
    return false;
  }
  // Forward direction: the data lines stay outputs, as with a control value
  // of 0x00 on the bare register.
  int forward = 0;
  if (ioctl(fd, PPDATADIR, &forward) != 0) {
    refusal = {PpdevFailure::kOther, device + ": " + cannot("set the direction", errno), device};
    return false;
  }
  return true;
}

// Opens the ppdev device of the port the kernel lists at the base, claiming
// nothing yet; -1 and why not in `refusal` when it cannot.
int ppdev_device_open(PpdevRefusal& refusal) {
  std::string device;
  if (auto why = find_parport(kProc, kPortBase, device)) {
    refusal = parports_listed(kProc)
                  ? PpdevRefusal{PpdevFailure::kNoPortAtBase, *why, {}}
                  : PpdevRefusal{PpdevFailure::kNoneListed, "the kernel lists none", {}};
    return -1;
  }
  const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const auto kind = err == ENOENT || err == ENXIO || err == ENODEV ? PpdevFailure::kNoDevice
                      : err == EACCES || err == EPERM                ? PpdevFailure::kNoAccess
                                                                     : PpdevFailure::kOther;
    refusal = {kind, device + ": " + std::strerror(err), device, err};
  }
  refusal.device = device;
  return fd;
}

// One run at a time: the lock, taken before the port is claimed or written,
// and what a run that died left beside it in `left`.
Failure take_lock(PortLines lines, std::optional<LeftByDeadRun>& left) {
  uid_t user = 0;
  gid_t group = 0;
  if (auto why = acting_user(user, group)) {
    return why;
  }
  return port_lock_take({.dir = port_lock_dir(),
                         .base = kPortBase,
                         .user = user,
                         .group = group,
                         .keeps_record = lines != PortLines::kStatus,
                         .seconds = kClaimSeconds,
                         .proc_root = kProc},
                        left);
}

// A port a kernel driver holds is refused before direct I/O: writing it
// would corrupt the driver's traffic (plip's, lp's), or a program's through
// ppdev whose device node is gone.
Failure refuse_held(const std::string& device) {
  const std::string holder = parport_holder(kProc, device);
  if (holder.empty()) {
    return std::nullopt;
  }
  std::string driver = holder.substr(0, holder.find_last_not_of("0123456789") + 1);
  const bool module_name =
      !driver.empty() && driver != "ppdev" &&
      driver.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
  return "the parallel port at " + port_hex(kPortBase) + " is held by " + holder + " (" +
         std::filesystem::path(device).filename().string() +
         " in /proc/sys/dev/parport); direct I/O not tried while a driver holds the port, as it "
         "would take the port from under its holder. Try again once the program or driver that "
         "holds it is done" +
         (module_name ? " (a driver until it is unloaded: modprobe -r " + driver + ")" : "") + ".";
}

// With nothing at the base every register reads as a floating bus, 0xff.
// Only status and control are read: the data register drives the device.
Failure check_answers() {
  if (directio_read(kStatusPort) == 0xff && directio_read(kControlPort) == 0xff) {
    return "no port answers at " + port_hex(kPortBase) +
           " (its status and control registers read 0xff)";
  }
  return std::nullopt;
}

// ppdev is there, the node for the port is not: udev makes it as the module
// loads, where udev runs.
std::string missing_node(const std::string& device, unsigned major) {
  const std::string number = device.substr(device.find_first_of("0123456789"));
  return "ppdev is loaded, but " + device +
         " is missing: udev makes it as ppdev loads (udevadm trigger makes it now), or make it "
         "by hand: mknod -m 660 " +
         device + " c " + std::to_string(major) + " " + number + " && chgrp lp " + device;
}

std::string group_name(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string user_name(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

bool in_group(gid_t gid) {
  if (getegid() == gid) {
    return true;
  }
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
  const int got = getgroups(count, groups.data());
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
         groups.begin() + std::max(got, 0);
}

// Why the device's owner and mode deny this user: joining the group helps
// only where the mode lets the group read and write it.
std::optional<std::string> denied_by_node(const std::string& device) {
  struct stat node {};
  if (stat(device.c_str(), &node) != 0) {
    return "Join the group that owns " + device + " (usually lp)";
  }
  const std::string group = group_name(node.st_gid);
  const bool member = in_group(node.st_gid);
  if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(node.st_mode & 0777));
    return device + " has mode " + mode + " (owner " + user_name(node.st_uid) + ", group " + group +
           "), which denies its group: have it made 660 (chmod 660 " + device +
           " for now, a udev rule with MODE=\"0660\" for good)" +
           (member ? "" : " and join the group " + group);
  }
  if (!member) {
    return "Join the group that owns " + device + " (" + group + ")";
  }
  return std::nullopt;
}

// What to do when the kernel lists no port: most PCs today have none, and
// those that have one may lack its drivers. Root needs no group.
std::string advice_without_ports(bool no_answer, bool root_would_help) {
  const bool root = getuid() == 0;
  std::string what =
      "This PC may have no parallel port (a USB printer adapter, usblp, cannot be "
      "read this way). If it has one, ";
  what += root ? "load its drivers (modprobe parport_pc ppdev)"
               : "have its drivers loaded (sudo modprobe parport_pc ppdev)";
  if (no_answer) {
    what += " and build for the base the kernel then lists in /proc/sys/dev/parport/*/base-addr";
  } else if (!root) {
    what += " and join the group that owns /dev/parport* (usually lp)";
    what += root_would_help ? ", or run as root" : "";
  }
  return what +
         ". Without a port, lptrec-sim and the other -sim programs run on a recording from "
         "standard input (lptrec-sim < FILE)";
}

// What the user can do about it, when there is something.
std::optional<std::string> advice(const PpdevRefusal& ppdev, bool no_answer, bool root_would_help) {
  const std::string or_root = root_would_help ? ", or run as root" : "";
  const bool root = getuid() == 0;
  if (ppdev.kind == PpdevFailure::kNoneListed) {
    return advice_without_ports(no_answer, root_would_help);
  }
  if (ppdev.kind == PpdevFailure::kNoPortAtBase) {
    if (auto rebuild = rebuild_advice(kProc)) {
      return rebuild;
    }
    if (no_answer) {
      return "Find the port's base in /proc/sys/dev/parport/*/base-addr (with parport_pc "
             "loaded), or a card's with lspci -v, and build for it: "
             "cmake -B build -DLPTREC_PORT_BASE=BASE";
    }
    return root ? std::string("Load the parport_pc and ppdev modules")
                : "Load the parport_pc and ppdev modules and join the group that owns "
                  "/dev/parport* (usually lp)" +
                      or_root;
  }
  if (ppdev.kind == PpdevFailure::kNoDevice) {
    if (const auto major = ppdev_major(kProc); major && ppdev.err == ENOENT) {
      return missing_node(ppdev.device, *major) + or_root;
    }
    return "Load the ppdev module" + or_root;
  }
  if (ppdev.kind == PpdevFailure::kNoAccess && !root) {
    if (auto denied = denied_by_node(ppdev.device)) {
      return *denied + or_root;
    }
  }
  if (root_would_help) {
    return "Run as root";
  }
  return std::nullopt;
}

// Reaches the port and takes the lock, the port as yet unwritten.
Failure reach_port(PortLines lines, std::optional<LeftByDeadRun>& left) {
  PpdevRefusal ppdev;
  if (const int fd = ppdev_device_open(ppdev); fd >= 0) {
    if (auto why = take_lock(lines, left)) {
      close(fd);
      return why;
    }
    if (claim(fd, ppdev.device, ppdev)) {
      ppdev_fd = fd;
      read_by_ioctl = true;
      ppdev_device = ppdev.device;
      return std::nullopt;
    }
    close(fd);
  }
  // With no port listed at all, ppdev had nothing to try.
  const std::string start = "cannot reach the parallel port at " + port_hex(kPortBase) + ": " +
                            (ppdev.kind == PpdevFailure::kNoneListed ? "" : "through ppdev: ") +
                            ppdev.why;
  // Going around the kernel's driver would take the port from under its holder.
  if (ppdev.kind == PpdevFailure::kBusy) {
    return start +
           "; direct I/O not tried while a driver holds the port. Try again once the "
           "program or driver that holds it is done.";
  }
  if (!ppdev.device.empty()) {
    if (auto why = refuse_held(ppdev.device)) {
      return why;
    }
  }
  bool root_would_help = false;
  auto direct_why = directio_open(kPortBase, root_would_help);
  bool no_answer = false;
  if (!direct_why) {
    direct_why = check_answers();
    if (!direct_why) {
      return port_lock_held() ? std::nullopt : take_lock(lines, left);
    }
    no_answer = true;
  }
  const auto what_to_do = advice(ppdev, no_answer, root_would_help);
  return start + "; by direct I/O: " + *direct_why + "." +
         (what_to_do ? " " + *what_to_do + "." : "");
}

void ppdev_call(unsigned long request, void* argument) {
  if (ioctl(ppdev_fd, request, argument) != 0 && ppdev_errno == 0) {
    ppdev_errno = errno;
  }
}

void write_data(std::uint8_t value) {
  if (ppdev_fd >= 0) {
    ppdev_call(PPWDATA, &value);
    return;
  }
  directio_write(kPortBase, value);
}

// Forward, the data register reads the latch. Through ppdev the claim has
// made it forward and the control register is the driver's copy, which
// PPWCONTROL writes back; by direct I/O both are what the registers read,
// the direction bit included, so a control line a device holds low just
// then goes back driven low. Kept beside the lock before anything is written.
Failure save_found() {
  FoundRegisters now;
  if (ppdev_fd >= 0) {
    ppdev_call(PPRDATA, &now.data);
    ppdev_call(PPRCONTROL, &now.control);
  } else {
    now.data = directio_read(kPortBase);
    now.control = directio_read(kControlPort);
  }
  if (auto why = port_lock_keep(now)) {
    return why;
  }
  found = now;
  restore_due = true;
  return std::nullopt;
}

// The latch first, while nothing drives the lines from it; then the
// direction, then the control register. Only ioctl and port writes: it runs
// in a signal handler. Returns whether every write went through.
bool write_found(FoundRegisters registers) {
  if (ppdev_fd < 0) {
    directio_write(kPortBase, registers.data);
    directio_write(kControlPort, registers.control);
    return true;
  }
  std::uint8_t data = registers.data;
  int reversed = (registers.control & kControlReverse) != 0 ? 1 : 0;
  // The direction is PPDATADIR's: parport_pc's PPWCONTROL complains of the bit.
  std::uint8_t control = registers.control & static_cast<std::uint8_t>(~kControlReverse);
  bool done = ioctl(ppdev_fd, PPWDATA, &data) == 0;
  done = ioctl(ppdev_fd, PPDATADIR, &reversed) == 0 && done;
  return ioctl(ppdev_fd, PPWCONTROL, &control) == 0 && done;
}

// A run that died with the port changed left what it found beside the lock:
// that is put back before anything is taken as found.
Failure put_back_left(const LeftByDeadRun& left) {
  if (!write_found(left.found)) {
    return "cannot put back the parallel port at " + port_hex(kPortBase) +
           " as a run that ended without doing so found it: " + ppdev_device + ": " +
           std::strerror(errno);
  }
  port_lock_clear();
  char registers[48];
  std::snprintf(registers, sizeof registers, "data 0x%02x, control 0x%02x", left.found.data,
                left.found.control);
  notice = "the parallel port at " + port_hex(kPortBase) +
           " was left set up by a run that ended without putting it back (pid " +
           std::to_string(left.pid) + "); put back as that run found it (" + registers + ")";
  return std::nullopt;
}

void reverse(PortLines lines) {
  if (ppdev_fd >= 0) {
    int reversed = 1;
    ppdev_call(PPDATADIR, &reversed);
  }
  port_write_control(port_control_for(lines));
}

// The kernel's parport_pc probes for PS/2 the same way: reversed, a port
// that still drives the data lines reads back both patterns as written,
// where one that reads the lines gives their levels.
bool reads_back_written() {
  constexpr std::array<std::uint8_t, 2> kPatterns = {0x55, 0xaa};
  for (const std::uint8_t pattern : kPatterns) {
    write_data(pattern);
    if (port_read_data() != pattern) {
      return false;
    }
  }
  return true;
}

// The port put back, the process ends as the signal would have ended it.
void restore_and_end(int signal) {
  port_restore();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

// The signals that end a process by default; a handler or an ignored signal
// the program started with stays as it is, and so does this one's own.
void restore_at_exit() {
  // Until the claim SIGALRM is call_within()'s; from here on it is free.
  constexpr std::array kEnding = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,   SIGTRAP,   SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,  SIGUSR2,   SIGPIPE,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,  SIGVTALRM, SIGPROF,
                                  SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT};
  struct sigaction restoring {};
  restoring.sa_handler = restore_and_end;
  // No second signal may end the process half way through the restore.
  sigfillset(&restoring.sa_mask);
  const auto restore_on = [&restoring](int signal) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_DFL) {
      sigaction(signal, &restoring, nullptr);
    }
  };
  for (const int signal : kEnding) {
    restore_on(signal);
  }
  // The real-time signals' default ends the process as well.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    restore_on(signal);
  }
  static bool at_exit = false;
  if (!at_exit) {
    at_exit = std::atexit([] { port_restore(); }) == 0;
  }
}

// PPRCONTROL gives back the parport_pc driver's copy of what was last
// written, not the lines, so they are read by direct I/O beside the claim.
Failure open_direct_beside_ppdev() {
  bool root_would_help = false;
  const auto why = directio_open(kPortBase, root_would_help);
  if (!why) {
    read_direct = true;
    read_by_ioctl = false;
    return std::nullopt;
  }
  return "cannot read the control lines of the parallel port at " + port_hex(kPortBase) +
         ": through ppdev the kernel's driver gives back what was last written, not the "
         "lines; by direct I/O: " +
         *why + ". " + (root_would_help ? "Run as root (or with CAP_SYS_RAWIO), or use" : "Use") +
         " --lines data for the data and status lines alone.";
}

// For the lines beyond the status inputs: the port set up to read them, and
// checked that it can; on failure port_open() puts it back.
Failure set_up_lines(PortLines lines) {
  if (lines == PortLines::kAll && ppdev_fd >= 0) {
    if (auto why = open_direct_beside_ppdev()) {
      return why;
    }
  }
  if (auto why = save_found()) {
    return why;
  }
  reverse(lines);
  const bool drives = reads_back_written();
  if (ppdev_errno != 0) {
    return "cannot set up the parallel port at " + port_hex(kPortBase) +
           " to read its data lines: " + ppdev_device + ": " + std::strerror(ppdev_errno);
  }
  if (drives) {
    return "cannot read the data lines of the parallel port at " + port_hex(kPortBase) +
           ": with the data direction reversed the data register reads back what was written "
           "(0x55, 0xaa), so the port drives them, as in SPP mode. Set the port to PS/2, EPP "
           "or ECP (bidirectional) in the BIOS setup.";
  }
  return std::nullopt;
}

// Every failure leaves the port as it was and the lock let go.
Failure open_and_set_up(PortLines lines) {
  std::optional<LeftByDeadRun> left;
  if (auto why = reach_port(lines, left)) {
    return why;
  }
  // From here on the lock goes with the process, however it ends.
  restore_at_exit();
  if (left) {
    if (auto why = put_back_left(*left)) {
      return why;
    }
  }
  // Before root rights go: direct I/O beside ppdev, locking memory and
  // SCHED_FIFO need them.
  if (lines != PortLines::kStatus) {
    if (auto why = set_up_lines(lines)) {
      return why;
    }
  }
  scheduling = realtime_prepare();
  return drop_privileges();
}

}  // namespace

Failure port_open(PortLines lines, PortUse /*use*/) {
  notice.reset();
  auto why = open_and_set_up(lines);
  if (why) {
    port_restore();
  }
  return why;
}

std::optional<std::string> port_notice() { return notice; }

std::string port_description() {
  return (ppdev_fd >= 0 ? "ppdev " + ppdev_device + " at " : "direct I/O at ") +
         port_hex(kPortBase) + (read_direct ? ", its lines read by direct I/O" : "");
}

void port_write_control(std::uint8_t value) {
  if (ppdev_fd >= 0) {
    // The direction is PPDATADIR's: parport_pc's PPWCONTROL complains of the bit.
    value &= static_cast<std::uint8_t>(~kControlReverse);
    if (ioctl(ppdev_fd, PPWCONTROL, &value) != 0 && ppdev_errno == 0) [[unlikely]] {
      ppdev_errno = errno;
    }
    return;
  }
  directio_write(kControlPort, value);
}

// With direct I/O beside ppdev all three registers are read by it: a
// reading's three bytes then lie a few bus cycles apart instead of a system
// call each, and the claim keeps the kernel's drivers off the port.
std::uint8_t port_read_status() {
  if (read_by_ioctl) {
    if (ioctl(ppdev_fd, PPRSTATUS, &ppdev_status) != 0 && ppdev_errno == 0) [[unlikely]] {
      ppdev_errno = errno;
    }
    return ppdev_status;
  }
  return directio_read(kStatusPort);
}

std::uint8_t port_read_data() {
  if (read_by_ioctl) {
    std::uint8_t value = 0;
    if (ioctl(ppdev_fd, PPRDATA, &value) != 0 && ppdev_errno == 0) [[unlikely]] {
      ppdev_errno = errno;
    }
    return value;
  }
  return directio_read(kPortBase);
}

std::uint8_t port_read_control() { return directio_read(kControlPort); }

// Only ioctl, port writes, the lock's calls and the flag: it runs in a
// signal handler. The flag is cleared once the port is back, so that a
// signal coming half way through puts it back whole before the process ends;
// twice does no harm. The port is the next run's once this returns.
void port_restore() {
  const int err = errno;
  if (restore_due.load()) {
    static_cast<void>(write_found(found));
    restore_due = false;
    port_lock_clear();
  }
  port_lock_release();
  errno = err;
}

std::uint32_t port_clock_ns() { return steady_clock_ns(); }

bool port_can_trigger() { return true; }

std::optional<std::uint64_t> port_replay_fired() { return std::nullopt; }

void port_capture_begin() { realtime_steady(scheduling); }

void port_triggered() { realtime_triggered(scheduling); }

void port_capture_end() { realtime_leave(scheduling); }

Failure port_failure() {
  if (ppdev_errno == 0) {
    return std::nullopt;
  }
  return "the port stopped answering: " + std::string(std::strerror(ppdev_errno));
}

}  // namespace lptrec
