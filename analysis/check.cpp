#include "analysis/check.h"

#include <algorithm>
#include <limits>

#include "analysis/decoder.h"
#include "recording/change_log.h"

namespace lptrec {
namespace {

bool clock_of(Sample s) { return (s & kClockMask) != 0; }

std::vector<std::uint8_t> listed_values(const std::vector<TakenByte>& taken) {
  std::vector<std::uint8_t> values;
  for (const TakenByte& byte : taken) {
    if (byte.bits == 8) {
      values.push_back(byte.value);
    }
  }
  return values;
}

// The positions where something changes in a recording, in order.
struct Transitions {
  std::vector<std::uint32_t> edges;         // the clock bit goes 0 to 1: BUSY falls
  std::vector<std::uint32_t> busy_rises;    // the clock bit goes 1 to 0
  std::vector<std::uint32_t> data_changes;  // ACK
  std::size_t frames = 0;                   // PE falls, and PE low at position 0
};

Transitions transitions_of(Samples data) {
  Transitions t;
  t.frames = (data[0] & kFrameMask) == 0 ? 1 : 0;
  for (std::uint32_t p = 1; p < data.size(); ++p) {
    const Sample before = data[p - 1];
    const Sample now = data[p];
    if (clock_of(before) != clock_of(now)) {
      (clock_of(now) ? t.edges : t.busy_rises).push_back(p);
    }
    if (((before ^ now) & kDataMask) != 0) {
      t.data_changes.push_back(p);
    }
    if ((before & kFrameMask) != 0 && (now & kFrameMask) == 0) {
      ++t.frames;
    }
  }
  return t;
}

// Sorted positions, read alongside a position that only moves forward.
class Walk {
 public:
  explicit Walk(const std::vector<std::uint32_t>& positions) : positions_(positions) {}

  /// Moves on to `p`, no smaller than the last one moved to.
  void to(std::uint32_t p) {
    while (passed_ < positions_.size() && positions_[passed_] <= p) {
      ++passed_;
    }
  }
  /// The last position up to the one moved to, if any.
  std::optional<std::uint32_t> last() const {
    return passed_ == 0 ? std::nullopt : std::optional(positions_[passed_ - 1]);
  }
  /// The first one after it, if any.
  std::optional<std::uint32_t> next() const {
    return passed_ == positions_.size() ? std::nullopt : std::optional(positions_[passed_]);
  }

