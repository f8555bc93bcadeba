#pragma once

// Where a path leads, found by descriptors: the program may run as root in a
// directory others can write, so no name looked up once is trusted twice.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"

namespace lptrec {

/// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

/// A name in a directory held open, so every step of a lookup starts from a
/// descriptor rather than from a path looked up again.
struct Place {
  Descriptor dir;  // O_PATH; empty: the current directory
  std::string name;
  // The directory as the path and its links name it, for messages: empty for
  // the current directory, else ending in '/'.
  std::string dir_text;
  /// `dir` as the *at() calls take it.
  int at() const;
};

/// Where a path leads by the rules: the last name in its directory, and what
/// is there now.
struct Target {
  Place place;
  Descriptor node;  // O_PATH, of the thing itself; empty when the name is free
  struct stat st {};
  bool through_link = false;  // the last name was reached through a symlink
  bool exists() const { return node.get() >= 0; }
};

/// Follows `path` to the name a file written there would take, opening
/// nothing but O_PATH descriptors, so a FIFO or a device is looked at, never
/// opened. A symlink is followed only when it is the user's own (and on the
/// way to a directory, root's): "cannot write PATH: Permission denied (a
/// symbolic link of another user)". Fails with "cannot write PATH: REASON".
Failure resolve(const std::string& path, Target& target);

/// Whether a file could be written at `path` now, as far as can be told
/// before writing it: the path leads to a directory this process may write
/// in, and nothing but a regular file stands in the file's place (or a
/// device, such as /dev/null, that the user's own link leads to). Fails with "cannot write PATH:
/// REASON"; the write itself still checks everything.
Failure can_write(const std::string& path);

/// The status of `place`'s directory; fails with "cannot write SHOWN: REASON".
Failure dir_status(const Place& place, struct stat& st, const std::string& shown);

/// Whether a directory is sticky and writable by all, as /tmp is.
bool shared(const struct stat& dir);

/// The rules for an earlier regular file `st` in directory `dir`: refuses
/// one with other hard links, and one in a shared directory that belongs to
/// neither the user nor the directory's owner (the kernel's
/// protected_regular rule, however the kernel is set).
Failure check_regular(const struct stat& st, const struct stat& dir, const std::string& shown);

/// Opens what `target` found with `flags` (O_WRONLY or O_RDWR), without
/// blocking on a FIFO, and checks that it is still of the kind that was
/// found; `st` is then its status.
Failure open_existing(const Target& target, int flags, Descriptor& fd, struct stat& st,
                      const std::string& shown);

/// "cannot WHAT SHOWN: Not a regular file (a FIFO)", the kind named by `mode`.
std::string not_a_file(const std::string& shown, mode_t mode, std::string_view what = "write");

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

/// Whether standard output writes into the regular file `file` (as fstat
/// gave it for a file being read): output there, opened with 1<> or >>,
/// would overwrite or lengthen the very input it is made from.
bool standard_output_is(const struct stat& file);

}  // namespace lptrec
