#pragma once

// The stretch of a recording a picture shows: the first frames unless the
// command line asks for another, by sample position or by time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/window.h"
#include "platform/failure.h"

namespace lptrec {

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

}  // namespace lptrec
