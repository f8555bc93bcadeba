#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file.h"

namespace lptrec {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = errno;
  }
}

OutputFile::~OutputFile() { close(); }

void OutputFile::write_through(std::string_view bytes) {
  while (!bytes.empty() && error_ == 0) {
    if (used_ == kCapacity) {
      flush();
      continue;
    }
    const std::size_t n = std::min(bytes.size(), kCapacity - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void OutputFile::flush() {
  std::size_t done = 0;
  while (done < used_ && error_ == 0) {
    const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      error_ = EIO;
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
  used_ = 0;
}

Failure OutputFile::close() {
  if (fd_ >= 0) {
    flush();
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

}  // namespace lptrec
