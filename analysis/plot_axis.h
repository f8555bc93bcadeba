#pragma once

// The picture's time axis: a grid line and a tick at every step of 1, 2 or
// 5 times a power of ten, labelled in the largest unit that needs at most
// one decimal, and the times as the picture writes them.

#include <array>
#include <cstdint>
#include <string>

#include "analysis/plot_scene.h"

namespace lptrec::plot {

struct TimeUnit {
  std::uint64_t ns;
  const char* name;
};
inline constexpr std::array<TimeUnit, 4> kTimeUnits{
    {{1, "ns"}, {1'000, "us"}, {1'000'000, "ms"}, {1'000'000'000, "s"}}};

/// `ns` in the largest unit it reaches, exactly, as "2.5 us".
std::string time_text(std::uint64_t ns);

/// The grid over the lanes and, below them, the ticks, their labels and the
/// axis's title: times with a period, sample positions without.
void draw_axis(const Scene& scene, std::string& out);

}  // namespace lptrec::plot
