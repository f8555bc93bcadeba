#pragma once

// The picture's frames, bits and bytes: each frame (PE low) shaded, a dot on
// ACK where each bit was taken, its value above it and a guide down from the
// clock edge where they fit, and each byte's value above its bits. Where they
// are denser than the pixels, a pixel column gets one dot of each level and
// frames closer than a pixel are shaded as one.

#include <string>

#include "analysis/plot_scene.h"

namespace lptrec::plot {

/// The frames in view, where PE is known.
void draw_frames(const Scene& scene, std::string& out);

/// The bits and the bytes the check took; returns whether each bit's value
/// is written above it. Says in `notes` how many labels were left out.
bool draw_bits_and_bytes(const Scene& scene, std::string& out, Notes& notes);

}  // namespace lptrec::plot
