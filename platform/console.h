#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace lptrec {

/// Makes sure descriptors 0, 1 and 2 are open, so that nothing the program
/// opens later (the port, the log) becomes its standard input, output or
/// error: a closed one is opened on /dev/null, and a closed standard output
/// is remembered for text_finish(). Also ignores SIGXFSZ, so that a file-size
/// limit (ulimit -f) fails a write with "File too large" instead of killing
/// the program before it reports or lists anything, and SIGPIPE, so that a
/// reader that has gone fails a write with "Broken pipe". Call it first thing in
/// main, before anything is opened; fails when /dev/null cannot be opened.
Failure guard_standard_descriptors();

/// Blanks the terminal and homes the cursor; when standard output is not a
/// terminal it writes nothing, so redirected output holds only the text.
void screen_clear();

/// Whether standard output is a terminal, not a file or a pipe.
bool output_is_terminal();

/// Text for standard output, written as given: line ends are the caller's.
/// Small pieces are gathered until text_finish(), a large one is written at
/// once; a standard output left non-blocking is waited for. It bypasses
/// stdio, so a program prints either through it or through stdio, not both.
void text_out(std::string_view text);

/// Delivers all text written so far, text_out()'s and stdio's; fails with the
/// first failure of standard output, or when it was closed when the program
/// started ("Bad file descriptor").
Failure text_finish();

/// Makes reads of standard input, where it is a pipe or a FIFO, return what
/// has come rather than wait for more: it is opened anew without blocking,
/// so the open file that others may share keeps its mode. Anything else is
/// left as it is. Fails when it cannot be opened anew.
Failure input_without_waiting();

/// Where a live view reads its keys.
enum class KeySource {
  kStandardInput,        // standard input, which must be a terminal
  kControllingTerminal,  // /dev/tty, for a program whose standard input is data
};

/// Makes sure a live view can run: standard output is a terminal and so is
/// where its keys come from (`source`), which it opens. Fails, with the
/// terminal untouched, with why not: "standard output is not one",
/// "standard input is not one", "there is none to read keys from (/dev/tty:
/// REASON)".
Failure live_terminal_open(KeySource source);

/// Takes the terminal of live_terminal_open() for a live view: its keys
/// read as typed, unechoed, with Ctrl-C and the other signal keys as they
/// were; the cursor hidden. Call it after the port is opened: a signal that
/// ends the process then puts the terminal back and passes on to what was
/// there before it (the port's restore). SIGINT and SIGTSTP are held back in
/// the calling thread, and in any it starts after, but for live_wait(); a
/// suspension (Ctrl-Z) gives the terminal back while stopped and takes it
/// again after. Fails, with everything as it was, when the terminal's mode
/// cannot be read or set.
Failure live_terminal_enter();

/// Puts the terminal's mode, the cursor, the signals' actions and the
/// calling thread's signal mask back as live_terminal_enter() found them;
/// once is enough, later calls do nothing.
void live_terminal_leave();

/// Waits up to `timeout` for a key or a signal; `quit` is set by q or Q and
/// by SIGINT (Ctrl-C). Fails when the terminal cannot be read (it has gone).
Failure live_wait(std::chrono::nanoseconds timeout, bool& quit);

/// Writes `lines` on the terminal over the ones the last call wrote, since
/// live_terminal_enter() or a suspension: the cursor moved up over those,
/// each line written over its old one and the rest erased, the cursor left
/// below them. VT100 sequences only. Delivered at once; fails as
/// text_finish() does.
Failure live_draw(std::span<const std::string> lines);

/// Reports one line on standard error, after the program's name and ": ", as in
/// "lptrec-vcd: cannot read x.zkv: No such file or directory".
void report(std::string_view program, std::string_view line);

}  // namespace lptrec
