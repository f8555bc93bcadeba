#include "analysis/plot_axis.h"

namespace lptrec::plot {
namespace {

// `value` divided by `unit` (a power of ten), exactly, trailing zeros dropped.
std::string decimal(std::uint64_t value, std::uint64_t unit) {
  std::string text = std::to_string(value / unit);
  std::string fraction;
  for (std::uint64_t place = unit / 10, rest = value % unit; place != 0 && rest != 0; place /= 10) {
    fraction += static_cast<char>('0' + rest / place);
    rest %= place;
  }
  return fraction.empty() ? text : text + "." + fraction;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least a
// twelfth of `range`, so that a dozen steps or fewer span it.
std::uint64_t nice_step(std::uint64_t range) {
  for (std::uint64_t power = 1;; power *= 10) {
    for (const std::uint64_t f : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}}) {
      if (f * power * 12 >= range) {
        return f * power;
      }
    }
  }
}

}  // namespace

std::string time_text(std::uint64_t ns) {
  const TimeUnit* unit = &kTimeUnits[0];
  for (const TimeUnit& u : kTimeUnits) {
    if (ns >= u.ns) {
      unit = &u;
    }
  }
  return decimal(ns, unit->ns) + " " + unit->name;
}

void draw_axis(const Scene& scene, std::string& out) {
  const ViewSpan w = scene.window();
  const std::uint64_t period_ns = scene.period_ns();
  const std::uint64_t unit = period_ns == 0 ? 1 : period_ns;
  const std::uint64_t begin = w.first * unit;
  const std::uint64_t end = (std::uint64_t{w.last} + 1) * unit;
  const std::uint64_t step = nice_step(end - begin);
  // Tick labels in the largest unit that needs at most one decimal.
  TimeUnit shown{1, ""};
  if (period_ns != 0) {
    for (const TimeUnit& u : kTimeUnits) {
      if (step * 10 >= u.ns) {
        shown = u;
      }
    }
  }
  const Tenths bottom = scene.lanes_bottom();
  std::string ticks;
  for (std::uint64_t t = (begin + step - 1) / step * step; t <= end; t += step) {
    const Tenths at = scene.x_at(t, unit);
    Tag(out, "line")
        .attr("class", "grid")
        .at("x1", at)
        .at("y1", kLanesTop)
        .at("x2", at)
        .at("y2", bottom)
        .end();
    Tag(ticks, "line")
        .at("x1", at)
        .at("y1", bottom)
        .at("x2", at)
        .at("y2", bottom + 60)
        .attr("stroke", "#666")
        .end();
    // One decimal on every label or on none, so that they read as a scale.
    std::string label = std::to_string(t / shown.ns);
    if (step < shown.ns) {
      label += "." + std::to_string(t % shown.ns * 10 / shown.ns);
    }
    if (at + 35 * static_cast<Tenths>(label.size()) <= kWidth - 20) {
      Tag(ticks, "text")
          .attr("class", "tick")
          .attr("data-value", std::to_string(t))
          .at("x", at)
          .at("y", bottom + 210)
          .holding(label);
    }
  }
  out += ticks;
  const std::string title =
      period_ns == 0 ? "sample position (no --period given, so no time: one step is one sample)"
                     : std::string("time in ") + shown.name + " from the first sample, at " +
                           std::to_string(period_ns) + " ns a sample";
  Tag(out, "text")
      .attr("class", "axis")
      .at("x", kLeft + kPlotWidth / 2)
      .at("y", bottom + 440)
      .holding(title);
}

}  // namespace lptrec::plot
