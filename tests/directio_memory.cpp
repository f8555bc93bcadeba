// Direct port I/O from memory, so that the Linux port backend runs on a
// machine without a port: the status register reads as an idle port with the
// clock bit set (so a capture triggers at once), the control register with
// its unused top bits high. Each status read notes the scheduling policy.
// The data and control registers behave as the test sets the port up (see
// FakePort), in memory a forked child shares with its parent.

#include "tests/directio_memory.h"

#include <sched.h>
#include <sys/mman.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "platform/directio.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

unsigned opened_base = 0;
std::vector<int> policies;
bool hold_first_sample = false;

void wait_for_fifo() {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (sched_getscheduler(0) != SCHED_FIFO && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100us);
  }
}

// The control bits whose line is low when the bit is set: STROBE, AUTOFD, SELECTIN.
constexpr std::uint8_t kInvertedControl = 0x0b;

}  // namespace

FakePort& directio_memory_port() {
  static FakePort* const shared = [] {
    void* memory =
        mmap(nullptr, sizeof(FakePort), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // Unshared, only a child's writes go unseen.
    static FakePort own;
    return memory == MAP_FAILED ? &own : new (memory) FakePort;
  }();
  return *shared;
}

Failure directio_open(unsigned base, bool& root_would_help) {
  opened_base = base;
  root_would_help = false;
  return std::nullopt;
}

void directio_write(unsigned port, std::uint8_t value) {
  FakePort& fake = directio_memory_port();
  if (port == opened_base) {
    fake.latch = value;
    if (const int signal = std::exchange(fake.raise_after_latch_write, 0); signal != 0) {
      raise(signal);
    }
  } else if (port == opened_base + 2) {
    fake.control = value;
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
  const FakePort& fake = directio_memory_port();
  if (port == opened_base) {
    const bool reversed = (fake.control & kControlReverse) != 0;
    return fake.bidirectional && reversed ? fake.pins : fake.latch;
  }
  if (port == opened_base + 2) {
    // The four lines as driven, then those the device holds low.
    const auto levels = static_cast<std::uint8_t>((fake.control ^ kInvertedControl) & 0x0f &
                                                  ~fake.control_pulled_low);
    return static_cast<std::uint8_t>(0xc0 | (fake.control & 0x30) | (levels ^ kInvertedControl));
  }
  return 0xff;
}

void directio_memory_hold_first_sample() { hold_first_sample = true; }

std::vector<int> directio_memory_take_policies() {
  std::vector<int> taken;
  taken.swap(policies);
  hold_first_sample = false;
  return taken;
}

std::optional<std::string> fake_port_unusable() {
  std::string device;
  if (!find_parport("/proc", kPortBase, device)) {
    return "a real port at the base is registered, which the backend would use";
  }
  if (LPTREC_SANITIZED && test::is_root()) {
    return "as root, needs a build without sanitizers (locking their shadow memory)";
  }
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  return std::nullopt;
}

}  // namespace lptrec
