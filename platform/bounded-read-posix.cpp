#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/bounded-read.h"
#include "platform/path.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

// The least room a read begins with: a file that tells no size is read a
// page at a time at first.
constexpr std::size_t kLeastRoom = 4096;

}  // namespace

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
  // Room for what the file holds now and one byte more, where the read that
  // finds its end lands, so a file read whole is read once into room of its
  // size. A file that grows meanwhile, or that tells no size (/proc's say
  // 0), gets twice the room each time it fills it; never more than `limit`.
  const auto size = static_cast<std::uintmax_t>(std::max<off_t>(identity.st_size, 0));
  const std::size_t first_room =
      size < limit ? std::max(static_cast<std::size_t>(size) + 1, std::min(limit, kLeastRoom))
                   : limit;
  text.clear();
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == text.size()) {
      text.resize(filled == 0 ? first_room : filled > limit / 2 ? limit : 2 * filled);
    }
    const ssize_t n = ::read(in.get(), text.data() + filled, text.size() - filled);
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
