#pragma once

// Where a companion's recording comes from: the one reader of lptrec-check,
// lptrec-plot and lptrec-vcd, of a change log or a raw file alike.

#include <sys/stat.h>

#include <string>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// A recording's file, as a companion's command line names it.
struct InputFile {
  std::string path;  // "-" is standard input where `named`
  bool raw = false;  // lptrec-record's raw file (--raw), else a change log
  /// Named by the user, not the program's default: a FIFO there is read.
  bool named = true;
};

/// Reads `input` into `recording`, and which file it is into `identity`: a
/// change log as read_change_log() reads it, a raw file as read_raw() does.
/// Fails as they do.
Failure read_input(const InputFile& input, Recording& recording, struct stat& identity);

}  // namespace lptrec
