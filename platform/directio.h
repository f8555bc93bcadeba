#pragma once

// Direct port I/O, where the processor and kernel offer it.

#include <cstdint>

#include "platform/failure.h"

namespace lptrec {

/// Gains access to the I/O ports base .. base + 2; on failure, why not, and
/// `root_would_help` tells whether running as root could change that.
Failure directio_open(unsigned base, bool& root_would_help);

void directio_write(unsigned port, std::uint8_t value);
std::uint8_t directio_read(unsigned port);

}  // namespace lptrec
