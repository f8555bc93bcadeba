#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/file.h"

namespace lptrec {
namespace {

// The kernel's own bound on symlinks followed in one lookup.
constexpr int kMaxLinks = 40;

// A descriptor that closes itself.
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
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// A name in a directory held open, so every step of the lookup starts from a
// descriptor rather than from a path looked up again.
struct Place {
  Descriptor dir;  // empty: the current directory
  std::string name;
  int at() const { return dir.get() >= 0 ? dir.get() : AT_FDCWD; }
};

// The text of the symbolic link `link` (an O_PATH descriptor of the link
// itself, so the link read is the one whose owner was checked).
Failure link_text(const Descriptor& link, const std::string& shown, std::string& target) {
  std::array<char, 4096> text{};
  const ssize_t n = readlinkat(link.get(), "", text.data(), text.size());
  if (n < 0) {
    return cannot("write " + shown, errno);
  }
  if (static_cast<std::size_t>(n) == text.size()) {
    return cannot("write " + shown, ENAMETOOLONG);
  }
  target.assign(text.data(), static_cast<std::size_t>(n));
  return std::nullopt;
}

std::string foreign_link(const std::string& shown) {
  return cannot("write " + shown, EACCES) + " (a symbolic link of another user)";
}

Failure open_dir(Descriptor& dir, const std::string& path, const std::string& shown, int& links);

// One name on the way to the log's directory. A link there is followed when
// it is this user's or root's (the system's own, such as /lib -> usr/lib):
// another user's link could lead root anywhere.
Failure step(Descriptor& dir, const std::string& name, const std::string& shown, int& links) {
  Descriptor next(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (next.get() >= 0) {
    dir = std::move(next);
    return std::nullopt;
  }
  const int err = errno;
  const Descriptor link(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (link.get() < 0 || fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return cannot("write " + shown, err);
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    return foreign_link(shown);
  }
  if (++links > kMaxLinks) {
    return cannot("write " + shown, ELOOP);
  }
  std::string target;
  if (auto why = link_text(link, shown, target)) {
    return why;
  }
  return open_dir(dir, target, shown, links);
}

// Moves `dir` along `path`, from where it is (from / for an absolute path),
// one name at a time.
Failure open_dir(Descriptor& dir, const std::string& path, const std::string& shown, int& links) {
  // An absolute path's first name is looked up as "/name": the same place on
  // a real system, and the one an emulator that maps / for the program's own
  // libraries (user-mode QEMU) finds too.
  bool absolute = path.starts_with('/');
  if (absolute) {
    dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
      return cannot("write " + shown, errno);
    }
  }
  std::size_t begin = 0;
  while (begin < path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view part(path.data() + begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    std::string name;
    if (absolute) {
      name.push_back('/');
      absolute = false;
    }
    name.append(part);
    if (auto why = step(dir, name, shown, links)) {
      return why;
    }
  }
  return std::nullopt;
}

// Moves `place` to `path`, taken from where it is: the directory part is
// walked as it is now, and the last name is kept.
Failure enter(Place& place, const std::string& path, const std::string& shown, int& links) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    place.name = path;
    return std::nullopt;
  }
  if (place.dir.get() < 0) {
    place.dir.reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (place.dir.get() < 0) {
      return cannot("write " + shown, errno);
    }
  }
  if (auto why = open_dir(place.dir, path.substr(0, slash + 1), shown, links)) {
    return why;
  }
  // "dir/" names the directory itself, which cannot take the log.
  place.name = slash + 1 == path.size() ? "." : path.substr(slash + 1);
  return std::nullopt;
}

const char* kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFBLK:
      return "a block device";
    case S_IFCHR:
      return "a character device";
    case S_IFDIR:
      return "a directory";
    default:
      return "not a file";
  }
}

