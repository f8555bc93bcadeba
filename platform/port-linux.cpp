// The real port at 0x278 on Linux: through the kernel's ppdev driver when it
// is there, else by direct port I/O. Root rights are given up once the port
// is held.

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directio.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "platform/privilege.h"
#include "platform/realtime.h"

namespace lptrec {
namespace {

constexpr unsigned kStatusPort = kPortBase + 1;
constexpr unsigned kControlPort = kPortBase + 2;

int ppdev_fd = -1;  // -1: direct I/O
std::string ppdev_device;
SchedulingState scheduling_before;

Failure ppdev_open() {
  std::string device;
  if (auto why = find_parport("/proc", kPortBase, device)) {
    return why;
  }
  const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return device + ": " + std::strerror(errno);
  }
  // Forward direction: the data lines stay outputs, as with a control value
  // of 0x00 on the bare register.
  int forward = 0;
  if (ioctl(fd, PPCLAIM) != 0 || ioctl(fd, PPDATADIR, &forward) != 0) {
    std::string why = device + ": claiming the port: " + std::strerror(errno);
    close(fd);
    return why;
  }
  ppdev_fd = fd;
  ppdev_device = device;
  return std::nullopt;
}

Failure reach_port() {
  const auto ppdev_why = ppdev_open();
  if (!ppdev_why) {
    return std::nullopt;
  }
  const auto direct_why = directio_open(kPortBase);
  if (!direct_why) {
    return std::nullopt;
  }
  return "cannot reach the parallel port at 0x278: through ppdev: " + *ppdev_why +
         "; by direct I/O: " + *direct_why +
         ". Load the parport_pc and ppdev modules and join the group that owns "
         "/dev/parport* (usually lp), or run as root.";
}

}  // namespace

Failure port_open() {
  if (auto why = reach_port()) {
    return why;
  }
  // Before root rights go: SCHED_FIFO and locking memory need them.
  scheduling_before = realtime_enter();
  return drop_privileges();
}

std::string port_description() {
  return ppdev_fd >= 0 ? "ppdev " + ppdev_device : "direct I/O at 0x278";
}

void port_write_control(std::uint8_t value) {
  if (ppdev_fd >= 0) {
    ioctl(ppdev_fd, PPWCONTROL, &value);
    return;
  }
  directio_write(kControlPort, value);
}

std::uint8_t port_read_status() {
  if (ppdev_fd >= 0) {
    std::uint8_t value = 0;
    ioctl(ppdev_fd, PPRSTATUS, &value);
    return value;
  }
  return directio_read(kStatusPort);
}

void port_capture_begin() {}

void port_capture_end() { realtime_leave(scheduling_before); }

}  // namespace lptrec
