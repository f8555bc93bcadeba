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
// After the readings come their times where the recording has them (one
// for each reading, 4 bytes little-endian: the steady clock's low 32 bits;
// the readings ahead of the samples, read before the clock was, take the
// first sample's), then a last line that says how it was made:
// "\nlptrec-raw trigger=SPEC pre=N period=P times=le32\n", with the lines
// first where there are more than the status inputs ("lines=data " for the
// status inputs and the data lines, "lines=all "), the mean period P in
// nanoseconds where it was measured, and times=le32 where the times are
// there (platform/raw-parts.h). The recorder's own recording, without times,
// has no last line; nor has a file written before the times were kept, of
// a recording made as the recorder makes one. A replay stops before the
// times, as the simulated port ends its readings there.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bounded-read.h"
#include "platform/failure.h"
#include "platform/output-file.h"
#include "platform/raw-parts.h"
#include "recording/recording.h"
#include "recording/trigger.h"

namespace lptrec {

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
/// before it where the file has them, where the trigger fell, and the
/// period and each sample's time where it has them. Fails with "cannot
/// read PATH: REASON", or says it is not a raw file: a last line that
/// begins as one but is none (a period that is no number from 0 to 2^32
/// ns), bytes that are no whole number of readings (each with its time,
/// where it names times), no sample, more than kMaxRawSamples, or a
/// trigger reading that could not have fired a trigger on a level (made
/// with the recorder's, the clock bit 0).
Failure read_raw(const std::string& path, Recording& recording);
/// As above, and which file it is into `identity`; `streams` as read_up_to()
/// takes it.
Failure read_raw(const std::string& path, Recording& recording, struct stat& identity,
                 Streams streams = Streams::kRefused);

/// The recording's period as --period takes it, in whole nanoseconds, where
/// it has one that rounds to 1 ns to kMaxPeriodNs; else 0, the axis then
/// counting samples.
std::uint64_t whole_period_ns(const Recording& recording);

}  // namespace lptrec