std::string not_a_file(const std::string& shown, mode_t mode, std::string_view what = "write") {
  std::string line = "cannot ";
  line.append(what);
  line.append(" ");
  line.append(shown);
  line.append(": Not a regular file (");
  line.append(kind_of(mode));
  line.append(")");
  return line;
}

// Where a path leads by the rules: the last name in its directory, and what
// is there now.
struct Target {
  Place place;
  Descriptor node;  // O_PATH, of the thing itself; empty when the name is free
  struct stat st {};
  bool through_link = false;
};

// Follows `path` to the name the file would take, without opening anything
// but O_PATH descriptors, so a FIFO or a device is looked at, never opened.
// Every decision is taken on a descriptor, never on a name looked up earlier.
Failure resolve(const std::string& path, Target& target) {
  int links = 0;
  if (auto why = enter(target.place, path, path, links)) {
    return why;
  }
  for (;;) {
    const Place& place = target.place;
    target.node.reset(openat(place.at(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (target.node.get() < 0) {
      return errno == ENOENT ? Failure{} : cannot("write " + path, errno);
    }
    if (fstat(target.node.get(), &target.st) != 0) {
      return cannot("write " + path, errno);
    }
    if (!S_ISLNK(target.st.st_mode)) {
      return std::nullopt;
    }
    // The protected_symlinks rule of sticky directories, in every directory:
    // another user's link could point root at any file.
    if (target.st.st_uid != geteuid()) {
      return foreign_link(path);
    }
    if (++links > kMaxLinks) {
      return cannot("write " + path, ELOOP);
    }
    std::string text;
    if (auto why = link_text(target.node, path, text)) {
      return why;
    }
    if (auto why = enter(target.place, text, path, links)) {
      return why;
    }
    target.through_link = true;
  }
}

Failure dir_status(const Place& place, struct stat& st, const std::string& shown) {
  const int rc = place.dir.get() >= 0 ? fstat(place.dir.get(), &st) : stat(".", &st);
  return rc == 0 ? Failure{} : cannot("write " + shown, errno);
}

bool shared(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

// The rules for an earlier regular file in the file's place.
Failure check_regular(const struct stat& st, const struct stat& dir, const std::string& shown) {
  // Another name for the same file may be another user's hard link to a
  // file of root's: the file has one name, its own.
  if (st.st_nlink > 1) {
    return cannot("write " + shown, EACCES) + " (a file with other hard links)";
  }
  // The kernel's protected_regular rule, whatever it is set to: a file
  // planted in /tmp and the like is not taken as the user's own.
  if (shared(dir) && st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
    return cannot("write " + shown, EACCES) + " (a file of another user in a shared directory)";
  }
  return std::nullopt;
}

// Opens what `target` found for writing, without blocking, and checks that
// it is still of the kind that was found.
Failure open_existing(const Target& target, Descriptor& fd, struct stat& st,
                      const std::string& shown) {
  const Place& place = target.place;
  fd.reset(openat(place.at(), place.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    return cannot("write " + shown, errno);
  }
  if ((st.st_mode & S_IFMT) != (target.st.st_mode & S_IFMT)) {
    return not_a_file(shown, st.st_mode);
  }
  // Opened without blocking only so that a FIFO could not hang the open.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return cannot("write " + shown, errno);
  }
  return std::nullopt;
}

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

Failure OutputFile::open() {
  Target target;
  if (auto why = resolve(path_, target)) {
    return why;
  }
  const bool exists = target.node.get() >= 0;
  const struct stat& found = target.st;
  Descriptor fd;
  struct stat st {};
  if (exists && S_ISDIR(found.st_mode)) {
    return cannot("write " + path_, EISDIR);
  }
  if (exists && S_ISCHR(found.st_mode) && target.through_link) {
    // /dev/null or /dev/full, by the user's own link: nothing to replace.
    if (auto why = open_existing(target, fd, st, path_)) {
      return why;
    }
    way_ = Way::kDevice;
    fd_ = fd.release();
    return std::nullopt;
  }
  if (exists && !S_ISREG(found.st_mode)) {
    return not_a_file(path_, found.st_mode);
  }
  struct stat dir {};
  if (auto why = dir_status(target.place, dir, path_)) {
    return why;
  }
  if (exists) {
    // The earlier file must be one the user may write, as if it were
    // written in place: a file made read-only stays as it is.
    if (auto why = check_regular(found, dir, path_)) {
      return why;
    }
    if (auto why = open_existing(target, fd, st, path_)) {
      return why;
    }
    // What was opened may not be what was looked at, if the name changed.
    if (auto why = check_regular(st, dir, path_)) {
      return why;
    }
  }
  Descriptor here(target.place.dir.get() >= 0 ? fcntl(target.place.dir.get(), F_DUPFD_CLOEXEC, 0)
                                              : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (here.get() < 0) {
    return cannot("write " + path_, errno);
  }
  // In a sticky directory only root and the owner of the file or of the
  // directory may replace the file.
  const bool may_rename = !exists || (dir.st_mode & S_ISVTX) == 0 || geteuid() == 0 ||
                          st.st_uid == geteuid() || dir.st_uid == geteuid();
  if (may_rename) {
    Descriptor temp(create_temp(here.get(), target.place.name, temp_));
    const int err = errno;
    if (temp.get() >= 0) {
      if (exists) {
        // The earlier file's group and permissions, as far as the user may
        // give them: the recording matters more than either.
        (void)fchown(temp.get(), static_cast<uid_t>(-1), st.st_gid);
        (void)fchmod(temp.get(), st.st_mode & 0777);
      }
      way_ = Way::kReplace;
      fd_ = temp.release();
      dir_ = here.release();
      name_ = target.place.name;
      return std::nullopt;
    }
    if (!exists || (err != EACCES && err != EPERM)) {
      return cannot("write " + path_, err);
    }
  }
  // The directory takes no new file of this user's: the earlier file is
  // written in place.
  way_ = Way::kInPlace;
  old_size_ = st.st_size;
  fd_ = fd.release();
  return std::nullopt;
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
  return cannot("write " + path_, error_);
}

Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity) {
  const Descriptor in(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0 || fstat(in.get(), &identity) != 0) {
    return cannot("read " + path, errno);
  }
  if (!S_ISREG(identity.st_mode)) {
    return S_ISDIR(identity.st_mode) ? cannot("read " + path, EISDIR)
                                     : not_a_file(path, identity.st_mode, "read");
  }
  text.resize(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(in.get(), text.data() + filled, limit - filled);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      text.clear();
      return cannot("read " + path, err);
    }
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return std::nullopt;
}

bool same_output(const std::string& a, const std::string& b) {
  Target ta;
  Target tb;
  if (resolve(a, ta) || resolve(b, tb)) {
    return false;  // one of them will not be written at all
  }
  const bool a_exists = ta.node.get() >= 0;
  const bool b_exists = tb.node.get() >= 0;
  if (a_exists != b_exists || (a_exists && (!S_ISREG(ta.st.st_mode) || !S_ISREG(tb.st.st_mode)))) {
    return false;
  }
  if (a_exists) {
    return ta.st.st_dev == tb.st.st_dev && ta.st.st_ino == tb.st.st_ino;
  }
  // Two new names: the same name in the same directory, by its identity.
  struct stat da {};
  struct stat db {};
  return ta.place.name == tb.place.name && !dir_status(ta.place, da, a) &&
         !dir_status(tb.place, db, b) && da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

bool output_replaces(const std::string& path, const struct stat& file) {
  Target target;
  return !resolve(path, target) && target.node.get() >= 0 && S_ISREG(target.st.st_mode) &&
         S_ISREG(file.st_mode) && target.st.st_dev == file.st_dev &&
         target.st.st_ino == file.st_ino;
}

bool replaces_standard_output(const std::string& path) {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && output_replaces(path, out);
}

}  // namespace lptrec
