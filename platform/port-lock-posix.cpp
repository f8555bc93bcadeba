#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/parport.h"
#include "platform/port-lock.h"

namespace lptrec {
namespace {

// Never a link, never a wait on a FIFO or a device in the file's place.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// A file replaced each time it is locked is another program's doing: give up.
constexpr int kAttempts = 4;
// Longer than any record: a longer file is none.
constexpr std::size_t kMostRead = 256;

// The lock held, for port_lock_clear() and port_lock_release(), which run in
// signal handlers: the descriptor is set last and read first.
std::atomic<int> held_fd{-1};
std::atomic<bool> record_kept{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the lock is let go in a signal handler");
char held_path[PATH_MAX];
dev_t held_dev = 0;
ino_t held_ino = 0;
bool held_ours = false;
bool held_writable = false;
unsigned held_base = 0;

void on_alarm(int /*signal*/) {}

struct Opened {
  int fd = -1;
  bool writable = false;
  bool created = false;
};

// Opens the file as it is, for reading alone where it may not be written,
// or makes it; -1 and errno when neither works.
Opened open_lock(const char* path) {
  Opened file;
  file.fd = open(path, O_RDWR | kOpenFlags);
  file.writable = true;
  if (file.fd < 0 && (errno == EACCES || errno == EROFS)) {
    file.fd = open(path, O_RDONLY | kOpenFlags);
    file.writable = false;
  } else if (file.fd < 0 && errno == ENOENT) {
    file.fd = open(path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644);
    file.created = file.fd >= 0;
  }
  return file;
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "a device";
}

// Whether `path` still names the file open on `fd`: a run that let go of
// the lock may have removed it, and another made a new one.
bool still_named(const char* path, const struct stat& file) {
  struct stat now {};
  return fstatat(AT_FDCWD, path, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
         now.st_ino == file.st_ino;
}

// Why a record in the file is not to be believed, or empty: the file must be
// the user's own or root's, written by no one else, and have no other name.
std::string distrust(const struct stat& file, uid_t user) {
  char why[96];
  if (file.st_uid != 0 && file.st_uid != user) {
    std::snprintf(why, sizeof why, "it belongs to user %lu",
                  static_cast<unsigned long>(file.st_uid));
  } else if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    std::snprintf(why, sizeof why, "others may write it (mode %03o)",
                  static_cast<unsigned>(file.st_mode & 0777));
  } else if (file.st_nlink != 1) {
    std::snprintf(why, sizeof why, "it has %lu links", static_cast<unsigned long>(file.st_nlink));
  } else {
    return {};
  }
  return why;
}

// At most kMostRead + 1 bytes, so a longer file shows as too long.
bool read_start(int fd, std::string& text) {
  char buffer[kMostRead + 1];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t n = pread(fd, buffer + size, sizeof buffer - size, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;
    }
    size += static_cast<std::size_t>(n);
  }
  text.assign(buffer, size);
  return true;
}

}  // namespace

std::string port_lock_path(const std::string& dir, unsigned base) {
  return dir + "/lptrec-" + port_hex(base) + ".lock";
}

std::string lock_record(unsigned base, long pid, FoundRegisters found) {
  char text[96];
  std::snprintf(text, sizeof text, "lptrec-lock base=%s pid=%ld data=0x%02x control=0x%02x\n",
                port_hex(base).c_str(), pid, found.data, found.control);
  return text;
}

std::optional<LeftByDeadRun> parse_lock_record(std::string_view text, unsigned base) {
  const auto take = [&text](std::string_view part) {
    if (!text.starts_with(part)) {
      return false;
    }
    text.remove_prefix(part.size());
    return true;
  };
  // Two lower-case hex digits, as lock_record() writes them.
  const auto byte = [&text](std::uint8_t& value) {
    if (text.size() < 2) {
      return false;
    }
    unsigned total = 0;
    for (const char c : text.substr(0, 2)) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && (c < 'a' || c > 'f')) {
        return false;
      }
      total = total * 16 + static_cast<unsigned>(digit ? c - '0' : c - 'a' + 10);
    }
    value = static_cast<std::uint8_t>(total);
    text.remove_prefix(2);
    return true;
  };
  LeftByDeadRun left;
  if (!take("lptrec-lock base=" + port_hex(base) + " pid=")) {
    return std::nullopt;
  }
  // A pid: digits with no leading zero, at most INT_MAX.
  const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, left.pid);
  if (digits == 0 || digits > 10 || text.front() == '0' || ec != std::errc{} ||
      end != text.data() + digits || left.pid > INT_MAX) {
    return std::nullopt;
  }
  text.remove_prefix(digits);
  if (!take(" data=0x") || !byte(left.found.data) || !take(" control=0x") ||
      !byte(left.found.control) || text != "\n") {
    return std::nullopt;
  }
  return left;
}

