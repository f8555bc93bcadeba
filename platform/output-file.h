#pragma once

// Writing a file the user named, so that an earlier file of that name is
// lost only to a complete new one.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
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
  /// file beside it, owned by the user the program runs as, which close()
  /// renames over `path`: until then an earlier file is untouched. The new
  /// file has no name until it is complete where the file system allows
  /// (O_TMPFILE); elsewhere it is a hidden ".NAME.XXXXXXXX" that only its
  /// owner may read or write, locked (flock) while it is written, and a
  /// hidden file of that pattern of this user's that no one holds locked is
  /// what an earlier run left when it was killed: it is removed. The complete
  /// file takes the earlier file's permissions (for a new name, 0666 less the
  /// umask).
  ///
  /// Where the directory takes no new file of this user's, an earlier file
  /// the user may write is written in place instead, its space reserved
  /// before each block where the file system can, so that a full disk or a
  /// file-size limit shows before anything is written over. The bytes of it
  /// that a block covers are kept in memory first (never more than the new
  /// file's size), so that whatever fails, they are put back and the file cut
  /// to its earlier length. One the user may not read has only the
  /// reservation to keep it, and where the file system reserves nothing it
  /// is refused untouched ("Operation not supported (written in place, it
  /// can neither be read back nor have its space reserved)").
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
  /// Without close(), abandons the file: a new one is removed unseen, an
  /// earlier one written in place is put back as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Writes all of `bytes`, however many system calls that takes.
  ///
  /// In place, from the first byte written until the file is whole again,
  /// new or earlier (close(), replace_together() or the abandoning), the
  /// signals whose default ends or stops the process are held, blocked and
  /// then taken: a SIGTERM there would leave it part new, part earlier. Only
  /// SIGKILL (and a crash) can still do that.
  void write(std::string_view bytes);

  /// Writes `bytes` again over those written from `offset` on, which must
  /// lie within what was written: a header written again once what follows
  /// it is known.
  void write_at(off_t offset, std::string_view bytes);

  /// Drops what was written, as if nothing had been: the file is made anew.
  void rewind();

  /// How many bytes were written, whether the file has failed (its open or a
  /// write), and the errno of the failure (0 for none or an open's).
  off_t size() const { return written_; }
  bool failed() const { return open_failure_.has_value() || error_ != 0; }
  int error() const { return error_; }

  /// Puts the file in place, flushed to the disk, and flushes the directory
  /// that holds its new name. Fails with "cannot write PATH: REASON" for the
  /// first failure of the open, a write, a flush, the close or the rename.
  /// Until the new file is complete and flushed, the earlier file, if any, is
  /// then as it was. A complete file whose rename fails is kept under a name
  /// of its own beside PATH, which the failure names: "cannot write
  /// aaaaaaaa.zkv: Operation not permitted; the new file is kept as
  /// aaaaaaaa-AbCd1234.zkv". A kept file is visible and no run removes it;
  /// where none can be made, the failure says where the new file was left
  /// (or that it is gone). A failure after that, of the close or of the
  /// directory's flush, leaves the new file in place. A file system that
  /// cannot flush a directory (EINVAL) is no failure.
  Failure close();

  /// Never takes PATH's place: completes the new file and keeps it under a
  /// name of its own beside PATH, as a failed rename does ("aaaaaaaa-AbCd1234
  /// .zkv"), which where() then gives. Fails as close() does.
  Failure keep_beside();

  /// Abandons the file now, as the destructor would.
  void abandon();

  /// In replace_together(), kept on a failure only if `other` is kept too:
  /// a file that means nothing without the other.
  void keep_only_with(const OutputFile& other) { needs_ = &other; }

  /// Where the new file is now, escaped for a message: PATH once in place,
  /// its own name once kept, else empty.
  std::string where() const;

 private:
  enum class Way { kReplace, kInPlace, kDevice };
  // How a complete file took its place: not yet, over nothing, by exchange
  // with the earlier file (which then has the hidden name), beside a link
  // of the earlier one under another hidden name, or by a rename that
  // cannot be undone.
  enum class Swap { kNone, kOverNothing, kExchanged, kBackedUp, kFinal };
  friend Failure replace_together(std::span<OutputFile* const> files, Failure first);
  Failure open();
  // One opener for each way of writing; each takes the descriptors it is given.
  void open_device(Descriptor fd);
  int open_replacement(Descriptor dir, const std::string& name, const struct stat* earlier,
                       Descriptor earlier_fd);
  void open_in_place(Descriptor fd, const struct stat& earlier, bool readable);
  bool keep_and_reserve(off_t end);
  bool keep_to(off_t end);
  void put_back(bool say);
  void put_back_or_remove(bool say);
  // The stages of a replacement: complete (written and flushed, the file
  // closed and named), in place (renamed or cut), undone, then finished
  // (the earlier file dropped, the directory flushed).
  bool complete();
  bool commit(bool undoable);
  void uncommit();
  void finish();
  int keep_complete(bool alone, const std::string& tag);
  void flush_directory();
  Failure failure() const;

  std::string path_;
  Failure open_failure_;
  Way way_ = Way::kReplace;
  int fd_ = -1;
  int error_ = 0;
  std::string detail_;  // what the failure's reason is followed by
  std::string note_;    // what close() adds to the failure
  bool completed_ = false;
  bool committed_ = false;
  bool kept_elsewhere_ = false;  // under a name of its own
  bool left_ = false;            // under the hidden name, none other to be had
  const OutputFile* needs_ = nullptr;
  // kReplace: the directory, the name the file takes, the hidden name it has
  // until then (empty while it has none), the mode it takes once complete
  // (none: as it was created), a second descriptor of it that holds its
  // lock until it has its name, the earlier file (locked while it is under
  // a hidden name) and that hidden name when backed up by a link.
  Descriptor dir_;
  std::string dir_text_;
  std::string name_;
  std::string temp_;
  std::optional<mode_t> mode_;
  Descriptor lock_;
  Descriptor earlier_;
  std::string backup_;
  Swap swap_ = Swap::kNone;
  // kInPlace: the end of what was written, the most ever written, the
  // earlier file's size, whether the file system reserves space, whether the
  // earlier file can be read, the earlier bytes written over so far, and
  // whether the signals are held.
  off_t written_ = 0;
  off_t reached_ = 0;
  off_t old_size_ = 0;
  bool reserve_ = true;
  bool readable_ = true;
  std::string kept_;
  bool holding_ = false;
};

