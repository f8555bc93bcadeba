#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/lines.h"

namespace lptrec {

// The parallel port. Each executable links exactly one port backend, so these
// are plain calls and the sampling loop never asks which backend it runs on.

/// The control register a capture of `lines` writes before its wait.
constexpr std::uint8_t port_control_for(PortLines lines) { return line_set(lines).control; }

/// Reaches the port at the build's base (0x278 unless configured otherwise,
/// see kPortBase) and holds it for the whole run; a backend
/// that needs privileges uses them here and gives them up before returning.
/// Fails with one line for the user: what was tried, why, what to do.
/// Touches no screen and no file of the user's.
///
/// The real port is refused while a kernel driver holds it, and held by one
/// run at a time, whatever the program: a second waits for the first as long
/// as for a busy port, then fails naming it. A port a run that died left
/// changed is put back first, as that run found it (see port_notice()).
///
/// For `lines` beyond the status inputs it also sets the port up to read
/// them, port_control_for(lines), and makes sure it can: it fails, with the
/// port as it was, where the data lines do not read as inputs (a port in
/// SPP mode) or the control lines cannot be read back. The port is put back
/// by port_restore(), which also runs at exit and on a signal that ends the
/// process.
/// How the port's readings are taken: for a recording, or for a live view
/// that shows each as it comes. The simulated port finds where a raw file's
/// readings end before a recording, which may read its input to its end
/// first; a live view's input is replayed as it comes instead.
enum class PortUse : std::uint8_t { kRecording, kLive };

Failure port_open(PortLines lines = PortLines::kStatus, PortUse use = PortUse::kRecording);

/// Puts the data direction, the control register and the data register
/// back as port_open() found them, where it changed them, and lets the port
/// go to the next run: nothing may touch it after. Once is enough, later
/// calls do nothing. Safe in a signal handler.
void port_restore();

/// What port_open() did that the user should hear of though nothing failed,
/// one line: a port a run that died left changed, put back.
std::optional<std::string> port_notice();

/// How the port is reached, for the user: "simulated", "ppdev /dev/parport0"...
/// Valid after a successful port_open().
std::string port_description();

/// One immediate write of the control register.
void port_write_control(std::uint8_t value);

/// One immediate read of the status register, as the hardware presents it.
std::uint8_t port_read_status();

/// One immediate read of the data register, of the control register, as the
/// hardware presents them; only for a port opened for their lines.
std::uint8_t port_read_data();
std::uint8_t port_read_control();

/// The time of the reading just made, as a timed capture keeps it after
/// each reading: steady_clock_ns() on the real port. The simulated port
/// gives the time its input recorded for that reading where the input has
/// times (a raw file of the lines it was opened for), else the steady clock.
std::uint32_t port_clock_ns();

/// Whether a trigger can still come, asked by the trigger wait after each
/// reading without it. The real port's lines can always change; the
/// simulated port's cannot once its input has ended.
bool port_can_trigger();

/// Where the port's input is a raw file whose trigger fired on readings
/// before those the file holds (a count, a byte), the reading of the file
/// it fired at, as its last line names it (0 the first), so that a replay
/// fires there; asked once, before the wait. None on the real port.
std::optional<std::uint64_t> port_replay_fired();

/// Called just before the trigger wait, right after the reading that ended
/// it, and right after the last sample, so a backend can keep the capture's
/// timing steady; none may fail the run. The real port locks memory and
/// readies SCHED_FIFO in port_open(), before root is given up; it pins the
/// process at the begin and has SCHED_FIFO entered once triggered, so that
/// the wait, however long, spends none of the kernel's real-time budget.
/// port_triggered() only tells a helper thread on another CPU, which enters
/// SCHED_FIFO for the sampling thread while it samples on; with one CPU the
/// call is made in place, and its time delays the first sample.
void port_capture_begin();
void port_triggered();
void port_capture_end();

/// Whether every port read and write since port_open() went through. It is
/// asked once the capture is over, so the sampling loop spends nothing on it;
/// fails with "the port stopped answering: REASON" after the first that did not
/// (the simulated port: "cannot read standard input: REASON"), or, once
/// port_can_trigger() has said no, with why no trigger can come.
Failure port_failure();

}  // namespace lptrec
