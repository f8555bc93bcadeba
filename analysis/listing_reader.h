#pragma once

#include <sys/stat.h>

// Reading back a listing as the recorder prints it, for lptrec-check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/decoder.h"
#include "platform/failure.h"

namespace lptrec {

/// The listing's end, after its entries.
inline constexpr std::string_view kListingEnd = "\r\n\r\n";

/// The longest listing: an entry for every byte a recording can carry.
inline constexpr std::size_t kMaxListingBytes =
    kEntrySize * max_decoded_bytes(kSampleCount) + kListingEnd.size();

/// Parses the recorder's standard output into `bytes`: entries of two
/// lower-case hex digits, a comma and two spaces, then CR LF CR LF. Anything
/// else is refused rather than guessed at, with the reason.
Failure parse_listing(std::string_view text, std::vector<std::uint8_t>& bytes);

/// Reads and parses the listing at `path` into `bytes`, reading at most one
/// byte more than the longest listing, so memory stays bounded whatever the
/// input. Fails with "cannot read PATH: REASON", or "PATH: REASON" for what
/// parse_listing refuses.
Failure read_listing(const std::string& path, std::vector<std::uint8_t>& bytes);
/// As above, and which file it is into `identity`.
Failure read_listing(const std::string& path, std::vector<std::uint8_t>& bytes,
                     struct stat& identity);

}  // namespace lptrec
