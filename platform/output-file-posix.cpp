#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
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

// Of `name` in the hidden name: short enough that the hidden name fits
// where `name` does.
constexpr std::size_t kKept = 200;
constexpr std::size_t kUnguessable = 8;

bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string hidden_name(const std::string& name) {
  std::string hidden(1, '.');
  hidden.append(name, 0, kKept);
  hidden.push_back('.');
  hidden.append(unguessable());
  return hidden;
}

// Whether hidden_name(name) could have given `entry`.
bool is_hidden_name(std::string_view entry, const std::string& name) {
  const std::string_view base = std::string_view(name).substr(0, kKept);
  return entry.size() == base.size() + 2 + kUnguessable && entry.starts_with('.') &&
         entry.substr(1, base.size()) == base && entry[base.size() + 1] == '.' &&
         std::all_of(entry.end() - kUnguessable, entry.end(), letter_or_digit);
}

// The name a complete file is kept under when it cannot take `name`:
// visible, so that the user finds it, and with the extension, so that the
// programs that open such files still do ("aaaaaaaa-AbCd1234.zkv"). `tag`
// is the unguessable part.
std::string kept_name(const std::string& name, const std::string& tag) {
  const auto dot = name.rfind('.');
  const bool extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
  return name.substr(0, extension ? dot : name.size()).substr(0, kKept) + "-" + tag +
         (extension ? name.substr(dot) : "");
}

// Whether `name` in `dir` is still the file `fd` is.
bool names(int dir, const char* name, int fd) {
  struct stat by_name {};
  struct stat held {};
  return fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         by_name.st_dev == held.st_dev && by_name.st_ino == held.st_ino;
}

// Removes the hidden files beside `name` that runs of this user's left when
// they were killed while writing: every run holds the lock of the one it
// writes, so one of this user's that no one holds is abandoned.
void remove_abandoned(int dir, const std::string& name) {
  const int listing_fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
  if (listing == nullptr) {
    // A directory the user may not list keeps them.
    if (listing_fd >= 0) {
      ::close(listing_fd);
    }
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    struct stat st {};
    if (!is_hidden_name(entry->d_name, name) ||
        fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
      continue;
    }
    const Descriptor file(
        openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || st.st_nlink != 1 || flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
        !names(dir, entry->d_name, file.get())) {
      continue;
    }
    unlinkat(dir, entry->d_name, 0);
  }
  closedir(listing);
}

// Creates the hidden file the bytes go to, for its owner alone to read or
// write, and locked; returns its descriptor, or -1 with errno set. Between
// the creation and the lock another run may take it for abandoned and
// remove it, so it is made anew until it is locked under its name.
int create_hidden(int dir, const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = hidden_name(name);
    Descriptor file(
        openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return -1;
    }
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        continue;  // taken for abandoned just now, and removed by the run that holds it
      }
      // Where nothing can be locked, no run takes anything for abandoned.
      return file.release();
    }
    if (names(dir, temp.c_str(), file.get())) {
      return file.release();
    }
  }
  errno = EEXIST;
  return -1;
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Creates a file with no name in `dir`, that is given one through /proc
// once complete, locked; returns its descriptor, or -1 where the file system
// or /proc cannot.
int create_unnamed(int dir) {
  Descriptor file(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  struct stat held {};
  struct stat linked {};
  if (file.get() < 0 || fstat(file.get(), &held) != 0 ||
      stat(proc_path(file.get()).c_str(), &linked) != 0 || held.st_dev != linked.st_dev ||
      held.st_ino != linked.st_ino) {
    return -1;
  }
  (void)flock(file.get(), LOCK_EX | LOCK_NB);  // no one else can reach it before its name
  return file.release();
}

// Gives the complete unnamed file `fd` a hidden name in `dir`, into `temp`;
// returns 0 or the errno of the failure.
int link_hidden(int fd, int dir, const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = hidden_name(name);
    if (linkat(AT_FDCWD, proc_path(fd).c_str(), dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      const int err = errno;
      temp.clear();
      return err;
    }
  }
  temp.clear();
  return EEXIST;
}

int rename_at2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);