std::optional<long> flock_holder(const std::filesystem::path& proc_root, dev_t dev, ino_t ino) {
  // As the kernel prints a lock's file: "%02x:%02x:%lu", major, minor, inode.
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(dev), minor(dev),
                static_cast<unsigned long long>(ino));
  std::ifstream in(proc_root / "locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; a waiter's line has
  // "->" where "FLOCK" stands.
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string number, kind, advisory, access, pid, where;
    if (!(words >> number >> kind >> advisory >> access >> pid >> where) || kind != "FLOCK" ||
        where != file) {
      continue;
    }
    long value = 0;
    const auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (ec == std::errc{} && end == pid.data() + pid.size() && value > 0) {
      return value;
    }
  }
  return std::nullopt;
}

int call_within(int seconds, const std::function<int()>& call) {
  struct sigaction wake {};
  wake.sa_handler = on_alarm;
  struct sigaction before {};
  sigaction(SIGALRM, &wake, &before);
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
  const int rc = call();
  const int err = errno;
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  errno = err;
  return rc;
}

Failure port_lock_take(const PortLockRequest& request, std::optional<LeftByDeadRun>& left) {
  port_lock_release();
  left.reset();
  const std::string path = port_lock_path(request.dir, request.base);
  const std::string port = "the parallel port at " + port_hex(request.base);
  const std::string cannot_lock = "cannot lock " + port + ": " + path;
  if (path.size() >= sizeof held_path) {
    return cannot_lock + ": " + std::strerror(ENAMETOOLONG);
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const Opened file = open_lock(path.c_str());
    if (file.fd < 0) {
      if (errno == EEXIST) {
        continue;  // made meanwhile by another run: open that one
      }
      return cannot_lock +
             (errno == ELOOP ? std::string(" is a symbolic link, which is not followed; remove it")
                             : ": " + std::string(std::strerror(errno)));
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = errno;
      close(file.fd);
      return cannot_lock + (S_ISREG(st.st_mode) ? ": " + std::string(std::strerror(err))
                                                : " is not a regular file (" + kind_of(st.st_mode) +
                                                      "); remove it");
    }
    if (call_within(request.seconds, [fd = file.fd] { return flock(fd, LOCK_EX); }) != 0) {
      const int err = errno;
      const auto pid = flock_holder(request.proc_root, st.st_dev, st.st_ino);
      close(file.fd);
      if (err != EINTR) {
        return cannot_lock + ": " + std::strerror(err);
      }
      std::string line = port + " is in use by another run";
      line += pid ? ", pid " + std::to_string(*pid) : std::string(" (its pid unknown)");
      line += " (waited " + std::to_string(request.seconds) + " s for its lock ";
      line += path + "). Try again once it is done.";
      return line;
    }
    if (!still_named(path.c_str(), st) || fstat(file.fd, &st) != 0) {
      close(file.fd);
      continue;
    }
    std::string text;
    if (!read_start(file.fd, text)) {
      const int err = errno;
      close(file.fd);
      return cannot_lock + ": " + std::strerror(err);
    }
    const std::string untrusted = distrust(st, request.user);
    if (!text.empty()) {
      const auto record = parse_lock_record(text, request.base);
      std::string why;
      if (!untrusted.empty()) {
        why =
            " holds what may be the record of a run that ended without putting the port back, "
            "but " +
            untrusted +
            ", so it is not trusted. Run as the user whose run left it, or remove it once the "
            "port is as it should be.";
      } else if (!record) {
        why = " holds no record of this program's. Remove it once the port is as it should be.";
      } else if (!file.writable) {
        why =
            " holds what a run that ended without putting the port back found it as, which "
            "this run cannot clear (the file is user " +
            std::to_string(st.st_uid) + "'s). Run as that user to put the port back.";
      }
      if (!why.empty()) {
        close(file.fd);
        return cannot_lock + why;
      }
      left = record;
    } else if (!untrusted.empty() || !file.writable) {
      // Nothing in it, and no run holds it: root takes it over.
      if (geteuid() == 0) {
        unlink(path.c_str());
        close(file.fd);
        continue;
      }
      if (request.keeps_record) {
        close(file.fd);
        return cannot_lock + ", which this run must keep what it finds the port as in, " +
               (untrusted.empty() ? "may not be written" : untrusted) +
               ". Have it removed: it holds nothing.";
      }
    }
    if (file.created) {
      // Others must be able to open it, to wait for it.
      static_cast<void>(fchmod(file.fd, 0644));
    }
    // The file goes to the user root rights are given up to, who can then
    // remove it in a directory that is sticky.
    // Where that fails the file stays behind, holding nothing.
    if (untrusted.empty() && geteuid() == 0 && st.st_uid != request.user &&
        fchown(file.fd, request.user, request.group) != 0) {
      errno = 0;
    }
    std::memcpy(held_path, path.c_str(), path.size() + 1);
    held_dev = st.st_dev;
    held_ino = st.st_ino;
    held_ours = untrusted.empty();
    held_writable = file.writable;
    held_base = request.base;
    record_kept = left.has_value();
    held_fd = file.fd;
    return std::nullopt;
  }
  return cannot_lock + ": it was replaced each time it was locked";
}

