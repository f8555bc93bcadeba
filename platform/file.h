#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace lptrec {

/// A file created or truncated for writing, with its own buffer so that many
/// small writes cost one system call per buffer. Bytes are written as given.
/// The first failure is kept: later writes are dropped, and close() reports it.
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

  void write(std::string_view bytes) {
    // Inline for the common case, a short line that fits: no call, no loop.
    if (bytes.size() <= kCapacity - used_) {
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    write_through(bytes);
  }

  /// Flushes and closes. Fails with "cannot write PATH: REASON" for the
  /// first failure of the open, a write, the flush or the close.
  Failure close();

 private:
  void write_through(std::string_view bytes);
  void flush();

  static constexpr std::size_t kCapacity = std::size_t{64} * 1024;
  std::string path_;
  Failure open_failure_;
  int fd_ = -1;
  int error_ = 0;
  std::size_t used_ = 0;
  char buffer_[kCapacity];
};

}  // namespace lptrec
