// Direct port I/O on x86 Linux: ioperm, then IN and OUT instructions.

#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/directio.h"

namespace lptrec {
namespace {

// Where the first 0x400 ports were all that ioperm covered (kernels before
// 2.6.8), only iopl reaches a card's registers.
constexpr unsigned kIopermLimit = 0x400;

std::string explain(const char* call, int err) {
  std::string why = std::string(call) + ": " + std::strerror(err);
  if (err == EPERM) {
    why += " (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down)";
  } else if (err == ENOSYS) {
    why += " (this kernel does not offer port access)";
  }
  return why;
}

}  // namespace

Failure directio_open(unsigned base, bool& root_would_help) {
  if (ioperm(base, 3, 1) == 0) {
    return std::nullopt;
  }
  int err = errno;
  const char* call = "ioperm";
  if (err == EINVAL && base + 3 > kIopermLimit) {
    if (iopl(3) == 0) {
      return std::nullopt;
    }
    err = errno;
    call = "iopl";
  }
  root_would_help = err == EPERM && geteuid() != 0;
  return explain(call, err);
}

void directio_write(unsigned port, std::uint8_t value) {
  outb(value, static_cast<unsigned short>(port));
}

std::uint8_t directio_read(unsigned port) { return inb(static_cast<unsigned short>(port)); }

}  // namespace lptrec
