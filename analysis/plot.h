#pragma once

// A recording as a picture to share: an SVG of its lines on a time axis, with
// the frames, the bytes, the bits where they were taken and what lptrec-check
// doubts, drawn where each is. The picture's layers are drawn by the files
// named plot_*.h, its markup by svg.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/plot_window.h"
#include "analysis/svg.h"
#include "analysis/window.h"
#include "recording/recording.h"

namespace lptrec {

/// The picture of `window` (within `recording`, at least one sample) as a
/// standalone SVG document: no scripts, fonts or links of its own, text from
/// the input escaped. `name` is the file it came from, as given; without a
/// `period_ns` (0) the axis counts samples. Its lanes are the recording's
/// lines, top to bottom; the levels before its `known_from` are not known.
/// Its bits, bytes and doubts are the check's: a change log's recording
/// (`serial_only`) is checked as check_change_log() checks it, given
/// `listing`, and drawn with the levels before its first line that the
/// check took; any other as check_recording() checks it. Where the bytes are
/// not known to be the listing's, or another start the log leaves open has
/// doubts, the picture says so under its legend.
std::string to_svg(const Recording& recording, std::string_view name, std::uint64_t period_ns,
                   ViewSpan window, const std::optional<std::vector<std::uint8_t>>& listing = {});

}  // namespace lptrec
