#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/failure.h"

namespace lptrec {

struct ProcessIds {
  uid_t real_uid;
  uid_t effective_uid;
  gid_t real_gid;
};

/// The user a privileged start should become once the port is held.
struct PrivilegeDrop {
  uid_t uid;
  gid_t gid;
  bool from_sudo;  // take the user's own supplementary groups
};

/// Decides whether and to whom root rights are given up, into `drop` (empty:
/// nothing to give up). A setuid-root start returns to its real user. A start
/// by root goes to SUDO_UID and SUDO_GID (null when unset): both unset, or a
/// SUDO_UID of 0 (sudo to root itself), keep root. Otherwise both must be
/// plain decimal ids that name no "unchanged" id (-1); when not, returns the
/// line for the user, which never quotes the value, and `drop` stays empty.
/// The sudo variables count only when the real uid is 0: anyone can set them.
Failure privilege_drop_for(const ProcessIds& ids, const char* sudo_uid, const char* sudo_gid,
                           std::optional<PrivilegeDrop>& drop);

/// The user and group this process acts for: those drop_privileges() gives
/// root rights up to, else its effective ones. Fails as privilege_drop_for().
Failure acting_user(uid_t& uid, gid_t& gid);

/// Gives up root rights as decided for this process, for good; nothing to do
/// is no failure.
Failure drop_privileges();

}  // namespace lptrec
