// Reads the port's registers by direct I/O inside the test machine, to show
// what a run left in the control register.

#include <sys/io.h>

#include <cstdio>

int main() {
  if (ioperm(0x278, 3, 1) != 0) {
    std::perror("ioperm");
    return 1;
  }
  std::printf("control=0x%02x status=0x%02x\n", inb(0x27a), inb(0x279));
  return 0;
}
