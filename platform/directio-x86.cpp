// Direct port I/O on x86 Linux: ioperm, then IN and OUT instructions.

#include <sys/io.h>

#include <cerrno>
#include <cstring>

#include "platform/directio.h"

namespace lptrec {

Failure directio_open(unsigned base) {
  if (ioperm(base, 3, 1) == 0) {
    return std::nullopt;
  }
  const int err = errno;
  std::string why = std::string("ioperm: ") + std::strerror(err);
  if (err == EPERM) {
    why += " (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down)";
  } else if (err == ENOSYS) {
    why += " (this kernel does not offer port access)";
  }
  return why;
}

void directio_write(unsigned port, std::uint8_t value) {
  outb(value, static_cast<unsigned short>(port));
}

std::uint8_t directio_read(unsigned port) { return inb(static_cast<unsigned short>(port)); }

}  // namespace lptrec
