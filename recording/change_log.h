#pragma once

// The change log, both ways: the recorder's writer, the one reader of every
// program that takes a log, and the recording a log stands for.

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded-read.h"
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

/// The levels taken for the samples before a change log's first line, which
/// the log does not hold.
struct StartLevels {
  bool busy = false;  // low: the clock bit 1, as in the reading that triggered
  bool pe = true;
  friend bool operator==(const StartLevels&, const StartLevels&) = default;
};

/// The recording that `changes` stands for, of the recorder's length and the
/// serial line's three inputs (`serial_only`; bits 4 to 0 zero): every sample
/// from a line on as the line gives it, so that every line is a change of the
/// samples (a line that changes none of the three levels toggles bit 0, which
/// the port leaves unconnected and nothing reads); before the first line BUSY
/// and PE as `start` says (the likely_start() where none is given), ACK as in
/// the first line. Its levels are known from the first line on (`known_from`;
/// the whole length for a log without lines).
Recording recording_of_log(const std::vector<LogChange>& changes,
                           std::optional<StartLevels> start = std::nullopt);

/// The start a change log's recording is taken with when nothing else tells:
/// BUSY low, as the capture starts right after a reading with the clock bit
/// 1, and PE as at the first line (high for a log without lines).
StartLevels likely_start(const Recording& from_log);

/// Every start the log leaves open, in the order they are tried: the likely
/// one, then PE the other way, BUSY the other way (had the BUSY-low phase that
/// triggered the capture been shorter than a sample), and both.
std::array<StartLevels, 4> possible_starts(const Recording& from_log);

/// `from_log` (as recording_of_log() made it) with `start` before its first
/// line instead: the one rebuild of a log under another start.
Recording with_start(const Recording& from_log, StartLevels start);

/// Reads and parses the change log at `path` into `recording` (taken with
/// likely_start()), and which file it is into `identity`. Reads at most one
/// byte more than the longest log, so memory stays bounded whatever the input
/// (/dev/zero, a huge file); `streams` as read_up_to() takes it. Fails with
/// "cannot read PATH: REASON", or "PATH:LINE: REASON" for what
/// parse_change_log refuses.
Failure read_change_log(const std::string& path, Recording& recording, struct stat& identity,
                        Streams streams = Streams::kRefused);

}  // namespace lptrec
