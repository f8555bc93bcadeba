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

template <typename Id>
std::optional<Id> parse_id(const char* text) {
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::string_view s(text);
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() ||
      value != static_cast<Id>(value)) {
    return std::nullopt;
  }
  return static_cast<Id>(value);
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
  const int rc = user != nullptr ? initgroups(user->pw_name, drop.gid) : setgroups(1, &drop.gid);
  return rc == 0 ? Failure{} : failed("setting groups");
}

}  // namespace

std::optional<PrivilegeDrop> privilege_drop_for(const ProcessIds& ids, const char* sudo_uid,
                                                const char* sudo_gid) {
  if (ids.effective_uid != 0) {
    return std::nullopt;
  }
  if (ids.real_uid != 0) {
    return PrivilegeDrop{ids.real_uid, ids.real_gid, false};
  }
  const auto uid = parse_id<uid_t>(sudo_uid);
  const auto gid = parse_id<gid_t>(sudo_gid);
  if (!uid || !gid || *uid == 0) {
    return std::nullopt;
  }
  return PrivilegeDrop{*uid, *gid, true};
}

Failure drop_privileges() {
  const auto drop = privilege_drop_for({getuid(), geteuid(), getgid()}, std::getenv("SUDO_UID"),
                                       std::getenv("SUDO_GID"));
  if (!drop) {
    return std::nullopt;
  }
  if (auto err = set_groups(*drop)) {
    return err;
  }
  if (setresgid(drop->gid, drop->gid, drop->gid) != 0) {
    return failed("setresgid");
  }
  if (setresuid(drop->uid, drop->uid, drop->uid) != 0) {
    return failed("setresuid");
  }
  if (setuid(0) == 0) {
    errno = EPERM;
    return failed("root could be regained");
  }
  return std::nullopt;
}

}  // namespace lptrec
