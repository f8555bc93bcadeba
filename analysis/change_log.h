#pragma once

#include <cstdint>
#include <string_view>

#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// The change log's name, in the current directory.
inline constexpr std::string_view kChangeLogName = "aaaaaaaa.zkv";

/// Bytes in every change-log line: "NNNNNN, CCC" and CR LF.
inline constexpr std::size_t kChangeLineSize = 13;

/// The three pin levels of a sample as decimal digits, high = 1: hundreds PE,
/// tens BUSY (the inverse of the clock bit), units ACK.
constexpr std::uint8_t line_code(Sample sample) {
  return static_cast<std::uint8_t>(((sample & kFrameMask) != 0 ? 100 : 0) +
                                   ((sample & kClockMask) == 0 ? 10 : 0) +
                                   ((sample & kDataMask) != 0 ? 1 : 0));
}

/// Creates or truncates the change log and writes one line for every position
/// whose sample differs in any bit from the one before it. Fails, naming the
/// file and the reason, if it could not be created or completely written.
/// Not reentrant: the lines are put together in one buffer of the longest
/// log's size, kept for the life of the program.
Failure write_change_log(const SampleBuffer& data);

}  // namespace lptrec