// Renames `from` to `to` in `dir`, never over a file already there; returns
// 0, or -1 with errno set.
int rename_to_new(int dir, const std::string& from, const std::string& to) {
  if (rename_at2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  // A file system without RENAME_NOREPLACE: a link is refused over a file as well.
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
    unlinkat(dir, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
    return -1;
  }
  // Nor hard links (vfat): `to` is a name no one can have guessed, and not
  // there now.
  struct stat st {};
  if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) {
    return -1;
  }
  return rename_at2(dir, from.c_str(), dir, to.c_str(), 0);
}

// The signals held while a file written in place, or a set of files being
// put in place, is not whole: those whose default ends the process and that
// a process can hold (not the faults, which a blocked signal cannot stop),
// and those that stop it, which would leave the file half written for as
// long as the stop lasts, and for good under a SIGKILL then. The programs
// write their files from one thread, so holding them there holds them for
// the process; holds nest, and the last release takes what came meanwhile.
int hold_depth = 0;
sigset_t before_hold;

void hold_signals() {
  if (hold_depth++ > 0) {
    return;
  }
  constexpr std::array kHeld = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE,
                                SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                                SIGPWR,  SIGSTKFLT, SIGTSTP, SIGTTIN, SIGTTOU};
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : kHeld) {
    sigaddset(&held, signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&held, signal);
  }
  pthread_sigmask(SIG_BLOCK, &held, &before_hold);
}

void release_signals() {
  if (--hold_depth == 0) {
    pthread_sigmask(SIG_SETMASK, &before_hold, nullptr);
  }
}

// The process reads its umask only by setting it: the programs write their
// files from one thread, so no file is created in between.
mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int (*output_file_close)(int fd) = ::close;
ssize_t (*output_file_write)(int fd, const void* bytes, std::size_t count) = ::write;
int (*output_file_fsync)(int fd) = ::fsync;
int (*output_file_fallocate)(int fd, int mode, off_t offset, off_t length) = ::fallocate;
int (*output_file_renameat2)(int from_dir, const char* from, int to_dir, const char* to,
                             unsigned flags) = ::renameat2;
bool output_file_unnamed = true;

