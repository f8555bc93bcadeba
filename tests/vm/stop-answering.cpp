// Preloaded into lptrec inside the test machine: makes the port stop
// answering part way, as a port that is unplugged or powered off does.
// LPTREC_VM_STOP=status fails every PPRSTATUS from the 1000th on,
// LPTREC_VM_STOP=control every PPWCONTROL, both with EIO.

#include <dlfcn.h>
#include <linux/ioctl.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

constexpr long kGoodReads = 1000;
long status_reads = 0;

bool stops(unsigned long request) {
  const char* what = std::getenv("LPTREC_VM_STOP");
  if (what == nullptr) {
    return false;
  }
  if (request == PPRSTATUS && std::strcmp(what, "status") == 0) {
    return ++status_reads > kGoodReads;
  }
  return request == PPWCONTROL && std::strcmp(what, "control") == 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (stops(request)) {
    errno = EIO;
    return -1;
  }
  static const auto next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return next(fd, request, arg);
}
