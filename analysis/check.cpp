#include "analysis/check.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

#include "analysis/decoder.h"
#include "recording/change_log.h"

namespace lptrec {
namespace {

bool clock_of(Sample s) { return (s & kClockMask) != 0; }

// The data line's changes around positions that only move forward: the last
// one up to a position and the first one after it. Neither walk goes back,
// so all the bits of a recording together cost one pass over it.
class DataChanges {
 public:
  explicit DataChanges(Samples data) : data_(data) {}

  /// The last change at or before `p`, no smaller than the last one asked.
  std::optional<std::uint32_t> last_up_to(std::uint32_t p) {
    for (; walked_ < p; ++walked_) {
      if (changed(walked_ + 1)) {
        last_ = walked_ + 1;
      }
    }
    return last_;
  }
  /// The first change after `p`, or the recording's length where none is.
  std::uint32_t next_after(std::uint32_t p) {
    if (next_ <= p) {
      for (next_ = p + 1; next_ < data_.size() && !changed(next_); ++next_) {
      }
    }
    return next_;
  }

 private:
  bool changed(std::uint32_t p) const { return ((data_[p - 1] ^ data_[p]) & kDataMask) != 0; }

  Samples data_;
  std::uint32_t walked_ = 0;  // the changes up to here are seen
  std::optional<std::uint32_t> last_;
  std::uint32_t next_ = 0;
};

// The timing of the bit taken at the clock edge `edge` of `data`, whose data
// line is known from `first_line` on. The runs it walks are the clock's
// around this bit alone, so all the bits together walk each run at most
// twice.
BitFinding measure_bit(Samples data, std::uint32_t first_line, std::uint32_t edge,
                       DataChanges& changes) {
  const auto end = static_cast<std::uint32_t>(data.size());
  BitFinding bit;
  bit.edge = edge;
  bit.level = (data[edge] & kDataMask) != 0;
  // BUSY high (the clock bit 0) from `rise` up to the edge; from position 0
  // where it never rose.
  std::uint32_t rise = edge;
  while (rise > 0 && !clock_of(data[rise - 1])) {
    --rise;
  }
  bit.busy_high = edge - rise;
  std::uint32_t next_rise = edge;
  while (next_rise < end && clock_of(data[next_rise])) {
    ++next_rise;
  }
  bit.busy_low = next_rise < end ? next_rise - edge : 0;

  const auto changed = changes.last_up_to(edge);
  // Before the first line the data's level is not in the log.
  const std::uint32_t steady_from = std::max(changed.value_or(0), first_line);
  bit.setup = edge > steady_from ? edge - steady_from : 0;
  bit.hold = changes.next_after(edge) - edge - 1;

  // The bit's clock cycle runs from just after the edge before (or from the
  // start) to its own edge: that edge began the BUSY-low run that `rise` ends.
  std::uint32_t cycle_start = 0;
  if (rise > 0) {
    cycle_start = rise - 1;
    while (cycle_start > 0 && clock_of(data[cycle_start - 1])) {
      --cycle_start;
    }
  }
  if (!changed || *changed <= cycle_start) {
    bit.change = DataChange::kSteady;
  } else if (*changed == edge) {
    bit.change = DataChange::kWithBusyFall;
  } else if (*changed == rise) {
    bit.change = DataChange::kWithBusyRise;
  } else {
    bit.change = DataChange::kBetweenEdges;
  }

  return bit;
}

// The figures and counts of `r`, summed up from its findings.
void sum_up(CheckResult& r) {
  constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
  r.shortest_busy_high = r.shortest_busy_low = r.smallest_setup = r.smallest_hold = kNone;
  std::vector<std::uint32_t> periods;
  periods.reserve(r.bits.size());
  std::size_t listed = 0;
  for (const TakenByte& byte : r.taken) {
    r.edges_taken += byte.bits;
    if (byte.bits < 8) {
      r.short_bits = byte.bits;
      continue;
    }
    const auto first = r.bits.begin() + static_cast<std::ptrdiff_t>(8 * listed++);
    CheckedByte checked{first->edge, (first + 7)->edge, byte.value, kNone, kNone};
    for (auto bit = first; bit != first + 8; ++bit) {
      checked.setup = std::min(checked.setup, bit->setup);
      checked.hold = std::min(checked.hold, bit->hold);
      r.shortest_busy_high = std::min(r.shortest_busy_high, bit->busy_high);
      if (bit->busy_low != 0) {
        r.shortest_busy_low = std::min(r.shortest_busy_low, bit->busy_low);
      }
      if (bit != first) {
        periods.push_back(bit->edge - (bit - 1)->edge);
      }
      switch (bit->change) {
        case DataChange::kSteady:
          ++r.steady;
          break;
        case DataChange::kWithBusyFall:
          ++r.changed_with_busy_fall;
          break;
        case DataChange::kWithBusyRise:
          ++r.changed_with_busy_rise;
          break;
        case DataChange::kBetweenEdges:
          ++r.changed_between_edges;
          break;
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
  std::array<std::size_t, 3> counts{};
  for (const BitFinding& bit : r.bits) {
    for (const Doubt& doubt : doubts_of(bit)) {
      ++counts[static_cast<std::size_t>(doubt.kind)];
    }
  }
  r.no_setup = counts[static_cast<std::size_t>(Doubt::Kind::kNoSetup)];
  r.no_hold = counts[static_cast<std::size_t>(Doubt::Kind::kNoHold)];
  r.single_sample_phases = counts[static_cast<std::size_t>(Doubt::Kind::kShortPhase)];
}

// The findings of `data`, whose data line is known from position
// `first_line` on and whose bytes the decoder took as `taken`, and what they
// sum up to.
CheckResult measure(Samples data, std::uint32_t first_line, std::vector<TakenByte> taken) {
  CheckResult r;
  r.first_line = first_line;
  r.taken = std::move(taken);
  std::size_t edges = 0;
  r.frames = (data[0] & kFrameMask) == 0 ? 1U : 0U;
  for (std::size_t p = 1; p < data.size(); ++p) {
    edges += !clock_of(data[p - 1]) && clock_of(data[p]) ? 1U : 0U;
    r.frames += (data[p - 1] & kFrameMask) != 0 && (data[p] & kFrameMask) == 0 ? 1U : 0U;
  }
  DataChanges changes(data);
  r.bits.reserve(8 * static_cast<std::size_t>(
                         std::count_if(r.taken.begin(), r.taken.end(),
                                       [](const TakenByte& byte) { return byte.bits == 8; })));
  for (const TakenByte& byte : r.taken) {
    if (byte.bits < 8) {
      continue;  // not listed, so nothing to trust or doubt
    }
    for (const std::uint32_t edge : byte.edges) {
      r.bits.push_back(measure_bit(data, first_line, edge, changes));
    }
  }
  sum_up(r);
  r.edges_untaken = edges - r.edges_taken;
  return r;
}

std::vector<TakenByte> taken_from(Samples data) {
  std::vector<TakenByte> taken;
  decode_taken(data, taken);
  return taken;
}

std::vector<std::uint8_t> listed_values(const std::vector<TakenByte>& taken) {
  std::vector<std::uint8_t> values;
  for (const TakenByte& byte : taken) {
    if (byte.bits == 8) {
      values.push_back(byte.value);
    }
  }
  return values;
}

// Whether the decoder took the same bits at the same edges.
bool same_bits(const std::vector<TakenByte>& a, const std::vector<TakenByte>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TakenByte& x, const TakenByte& y) {
                      return x.bits == y.bits && x.value == y.value && x.edges == y.edges;
                    });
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

BitDoubts doubts_of(const BitFinding& bit) {
  BitDoubts found;
  const auto add = [&found](Doubt::Kind kind, std::uint32_t first, std::uint32_t last) {
    found.doubts[found.count++] = {kind, first, last};
  };
  const std::uint32_t edge = bit.edge;
  if (bit.busy_high == 1) {
    add(Doubt::Kind::kShortPhase, edge - 1, edge - 1);
  }
  if (bit.setup == 0) {
    add(Doubt::Kind::kNoSetup, edge, edge);
  }
  if (bit.hold == 0) {
    add(Doubt::Kind::kNoHold, edge, edge + 1);
  }
  if (bit.busy_low == 1) {
    add(Doubt::Kind::kShortPhase, edge, edge);
  }
  return found;
}

std::vector<Doubt> doubts_of(const std::vector<BitFinding>& bits) {
  std::vector<Doubt> doubts;
  doubts.reserve(bits.size());
  for (const BitFinding& bit : bits) {
    for (const Doubt& doubt : doubts_of(bit)) {
      doubts.push_back(doubt);
    }
  }
  return doubts;
}

std::array<std::size_t, 3> doubt_counts(const std::vector<Doubt>& doubts) {
  std::array<std::size_t, 3> counts{};
  for (const Doubt& doubt : doubts) {
    ++counts[static_cast<std::size_t>(doubt.kind)];
  }
  return counts;
}

CheckResult check_change_log(const Recording& from_log,
                             const std::optional<std::vector<std::uint8_t>>& listing) {
  const auto starts = possible_starts(from_log);
  std::array<Recording, starts.size()> rebuilt;
  std::array<std::vector<TakenByte>, starts.size()> taken;
  std::array<std::vector<std::uint8_t>, starts.size()> decoded;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    rebuilt[i] = with_start(from_log, starts[i]);
    taken[i] = taken_from(rebuilt[i].samples);
    decoded[i] = listed_values(taken[i]);
  }
  // The listing tells the start where the log cannot; the likely one where
  // several give its bytes.
  std::size_t chosen = 0;
  if (listing) {
    const auto found = std::find(decoded.begin(), decoded.end(), *listing);
    chosen = found == decoded.end() ? 0 : static_cast<std::size_t>(found - decoded.begin());
  }
  const bool empty = from_log.known_from >= from_log.samples.size();
  const auto first_line = empty ? 0 : static_cast<std::uint32_t>(from_log.known_from);
  CheckResult r = measure(rebuilt[chosen].samples, first_line, taken[chosen]);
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
  if (!bytes_are_listed(r)) {
    return r;
  }
  // Any start that gives the listing's bytes may be the one the recorder
  // saw: a doubt under it is a doubt about the listing.
  std::optional<std::vector<Doubt>> doubts;  // the start checked's, once needed
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (i == chosen || decoded[i] != mine) {
      continue;
    }
    MeasuredStart& measured = r.also_measured.emplace_back(MeasuredStart{starts[i], {}});
    // The timing reads BUSY and ACK alone: where they are the same and so are
    // the bits taken, so is every finding.
    if (starts[i].busy == r.start.busy && same_bits(taken[i], r.taken)) {
      continue;
    }
    const CheckResult other = measure(rebuilt[i].samples, first_line, std::move(taken[i]));
    const std::vector<Doubt> theirs = doubts_of(other.bits);
    if (!doubts) {
      doubts = doubts_of(r.bits);
    }
    // Both in the order of the bits, and so of the samples they cover.
    const auto before = [](const Doubt& a, const Doubt& b) {
      return std::tie(a.first, a.kind, a.last) < std::tie(b.first, b.kind, b.last);
    };
    std::set_difference(theirs.begin(), theirs.end(), doubts->begin(), doubts->end(),
                        std::back_inserter(measured.doubts), before);
  }
  return r;
}

CheckResult check_recording(const Recording& recording,
                            const std::optional<std::vector<std::uint8_t>>& listing) {
  const Samples data = recording.samples;
  CheckResult r = measure(data, 0, taken_from(data));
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
  const bool others_clean =
      std::all_of(r.also_measured.begin(), r.also_measured.end(),
                  [](const MeasuredStart& other) { return other.doubts.empty(); });
  return r.no_setup == 0 && r.no_hold == 0 && r.single_sample_phases == 0 && others_clean &&
         bytes_are_listed(r);
}

}  // namespace lptrec
