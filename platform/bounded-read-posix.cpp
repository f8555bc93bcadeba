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
                   struct stat& identity, Streams streams) {
  const bool standard_input = streams == Streams::kRead && path == "-";
  const std::string shown = standard_input ? "standard input" : printable(path);
  // A FIFO the user named is opened to wait for its writer (without one it
  // reads as empty), and kept open once it is: data a writer left in it
  // is never dropped by a reader coming and going. Anything else is opened
  // without blocking, and one that turned into a FIFO meanwhile is refused.
  struct stat named {};
  const bool fifo = streams == Streams::kRead && !standard_input &&
                    stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  const Descriptor opened(
      standard_input ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK)));
  const int in = standard_input ? STDIN_FILENO : opened.get();
  if (in < 0 || fstat(in, &identity) != 0) {
    return cannot("read " + shown, errno);
  }
  if (standard_input && isatty(in) != 0) {
    return "cannot read standard input: it is a terminal (give the file: < FILE)";
  }
  const bool stream = standard_input || (fifo && S_ISFIFO(identity.st_mode));
  if (!S_ISREG(identity.st_mode) && !stream) {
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
    const ssize_t n = ::read(in, text.data() + filled, text.size() - filled);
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
