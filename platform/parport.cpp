#include "platform/parport.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace lptrec {
namespace {

constexpr std::string_view kPrefix = "parport";

// base-addr holds the base and the extended (ECP) base, "632\t1656".
std::optional<unsigned> read_base(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

bool is_port_entry(const std::string& name) {
  return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
}

std::string hex(unsigned value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

Failure find_parport(const std::filesystem::path& proc_root, unsigned base, std::string& device) {
  const auto dir = proc_root / "sys/dev/parport";
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    return "no parallel port is registered with the kernel (" + dir.string() + ": " + ec.message() +
           ")";
  }
  std::vector<std::string> names;
  for (const auto& entry : it) {
    if (is_port_entry(entry.path().filename().string())) {
      names.push_back(entry.path().filename().string());
    }
  }
  // Listed in a fixed order, so the message and the choice do not depend on
  // the order the directory happens to give.
  std::sort(names.begin(), names.end());
  std::string seen;
  for (const auto& name : names) {
    const auto found = read_base(dir / name / "base-addr");
    if (found == base) {
      device = "/dev/" + name;
      return std::nullopt;
    }
    seen += (seen.empty() ? "" : ", ") + name + " at " +
            (found ? hex(*found) : std::string("an unreadable address"));
  }
  return "no parallel port at " + hex(base) +
         (seen.empty() ? " (the kernel lists none)" : " (the kernel lists " + seen + ")");
}

}  // namespace lptrec
