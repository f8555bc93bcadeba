#pragma once

// One run at a time on the port, whatever program and however it reaches the
// port: a flock on a file named for the port's base, which the kernel drops
// when the process dies, however it dies. The file also keeps what the run
// found the port as, from before its first write until it has put the port
// back, so that the next run can put back a port a killed run left changed.
// The file lies in a directory that every user may write (/run/lock): every
// part of it is taken as hostile.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace lptrec {

/// Where the lock files are: /run/lock, or a test's own directory.
const char* port_lock_dir();

/// The port's data and control registers as a run found them.
struct FoundRegisters {
  std::uint8_t data = 0;
  std::uint8_t control = 0;
};

/// What a run that ended without putting the port back left beside its lock.
struct LeftByDeadRun {
  long pid = 0;
  FoundRegisters found;
};

/// The lock file of the port at `base` in `dir`: DIR/lptrec-0x278.lock.
std::string port_lock_path(const std::string& dir, unsigned base);

/// The line the lock file holds while the port is changed, and its reading,
/// which takes that line exactly and nothing else.
std::string lock_record(unsigned base, long pid, FoundRegisters found);
std::optional<LeftByDeadRun> parse_lock_record(std::string_view text, unsigned base);

/// The process that holds a flock on the file `dev`:`ino`, as the kernel
/// lists it in PROC/locks; none when it lists none.
std::optional<long> flock_holder(const std::filesystem::path& proc_root, dev_t dev, ino_t ino);

/// Runs `call`, a system call that may sleep, and ends its sleep with EINTR
/// after `seconds` (a timer signal, caught without SA_RESTART).
int call_within(int seconds, const std::function<int()>& call);

struct PortLockRequest {
  std::string dir;
  unsigned base = 0;
  /// Whom the run acts for: the user root rights go to, else the process's
  /// own. A record is trusted only in a file of this user's or root's.
  uid_t user = 0;
  gid_t group = 0;
  /// Whether the run changes the port, so must keep what it found.
  bool keeps_record = false;
  /// How long to wait for another run.
  int seconds = 0;
  std::filesystem::path proc_root;
};

/// Takes the lock, waiting up to `seconds` for another run, and reads what
/// a run that died left in the file into `left`. Fails, holding nothing,
/// with one line for the user: another run's pid, or what is wrong with the
/// file (a symbolic link, not a regular file, another user's, a record this
/// run cannot trust or clear). Taking it again first lets go of the last.
Failure port_lock_take(const PortLockRequest& request, std::optional<LeftByDeadRun>& left);

/// Keeps `found` in the lock file, before the port is first written.
Failure port_lock_keep(FoundRegisters found);

/// The port is as found: the record goes. Safe in a signal handler.
void port_lock_clear();

/// Lets the port go: the lock file is removed unless it still holds a
/// record, and the lock released. Safe in a signal handler.
void port_lock_release();

bool port_lock_held();

}  // namespace lptrec
