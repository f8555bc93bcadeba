// The real port on Linux, at the base the build names: through the kernel's
// ppdev driver when it is there, else by direct port I/O. Root rights are
// given up once the port is held. A run of more lines than the status inputs
// reverses the data direction and writes the control lines, and puts both
// back however the process ends.

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/directio.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "platform/privilege.h"
#include "platform/realtime.h"
#include "platform/steady-clock.h"

namespace lptrec {
namespace {

constexpr unsigned kStatusPort = kPortBase + 1;
constexpr unsigned kControlPort = kPortBase + 2;
// How long to wait for a port that another driver or program holds.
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
std::uint8_t found_data = 0;
std::uint8_t found_control = 0;
std::atomic<bool> restore_due{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is used in a signal handler");

// What went wrong through ppdev decides what the user is told to do.
enum class PpdevFailure { kNoneListed, kNoPortAtBase, kNoDevice, kNoAccess, kBusy, kOther };

struct PpdevRefusal {
  PpdevFailure kind;
  std::string why;
  std::string device;  // empty when the kernel lists no port at the base
};

void on_alarm(int /*signal*/) {}

// PPCLAIM sleeps for as long as another driver or program holds the port; a
// timer signal, delivered without SA_RESTART, ends the wait with EINTR.
int claim_within(int fd, int seconds) {
  struct sigaction wake {};
  wake.sa_handler = on_alarm;
  struct sigaction before {};
  sigaction(SIGALRM, &wake, &before);
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const int rc = ioctl(fd, PPCLAIM);
  const int err = errno;
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  errno = err;
  return rc;
}

std::string busy(const std::string& device) {
  const std::string holder = parport_holder(kProc, device);
  return device + ": the port is busy" + (holder.empty() ? "" : ", held by " + holder) +
         " (waited " + std::to_string(kClaimSeconds) + " s)";
}

// Returns whether the port is claimed, else why not in `refusal`.
bool claim(int fd, const std::string& device, PpdevRefusal& refusal) {
  if (claim_within(fd, kClaimSeconds) != 0) {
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

// Returns whether the port is held through ppdev, else why not in `refusal`.
bool ppdev_open(PpdevRefusal& refusal) {
  std::string device;
  if (auto why = find_parport(kProc, kPortBase, device)) {
    refusal = parports_listed(kProc)
                  ? PpdevRefusal{PpdevFailure::kNoPortAtBase, *why, {}}
                  : PpdevRefusal{PpdevFailure::kNoneListed, "the kernel lists none", {}};
    return false;
  }
  const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const auto kind = err == ENOENT || err == ENXIO || err == ENODEV ? PpdevFailure::kNoDevice
                      : err == EACCES || err == EPERM                ? PpdevFailure::kNoAccess
                                                                     : PpdevFailure::kOther;
    refusal = {kind, device + ": " + std::strerror(err), device};
    return false;
  }
  if (!claim(fd, device, refusal)) {
    close(fd);
    return false;
  }
  ppdev_fd = fd;
  read_by_ioctl = true;
  ppdev_device = device;
  return true;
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
    return "Load the ppdev module" + or_root;
  }
  if (ppdev.kind == PpdevFailure::kNoAccess && !root) {
    return "Join the group that owns " + ppdev.device + " (usually lp)" + or_root;
  }
  if (root_would_help) {
    return "Run as root";
  }
  return std::nullopt;
}

Failure reach_port() {
  PpdevRefusal ppdev;
  if (ppdev_open(ppdev)) {
    return std::nullopt;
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
  bool root_would_help = false;
  auto direct_why = directio_open(kPortBase, root_would_help);
  bool no_answer = false;
  if (!direct_why) {
    direct_why = check_answers();
    if (!direct_why) {
      return std::nullopt;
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
// then goes back driven low.
void save_found() {
  if (ppdev_fd >= 0) {
    ppdev_call(PPRDATA, &found_data);
    ppdev_call(PPRCONTROL, &found_control);
  } else {
    found_data = directio_read(kPortBase);
    found_control = directio_read(kControlPort);
  }
  restore_due = true;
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
  // Before the claim SIGALRM is claim_within()'s; from here on it is free.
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
// checked that it can; on failure the port is as it was.
Failure set_up_lines(PortLines lines) {
  if (lines == PortLines::kAll && ppdev_fd >= 0) {
    if (auto why = open_direct_beside_ppdev()) {
      return why;
    }
  }
  save_found();
  restore_at_exit();
  reverse(lines);
  const bool drives = reads_back_written();
  if (ppdev_errno != 0) {
    port_restore();
    return "cannot set up the parallel port at " + port_hex(kPortBase) +
           " to read its data lines: " + ppdev_device + ": " + std::strerror(ppdev_errno);
  }
  if (drives) {
    port_restore();
    return "cannot read the data lines of the parallel port at " + port_hex(kPortBase) +
           ": with the data direction reversed the data register reads back what was written "
           "(0x55, 0xaa), so the port drives them, as in SPP mode. Set the port to PS/2, EPP "
           "or ECP (bidirectional) in the BIOS setup.";
  }
  return std::nullopt;
}

}  // namespace

Failure port_open(PortLines lines) {
  if (auto why = reach_port()) {
    return why;
  }
  // Before root rights go: direct I/O beside ppdev, locking memory and
  // SCHED_FIFO need them.
  if (lines != PortLines::kStatus) {
    if (auto why = set_up_lines(lines)) {
      return why;
    }
  }
  scheduling = realtime_prepare();
  auto dropped = drop_privileges();
  if (dropped) {
    port_restore();
  }
  return dropped;
}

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

// Only ioctl, port writes and the flag: it runs in a signal handler. The
// flag is cleared once the port is back, so that a signal coming half way
// through puts it back whole before the process ends; twice does no harm.
void port_restore() {
  if (!restore_due.load()) {
    return;
  }
  const int err = errno;
  // The latch first, while nothing drives the lines from it.
  if (ppdev_fd >= 0) {
    std::uint8_t data = found_data;
    ioctl(ppdev_fd, PPWDATA, &data);
    int forward = 0;
    ioctl(ppdev_fd, PPDATADIR, &forward);
    std::uint8_t control = found_control;
    ioctl(ppdev_fd, PPWCONTROL, &control);
  } else {
    directio_write(kPortBase, found_data);
    directio_write(kControlPort, found_control);
  }
  restore_due = false;
  errno = err;
}

std::uint32_t port_clock_ns() { return steady_clock_ns(); }

bool port_can_trigger() { return true; }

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
