/*
 * Opens first and then asks the descriptor what it is, so the type check, the identity handed back
 * and the bytes read all concern one file, even if the path is replaced meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bounded-read.h"
#include "platform/path.h"
#include "platform/printable.h"

namespace lptrec {

Failure read_up_to(const std::string& path, std::size_t limit, std::string& text,
                   struct stat& identity) {
  const std::string shown = printable(path);
  const Descriptor in(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0 || fstat(in.get(), &identity) != 0) {
    return cannot("read " + shown, errno);
  }
  if (!S_ISREG(identity.st_mode)) {
    return S_ISDIR(identity.st_mode) ? cannot("read " + shown, EISDIR)
                                     : not_a_file(shown, identity.st_mode, "read");
  }
  text.resize(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    // One read may return less than was asked, so only 0 means the end; a file longer than the
    // limit is cut without a failure.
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
      return cannot("read " + shown, err);
    }
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return std::nullopt;
}

}  // namespace lptrec
