#pragma once

// lptrec-calibrate's words: what a watch measured and the pins' levels, as
// the program prints them.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/calibrate.h"
#include "acquisition/calibrate_live.h"
#include "acquisition/capture.h"
#include "platform/port.h"

namespace lptrec {

/// The pins whose levels are shown for `lines`: the serial line's BUSY, ACK
/// and PE, as the user wires them, for the status inputs; every pin of the
/// lines read for more.
std::span<const Pin> shown_pins(PortLines lines);

/// The levels of shown_pins(lines), high or low, from one reading of them:
/// "BUSY high, ACK low, PE low".
std::string pin_levels(PortLines lines, const Reading& reading);

/// What the live view shows of `counts` after `elapsed`, a line each,
/// without line ends: `port`; a heading; each pin of shown_pins(lines) with
/// its level as pin_levels() words it and its edges; the time and the
/// readings, and how to end it.
std::vector<std::string> live_lines(PortLines lines, const LiveCounts& counts,
                                    std::string_view port,
                                    std::chrono::steady_clock::duration elapsed);

/// A duration in the largest unit (ns, us, ms, s) it has one of, with two
/// figures at least: "46 us", "8.1 ms".
std::string duration_text(double ns);

/// A frequency in Hz, kHz or MHz, with two figures at least: "3.6 MHz",
/// "8.3 kHz", "25 kHz", "500 Hz".
std::string frequency_text(double hz);

/// What lptrec-calibrate prints of `calibration`, a line each, LF-ended: the
/// sample period (the median interval less one clock read, in whole
/// nanoseconds, at least 1) with the spread; the worst gap and how many
/// intervals were long; the fastest clock a recording can follow, a quarter
/// of the sample rate of the period as printed; `port`; `pins`; and the
/// command that takes the period further: lptrec-vcd's for the recorder's
/// status inputs, lptrec-record's for more `lines`, whose period the
/// recorder does not have. Every figure is of the intervals less the clock
/// read.
std::string calibration_report(const Calibration& calibration, PortLines lines,
                               std::string_view port, std::string_view pins);

}  // namespace lptrec
