#pragma once

#include <filesystem>
#include <string>

#include "platform/failure.h"

namespace lptrec {

/// The I/O base of the port the recorder uses.
inline constexpr unsigned kPortBase = 0x278;

/// Finds the parport whose base address is `base` from the kernel's listing
/// under `proc_root` (normally "/proc": sys/dev/parport/parportN/base-addr)
/// and puts its device, such as "/dev/parport0", in `device`. Fails saying
/// which ports the kernel has instead.
Failure find_parport(const std::filesystem::path& proc_root, unsigned base, std::string& device);

}  // namespace lptrec
