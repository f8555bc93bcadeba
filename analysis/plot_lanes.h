#pragma once

// The picture's lanes: each line's name and pin, its levels as a wave, the
// levels a change log does not hold hatched. Where a line changes more
// often than the pixels can show, each such pixel column is drawn as its
// envelope instead of every edge: a box spanning the levels it visited,
// shaded as busy, so that the picture stays as small as it is wide however
// many samples it covers.

#include <string>

#include "analysis/plot_scene.h"

namespace lptrec::plot {

/// The lines' colours, a lane each from the top; further lanes are grey.
const char* lane_colour(std::size_t lane);

/// Every lane, top to bottom; says in `notes` which lines were drawn as
/// envelopes somewhere.
void draw_lanes(const Scene& scene, std::string& out, Notes& notes);

}  // namespace lptrec::plot
