// The Linux port backend around a capture, on direct I/O from memory.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "acquisition/capture.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "tests/directio_memory.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

// SCHED_FIFO from the first sample to the last and not before: a trigger wait
// under it would spend the kernel's real-time budget and leave the capture to
// meet the pause that ends it. Where the helper on another CPU enters it,
// the first sample is held until it has.
TEST(LinuxPortAsRoot, CapturesUnderFifoAfterANormalWaitAndReturnsToNormal) {
  std::string device;
  if (LPTREC_SANITIZED) {
    GTEST_SKIP() << "needs a build without sanitizers (locking their shadow memory)";
  }
  LPTREC_SKIP_UNLESS_ROOT("for SCHED_FIFO");
  if (!find_parport("/proc", kPortBase, device)) {
    GTEST_SKIP() << "a real port at the base is registered, which the backend would use";
  }
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  sched_param lowest{};
  lowest.sched_priority = 1;
  const sched_param normal{};
  if (sched_setscheduler(0, SCHED_FIFO, &lowest) != 0) {
    LPTREC_SKIP_MISSING("SCHED_FIFO is not permitted here, even to root");
  }
  sched_setscheduler(0, SCHED_OTHER, &normal);
  cpu_set_t cpus_before;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_before, &cpus_before), 0);
  const int policy_before = sched_getscheduler(0);

  ASSERT_EQ(port_open(), std::nullopt);
  ASSERT_TRUE(port_description().starts_with("direct I/O at ")) << port_description();
  directio_memory_take_policies();
  directio_memory_hold_first_sample();
  Recording recording;
  recording.samples.resize(kSampleCount);
  ASSERT_EQ(capture(recording), std::nullopt);
  const auto& data = recording.samples;

  const auto policies = directio_memory_take_policies();
  ASSERT_EQ(policies.size(), kSampleCount + 1);  // the trigger reading, then the samples
  EXPECT_EQ(policies[0], policy_before) << "the trigger wait";
  const auto first_fifo = std::find(policies.begin(), policies.end(), SCHED_FIFO);
  const auto last_fifo =
      std::find_if_not(first_fifo, policies.end(), [](int policy) { return policy == SCHED_FIFO; });
  EXPECT_EQ(first_fifo - policies.begin(), 1) << "the first sample";
  EXPECT_EQ(last_fifo, policies.end()) << "sample " << last_fifo - policies.begin() - 1;
  EXPECT_EQ(port_failure(), std::nullopt);
  EXPECT_EQ(data[0], 0xd8);
  EXPECT_EQ(data[kSampleCount - 1], 0xd8);
  EXPECT_EQ(sched_getscheduler(0), policy_before);
  cpu_set_t cpus_after;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_after, &cpus_after), 0);
  EXPECT_TRUE(CPU_EQUAL(&cpus_before, &cpus_after))
      << CPU_COUNT(&cpus_after) << " CPUs, not " << CPU_COUNT(&cpus_before);
}

}  // namespace
}  // namespace lptrec
