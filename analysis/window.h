#pragma once

// Where a viewer opens a recording: the one choice of every picture, dump
// and setup, from a change log or a raw file alike.

#include <cstdint>

#include "recording/recording.h"

namespace lptrec {

/// A stretch of a recording, from one sample position to a later one.
struct ViewSpan {
  std::uint32_t first;
  std::uint32_t last;
};

/// The first frames of `recording`, read as its change log's lines: a line
/// at every position whose status reading differs from the one before it,
/// and at `known_from` where that is past 0 (a log's first line; the
/// levels before it are not known). From the first PE fall (or the first
/// line, when PE is low in it: before the first line PE counts as high) to
/// the end of the third frame, or to the 32nd bit (a BUSY fall while PE is
/// low) when that comes first, or to the last line when neither comes; then
/// widened on each side by a sixteenth of its length, at least 8 samples,
/// within the recording. Without a PE fall it spans the first to the last
/// line, without lines the recording ({0, 0} when it is empty).
ViewSpan first_frames(const Recording& recording);

}  // namespace lptrec
