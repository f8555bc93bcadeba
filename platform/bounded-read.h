#pragma once

// Reading a whole file the user named, whatever lies in its place.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/failure.h"

namespace lptrec {

/// Reads the regular file at `path` into `text`, at most `limit` bytes of it,
/// and which file it is into `identity`. Opens without blocking, and refuses
/// anything but a regular file (a FIFO planted in a shared directory would
/// hang the read): "cannot read PATH: Not a regular file (a FIFO)". Fails
/// with "cannot read PATH: REASON".
Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity);

}  // namespace lptrec
