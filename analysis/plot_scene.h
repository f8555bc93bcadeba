#pragma once

// What every layer of the picture draws from: the recording as drawn, the
// check's findings on it, the window, and where each sample and each lane
// falls on the page, in tenths of a pixel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/check.h"
#include "analysis/svg.h"
#include "analysis/window.h"
#include "recording/recording.h"

namespace lptrec::plot {

// The page, in tenths of a pixel.
inline constexpr Tenths kWidth = 12800;
inline constexpr Tenths kLeft = 1200;  // the lines' names to the left of it
inline constexpr Tenths kRight = 360;  // room for the last tick's label
inline constexpr Tenths kPlotWidth = kWidth - kLeft - kRight;
inline constexpr Tenths kPixel = 10;  // a column of the plot
inline constexpr Tenths kTitleY = 280;
inline constexpr Tenths kSubtitleY = 490;
inline constexpr Tenths kByteRowTop = 620;
inline constexpr Tenths kHexY = 790;
inline constexpr Tenths kBracketY = 860;
inline constexpr Tenths kBitDigitY = 1010;
inline constexpr Tenths kLanesTop = 1100;
inline constexpr Tenths kLaneHeight = 600;
inline constexpr Tenths kHighY = 160;  // within a lane
inline constexpr Tenths kLowY = 440;

/// The recording as a picture shows it.
class Scene {
 public:
  /// `drawn` is the recording as the check measured it (a change log's
  /// under the start it took); `window` lies within it.
  Scene(const Recording& drawn, const CheckResult& check, ViewSpan window, std::uint64_t period_ns);

  const Recording& recording() const { return recording_; }
  const CheckResult& check() const { return check_; }
  ViewSpan window() const { return window_; }
  std::uint64_t period_ns() const { return period_ns_; }

  /// The left edge of sample `p` (the window's first to one past its last),
  /// where a change there is drawn.
  Tenths x(std::uint64_t p) const;
  /// Where `t`, counted in the same unit as `unit` is a sample, falls.
  Tenths x_at(std::uint64_t t, std::uint64_t unit) const;
  /// The pixel column of the plot that `x` falls in, from 0.
  static std::int64_t column(Tenths x) { return (x - kLeft) / kPixel; }

  bool in_view(std::uint32_t p) const { return p >= window_.first && p <= window_.last; }
  /// The first sample in view whose levels are known.
  std::uint32_t known_start() const;

  /// The lane of `pin`, if the recording holds it.
  std::optional<std::size_t> lane_of(const Pin& pin) const;
  Tenths lane_top(std::size_t lane) const;
  Tenths lanes_bottom() const;

 private:
  const Recording& recording_;
  const CheckResult& check_;
  ViewSpan window_;
  std::uint64_t period_ns_;
};

/// What a layer has to say under the legend, a line each.
using Notes = std::vector<std::string>;

}  // namespace lptrec::plot
