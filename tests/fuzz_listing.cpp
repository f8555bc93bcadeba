// libFuzzer target: a listing that the reader takes is exactly the listing
// the recorder prints of the bytes it read from it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/listing_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace lptrec;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::uint8_t> listed;
  if (parse_listing(text, listed)) {
    if (!listed.empty()) {
      std::abort();  // a refusal takes nothing
    }
    return 0;
  }
  std::string printed;
  for (const std::uint8_t byte : listed) {
    char entry[8];
    std::snprintf(entry, sizeof entry, "%02x,  ", byte);
    printed += entry;
  }
  printed += kListingEnd;
  if (printed != text) {
    std::abort();
  }
  return 0;
}
