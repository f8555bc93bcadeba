#pragma once

#include <chrono>
#include <cstdint>

namespace lptrec {

/// The steady clock's nanoseconds, their low 32 bits: what a timed reading
/// keeps of its time, so that the difference of two in turn is their
/// interval up to 4 s.
inline std::uint32_t steady_clock_ns() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace lptrec
