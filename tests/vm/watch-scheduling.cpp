// Preloaded into lptrec inside the test machine: notes the scheduling policy
// at every ppdev status read after the control write, and at exit writes to
// the file LPTREC_VM_SCHED names how many reads of the trigger wait (up to
// and with the first with bit 7 set) and of the samples ran under each, and
// how many samples ran under normal scheduling after one under SCHED_FIFO:
// "wait=normal:N,fifo:N samples=normal:N,fifo:N late=N".

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/ppdev.h>
#include <sched.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

bool control_written = false;
bool triggered = false;
long counts[2][2] = {};  // [sample][fifo]
long late = 0;

void note(unsigned char status) {
  const bool fifo = sched_getscheduler(0) == SCHED_FIFO;
  if (triggered && !fifo && counts[1][1] > 0) {
    ++late;
  }
  ++counts[triggered ? 1 : 0][fifo ? 1 : 0];
  triggered = triggered || (status & 0x80) != 0;
}

__attribute__((destructor)) void write_counts() {
  const char* path = std::getenv("LPTREC_VM_SCHED");
  if (path == nullptr) {
    return;
  }
  char text[128];
  const int n = std::snprintf(text, sizeof text,
                              "wait=normal:%ld,fifo:%ld samples=normal:%ld,fifo:%ld late=%ld\n",
                              counts[0][0], counts[0][1], counts[1][0], counts[1][1], late);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0 && n > 0) {
    // A failed write leaves the file short, which the host reports.
    const ssize_t written = write(fd, text, static_cast<size_t>(n));
    static_cast<void>(written);
    close(fd);
  }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  static const auto next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  const int rc = next(fd, request, arg);
  if (request == PPWCONTROL) {
    control_written = true;
  } else if (request == PPRSTATUS && control_written && rc == 0) {
    note(*static_cast<unsigned char*>(arg));
  }
  return rc;
}
