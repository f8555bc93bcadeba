#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace lptrec {

/// A file written whole, that takes the place of any earlier file of its name
/// only once it is complete. Bytes are written as given and at once, with no
/// buffer of its own: callers hand over whole blocks, so a block costs one
/// system call and no copy. The first failure is kept: later writes are
/// dropped, and close() reports it.
class OutputFile {
 public:
  /// Prepares `path` for writing; the program may run as root in a directory
  /// others can write, so nothing there is trusted. The bytes go to a new
  /// file beside it (owned by the user the program runs as, with the earlier
  /// file's permissions), which close() renames over `path`: until then an
  /// earlier file is untouched. Where the directory takes no new file of this
  /// user's, an earlier file the user may write is written in place instead,
  /// its space reserved before each block so that a full disk costs nothing
  /// of it, and cut to the new length on close.
  ///
  /// A symlink in its place, and each one that one leads to, is followed only
  /// when it belongs to the user the program runs as (else "Permission denied
  /// (a symbolic link of another user)"), and may then lead to a character
  /// device such as /dev/null or /dev/full, which is written as it is. A
  /// FIFO, a socket or a device met otherwise is refused untouched ("Not a
  /// regular file (a FIFO)"), and nothing ever blocks. So is a file with
  /// other hard links ("Permission denied (a file with other hard links)"),
  /// and in a sticky world-writable directory a file that belongs to neither
  /// the user nor the directory's owner ("Permission denied (a file of
  /// another user in a shared directory)"), as the kernel's protected_regular
  /// rule has it.
  explicit OutputFile(std::string path);
  /// Without close(), abandons the file: a new one is removed unseen.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Writes all of `bytes`, however many system calls that takes.
  void write(std::string_view bytes);

  /// Puts the file in place, flushed to the disk. Fails with "cannot write
  /// PATH: REASON" for the first failure of the open, a write, the flush, the
  /// close or the rename; the earlier file, if any, is then as it was (but
  /// for one written in place whose space could not be reserved ahead).
  Failure close();

 private:
  enum class Way { kReplace, kInPlace, kDevice };
  Failure open();
  void finish();

  std::string path_;
  Failure open_failure_;
  Way way_ = Way::kReplace;
  int fd_ = -1;
  int error_ = 0;
  // kReplace: the directory (-1: the working directory), the name the file
  // takes, and the name it is written under until then.
  int dir_ = -1;
  std::string name_;
  std::string temp_;
  // kInPlace: bytes written so far, the earlier file's size, and whether the
  // file system reserves space.
  off_t written_ = 0;
  off_t old_size_ = 0;
  bool reserve_ = true;
};

/// Reads the regular file at `path` into `text`, at most `limit` bytes of it,
/// and which file it is into `identity`. Opens without blocking, and refuses
/// anything but a regular file (a FIFO planted in a shared directory would
/// hang the read): "cannot read PATH: Not a regular file (a FIFO)". Fails
/// with "cannot read PATH: REASON".
Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity);

/// Whether OutputFile(a) and OutputFile(b) would write one and the same file:
/// the same name in the same directory, however links lead there. A device
/// such as /dev/null does not count: it loses nothing written twice.
bool same_output(const std::string& a, const std::string& b);

/// Whether OutputFile(path) would replace the regular file `file` (as fstat
/// gave it for an open descriptor, such as a file being read).
bool output_replaces(const std::string& path, const struct stat& file);

/// Whether OutputFile(path) would replace the regular file that standard
/// output writes to, whose text would then be lost with it.
bool replaces_standard_output(const std::string& path);

/// The call that closes an output file's descriptor: ::close, or in a test a
/// stand-in that fails.
extern int (*output_file_close)(int fd);

}  // namespace lptrec
