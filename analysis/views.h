#pragma once

// Save files that open a dump from to_vcd() in a waveform viewer with the
// three wires shown and the view on a given stretch of the recording.

#include <cstdint>
#include <span>
#include <string>

#include "analysis/window.h"
#include "recording/pins.h"

namespace lptrec {

/// A GTKWave save file (.gtkw): BUSY, ACK and PE in the wave pane, a window
/// of 1000 by 600 pixels whose wave pane spans `span`. `period_ns` as for
/// to_vcd(). It names no dump file: GTKWave is given both.
std::string to_gtkw(ViewSpan span, std::uint64_t period_ns);

/// A PulseView session setup (.pvs): the SPI decoder on the wires (CLK BUSY,
/// MOSI ACK, CS# PE active low, clock polarity 1, phase 0, MSB first) and
/// the view on `span` across PulseView's first window (1000 pixels wide).
std::string to_pvs(ViewSpan span, std::uint64_t period_ns);

/// A PulseView session setup for a sigrok session (session.h) of any of the
/// port's lines, each PulseView signal named as its line: the SPI decoder as
/// to_pvs() has it with MISO on SELECT too, its channels given the lines by
/// name, so they are the status inputs whatever else the session holds;
/// the view from `first_ns` to `last_ns` of the session's time across
/// PulseView's first window, and a time marker "T" at `marker_ns`. A session
/// whose channels, `pins` in order, are more than the status inputs gets
/// each trace's height: the four lines the decoder reads at
/// kDecodedTracePixels, the others at kOtherTracePixels, and the view
/// scrolled to kViewTopPixels, so that PulseView's first window (1000 by
/// 720) shows them all and the decoder's rows below them.
std::string session_pvs(std::uint64_t first_ns, std::uint64_t last_ns, std::uint64_t marker_ns,
                        std::span<const Pin> pins);

/// The trace heights and the view's vertical offset of session_pvs(), in
/// pixels, as PulseView 0.4 takes them (a trace is its height and a line of
/// its font): with all 17 lines, the decoder's six rows end 17 pixels above
/// the bottom of the first window's trace area at PulseView's own font, as
/// measured on screenshots. The offset is how far above that area's top the
/// first trace's top margin begins (0 would leave PulseView's own scroll,
/// which cuts the first trace once the traces and rows fit).
inline constexpr int kDecodedTracePixels = 20;
inline constexpr int kOtherTracePixels = 4;
inline constexpr int kViewTopPixels = 4;

}  // namespace lptrec