Failure port_lock_keep(FoundRegisters found) {
  const int fd = held_fd.load();
  const std::string cannot_keep = "cannot keep what the parallel port at " + port_hex(held_base) +
                                  " was found as in " + held_path;
  if (fd < 0 || !held_writable) {
    return cannot_keep + ": " + std::strerror(EBADF);
  }
  const std::string text = lock_record(held_base, getpid(), found);
  if (ftruncate(fd, 0) != 0) {
    return cannot_keep + ": " + std::strerror(errno);
  }
  const ssize_t n = pwrite(fd, text.data(), text.size(), 0);
  if (n != static_cast<ssize_t>(text.size())) {
    const int err = n < 0 ? errno : ENOSPC;
    // A part of a record is none, which the next run refuses: better none.
    if (ftruncate(fd, 0) != 0) {
      errno = err;
    }
    return cannot_keep + ": " + std::strerror(err);
  }
  // Only once it is whole: a run killed before then changed nothing.
  record_kept = true;
  return std::nullopt;
}

void port_lock_clear() {
  const int fd = held_fd.load();
  if (fd >= 0 && record_kept.load() && ftruncate(fd, 0) == 0) {
    record_kept = false;
  }
}

void port_lock_release() {
  const int fd = held_fd.exchange(-1);
  if (fd < 0) {
    return;
  }
  const int err = errno;
  // Removed while still locked, so that a run waiting for it finds it gone
  // and makes a new one; another user's may not be removed.
  struct stat st {};
  if (!record_kept.load() && held_ours && fstat(fd, &st) == 0 && still_named(held_path, st)) {
    unlink(held_path);
  }
  close(fd);
  errno = err;
}

bool port_lock_held() { return held_fd.load() >= 0; }

}  // namespace lptrec
