/*
 * Turns sample positions and lane numbers into page coordinates in tenths of a pixel, everything
 * measured from the window and the recording's pins.
 */
#include "analysis/plot_scene.h"

#include <algorithm>

namespace lptrec::plot {

Scene::Scene(const Recording& drawn, const CheckResult& check, ViewSpan window,
             std::uint64_t period_ns)
    : recording_(drawn), check_(check), window_(window), period_ns_(period_ns) {}

Tenths Scene::x(std::uint64_t p) const { return x_at(p, 1); }

// Window 100 to 199 with unit 1 spans 100, so t = 150 lands at 1200 + 50 * 11240 / 100 = 6820. `t`
// must not lie before the window, as the unsigned subtraction would wrap.
Tenths Scene::x_at(std::uint64_t t, std::uint64_t unit) const {
  const std::uint64_t begin = window_.first * unit;
  const std::uint64_t span = (std::uint64_t{window_.last} - window_.first + 1) * unit;
  return kLeft + static_cast<Tenths>(scaled(t - begin, kPlotWidth, span));
}

// Lies past the window when no sample in it is known.
std::uint32_t Scene::known_start() const {
  return static_cast<std::uint32_t>(std::max<std::size_t>(window_.first, recording_.known_from));
}

std::optional<std::size_t> Scene::lane_of(const Pin& pin) const {
  const auto pins = recording_.pins();
  for (std::size_t i = 0; i < pins.size(); ++i) {
    if (pins[i].reg == pin.reg && pins[i].mask == pin.mask) {
      return i;
    }
  }
  return std::nullopt;
}

Tenths Scene::lane_top(std::size_t lane) const {
  return kLanesTop + kLaneHeight * static_cast<Tenths>(lane);
}

Tenths Scene::lanes_bottom() const { return lane_top(recording_.pins().size()); }

}  // namespace lptrec::plot
