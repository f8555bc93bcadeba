// The test machine's view of the ports, by direct I/O and through ppdev, to
// show what a run left in the registers and to hold a port against it.
//
//   lptrec-vm-probe reset BASE...  control 0x0c (reset value), data 0x5a
//   lptrec-vm-probe show BASE...   "BASE=CONTROL,DATA" for each, in hex
//   lptrec-vm-probe hold DEVICE    claims the port, says "held", waits to be killed
//   lptrec-vm-probe clock          "read_ns=N": the median gap between two
//                                  steady-clock reads, which every timed
//                                  sample of lptrec-record takes

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kResetControl = 0x0c;
constexpr unsigned char kMarkedData = 0x5a;

bool reach(unsigned base) {
  if (ioperm(base, 3, 1) != 0) {
    std::perror("ioperm");
    return false;
  }
  return true;
}

int hold(const char* device) {
  const int fd = open(device, O_RDWR);
  if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
    std::perror(device);
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  pause();
  return 0;
}

// The guest's clock source decides the cost: under emulation an HPET read
// traps into the emulator, and the vDSO cannot read it without a system call.
int clock_read() {
  using Clock = std::chrono::steady_clock;
  constexpr std::ptrdiff_t kReads = 10001;
  std::vector<long long> gaps(kReads);
  auto last = Clock::now();
  for (long long& gap : gaps) {
    const auto now = Clock::now();
    gap = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
    last = now;
  }
  const auto middle = gaps.begin() + kReads / 2;
  std::nth_element(gaps.begin(), middle, gaps.end());
  std::printf("read_ns=%lld\n", *middle);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "clock") == 0) {
    return clock_read();
  }
  if (argc < 3) {
    std::fputs("usage: lptrec-vm-probe reset|show BASE... | hold DEVICE | clock\n", stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "hold") == 0) {
    return hold(argv[2]);
  }
  const bool reset = std::strcmp(argv[1], "reset") == 0;
  for (int i = 2; i < argc; ++i) {
    const auto base = static_cast<unsigned short>(std::strtoul(argv[i], nullptr, 0));
    if (!reach(base)) {
      return 1;
    }
    if (reset) {
      outb(kResetControl, base + 2);
      outb(kMarkedData, base);
    } else {
      std::printf("%s0x%x=%02x,%02x", i > 2 ? " " : "", base, inb(base + 2), inb(base));
    }
  }
  if (!reset) {
    std::putchar('\n');
  }
  return 0;
}
