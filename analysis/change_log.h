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

/// The most samples a change log can describe: its positions have six digits.
inline constexpr std::size_t kMaxLoggedSamples = 1'000'000;

/// The three pin levels of a sample as decimal digits, high = 1: hundreds PE,
/// tens BUSY, units ACK.
constexpr std::uint8_t line_code(Sample sample) {
  return static_cast<std::uint8_t>((pin_high(kPe, sample) ? 100 : 0) +
                                   (pin_high(kBusy, sample) ? 10 : 0) +
                                   (pin_high(kAck, sample) ? 1 : 0));
}

/// Creates or truncates the change log and writes one line for every position
/// whose sample differs in any bit from the one before it; `samples` holds at
/// most kMaxLoggedSamples. Fails, naming the file and the reason, if it could
/// not be created or completely written. Not reentrant: the lines are put
/// together in one buffer of the recorder's longest log, kept for the life of
/// the program, and a longer log is written a buffer at a time.
Failure write_change_log(Samples samples);

}  // namespace lptrec
