#pragma once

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

/// Reports one line on standard error, after the program's name and ": ", as in
/// "lptrec-vcd: cannot read x.zkv: No such file or directory".
void report(std::string_view program, std::string_view line);

}  // namespace lptrec
