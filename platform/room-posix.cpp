#include <sys/mman.h>

#include "platform/room.h"

namespace lptrec {

// Inaccessible, it is never populated, not even under mlockall().
HeldRoom::HeldRoom(std::size_t bytes) : bytes_(bytes) {
  void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  at_ = at == MAP_FAILED ? nullptr : at;
}

HeldRoom::~HeldRoom() { release(); }

void HeldRoom::release() {
  if (at_ != nullptr) {
    munmap(at_, bytes_);
    at_ = nullptr;
  }
}

}  // namespace lptrec
