#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/output-file.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

// Eight letters or digits that no one in a shared directory can have guessed.
std::string unguessable() {
  static constexpr char kDigits[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, 8> bytes{};
  if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
    // No entropy yet this early after boot: guessing the time is still hard.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto mix = static_cast<std::uint64_t>(now.tv_nsec) ^
               (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
               (static_cast<std::uint64_t>(getpid()) << 40);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005U + 1442695040888963407U;
      b ^= static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string text;
  for (const unsigned char b : bytes) {
    text.push_back(kDigits[b % (sizeof kDigits - 1)]);
  }
  return text;
}

// Creates the file the bytes go to until they are complete, hidden beside
// `name` in `dir`; returns its descriptor, or -1 with errno set.
int create_temp(int dir, const std::string& name, std::string& temp) {
  // Short enough that the name fits where `name` does.
  constexpr std::size_t kKept = 200;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp.assign(1, '.');
    temp.append(name, 0, kKept);
    temp.push_back('.');
    temp.append(unguessable());
    const int fd =
        openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int (*output_file_close)(int fd) = ::close;

OutputFile::OutputFile(std::string path) : path_(std::move(path)) { open_failure_ = open(); }

// Decides the way of writing from what is in the file's place.
Failure OutputFile::open() {
  const std::string shown = printable(path_);
  Target target;
  if (auto why = resolve(path_, target)) {
    return why;
  }
  const bool exists = target.exists();
  const struct stat& found = target.st;
  if (exists && S_ISDIR(found.st_mode)) {
    return cannot("write " + shown, EISDIR);
  }
  Descriptor fd;
  struct stat st {};
  if (exists && S_ISCHR(found.st_mode) && target.through_link) {
    // /dev/null or /dev/full, by the user's own link: nothing to replace.
    if (auto why = open_existing(target, fd, st, shown)) {
      return why;
    }
    open_device(std::move(fd));
    return std::nullopt;
  }
  if (exists && !S_ISREG(found.st_mode)) {
    return not_a_file(shown, found.st_mode);
  }
  struct stat dir {};
  if (auto why = dir_status(target.place, dir, shown)) {
    return why;
  }
  if (exists) {
    // The earlier file must be one the user may write, as if it were
    // written in place: a file made read-only stays as it is.
    if (auto why = check_regular(found, dir, shown)) {
      return why;
    }
    if (auto why = open_existing(target, fd, st, shown)) {
      return why;
    }
    // What was opened may not be what was looked at, if the name changed.
    if (auto why = check_regular(st, dir, shown)) {
      return why;
    }
  }
  Descriptor here(target.place.dir.get() >= 0 ? fcntl(target.place.dir.get(), F_DUPFD_CLOEXEC, 0)
                                              : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (here.get() < 0) {
    return cannot("write " + shown, errno);
  }
  // In a sticky directory only root and the owner of the file or of the
  // directory may replace the file.
  const bool may_rename = !exists || (dir.st_mode & S_ISVTX) == 0 || geteuid() == 0 ||
                          st.st_uid == geteuid() || dir.st_uid == geteuid();
  if (may_rename) {
    const int err = open_replacement(std::move(here), target.place.name, exists ? &st : nullptr);
    if (err == 0) {
      return std::nullopt;
    }
    if (!exists || (err != EACCES && err != EPERM)) {
      return cannot("write " + shown, err);
    }
  }
  // The directory takes no new file of this user's: the earlier file is
  // written in place.
  open_in_place(std::move(fd), st);
  return std::nullopt;
}

void OutputFile::open_device(Descriptor fd) {
  way_ = Way::kDevice;
  fd_ = fd.release();
}

// Returns 0, or the errno of the file that could not be created.
int OutputFile::open_replacement(Descriptor dir, const std::string& name,
                                 const struct stat* earlier) {
  Descriptor temp(create_temp(dir.get(), name, temp_));
  if (temp.get() < 0) {
    return errno;
  }
  if (earlier != nullptr) {
    // The earlier file's group and permissions, as far as the user may
    // give them: the recording matters more than either.
    (void)fchown(temp.get(), static_cast<uid_t>(-1), earlier->st_gid);
    (void)fchmod(temp.get(), earlier->st_mode & 0777);
  }
  way_ = Way::kReplace;
  fd_ = temp.release();
  dir_ = dir.release();
  name_ = name;
  return 0;
}

void OutputFile::open_in_place(Descriptor fd, const struct stat& earlier) {
  way_ = Way::kInPlace;
  old_size_ = earlier.st_size;
  fd_ = fd.release();
}

OutputFile::~OutputFile() {
  if (fd_ < 0) {
    return;
  }
  ::close(fd_);
  if (way_ == Way::kReplace) {
    unlinkat(dir_, temp_.c_str(), 0);
    ::close(dir_);
  }
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) {
    return;
  }
  if (way_ == Way::kInPlace && reserve_ && !bytes.empty()) {
    // Space for the whole block before a byte of the earlier file is lost.
    int rc = 0;
    while ((rc = fallocate(fd_, 0, written_, static_cast<off_t>(bytes.size()))) != 0 &&
           errno == EINTR) {
    }
    if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
      reserve_ = false;  // the file system cannot say ahead: written as it goes
    } else if (rc != 0) {
      error_ = errno;
      return;
    }
  }
  while (!bytes.empty() && error_ == 0) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += n;
    } else if (n == 0) {
      error_ = EIO;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
}

void OutputFile::finish() {
  if (way_ == Way::kInPlace) {
    // Cut to the new length; an earlier file that nothing was written over
    // gets its own length back, whatever a failed reservation did to it.
    if (error_ == 0 || written_ == 0) {
      const off_t length = error_ == 0 ? written_ : old_size_;
      if (ftruncate(fd_, length) != 0 && error_ == 0) {
        error_ = errno;
      }
    }
  }
  // A full disk or a failing network file system may show only here.
  if (way_ != Way::kDevice && error_ == 0 && fsync(fd_) != 0) {
    error_ = errno;
  }
  if (output_file_close(fd_) != 0 && error_ == 0) {
    error_ = errno;
  }
  fd_ = -1;
  if (way_ == Way::kReplace) {
    if (error_ == 0 && renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) {
      error_ = errno;
    }
    if (error_ != 0) {
      unlinkat(dir_, temp_.c_str(), 0);
    }
    ::close(dir_);
    dir_ = -1;
  }
}

Failure OutputFile::close() {
  if (open_failure_) {
    return open_failure_;
  }
  if (fd_ >= 0) {
    finish();
  }
  if (error_ == 0) {
    return std::nullopt;
  }
  return cannot("write " + printable(path_), error_);
}

}  // namespace lptrec
