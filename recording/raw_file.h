#pragma once

// lptrec-record's raw file: the reading that ended the trigger wait, then
// every sample, one byte each, as read. It is just what the simulated port
// replays as its readings, so `lptrec-sim < FILE` and `lptrec-record-sim <
// FILE` make the same recording again.

#include <cstddef>
#include <string>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// The most samples a raw file holds.
inline constexpr std::size_t kMaxRawSamples = 10'000'000;

/// The raw file's bytes of `recording`.
std::string raw_bytes(const Recording& recording);

/// Writes `recording` to `path` as a raw file, under the rules of every
/// output file; fails with "cannot write PATH: REASON".
Failure write_raw(const std::string& path, const Recording& recording);

/// Reads the raw file at `path` into `recording` (its status inputs; no
/// period). Fails with "cannot read PATH: REASON", or says it is not a raw
/// file: fewer than two bytes, more than kMaxRawSamples samples, or a first
/// byte that could not have ended a trigger wait (the clock bit 0).
Failure read_raw(const std::string& path, Recording& recording);

}  // namespace lptrec
