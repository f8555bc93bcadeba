/*
 * Works out which user a root process acts for and turns the process into that user.
 * privilege_drop_for() chooses from the ids and the two sudo texts alone; acting_user() reports
 * the choice, and drop_privileges() carries it out. No failure and an empty `drop` means there is
 * nothing to give up.
 */
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/privilege.h"

namespace lptrec {
namespace {

// Digits only: no sign, no space. The all-ones id is what setresuid() and
// setresgid() take for "leave unchanged", so it would keep root.
template <typename Id>
std::optional<Id> parse_id(const char* text) {
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::string_view s(text);
  if (s.empty() || s.front() < '0' || s.front() > '9') {
    return std::nullopt;
  }
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Casting back catches a value too wide for Id: with 32-bit ids 4294967296 would turn into 0,
  // which is root. Comparing `end` refuses trailing text, as in "12x".
  if (ec != std::errc{} || end != s.data() + s.size() || value != static_cast<Id>(value) ||
      static_cast<Id>(value) == static_cast<Id>(-1)) {
    return std::nullopt;
  }
  return static_cast<Id>(value);
}

std::string malformed(std::string_view what) {
  return "cannot give up root rights: " + std::string(what) + "; not capturing as root";
}

std::string failed(std::string_view step) {
  return "cannot give up root rights (" + std::string(step) + "): " + std::strerror(errno) +
         "; not capturing as root";
}

Failure set_groups(const PrivilegeDrop& drop) {
  if (!drop.from_sudo) {
    return std::nullopt;  // a setuid start already carries its user's groups
  }
  const passwd* user = getpwuid(drop.uid);
  // A user without a passwd entry gets the single group `drop.gid`, so that root's supplementary
  // groups do not stay.
  const int rc = user != nullptr ? initgroups(user->pw_name, drop.gid) : setgroups(1, &drop.gid);
  return rc == 0 ? Failure{} : failed("setting groups");
}

}  // namespace

Failure privilege_drop_for(const ProcessIds& ids, const char* sudo_uid, const char* sudo_gid,
                           std::optional<PrivilegeDrop>& drop) {
  drop.reset();
  if (ids.effective_uid != 0) {
    return std::nullopt;
  }
  // A setuid start is settled by its real ids before SUDO_UID is looked at, since the user who
  // started it could set that variable to anything.
  if (ids.real_uid != 0) {
    drop = PrivilegeDrop{ids.real_uid, ids.real_gid, false};
    return std::nullopt;
  }
  if (sudo_uid == nullptr && sudo_gid == nullptr) {
    return std::nullopt;  // root logged in as root
  }
  // One without the other is as malformed as a bad value: either way root
  // cannot tell whom to become.
  const auto uid = parse_id<uid_t>(sudo_uid);
  if (!uid) {
    return malformed("SUDO_UID is not a valid user id");
  }
  const auto gid = parse_id<gid_t>(sudo_gid);
  if (!gid) {
    return malformed("SUDO_GID is not a valid group id");
  }
  if (*uid != 0) {
    drop = PrivilegeDrop{*uid, *gid, true};
  }
  return std::nullopt;
}

Failure acting_user(uid_t& uid, gid_t& gid) {
  std::optional<PrivilegeDrop> drop;
  if (auto why = privilege_drop_for({getuid(), geteuid(), getgid()}, std::getenv("SUDO_UID"),
                                    std::getenv("SUDO_GID"), drop)) {
    return why;
  }
  uid = drop ? drop->uid : geteuid();
  gid = drop ? drop->gid : getegid();
  return std::nullopt;
}

Failure drop_privileges() {
  std::optional<PrivilegeDrop> drop;
  if (auto why = privilege_drop_for({getuid(), geteuid(), getgid()}, std::getenv("SUDO_UID"),
                                    std::getenv("SUDO_GID"), drop)) {
    return why;
  }
  if (!drop) {
    return std::nullopt;
  }
  // Groups and group ids go before the user id: once setresuid() has given up root, the process
  // may no longer change them.
  if (auto err = set_groups(*drop)) {
    return err;
  }
  if (setresgid(drop->gid, drop->gid, drop->gid) != 0) {
    return failed("setresgid");
  }
  if (setresuid(drop->uid, drop->uid, drop->uid) != 0) {
    return failed("setresuid");
  }
  // Here success is the failure. A call that succeeded leaves no reason in errno, so one is set
  // for failed() to print.
  if (setuid(0) == 0) {
    errno = EPERM;
    return failed("root could be regained");
  }
  return std::nullopt;
}

}  // namespace lptrec
