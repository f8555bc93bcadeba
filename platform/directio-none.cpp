// No direct port I/O on this processor: the kernel's ppdev is the only way.

#include "platform/directio.h"

namespace lptrec {

Failure directio_open(unsigned /*base*/, bool& root_would_help) {
  root_would_help = false;
  return "not available on this processor";
}

void directio_write(unsigned /*port*/, std::uint8_t /*value*/) {}

std::uint8_t directio_read(unsigned /*port*/) { return 0; }

}  // namespace lptrec
