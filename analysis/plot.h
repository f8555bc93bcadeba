#pragma once

// A recording as a picture to share: an SVG of its lines on a time axis, with
// the frames, the bytes, the bits where they were taken and what lptrec-check
// doubts, drawn where each is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/decoder.h"
#include "analysis/log_reader.h"
#include "analysis/vcd.h"
#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

/// The recording a change log stands for, as lptrec-check decodes it: every
/// sample from a line on as the line gives it (bits 4 to 0 zero); before the
/// first line BUSY low, as it triggered, PE and ACK as in the first line.
std::vector<Sample> samples_of_log(const std::vector<LogChange>& changes);

/// The changes of BUSY, ACK and PE in `data`, as a change log would hold
/// them, with position 0 as a line of its own: what first_frames() reads.
std::vector<LogChange> changes_of(Samples data);

/// Where lptrec-check doubts a listed bit, and what.
struct Doubt {
  enum class Kind : std::uint8_t {
    kNoSetup,     // the data changed in the edge sample itself
    kNoHold,      // the data changed in the sample after the edge
    kShortPhase,  // a clock phase around the bit was a single sample
  };
  Kind kind;
  /// The bit's edge; for kShortPhase the one sample of the phase.
  std::uint32_t position;
};

/// The doubts of every bit of the complete bytes in `taken` (as decode_taken()
/// gave them for `data`), in the order of the bits, as lptrec-check counts
/// them. The data line's level is known from `known_from` on: a bit taken
/// there has no setup to show.
std::vector<Doubt> doubts_of(Samples data, std::uint32_t known_from,
                             const std::vector<TakenByte>& taken);

/// What a picture shows.
struct PlotSource {
  Samples data;               // the recording, at least one sample
  std::uint32_t known_from;   // the levels before it are not known (a log's first line)
  std::span<const Pin> pins;  // the lines, top to bottom
  std::string_view name;      // the file it came from, as given
  std::uint64_t period_ns;    // 0: not known, and the axis counts samples
  /// The data and the control register read with each of `data` (the
  /// status register's), where `pins` holds their lines.
  Samples data_register{};
  Samples control_register{};
};

/// --from and --to (sample positions) or --from-time and --to-time (times in
/// nanoseconds); each end given at most one way.
struct WindowRequest {
  std::optional<std::uint64_t> from{};
  std::optional<std::uint64_t> to{};
  std::optional<std::uint64_t> from_ns{};
  std::optional<std::uint64_t> to_ns{};
};

/// A time as --from-time takes it: a number, maybe with a decimal fraction,
/// and its unit, ns, us, ms or s ("12.5us"), in whole nanoseconds. Fails with
/// the usage error, naming `option`.
Failure parse_time(std::string_view option, std::string_view text, std::uint64_t& ns);

/// The stretch to draw of a recording of `samples` samples: `shown` when
/// nothing is asked for, else from the sample asked for, or the sample the
/// time falls in, to the one asked for, or the one the time falls in (0 and
/// the last sample where an end is not given). Fails with the usage error:
/// a time without a period, an end past the last sample, a start not before
/// the end.
Failure choose_window(const WindowRequest& request, ViewSpan shown, std::size_t samples,
                      std::uint64_t period_ns, ViewSpan& window);

/// The picture of `window` (within the recording) as a standalone SVG
/// document: no scripts, fonts or links of its own, text from the input
/// escaped.
std::string to_svg(const PlotSource& source, ViewSpan window);

/// `text` as XML character data or attribute value: markup characters as
/// entities, and bytes that are not UTF-8, or characters XML does not allow,
/// as U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace lptrec
