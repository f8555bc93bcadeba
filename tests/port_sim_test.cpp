// The simulated port's registers as the capture reads them: a reading's
// bytes in turn, and each register's own last level once the input ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/port-sim.h"
#include "platform/port.h"

namespace lptrec {
namespace {

std::uint8_t read_register(std::size_t reg) {
  switch (reg) {
    case 0:
      return port_read_status();
    case 1:
      return port_read_data();
    default:
      return port_read_control();
  }
}

// Each register reads its bytes of the input in turn, then holds its own
// last one; a reading cut short holds the earlier level in the registers
// it did not reach, and a register the input never reached reads 0x00.
TEST(SimPort, EachRegisterReplaysItsBytesThenHoldsItsLastLevel) {
  const struct {
    PortLines lines;
    std::size_t per_reading;
    std::size_t length;
  } cases[] = {
      {PortLines::kStatus, 1, 10}, {PortLines::kData, 2, 10}, {PortLines::kData, 2, 9},
      {PortLines::kAll, 3, 12},    {PortLines::kAll, 3, 13},  {PortLines::kAll, 3, 14},
      {PortLines::kAll, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.per_reading) + " bytes a reading, " + std::to_string(c.length) +
                 " bytes");
    std::vector<std::uint8_t> input(c.length);
    for (std::size_t i = 0; i < c.length; ++i) {
      input[i] = static_cast<std::uint8_t>(i * 16 + i % c.per_reading + 1);
    }
    sim_port_feed(input, c.lines);
    std::vector<std::uint8_t> last(c.per_reading, 0x00);
    for (std::size_t i = 0; i < c.length + 3 * c.per_reading; ++i) {
      const std::size_t reg = i % c.per_reading;
      if (i < c.length) {
        last[reg] = input[i];
      }
      ASSERT_EQ(read_register(reg), last[reg]) << "read " << i;
    }
  }
}

// Given times, the clock tells the time of the last whole reading read (the
// first one's before any), and past the last time goes on by their mean
// interval; without them it is the steady clock.
TEST(SimPort, TheClockReplaysEachReadingsTimeThenGoesOnByTheirMeanInterval) {
  // 1000, 1010, 1030: a mean interval of 15 ns.
  const std::vector<std::uint8_t> times{0xe8, 0x03, 0, 0, 0xf2, 0x03, 0, 0, 0x06, 0x04, 0, 0};
  const std::vector<std::uint8_t> levels(6, 0x80);
  sim_port_feed(levels, PortLines::kData, times);
  EXPECT_EQ(port_clock_ns(), 1000U);
  const std::uint32_t expected[] = {1000, 1000, 1000, 1010, 1010, 1030,
                                    1030, 1045, 1045, 1060, 1060};
  for (std::size_t reg = 0; reg < std::size(expected); ++reg) {
    read_register(reg % 2);
    EXPECT_EQ(port_clock_ns(), expected[reg]) << "after read " << reg;
  }
  sim_port_feed(levels);
  const std::uint32_t before = port_clock_ns();
  read_register(0);
  EXPECT_LT(port_clock_ns() - before, 1'000'000'000U) << "the steady clock";
}

}  // namespace
}  // namespace lptrec
