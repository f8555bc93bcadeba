#pragma once

#include <filesystem>
#include <string>

namespace lptrec {

/// The I/O base of the port the recorder uses.
inline constexpr unsigned kPortBase = 0x278;

/// Where the kernel's parallel port at a given base is, or why there is none.
struct ParportSearch {
  std::string device;  // such as "/dev/parport0"; empty when not found
  std::string why_not;
};

/// Finds the parport whose base address is `base` from the kernel's listing
/// under `proc_root` (normally "/proc": sys/dev/parport/parportN/base-addr).
ParportSearch find_parport(const std::filesystem::path& proc_root, unsigned base);

}  // namespace lptrec
