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

}  // namespace
}  // namespace lptrec
