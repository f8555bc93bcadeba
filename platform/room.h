#pragma once

// Room kept for later: what a phase after a long one will need, held from
// before it, so that the long one cannot leave too little.

#include <cstddef>

namespace lptrec {

/// Address space held and never touched: it counts against an address-space
/// limit (ulimit -v), and so is kept from every other allocation, yet takes
/// no memory. Released by release() or when the holder goes.
class HeldRoom {
 public:
  explicit HeldRoom(std::size_t bytes);
  ~HeldRoom();
  HeldRoom(const HeldRoom&) = delete;
  HeldRoom& operator=(const HeldRoom&) = delete;

  /// Whether the room could be had.
  bool held() const { return at_ != nullptr; }
  /// Gives the room back, for what it was held for.
  void release();

 private:
  void* at_ = nullptr;
  std::size_t bytes_;
};

}  // namespace lptrec
