// The port's lock files in a directory of this test process's own, sticky
// and open to all like /run/lock, so that tests running at once do not wait
// for each other; removed when the process that made it exits.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/port-lock.h"

namespace lptrec {

const char* port_lock_dir() {
  static const std::string dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "lptrec-lock-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr || chmod(name.c_str(), 01777) != 0) {
      std::abort();
    }
    static const pid_t maker = getpid();
    static const std::string removed = name;
    std::atexit([] {
      if (getpid() == maker) {
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
      }
    });
    return name;
  }();
  return dir.c_str();
}

}  // namespace lptrec
