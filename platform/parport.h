#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/failure.h"

namespace lptrec {

/// The I/O base of the port the recorder uses, fixed by the build
/// (cmake -DLPTREC_PORT_BASE=...).
inline constexpr unsigned kPortBase = LPTREC_PORT_BASE;

/// A port base as the user writes it: "0x378".
std::string port_hex(unsigned base);

/// The configure line that builds the recorder for the port at `base`.
std::string configure_line(unsigned base);

/// Finds the parport whose base address is `base` from the kernel's listing
/// under `proc_root` (normally "/proc": sys/dev/parport/parportN/base-addr)
/// and puts its device, such as "/dev/parport0", in `device`. Fails saying
/// which ports the kernel has instead.
Failure find_parport(const std::filesystem::path& proc_root, unsigned base, std::string& device);

/// Whether the kernel lists any parallel port under `proc_root`; none is
/// listed when the PC has none or its drivers (parport_pc) are not loaded.
bool parports_listed(const std::filesystem::path& proc_root);

/// For a port missing at the build's base: each port the kernel lists under
/// `proc_root`, with the configure line that builds for it; none when the
/// kernel lists none.
std::optional<std::string> rebuild_advice(const std::filesystem::path& proc_root);

/// The kernel's name for the driver that holds `device` ("/dev/parport0")
/// just now, such as "ppdev0" or "lp0"; empty when none holds it or the
/// kernel does not say (sys/dev/parport/parportN/devices/active).
std::string parport_holder(const std::filesystem::path& proc_root, const std::string& device);

/// The character major of the kernel's ppdev driver, as PROC/devices lists
/// it (99), where the driver is loaded or built in.
std::optional<unsigned> ppdev_major(const std::filesystem::path& proc_root);

}  // namespace lptrec
