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
#include "analysis/window.h"
#include "platform/failure.h"
#include "recording/recording.h"

namespace lptrec {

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

/// The picture of `window` (within `recording`, at least one sample) as a
/// standalone SVG document: no scripts, fonts or links of its own, text from
/// the input escaped. `name` is the file it came from, as given; without a
/// `period_ns` (0) the axis counts samples. Its lanes are the recording's
/// lines, top to bottom; the levels before its `known_from` are not known.
std::string to_svg(const Recording& recording, std::string_view name, std::uint64_t period_ns,
                   ViewSpan window);

/// `text` as XML character data or attribute value: markup characters as
/// entities, and bytes that are not UTF-8, or characters XML does not allow,
/// as U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace lptrec
