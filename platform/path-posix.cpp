#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/path.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

// The kernel's own bound on symlinks followed in one lookup.
constexpr int kMaxLinks = 40;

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
  const std::string dir = path.substr(0, slash + 1);
  if (auto why = open_dir(place.dir, dir, shown, links)) {
    return why;
  }
  place.dir_text = dir.starts_with('/') ? dir : place.dir_text + dir;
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

}  // namespace

int Place::at() const { return dir.get() >= 0 ? dir.get() : AT_FDCWD; }

std::string not_a_file(const std::string& shown, mode_t mode, std::string_view what) {
  std::string line = "cannot ";
  line.append(what);
  line.append(" ");
  line.append(shown);
  line.append(": Not a regular file (");
  line.append(kind_of(mode));
  line.append(")");
  return line;
}

// Every decision is taken on a descriptor, never on a name looked up earlier.
Failure resolve(const std::string& path, Target& target) {
  const std::string shown = printable(path);
  int links = 0;
  if (auto why = enter(target.place, path, shown, links)) {
    return why;
  }
  for (;;) {
    const Place& place = target.place;
    target.node.reset(openat(place.at(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (target.node.get() < 0) {
      return errno == ENOENT ? Failure{} : cannot("write " + shown, errno);
    }
    if (fstat(target.node.get(), &target.st) != 0) {
      return cannot("write " + shown, errno);
    }
    if (!S_ISLNK(target.st.st_mode)) {
      return std::nullopt;
    }
    // The protected_symlinks rule of sticky directories, in every directory:
    // another user's link could point root at any file.
    if (target.st.st_uid != geteuid()) {
      return foreign_link(shown);
    }
    if (++links > kMaxLinks) {
      return cannot("write " + shown, ELOOP);
    }
    std::string text;
    if (auto why = link_text(target.node, shown, text)) {
      return why;
    }
    if (auto why = enter(target.place, text, shown, links)) {
      return why;
    }
    target.through_link = true;
  }
}

Failure can_write(const std::string& path) {
  Target target;
  if (auto why = resolve(path, target)) {
    return why;
  }
  const std::string shown = printable(path);
  if (target.exists() && S_ISDIR(target.st.st_mode)) {
    return cannot("write " + shown, EISDIR);
  }
  // A device only where the user's own link leads there, as the write has it.
  if (target.exists() && !S_ISREG(target.st.st_mode)) {
    return S_ISCHR(target.st.st_mode) && target.through_link
               ? Failure{}
               : not_a_file(shown, target.st.st_mode, "write");
  }
  // The file is made beside the name and renamed over it: the directory is
  // what must let this process write.
  const int dir = target.place.dir.get() >= 0 ? target.place.dir.get() : AT_FDCWD;
  if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return cannot("write " + shown, errno);
  }
  return std::nullopt;
}

Failure dir_status(const Place& place, struct stat& st, const std::string& shown) {
  const int rc = place.dir.get() >= 0 ? fstat(place.dir.get(), &st) : stat(".", &st);
  return rc == 0 ? Failure{} : cannot("write " + shown, errno);
}

bool shared(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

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

Failure open_existing(const Target& target, int flags, Descriptor& fd, struct stat& st,
                      const std::string& shown) {
  const Place& place = target.place;
  fd.reset(openat(place.at(), place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
    return cannot("write " + shown, errno);
  }
  if ((st.st_mode & S_IFMT) != (target.st.st_mode & S_IFMT)) {
    return not_a_file(shown, st.st_mode);
  }
  // Opened without blocking only so that a FIFO could not hang the open.
  const int status = fcntl(fd.get(), F_GETFL);
  if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return cannot("write " + shown, errno);
  }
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

bool standard_output_is(const struct stat& file) {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && S_ISREG(file.st_mode) &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

bool replaces_standard_output(const std::string& path) {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && output_replaces(path, out);
}

}  // namespace lptrec
