#pragma once

#include <string_view>

#include "platform/failure.h"

namespace lptrec {

/// Blanks the terminal and homes the cursor; when standard output is not a
/// terminal it writes nothing, so redirected output holds only the text.
void screen_clear();

/// Text for standard output, written as given: line ends are the caller's.
void text_out(std::string_view text);

/// Delivers all text written so far; fails when standard output could not
/// take it.
Failure text_finish();

/// Reports one line on standard error, after "lptrec: ".
void report(std::string_view line);

}  // namespace lptrec