 private:
  const std::vector<std::uint32_t>& positions_;
  std::size_t passed_ = 0;
};

// The transitions around the listed bits, walked in order.
struct Walks {
  Walks(const Transitions& t, std::uint32_t samples)
      : edges(t.edges), busy_rises(t.busy_rises), data_changes(t.data_changes), end(samples) {}
  Walk edges;
  Walk busy_rises;
  Walk data_changes;
  std::uint32_t end;  // the recording's length
};

// Measures one listed bit, taken at the clock edge `edge`, into `result` and
// `byte`; bits come in order.
void measure_bit(Walks& w, std::uint32_t edge, CheckResult& result, CheckedByte& byte) {
  w.busy_rises.to(edge);
  // With no rise before it BUSY has been high from position 0 on.
  const std::uint32_t rise = w.busy_rises.last().value_or(0);
  const std::uint32_t busy_high = edge - rise;
  result.shortest_busy_high = std::min(result.shortest_busy_high, busy_high);
  result.single_sample_phases += busy_high == 1 ? 1 : 0;
  if (const auto next_rise = w.busy_rises.next()) {
    const std::uint32_t busy_low = *next_rise - edge;
    result.shortest_busy_low = std::min(result.shortest_busy_low, busy_low);
    result.single_sample_phases += busy_low == 1 ? 1 : 0;
  }

  w.data_changes.to(edge);
  const auto changed = w.data_changes.last();
  // Before the first line the data's level is not in the log.
  const std::uint32_t steady_from = std::max(changed.value_or(0), result.first_line);
  const std::uint32_t setup = edge - steady_from;
  const std::uint32_t hold = w.data_changes.next().value_or(w.end) - edge - 1;
  byte.setup = std::min(byte.setup, setup);
  byte.hold = std::min(byte.hold, hold);
  result.no_setup += setup == 0 ? 1 : 0;
  result.no_hold += hold == 0 ? 1 : 0;

  // The bit's clock cycle runs from just after the edge before (or from the
  // start) to its own edge.
  w.edges.to(edge - 1);
  const std::uint32_t cycle_start = w.edges.last().value_or(0);
  if (!changed || *changed <= cycle_start) {
    ++result.steady;
  } else if (*changed == edge) {
    ++result.changed_with_busy_fall;
  } else if (*changed == rise) {
    ++result.changed_with_busy_rise;
  } else {
    ++result.changed_between_edges;
  }
}

}  // namespace

namespace {

// The timing of the listed bits of `data`, whose data line is known from
// position `first_line` on.
CheckResult check_samples(Samples data, std::uint32_t first_line, std::vector<TakenByte>& taken) {
  CheckResult r;
  r.first_line = first_line;
  decode_taken(data, taken);
  const Transitions t = transitions_of(data);

  r.frames = t.frames;
  for (const TakenByte& byte : taken) {
    r.edges_taken += byte.bits;
  }
  r.edges_untaken = t.edges.size() - r.edges_taken;
  if (!taken.empty() && taken.back().bits < 8) {
    r.short_bits = taken.back().bits;
  }

  constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
  r.shortest_busy_high = r.shortest_busy_low = r.smallest_setup = r.smallest_hold = kNone;
  std::vector<std::uint32_t> periods;
  Walks walks(t, static_cast<std::uint32_t>(data.size()));
  for (const TakenByte& byte : taken) {
    if (byte.bits < 8) {
      continue;
    }
    CheckedByte checked{byte.edges[0], byte.edges[7], byte.value, kNone, kNone};
    for (std::size_t i = 0; i < 8; ++i) {
      measure_bit(walks, byte.edges[i], r, checked);
      if (i > 0) {
        periods.push_back(byte.edges[i] - byte.edges[i - 1]);
      }
    }
    r.smallest_setup = std::min(r.smallest_setup, checked.setup);
    r.smallest_hold = std::min(r.smallest_hold, checked.hold);
    r.bytes.push_back(checked);
  }
  for (std::uint32_t* figure :
       {&r.shortest_busy_high, &r.shortest_busy_low, &r.smallest_setup, &r.smallest_hold}) {
    *figure = *figure == kNone ? 0 : *figure;
  }
  if (!periods.empty()) {
    const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
    std::nth_element(periods.begin(), middle, periods.end());
    r.typical_period = *middle;
  }
  return r;
}

CheckResult::OtherInput other_input(Samples data, const Pin& pin) {
  CheckResult::OtherInput input{pin_high(pin, data[0]), 0};
  for (std::size_t p = 1; p < data.size(); ++p) {
    if (((data[p - 1] ^ data[p]) & pin.mask) != 0) {
      ++input.changes;
    }
  }
  return input;
}

}  // namespace

CheckResult check_change_log(const Recording& from_log,
                             const std::optional<std::vector<std::uint8_t>>& listing) {
  std::vector<TakenByte> taken;
  const auto starts = possible_starts(from_log);
  std::array<std::vector<std::uint8_t>, starts.size()> decoded;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    decode_taken(with_start(from_log, starts[i]).samples, taken);
    decoded[i] = listed_values(taken);
  }
  // The listing tells the start where the log cannot; the likely one where
  // several give its bytes.
  std::size_t chosen = 0;
  if (listing) {
    const auto found = std::find(decoded.begin(), decoded.end(), *listing);
    chosen = found == decoded.end() ? 0 : static_cast<std::size_t>(found - decoded.begin());
  }
  const Recording chosen_start = with_start(from_log, starts[chosen]);
  const bool empty = from_log.known_from >= from_log.samples.size();
  CheckResult r = check_samples(chosen_start.samples,
                                empty ? 0 : static_cast<std::uint32_t>(from_log.known_from), taken);
  r.start = starts[chosen];
  r.listing = listing;
  const std::vector<std::uint8_t>& mine = decoded[chosen];
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (decoded[i] != mine) {
      const auto differs =
          std::mismatch(mine.begin(), mine.end(), decoded[i].begin(), decoded[i].end());
      r.other_starts.push_back(
          {starts[i], decoded[i], static_cast<std::size_t>(differs.first - mine.begin())});
    }
  }
  return r;
}

CheckResult check_recording(const Recording& recording,
                            const std::optional<std::vector<std::uint8_t>>& listing) {
  const Samples data = recording.samples;
  std::vector<TakenByte> taken;
  CheckResult r = check_samples(data, 0, taken);
  r.start = {pin_high(kBusy, data[0]), pin_high(kPe, data[0])};
  r.whole = true;
  r.listing = listing;
  r.select = other_input(data, kSelect);
  r.error = other_input(data, kError);
  return r;
}

bool bytes_are_listed(const CheckResult& r) {
  if (!r.listing) {
    return r.other_starts.empty();
  }
  return std::equal(r.bytes.begin(), r.bytes.end(), r.listing->begin(), r.listing->end(),
                    [](const CheckedByte& a, std::uint8_t b) { return a.value == b; });
}

bool trusted(const CheckResult& r) {
  return r.no_setup == 0 && r.no_hold == 0 && r.single_sample_phases == 0 && bytes_are_listed(r);
}

}  // namespace lptrec
