#pragma once

// Writing a file the user named, so that an earlier file of that name is
// lost only to a complete new one.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/path.h"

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
  // One opener for each way of writing; each takes the descriptors it is given.
  void open_device(Descriptor fd);
  int open_replacement(Descriptor dir, const std::string& name, const struct stat* earlier);
  void open_in_place(Descriptor fd, const struct stat& earlier);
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

/// The call that closes an output file's descriptor: ::close, or in a test a
/// stand-in that fails.
extern int (*output_file_close)(int fd);

}  // namespace lptrec