namespace {

int rename_at2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return output_file_renameat2(from_dir, from, to_dir, to, flags);
}

}  // namespace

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
    if (auto why = open_existing(target, O_WRONLY, fd, st, shown)) {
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
  bool readable = true;
  if (exists) {
    // The earlier file must be one the user may write, as if it were
    // written in place: a file made read-only stays as it is.
    if (auto why = check_regular(found, dir, shown)) {
      return why;
    }
    // Read too, should it be written in place: what is written over is kept.
    if (open_existing(target, O_RDWR, fd, st, shown)) {
      readable = false;
      if (auto why = open_existing(target, O_WRONLY, fd, st, shown)) {
        return why;
      }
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
    dir_text_ = target.place.dir_text;
    // The earlier file's descriptor stays with the replacement, and comes
    // back unless it was taken.
    const int err =
        open_replacement(std::move(here), target.place.name, exists ? &st : nullptr, std::move(fd));
    if (err == 0) {
      return std::nullopt;
    }
    if (!exists || (err != EACCES && err != EPERM)) {
      return cannot("write " + shown, err);
    }
    fd = std::move(earlier_);
  }
  // The directory takes no new file of this user's: the earlier file is
  // written in place.
  open_in_place(std::move(fd), st, readable);
  return std::nullopt;
}

void OutputFile::open_device(Descriptor fd) {
  way_ = Way::kDevice;
  fd_ = fd.release();
}

// Returns 0, or the errno of the file that could not be created.
int OutputFile::open_replacement(Descriptor dir, const std::string& name,
                                 const struct stat* earlier, Descriptor earlier_fd) {
  // Held either way: the in-place writer takes it back on a failure here.
  earlier_ = std::move(earlier_fd);
  remove_abandoned(dir.get(), name);
  int file = output_file_unnamed ? create_unnamed(dir.get()) : -1;
  if (file >= 0) {
    if (earlier != nullptr) {
      mode_ = earlier->st_mode & 0777;
    }
  } else {
    file = create_hidden(dir.get(), name, temp_);
    if (file < 0) {
      return errno;
    }
    // Others may read it only once it is complete, as the file it is to be.
    mode_ = earlier != nullptr ? earlier->st_mode & 0777 : 0666 & ~current_umask();
  }
  if (earlier != nullptr) {
    // The earlier file's group, as far as the user may give it: the
    // recording matters more, so a refusal is no failure.
    if (fchown(file, static_cast<uid_t>(-1), earlier->st_gid) != 0) {
      errno = 0;
    }
  }
  // Held until the file has its name, whatever becomes of `fd_` before.
  lock_.reset(fcntl(file, F_DUPFD_CLOEXEC, 0));
  way_ = Way::kReplace;
  fd_ = file;
  dir_ = std::move(dir);
  name_ = name;
  return 0;
}

void OutputFile::open_in_place(Descriptor fd, const struct stat& earlier, bool readable) {
  way_ = Way::kInPlace;
  old_size_ = earlier.st_size;
  readable_ = readable;
  fd_ = fd.release();
}

OutputFile::~OutputFile() {
  if (!committed_) {
    put_back_or_remove(false);
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
  if (holding_) {
    release_signals();
  }
}

void OutputFile::abandon() {
  if (!committed_ && !kept_elsewhere_) {
    put_back_or_remove(true);
  }
  if (holding_) {
    holding_ = false;
    release_signals();
  }
}

// Drops the new file, and in place puts the earlier one back; `say` notes
// a failure of that, which a destructor has no use for.
void OutputFile::put_back_or_remove(bool say) {
  if (way_ == Way::kInPlace && fd_ >= 0) {
    put_back(say);
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (way_ == Way::kReplace && !temp_.empty() && !kept_elsewhere_ && !left_) {
    unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
  }
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) {
    return;
  }
  if (way_ == Way::kInPlace) {
    if (!holding_) {
      hold_signals();
      holding_ = true;
    }
    if (!keep_and_reserve(written_ + static_cast<off_t>(bytes.size()))) {
      return;
    }
  }
  while (!bytes.empty() && error_ == 0) {
    const ssize_t n = output_file_write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += n;
      reached_ = std::max(reached_, written_);
    } else if (n == 0) {
      error_ = EIO;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
}

void OutputFile::write_at(off_t offset, std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) {
    return;
  }
  if (offset < 0 || offset + static_cast<off_t>(bytes.size()) > written_) {
    error_ = EINVAL;
    return;
  }
  // In place, what it covers was kept and reserved when it was first written.
  while (!bytes.empty() && error_ == 0) {
    const ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += n;
    } else if (n == 0) {
      error_ = EIO;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
}

void OutputFile::rewind() {
  if (fd_ < 0 || error_ != 0) {
    return;
  }
  // In place the earlier bytes written over stay kept, and are put back
  // should the new file fail, as far as any write reached.
  if ((way_ == Way::kReplace && ftruncate(fd_, 0) != 0) ||
      (lseek(fd_, 0, SEEK_SET) < 0 && way_ != Way::kDevice)) {
    error_ = errno;
    return;
  }
  written_ = 0;
}

// Before a block goes over the earlier file in place, the earlier bytes it
// covers (up to `end`) are kept, to be put back should anything fail; and its
// space is reserved where the file system can, so that a full disk shows
// before anything is written over.
bool OutputFile::keep_and_reserve(off_t end) {
  if (!keep_to(end)) {
    return false;
  }
  if (reserve_ && end > written_) {
    int rc = 0;
    while ((rc = output_file_fallocate(fd_, 0, written_, end - written_)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS) && !readable_) {
      // Nothing would stop a full disk halfway, with nothing to put back.
      error_ = errno;
      detail_ = " (written in place, it can neither be read back nor have its space reserved)";
      return false;
    }
    if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
      reserve_ = false;  // the file system cannot say ahead: written as it goes
    } else if (rc != 0) {
      error_ = errno;
      return false;
    }
  }
  return true;
}

// Keeps the earlier bytes up to `end`, those a write is about to cover.
bool OutputFile::keep_to(off_t end) {
  const off_t to = std::min(end, old_size_);
  while (readable_ && static_cast<off_t>(kept_.size()) < to) {
    const std::size_t from = kept_.size();
    try {
      kept_.resize(static_cast<std::size_t>(to));
    } catch (const std::bad_alloc&) {
      error_ = ENOMEM;  // nothing is written over that cannot be put back
      return false;
    }
    const ssize_t n =
        pread(fd_, kept_.data() + from, kept_.size() - from, static_cast<off_t>(from));
    const int err = n < 0 ? errno : 0;
    kept_.resize(from + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) {
      old_size_ = static_cast<off_t>(from);  // cut short by someone else since the open
    } else if (n < 0 && err != EINTR) {
      error_ = err;
      return false;
    }
  }
  return true;
}

// Puts back the earlier bytes written over, and the earlier length. Only
// those bytes: the rest is as it was, and a file-size limit that stopped the
// write would refuse a write past it too. `say` notes what failed.
void OutputFile::put_back(bool say) {
  if (!readable_ && reached_ > 0) {
    if (say) {
      note_ = "; the earlier file, which could not be read, is lost";
    }
    return;
  }
  const std::size_t over = std::min(kept_.size(), static_cast<std::size_t>(reached_));
  std::size_t done = 0;
  int err = 0;
  while (done < over && err == 0) {
    const ssize_t n = pwrite(fd_, kept_.data() + done, over - done, static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      err = EIO;
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err == 0 && ftruncate(fd_, old_size_) != 0) {
    err = errno;
  }
  if (err != 0) {
    if (say) {
      note_ = "; the earlier file could not be put back: " + std::string(std::strerror(err));
    }
    return;
  }
  // The bytes are back for every reader; a disk that failed to take the new
  // ones may not take these either.
  (void)::fsync(fd_);
  reached_ = 0;
}

// Written and flushed, closed and named where it is a new file: ready to
// take its place. Returns whether it is.
bool OutputFile::complete() {
  if (open_failure_ || completed_) {
    return completed_;
  }
  switch (way_) {
    case Way::kReplace:
      if (error_ == 0 && mode_) {
        // As far as the user may give it: the recording matters more.
        (void)fchmod(fd_, *mode_);
      }
      // A full disk or a failing network file system may show only here.
      if (error_ == 0 && output_file_fsync(fd_) != 0) {
        error_ = errno;
      }
      if (error_ == 0 && temp_.empty()) {
        error_ = link_hidden(fd_, dir_.get(), name_, temp_);
      }
      if (output_file_close(fd_) != 0 && error_ == 0) {
        error_ = errno;
      }
      fd_ = -1;
      break;
    case Way::kInPlace:
      // Flushed before the cut, so that the earlier file's end is there to
      // put back until the new bytes are on the disk.
      if (error_ == 0 && output_file_fsync(fd_) != 0) {
        error_ = errno;
      }
      break;
    case Way::kDevice:
      break;
  }
  completed_ = error_ == 0;
  return completed_;
}

// The complete file in its place; returns whether it took it. A new file
// takes the name by exchange with the earlier one, which keeps the hidden
// name until finish() drops it, so that uncommit() can put it back.
bool OutputFile::commit(bool undoable) {
  if (way_ == Way::kDevice) {
    committed_ = true;
    return true;
  }
  if (way_ == Way::kInPlace) {
    // The cut takes the earlier file's end: kept first, where it may have to
    // be put back.
    if (undoable && written_ < old_size_) {
      if (!keep_to(old_size_)) {
        return false;
      }
      reached_ = std::max(reached_, static_cast<off_t>(kept_.size()));
    }
    if (ftruncate(fd_, written_) != 0 || (written_ < old_size_ && output_file_fsync(fd_) != 0)) {
      error_ = errno;
      return false;
    }
    committed_ = true;
    return true;
  }
  const int dir = dir_.get();
  // Locked under its hidden name, no run takes the earlier file for abandoned.
  if (earlier_.get() >= 0) {
    (void)flock(earlier_.get(), LOCK_EX | LOCK_NB);
  }
  if (rename_at2(dir, temp_.c_str(), dir, name_.c_str(), RENAME_EXCHANGE) == 0) {
    swap_ = Swap::kExchanged;
  } else if (errno == ENOENT) {
    // Nothing there to exchange with.
    if (rename_at2(dir, temp_.c_str(), dir, name_.c_str(), RENAME_NOREPLACE) == 0 ||
        ((errno == EINVAL || errno == ENOSYS) &&
         rename_at2(dir, temp_.c_str(), dir, name_.c_str(), 0) == 0)) {
      swap_ = Swap::kOverNothing;
    }
  } else if (errno == EINVAL || errno == ENOSYS) {
    // No exchange on this file system: the earlier file keeps a second name
    // until the new one has its place, where it can have one.
    backup_ = hidden_name(name_);
    const bool linked = linkat(dir, name_.c_str(), dir, backup_.c_str(), 0) == 0;
    const int link_err = errno;
    if (rename_at2(dir, temp_.c_str(), dir, name_.c_str(), 0) == 0) {
      swap_ = linked ? Swap::kBackedUp : link_err == ENOENT ? Swap::kOverNothing : Swap::kFinal;
    }
    if (!linked || swap_ == Swap::kNone) {
      if (linked) {
        unlinkat(dir, backup_.c_str(), 0);
      }
      backup_.clear();
    }
  }
  if (swap_ == Swap::kNone) {
    error_ = errno;
    return false;
  }
  committed_ = true;
  return true;
}

// Puts the earlier file back in place of a committed one, as far as it can.
void OutputFile::uncommit() {
  if (!committed_) {
    return;
  }
  const int dir = dir_.get();
  switch (way_) {
    case Way::kDevice:
      committed_ = false;
      return;
    case Way::kInPlace:
      put_back(true);
      committed_ = reached_ != 0;
      return;
    case Way::kReplace:
      break;
  }
  bool back = false;
  switch (swap_) {
    case Swap::kExchanged:
      back = rename_at2(dir, name_.c_str(), dir, temp_.c_str(), RENAME_EXCHANGE) == 0;
      break;
    case Swap::kOverNothing:
      back = names(dir, name_.c_str(), lock_.get()) &&
             rename_at2(dir, name_.c_str(), dir, temp_.c_str(), 0) == 0;
      break;
    case Swap::kBackedUp:
      back = rename_at2(dir, name_.c_str(), dir, temp_.c_str(), 0) == 0 &&
             rename_at2(dir, backup_.c_str(), dir, name_.c_str(), 0) == 0;
      if (back) {
        backup_.clear();
      }
      break;
    case Swap::kNone:
    case Swap::kFinal:
      break;
  }
  if (back) {
    swap_ = Swap::kNone;
    committed_ = false;
  } else {
    note_ = "; " + printable(path_) + " is replaced nonetheless";
  }
}

// Once every file has its place: the earlier file dropped, the directory
// flushed, or in place the file closed.
void OutputFile::finish() {
  switch (way_) {
    case Way::kReplace:
      if (swap_ == Swap::kExchanged) {
        unlinkat(dir_.get(), temp_.c_str(), 0);
      } else if (swap_ == Swap::kBackedUp) {
        unlinkat(dir_.get(), backup_.c_str(), 0);
      }
      temp_.clear();
      backup_.clear();
      lock_.reset();
      earlier_.reset();
      flush_directory();
      break;
    case Way::kInPlace:
    case Way::kDevice:
      if (output_file_close(fd_) != 0 && error_ == 0) {
        error_ = errno;
      }
      fd_ = -1;
      break;
  }
  if (holding_) {
    holding_ = false;
    release_signals();
  }
}

// The complete file could not take its name: it takes one of its own, that
// no run takes for abandoned, and the note says which; where none can be
// had, it says where the file was left, or that it is gone. `alone`: the
// only file of its set, which the note need not name.
// Returns 0 once kept, else the errno of the last try. `tag` is tried
// first: the files of a set kept under one tag are told to be one set
// (PulseView opens "rec-AbCd1234.sr" with "rec-AbCd1234.pvs").
int OutputFile::keep_complete(bool alone, const std::string& tag) {
  const std::string which = alone ? "the new file" : "the new " + printable(path_);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    const std::string kept = kept_name(name_, attempt == 0 ? tag : unguessable());
    if (rename_to_new(dir_.get(), temp_, kept) == 0) {
      temp_ = kept;
      kept_elsewhere_ = true;
      note_ += "; " + which + " is kept as " + printable(dir_text_ + kept);
      return 0;
    }
    err = errno;
  }
  if (!names(dir_.get(), temp_.c_str(), lock_.get())) {
    temp_.clear();
    note_ += "; " + which + " is gone: another removed it";
    return err;
  }
  // Hidden, the next run here takes it for abandoned: the note says so.
  left_ = true;
  note_ += "; " + which + " could not be given a name of its own (" + std::strerror(err) +
           ") and is left as " + printable(dir_text_ + temp_) + " until a run here removes it";
  return err;
}

// A new name lasts only once its directory is on the disk too. A file system
// that cannot flush a directory loses nothing by it, and one the user may
// not read cannot be opened to be flushed.
void OutputFile::flush_directory() {
  const Descriptor listing(openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0 || output_file_fsync(listing.get()) == 0) {
    return;
  }
  if (errno != EINVAL && errno != EROFS && errno != EOPNOTSUPP && error_ == 0) {
    error_ = errno;
  }
}

Failure OutputFile::failure() const {
  if (open_failure_) {
    return open_failure_;
  }
  if (error_ == 0) {
    return std::nullopt;
  }
  return cannot("write " + printable(path_), error_) + detail_;
}

std::string OutputFile::where() const {
  if (committed_) {
    return printable(path_);
  }
  return kept_elsewhere_ && way_ == Way::kReplace ? printable(dir_text_ + temp_) : std::string();
}

Failure OutputFile::close() {
  OutputFile* self = this;
  return replace_together(std::span<OutputFile* const>(&self, 1));
}

Failure OutputFile::keep_beside() {
  if (!complete()) {
    auto failure = this->failure();
    abandon();
    return *failure + note_;
  }
  // In place, the directory takes no new file: none can be kept beside.
  const int err = way_ == Way::kReplace ? keep_complete(true, unguessable()) : EACCES;
  if (err != 0) {
    abandon();
    return cannot("write " + printable(path_), err) + note_;
  }
  return std::nullopt;
}

Failure replace_together(std::span<OutputFile* const> files, Failure first) {
  using Way = OutputFile::Way;
  const bool alone = files.size() == 1;
  Failure failed = std::move(first);
  for (OutputFile* file : files) {
    if (!file->complete() && !failed) {
      failed = file->failure();
    }
  }
  if (!failed) {
    hold_signals();
    std::size_t done = 0;
    while (done < files.size() && files[done]->commit(!alone)) {
      ++done;
    }
    if (done == files.size()) {
      for (OutputFile* file : files) {
        file->finish();
      }
      release_signals();
      for (OutputFile* file : files) {
        if (auto failure = file->failure()) {
          return *failure + file->note_;
        }
      }
      return std::nullopt;
    }
    failed = files[done]->failure();
    while (done-- > 0) {
      files[done]->uncommit();
    }
    release_signals();
  }
  // Nothing replaced: what is complete is kept, the rest abandoned.
  const std::string tag = unguessable();
  std::string notes;
  bool any_replaced = false;
  for (OutputFile* file : files) {
    const bool wanted = file->needs_ == nullptr || file->needs_->kept_elsewhere_;
    if (file->completed_ && !file->committed_ && file->way_ == Way::kReplace && wanted &&
        !file->temp_.empty()) {
      file->keep_complete(alone, tag);
    }
    if (file->committed_) {
      any_replaced = true;
      file->finish();
    } else {
      file->abandon();
    }
    notes += file->note_;
  }
  std::string line = *failed;
  if (!alone && !any_replaced) {
    line += "; none of ";
    for (std::size_t i = 0; i < files.size(); ++i) {
      line += (i == 0 ? "" : i + 1 == files.size() ? " or " : ", ") + printable(files[i]->path_);
    }
    line += " is replaced";
  }
  return line + notes;
}

}  // namespace lptrec
