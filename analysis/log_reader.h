#pragma once

// Reading a change log back: the one reader of every program that takes one.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/change_log.h"
#include "platform/failure.h"

namespace lptrec {

/// One line of a change log: the position and the three pin levels.
struct LogChange {
  std::uint32_t position;
  bool pe;
  bool busy;
  bool ack;
};

/// Parses a change log into `changes`: lines "NNNNNN, CCC" ending in CR LF (or
/// LF alone), each digit of CCC 0 or 1, positions 1 to 49998 strictly
/// increasing. Anything else is refused rather than guessed at, with
/// "LINE: REASON", LINE counted from 1.
Failure parse_change_log(std::string_view text, std::vector<LogChange>& changes);

/// A change log holds at most one line for each of the positions 1 to 49998.
inline constexpr std::size_t kMaxLogBytes = std::size_t{kSampleCount - 1} * kChangeLineSize;

/// Reads and parses the change log at `path` into `changes`, and which file it
/// is into `identity`. Reads at most one byte more than the longest log, so
/// memory stays bounded whatever the input (/dev/zero, a huge file). Fails with
/// "cannot read PATH: REASON", or "PATH:LINE: REASON" for what parse_change_log
/// refuses.
Failure read_change_log(const std::string& path, std::vector<LogChange>& changes,
                        struct stat& identity);

}  // namespace lptrec
