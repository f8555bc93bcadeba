#pragma once

// The check's doubts where they are: a red triangle above ACK at a bit with
// no setup, an orange one below it at a bit with no hold, a pink box on BUSY
// over a clock phase of a single sample; at most one of a kind a pixel.

#include <array>
#include <cstddef>
#include <string>

#include "analysis/plot_scene.h"

namespace lptrec::plot {

/// The doubts in view; returns how many of each kind (in the order of
/// Doubt::Kind) are in view.
std::array<std::size_t, 3> draw_doubts(const Scene& scene, std::string& out);

}  // namespace lptrec::plot
