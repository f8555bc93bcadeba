#pragma once

// The PulseView setup that opens a recording's session ready to read: the
// SPI decoder on the pins, the view on the first frames, the trigger marked.

#include <string>

#include "analysis/timing.h"
#include "analysis/window.h"
#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// The setup (.pvs) for the session that session_archive() makes of
/// `recording` at `timing`: session_pvs() of its pins with the view on
/// first_frames() and the marker at the first sample after the trigger
/// (`trigger_at`), each at its time in the session, gaps held included.
/// Where the trigger comes before the view by no more than the view's
/// length, in session samples, the view begins at the trigger instead, less
/// a sixteenth of the widened view (at least 8 samples, not before 0).
std::string session_setup(const Recording& recording, const Timing& timing);

/// Where PulseView looks for the setup of the session at `session_path`:
/// the file name's extension (".sr") replaced by ".pvs", or ".pvs" added to
/// a name without one.
std::string setup_path(const std::string& session_path);

/// Writes session_setup() to `path` under the change log's rules for files;
/// fails with "cannot write PATH: REASON".
Failure write_session_setup(const std::string& path, const Recording& recording,
                            const Timing& timing);

}  // namespace lptrec
