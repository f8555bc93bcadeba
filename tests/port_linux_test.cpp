// The Linux port backend around a capture, on direct I/O from memory.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "acquisition/capture.h"
#include "platform/parport.h"
#include "platform/port.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

TEST(LinuxPortAsRoot, ReturnsToNormalSchedulingAfterTheCapture) {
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
  cpu_set_t cpus_before;
  ASSERT_EQ(sched_getaffinity(0, sizeof cpus_before, &cpus_before), 0);
  const int policy_before = sched_getscheduler(0);

  ASSERT_EQ(port_open(), std::nullopt);
  ASSERT_TRUE(port_description().starts_with("direct I/O at ")) << port_description();
  if (sched_getscheduler(0) != SCHED_FIFO) {
    LPTREC_SKIP_MISSING("SCHED_FIFO is not permitted here, even to root");
  }
  static SampleBuffer data;
  capture(data);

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
