#include "platform/port-lock.h"

namespace lptrec {

// The place the file-system hierarchy gives lock files, shared by every user
// and emptied at boot, when every port is reset anyway.
const char* port_lock_dir() { return "/run/lock"; }

}  // namespace lptrec
