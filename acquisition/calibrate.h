#pragma once

// lptrec-calibrate's measurement: the recorder's own sampling loop on the
// port, timed from outside by a clock read after each reading.

#include <chrono>
#include <cstdint>

#include "acquisition/capture.h"
#include "acquisition/intervals.h"
#include "platform/port.h"

namespace lptrec {

/// What a watch of the sampling loop measured.
struct Calibration {
  /// Every interval between two readings in turn, one clock read included,
  /// within each capture-long stretch, never across the rests between them:
  /// kSampleCount - 1 of them a stretch.
  IntervalCounts intervals;
  /// What one clock read adds to an interval: the median gap between reads
  /// back to back.
  std::int64_t clock_read_ns = 0;
  /// The stretches' time from first reading to last, summed.
  std::chrono::steady_clock::duration watched{};
};

/// One reading of the registers a capture of `lines` reads, in its order.
Reading read_once(PortLines lines);

/// Reads the port for `trigger_wait` as a trigger wait does, measures the
/// clock read, then watches the sampling loop of `lines` (the recorder's for
/// the status inputs, lptrec-record's for more) a capture's length of
/// kSampleCount readings at a time, until `at_least` has been watched (one
/// stretch whatever it is). Each stretch runs under the scheduling a capture
/// has from its trigger to its last sample and is followed by a rest as
/// long under a trigger wait's, so that the watch, however long, spends no
/// more of a real-time budget at a time than one capture does. Writes no
/// control register, and allocates and touches everything it uses before
/// it reads the port. The port must be open for `lines`; whether every read
/// went through is port_failure()'s to tell.
Calibration calibrate(PortLines lines, std::chrono::steady_clock::duration trigger_wait,
                      std::chrono::steady_clock::duration at_least);

}  // namespace lptrec
