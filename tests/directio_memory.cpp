// Direct port I/O from memory, so that the Linux port backend runs on a
// machine without a port: the status register reads as an idle port with the
// clock bit set (so a capture triggers at once), the control register with
// its unused top bits high. Each status read notes the scheduling policy.

#include "tests/directio_memory.h"

#include <sched.h>

#include <chrono>
#include <thread>

#include "platform/directio.h"

namespace lptrec {
namespace {

unsigned opened_base = 0;
std::uint8_t control = 0x0c;
std::vector<int> policies;
bool hold_first_sample = false;

void wait_for_fifo() {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (sched_getscheduler(0) != SCHED_FIFO && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100us);
  }
}

}  // namespace

Failure directio_open(unsigned base, bool& root_would_help) {
  opened_base = base;
  root_would_help = false;
  return std::nullopt;
}

void directio_write(unsigned port, std::uint8_t value) {
  if (port == opened_base + 2) {
    control = value;
  }
}

std::uint8_t directio_read(unsigned port) {
  if (port == opened_base + 1) {
    if (hold_first_sample && policies.size() == 1) {
      wait_for_fifo();
    }
    policies.push_back(sched_getscheduler(0));
    return 0xd8;
  }
  if (port == opened_base + 2) {
    return static_cast<std::uint8_t>(0xc0 | (control & 0x3f));
  }
  return 0xff;
}

void directio_memory_hold_first_sample() { hold_first_sample = true; }

std::vector<int> directio_memory_take_policies() {
  std::vector<int> taken;
  taken.swap(policies);
  return taken;
}

}  // namespace lptrec
