#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lptrec {

// The parallel port. Each executable links exactly one port backend, so these
// are plain calls and the sampling loop never asks which backend it runs on.

/// Reaches the port at base 0x278 and holds it for the whole run. On failure
/// returns one line for the user: what was tried, why it failed, what to do.
/// Touches no screen and no file.
std::optional<std::string> port_open();

/// How the port is reached, for the user: "simulated", "ppdev /dev/parport0"...
/// Valid after a successful port_open().
std::string port_description();

/// One immediate write of the control register.
void port_write_control(std::uint8_t value);

/// One immediate read of the status register, as the hardware presents it.
std::uint8_t port_read_status();

/// Called just before the trigger wait and right after the last sample, so a
/// backend can keep the capture's timing steady; neither may fail the run.
void port_capture_begin();
void port_capture_end();

// The console.

/// Blanks the terminal and homes the cursor; when standard output is not a
/// terminal it writes nothing, so redirected output holds only the text.
void screen_clear();

/// Text for standard output, written as given: line ends are the caller's.
void text_out(std::string_view text);

/// Delivers all text written so far; false (after reporting why on standard
/// error) when standard output could not take it.
bool text_finish();

/// Reports a failed operation on standard error as one line,
/// "lptrec: cannot WHAT: REASON", with REASON from `err` (an errno value).
void report_failure(std::string_view what, int err);

/// Reports a line of its own on standard error, after "lptrec: ".
void report_line(std::string_view text);

}  // namespace lptrec
