#include "bench/port-bench.h"

#include <chrono>
#include <vector>

#include "platform/port.h"

namespace lptrec {
namespace {

// Room for a capture that triggers on its first read, allocated and touched
// up front so that noting a stamp never faults.
constexpr std::size_t kMaxStamps = 1 << 17;

std::vector<std::int64_t> stamps(kMaxStamps, 0);
std::size_t stamped = 0;
std::span<const std::uint8_t> levels;
std::size_t next = 0;

}  // namespace

Failure port_open() { return std::nullopt; }
std::string port_description() { return "benchmark (memory, timestamped)"; }
void port_write_control(std::uint8_t /*value*/) {}
bool port_can_trigger() { return true; }

void port_capture_begin() {}
void port_capture_end() {}
Failure port_failure() { return std::nullopt; }

std::uint8_t port_read_status() {
  if (stamped < kMaxStamps) {
    stamps[stamped++] = std::chrono::steady_clock::now().time_since_epoch().count();
  }
  const std::uint8_t level = levels[next];
  if (next + 1 < levels.size()) {
    ++next;
  }
  return level;
}

void bench_port_feed(std::span<const std::uint8_t> fed) {
  levels = fed;
  next = 0;
  stamped = 0;
}

std::span<const std::int64_t> bench_port_stamps() { return {stamps.data(), stamped}; }

}  // namespace lptrec
