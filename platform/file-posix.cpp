#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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
  std::string lead;
  if (path.starts_with('/')) {
    dir.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
      return cannot("write " + shown, errno);
    }
    lead = "/";
  }
  std::size_t begin = 0;
  while (begin < path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string name = path.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty() || name == ".") {
      continue;
    }
    if (auto why = step(dir, lead + name, shown, links)) {
      return why;
    }
    lead.clear();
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

std::string not_a_file(const std::string& shown, mode_t mode) {
  return "cannot write " + shown + ": Not a regular file (" + kind_of(mode) + ")";
}

// Why the last name could not be opened: a FIFO or a socket shows only as
// "No such device or address", which the user should not have to decode.
std::string open_failure(const Place& place, const std::string& shown, int err) {
  if (err == ENXIO) {
    struct stat st {};
    const Descriptor node(openat(place.at(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() >= 0 && fstat(node.get(), &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      return not_a_file(shown, st.st_mode);
    }
  }
  return cannot("write " + shown, err);
}

// Takes the file that was opened: a regular file is truncated, a character
// device (/dev/null, /dev/full) is written as it is when the user's own link
// led there, anything else is refused untouched.
Failure take(Descriptor& fd, bool through_link, const std::string& shown) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    return cannot("write " + shown, errno);
  }
  if (S_ISREG(st.st_mode)) {
    // Another name for the same file may be another user's hard link to a
    // file of root's: the log has one name, its own.
    if (st.st_nlink > 1) {
      return cannot("write " + shown, EACCES) + " (a file with other hard links)";
    }
    if (ftruncate(fd.get(), 0) != 0) {
      return cannot("write " + shown, errno);
    }
  } else if (!S_ISCHR(st.st_mode) || !through_link) {
    return not_a_file(shown, st.st_mode);
  }
  // Opened without blocking only so that a FIFO could not hang the open.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return cannot("write " + shown, errno);
  }
  return std::nullopt;
}

// The open of the link at `place` failed with `err`: the kernel refuses a
// link with ELOOP, or with EACCES for another user's link in a sticky
// directory. Reads the link from a descriptor of the link itself, so the
// owner checked is the owner of the link whose target is taken.
Failure follow(const Place& place, const std::string& shown, int err, std::string& target) {
  const Descriptor link(openat(place.at(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (link.get() < 0 || fstat(link.get(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return open_failure(place, shown, err);
  }
  // The protected_symlinks rule of sticky directories, in every directory:
  // another user's link could point root at any file.
  if (st.st_uid != geteuid()) {
    return foreign_link(shown);
  }
  return link_text(link, shown, target);
}

// Opens `path` for the log without following another user's symlink, without
// blocking on a FIFO and without truncating anything but a regular file.
// Every decision is taken on a descriptor, never on a name looked up earlier.
Failure open_log(const std::string& path, int& fd_out) {
  Place place;
  int links = 0;
  if (auto why = enter(place, path, path, links)) {
    return why;
  }
  for (int followed = 0; links <= kMaxLinks; ++followed, ++links) {
    Descriptor fd(openat(place.at(), place.name.c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() >= 0) {
      if (auto why = take(fd, followed > 0, path)) {
        return why;
      }
      fd_out = fd.release();
      return std::nullopt;
    }
    const int err = errno;
    if (err != ELOOP && err != EACCES) {
      return open_failure(place, path, err);
    }
    std::string target;
    if (auto why = follow(place, path, err, target)) {
      return why;
    }
    if (auto why = enter(place, target, path, links)) {
      return why;
    }
  }
  return cannot("write " + path, ELOOP);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  open_failure_ = open_log(path_, fd_);
}

OutputFile::~OutputFile() { close(); }

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) {
    return;
  }
  while (!bytes.empty() && error_ == 0) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      error_ = EIO;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
}

Failure OutputFile::close() {
  if (open_failure_) {
    return open_failure_;
  }
  if (fd_ >= 0) {
    // A full disk or a failing network file system may show only here.
    if (::close(fd_) != 0 && error_ == 0) {
      error_ = errno;
    }
    fd_ = -1;
  }
  if (error_ == 0) {
    return std::nullopt;
  }
  return cannot("write " + path_, error_);
}

Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity) {
  const Descriptor in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0 || fstat(in.get(), &identity) != 0) {
    return cannot("read " + path, errno);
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

}  // namespace lptrec