/// Puts `files` in place together, or none of them. Each is completed first
/// (written, flushed, named); only once all are does any take its place,
/// with the signals that end the process held meanwhile; and should one
/// fail to, those before it are put back, so the earlier files are either
/// all replaced or all as they were. On a failure before that, or with a
/// failure `first` of the caller's, nothing is replaced: each complete new
/// file is kept under a name of its own (unless keep_only_with() names one
/// that is not) and the rest abandoned. Fails with the first failure, then
/// "; none of A, B or C is replaced" and "; the new A is kept as A-AbCd1234
/// .sr" for each kept; or, once all are in place, with the first failure
/// of a close or a directory's flush.
Failure replace_together(std::span<OutputFile* const> files, Failure first = std::nullopt);

/// The calls an output file makes that a test replaces by ones that fail:
/// ::close, ::write, ::fsync (of the file and of its directory) and
/// ::fallocate; and ::renameat2, every rename it makes (flags 0 for a plain
/// one).
extern int (*output_file_close)(int fd);
extern ssize_t (*output_file_write)(int fd, const void* bytes, std::size_t count);
extern int (*output_file_fsync)(int fd);
extern int (*output_file_fallocate)(int fd, int mode, off_t offset, off_t length);
extern int (*output_file_renameat2)(int from_dir, const char* from, int to_dir, const char* to,
                                    unsigned flags);
/// Whether a new file is written unnamed where the file system allows; a
/// test turns it off for the hidden name that serves elsewhere.
extern bool output_file_unnamed;

}  // namespace lptrec
