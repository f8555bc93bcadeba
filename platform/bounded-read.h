#pragma once

// Reading a whole file the user named, whatever lies in its place.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/failure.h"

namespace lptrec {

/// What else than a regular file a read may take.
enum class Streams : bool {
  kRefused,  // a name the program chose itself, where a FIFO could be planted
  kRead,     // a name the user gave: "-" is standard input, and a FIFO is read
};

/// Reads the regular file at `path` into `text`, at most `limit` bytes of it,
/// and which file it is into `identity`. Opens without blocking, and refuses
/// anything but a regular file (a FIFO planted in a shared directory would
/// hang the read): "cannot read PATH: Not a regular file (a FIFO)". With
/// `streams` kRead, "-" reads standard input (unless it is a terminal, which
/// is refused, as no recording is typed) and a FIFO is read once a writer
/// opens it, each to its end or to `limit`. Fails with "cannot read PATH:
/// REASON" ("standard input" for "-").
Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity, Streams streams = Streams::kRefused);

}  // namespace lptrec
