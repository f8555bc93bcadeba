/*
 * Reads the kernel's text files under a given proc root to tell which parallel ports exist, at
 * what base, and who holds them. Finding a port and advising on a rebuild take the same path: list
 * the parportN directories, read the base of each, then match it or put it in a message. No state
 * is kept between calls, so two calls can disagree if a driver loads or lets go in between.
 */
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
constexpr std::string_view kListing = "sys/dev/parport";

// base-addr holds the base and the extended (ECP) base, "632\t1656".
std::optional<unsigned> read_base(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  // Extraction stops at the tab, so "632\t1656" gives "632" and the extended base is never parsed.
  if (!(in >> text)) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole word must be a decimal number that fits: "632x" stops early and is refused, as is an
  // overflowing value.
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// At least one digit must follow the prefix: "parport0" passes, "parport" and "parport0a" do not.
bool is_port_entry(const std::string& name) {
  return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789", kPrefix.size()) == std::string::npos;
}

// The parportN entries in a fixed order, so messages and the choice do not
// depend on the order the directory happens to give.
Failure port_names(const std::filesystem::path& dir, std::vector<std::string>& names) {
  // Error codes, not exceptions: a listing that fails half-way is a
  // failure to report like one that cannot be opened.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_port_entry(it->path().filename().string())) {
      names.push_back(it->path().filename().string());
    }
  }
  // An error also ends the loop, so only this test tells a broken listing from a finished one.
  if (ec) {
    // Names read before the error are dropped, because rebuild_advice() ignores the failure and
    // would otherwise use a partial list.
    names.clear();
    return "no parallel port is registered with the kernel (" + dir.string() + ": " + ec.message() +
           ")";
  }
  // The order is by text, not number: parport10 comes before parport2.
  std::sort(names.begin(), names.end());
  return std::nullopt;
}

}  // namespace

std::string port_hex(unsigned base) {
  std::ostringstream out;
  out << "0x" << std::hex << base;
  return out.str();
}

std::string configure_line(unsigned base) {
  return "cmake -B build -DLPTREC_PORT_BASE=" + port_hex(base);
}

Failure find_parport(const std::filesystem::path& proc_root, unsigned base, std::string& device) {
  const auto dir = proc_root / kListing;
  std::vector<std::string> names;
  if (auto why = port_names(dir, names)) {
    return why;
  }
  std::string seen;
  for (const auto& name : names) {
    const auto found = read_base(dir / name / "base-addr");
    // An unreadable base is an empty optional, which equals no number, so that port is only
    // reported below. `device` is written on a match alone.
    if (found == base) {
      device = "/dev/" + name;
      return std::nullopt;
    }
    seen += (seen.empty() ? "" : ", ") + name + " at " +
            (found ? port_hex(*found) : std::string("an unreadable address"));
  }
  return "no parallel port at " + port_hex(base) +
         (seen.empty() ? " (the kernel lists none)" : " (the kernel lists " + seen + ")");
}

bool parports_listed(const std::filesystem::path& proc_root) {
  std::vector<std::string> names;
  return !port_names(proc_root / kListing, names) && !names.empty();
}

std::optional<std::string> rebuild_advice(const std::filesystem::path& proc_root) {
  const auto dir = proc_root / kListing;
  std::vector<std::string> names;
  // An unreadable listing leaves `names` empty: then there is no advice.
  static_cast<void>(port_names(dir, names));
  std::string lines;
  for (const auto& name : names) {
    if (const auto base = read_base(dir / name / "base-addr")) {
      lines += (lines.empty() ? "" : ", ") + configure_line(*base) + " (" + name + ")";
    }
  }
  if (lines.empty()) {
    return std::nullopt;
  }
  return "To use a port the kernel lists, build for its base: " + lines;
}

std::string parport_holder(const std::filesystem::path& proc_root, const std::string& device) {
  const auto name = std::filesystem::path(device).filename();
  std::ifstream in(proc_root / kListing / name / "devices/active");
  std::string holder;
  // A missing file, an empty one and "none" all give the empty string.
  if (!(in >> holder) || holder == "none") {
    return {};
  }
  return holder;
}

std::optional<unsigned> ppdev_major(const std::filesystem::path& proc_root) {
  std::ifstream in(proc_root / "devices");
  bool character = false;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with("devices:")) {
      // Block and character majors are numbered separately, so a "Block devices:" heading switches
      // matching off again.
      character = line == "Character devices:";
      continue;
    }
    std::istringstream words(line);
    unsigned major = 0;
    std::string name;
    if (character && words >> major >> name && name == "ppdev") {
      return major;
    }
  }
  return std::nullopt;
}

}  // namespace lptrec
