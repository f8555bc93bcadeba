#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace lptrec {

/// A file created or truncated for writing. Bytes are written as given and at
/// once, with no buffer of its own: callers hand over whole blocks, so a block
/// costs one system call and no copy. The first failure is kept: later writes
/// are dropped, and close() reports it.
class OutputFile {
 public:
  /// Creates `path`, or truncates it when it is a regular file; the program
  /// may run as root in a directory others can write, so nothing there is
  /// trusted. A symlink in its place, and each one that one leads to, is
  /// followed only when it belongs to the user the program runs as (else
  /// "Permission denied (a symbolic link of another user)"), and may then
  /// lead to a character device such as /dev/null or /dev/full. A FIFO, a
  /// socket or a device met otherwise is refused untouched ("Not a regular
  /// file (a FIFO)"), and the open never blocks.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Writes all of `bytes`, however many system calls that takes.
  void write(std::string_view bytes);

  /// Closes. Fails with "cannot write PATH: REASON" for the first failure of
  /// the open, a write or the close.
  Failure close();

 private:
  std::string path_;
  Failure open_failure_;
  int fd_ = -1;
  int error_ = 0;
};

/// Reads the file at `path` into `text`, at most `limit` bytes of it, and
/// which file it is into `identity`. Fails with "cannot read PATH: REASON".
Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity);

}  // namespace lptrec
