#pragma once

// The benchmark's port: status reads come from memory and each one notes the
// time it was made, so the capture's sample intervals can be measured.

#include <cstdint>
#include <span>

namespace lptrec {

/// Later reads return `levels` (not empty) in order, then hold the last; forgets the stamps.
void bench_port_feed(std::span<const std::uint8_t> levels);

/// The steady-clock time (ns) of every status read since the last feed.
std::span<const std::int64_t> bench_port_stamps();

}  // namespace lptrec
