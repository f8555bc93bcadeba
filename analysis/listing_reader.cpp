/*
 * Reads a listing printed by the recorder back into bytes, all or nothing: read_listing() loads
 * the file under a size limit and puts the path before the reason when parse_listing() refuses the
 * text.
 */
#include "analysis/listing_reader.h"

#include <sys/stat.h>

#include "platform/file.h"
#include "platform/printable.h"

namespace lptrec {
namespace {

constexpr std::string_view kNotAListing =
    "not a listing (expected entries \"xx,  \" of two lower-case hex digits, then CR LF CR LF, "
    "as lptrec prints them)";

// The value of a lower-case hex digit, or -1.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

Failure parse_listing(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  // The end is tested first, so the subtraction cannot wrap. Two entries and the end are 14
  // characters; less 4 that is 10, a multiple of 5. The end alone is a valid listing of no bytes.
  if (!text.ends_with(kListingEnd) || (text.size() - kListingEnd.size()) % kEntrySize != 0) {
    return std::string(kNotAListing);
  }
  text.remove_suffix(kListingEnd.size());
  // The length left is a multiple of the entry size, so a text that is not empty holds a full
  // entry to index.
  for (; !text.empty(); text.remove_prefix(kEntrySize)) {
    const int high = hex_digit(text[0]);
    const int low = hex_digit(text[1]);
    if (high < 0 || low < 0 || text.substr(2, 3) != ",  ") {
      // Entries already read are dropped, so a refusal leaves no partial list.
      bytes.clear();
      return std::string(kNotAListing);
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return std::nullopt;
}

Failure read_listing(const std::string& path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::string text;
  struct stat identity {};
  // The one byte beyond the limit lets the size test below tell a file of exactly the longest
  // length from a longer one.
  if (auto failure = read_up_to(path, kMaxListingBytes + 1, text, identity)) {
    return failure;
  }
  if (text.size() > kMaxListingBytes) {
    return "cannot read " + printable(path) + ": longer than any listing (at most " +
           std::to_string(kMaxListingBytes) + " bytes)";
  }
  if (auto refused = parse_listing(text, bytes)) {
    return printable(path) + ": " + *refused;
  }
  return std::nullopt;
}

}  // namespace lptrec
