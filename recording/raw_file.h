#pragma once

// lptrec-record's raw file: the readings as the port gave them, from the
// first one kept: those kept from before the trigger, the reading that fired
// it, then the samples. A reading is one byte of the status register, or of
// more lines the status, the data and (for all lines) the control register
// in turn. It is just what the simulated port replays as its readings, so
// lptrec-record-sim given the file with the same options makes the same
// recording again, and `lptrec-sim < FILE` the recorder's, of a file made
// with the recorder's trigger.
//
// A recording made otherwise than the recorder makes one (other readings
// kept, another trigger, more lines) ends in a line that says how:
// "\nlptrec-raw trigger=SPEC pre=N\n", or with the lines first,
// "\nlptrec-raw lines=all trigger=SPEC pre=N\n" (lines=data for the
// status inputs and the data lines). A replay stops before it, as it takes
// no more readings than the recording has.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/failure.h"
#include "platform/output-file.h"
#include "recording/recording.h"
#include "recording/trigger.h"

namespace lptrec {

/// The most samples a raw file holds.
inline constexpr std::size_t kMaxRawSamples = 10'000'000;

/// The raw file's bytes of `recording`, made with `trigger`.
std::string raw_bytes(const Recording& recording, const Trigger& trigger = kRecorderTrigger);

/// Writes `recording`, made with `trigger`, to `out` as a raw file, which
/// is left to be closed (or replaced with others).
void write_raw(OutputFile& out, const Recording& recording, const Trigger& trigger);

/// Writes `recording`, made with `trigger`, to `path` as a raw file, under
/// the rules of every output file; fails with "cannot write PATH: REASON".
Failure write_raw(const std::string& path, const Recording& recording,
                  const Trigger& trigger = kRecorderTrigger);

/// Reads the raw file at `path` into `recording`: its lines (`pins`), each
/// sample's reading of their registers, the trigger reading and the one
/// before it where the file has them, and where the trigger fell; no times.
/// Fails with "cannot read PATH: REASON", or says it is not a raw file: a
/// last line that begins as a trailer but is none, bytes that are no whole
/// number of readings, no sample, more than kMaxRawSamples, or a trigger
/// reading that could not have fired a trigger on a level (made with the
/// recorder's, the clock bit 0).
Failure read_raw(const std::string& path, Recording& recording);
/// As above, and which file it is into `identity`.
Failure read_raw(const std::string& path, Recording& recording, struct stat& identity);

}  // namespace lptrec
