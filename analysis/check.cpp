#include "analysis/check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "analysis/decoder.h"

namespace lptrec {
namespace {

Sample sample_of(bool pe, bool busy, bool ack) {
  return static_cast<Sample>(reading_bit(kPe, pe) | reading_bit(kBusy, busy) |
                             reading_bit(kAck, ack));
}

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
  // The clock bit is 1 at position 0, so an edge always has a BUSY rise
  // before it.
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

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string samples(std::uint32_t n, std::uint64_t period_ns) {
  std::string text = plural(n, "sample", "samples");
  if (period_ns != 0) {
    text += " (" + std::to_string(n * period_ns) + " ns)";
  }
  return text;
}

std::string clock_line(const CheckResult& r, std::uint64_t period_ns) {
  if (r.bytes.empty()) {
    return "clock (BUSY): no byte listed\n";
  }
  std::string line = "clock (BUSY) at the bits taken: shortest high " +
                     samples(r.shortest_busy_high, period_ns) + ", shortest low " +
                     samples(r.shortest_busy_low, period_ns) + ", typical period " +
                     plural(r.typical_period, "sample", "samples");
  if (period_ns != 0) {
    const std::uint64_t ns = r.typical_period * period_ns;
    char khz[64];
    std::snprintf(khz, sizeof khz, "%.6g", 1e6 / static_cast<double>(ns));
    line += " (" + std::to_string(ns) + " ns, " + khz + " kHz)";
  }
  return line + "\n";
}

std::string data_lines(const CheckResult& r) {
  if (r.bytes.empty()) {
    return "data (ACK): no byte listed\n";
  }
  std::string line = "data (ACK) at the bits taken: smallest setup " +
                     plural(r.smallest_setup, "sample", "samples") + ", smallest hold " +
                     plural(r.smallest_hold, "sample", "samples") + ", " +
                     plural(r.no_setup, "bit", "bits") + " changed in the edge sample itself";
  line += r.no_setup == 0 ? "\n" : " (read at either level)\n";

  const std::size_t falls = r.changed_with_busy_fall;
  const std::size_t rises = r.changed_with_busy_rise;
  std::string changes = "data changes: ";
  if (falls != 0 && rises == 0) {
    changes += "on BUSY falls (" + plural(falls, "bit", "bits") +
               "), where the bits are taken, never on its rises: the device shifts its data out "
               "on the edge the bits are taken on, so the clock needs an inverter (SPI modes 0 "
               "and 3) or has one too many (modes 1 and 2); see README, \"Wiring\"";
  } else if (falls == 0 && rises != 0) {
    changes +=
        "on BUSY rises (" + plural(rises, "bit", "bits") + "), between the bits taken on its falls";
  } else if (falls != 0) {
    changes += "on BUSY rises (" + plural(rises, "bit", "bits") +
               ") and on its falls, where the bits are taken (" + plural(falls, "bit", "bits") +
               ")";
  } else {
    changes += "at neither clock edge";
  }
  if (r.changed_between_edges != 0) {
    changes += "; between the edges for " + plural(r.changed_between_edges, "bit", "bits");
  }
  return line + changes + "\n";
}

std::string other_bytes(const OtherStart& other) {
  return plural(other.bytes.size(), "byte", "bytes") + " would be listed, other from byte " +
         std::to_string(other.first_difference + 1) + " on";
}

std::string start_lines(const CheckResult& r) {
  const std::string first = "the first line (position " + std::to_string(r.first_line) + ")";
  std::string lines;
  if (r.with_other_pe) {
    lines += "start: the log does not hold PE before " + first + ": taken as " +
             (r.start.pe ? "high" : "low") + ", as in that line; were it " +
             (r.start.pe ? "low" : "high") + ", " + other_bytes(*r.with_other_pe) + "\n";
  }
  if (r.with_busy_high) {
    lines += "start: BUSY is taken as low before " + first +
             ", the level the capture triggered on; had it risen again before the first "
             "sample, " +
             other_bytes(*r.with_busy_high) + "\n";
  }
  return lines;
}

std::string other_inputs_line(const CheckResult& r) {
  if (!r.select || !r.error) {
    return {};
  }
  const auto input = [](const char* name, const CheckResult::OtherInput& in) {
    return std::string(name) + (in.high_at_start ? " high" : " low") + " at the start, " +
           plural(in.changes, "change", "changes");
  };
  return "other inputs: " + input("SELECT", *r.select) + "; " + input("ERROR", *r.error) + "\n";
}

std::string verdict_line(const CheckResult& r) {
  if (trusted(r)) {
    return r.bytes.empty() ? "verdict: the listing can be trusted: it is empty\n"
                           : "verdict: the listing can be trusted\n";
  }
  std::vector<std::string> doubts;
  if (r.no_setup != 0) {
    doubts.push_back(plural(r.no_setup, "bit", "bits") + " had no setup");
  }
  if (r.no_hold != 0) {
    doubts.push_back(plural(r.no_hold, "bit", "bits") + " had no hold");
  }
  if (r.single_sample_phases != 0) {
    doubts.push_back(plural(r.single_sample_phases, "clock phase was", "clock phases were") +
                     " a single sample");
  }
  if (r.with_other_pe) {
    doubts.emplace_back("the bytes depend on PE before the first line");
  }
  std::string line = "verdict: the listing cannot be trusted: ";
  for (std::size_t i = 0; i < doubts.size(); ++i) {
    line += (i == 0 ? "" : ", ") + doubts[i];
  }
  return line + "\n";
}

}  // namespace

StartLevels likely_start(const std::vector<LogChange>& changes) {
  return {false, changes.empty() || changes.front().pe};
}

void rebuild_recording(const std::vector<LogChange>& changes, StartLevels start,
                       std::vector<Sample>& data) {
  data.resize(kSampleCount);
  Sample level = sample_of(start.pe, start.busy, !changes.empty() && changes.front().ack);
  std::uint32_t from = 0;
  for (const LogChange& change : changes) {
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(from),
              data.begin() + static_cast<std::ptrdiff_t>(change.position), level);
    level = sample_of(change.pe, change.busy, change.ack);
    from = change.position;
  }
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), level);
}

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

CheckResult check_change_log(const std::vector<LogChange>& changes) {
  std::vector<Sample> data;
  const StartLevels start = likely_start(changes);
  rebuild_recording(changes, start, data);
  std::vector<TakenByte> taken;
  CheckResult r = check_samples(data, changes.empty() ? 0 : changes.front().position, taken);
  r.start = start;

  // The same log with other levels before its first line.
  const auto other_start = [&](StartLevels levels) -> std::optional<OtherStart> {
    rebuild_recording(changes, levels, data);
    decode_taken(data, taken);
    OtherStart other{listed_values(taken), 0};
    const auto [mine, theirs] =
        std::mismatch(r.bytes.begin(), r.bytes.end(), other.bytes.begin(), other.bytes.end(),
                      [](const CheckedByte& a, std::uint8_t b) { return a.value == b; });
    if (mine == r.bytes.end() && theirs == other.bytes.end()) {
      return std::nullopt;
    }
    other.first_difference = static_cast<std::size_t>(mine - r.bytes.begin());
    return other;
  };
  r.with_other_pe = other_start({r.start.busy, !r.start.pe});
  r.with_busy_high = other_start({true, r.start.pe});
  return r;
}

CheckResult check_recording(Samples data) {
  std::vector<TakenByte> taken;
  CheckResult r = check_samples(data, 0, taken);
  r.start = {pin_high(kBusy, data[0]), pin_high(kPe, data[0])};
  r.select = other_input(data, kSelect);
  r.error = other_input(data, kError);
  return r;
}

bool trusted(const CheckResult& r) {
  return r.no_setup == 0 && r.no_hold == 0 && r.single_sample_phases == 0 && !r.with_other_pe;
}

std::string check_report(const CheckResult& r, std::uint64_t period_ns) {
  std::string out = "frames (PE low): " + std::to_string(r.frames) + "\n";
  out += "bytes listed: " + std::to_string(r.bytes.size()) + ", from " +
         plural(r.edges_taken, "clock edge", "clock edges") + " taken\n";
  out += "clock edges while no frame was open (no bit taken): " + std::to_string(r.edges_untaken) +
         "\n";
  out += "cut short at the end: ";
  // A frame still open with no bit taken yet has lost nothing.
  out += r.short_bits && *r.short_bits > 0
             ? "a byte with " + std::to_string(*r.short_bits) + " of its 8 bits, not listed\n"
             : std::string("none\n");
  out += clock_line(r, period_ns);
  out += data_lines(r);
  out += start_lines(r);
  out += other_inputs_line(r);
  out += verdict_line(r);
  return out;
}

std::string byte_lines(const CheckResult& r, std::uint64_t period_ns) {
  std::string out;
  for (const CheckedByte& b : r.bytes) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%" PRIu32 " %02x  first bit %" PRIu32, b.last_edge,
                          b.value, b.first_edge);
    if (period_ns != 0) {
      const std::uint64_t ns = b.last_edge * period_ns;
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                         "  at %" PRIu64 ".%03" PRIu64 " us", ns / 1000, ns % 1000);
    }
    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                  "  setup %" PRIu32 "  hold %" PRIu32 "\n", b.setup, b.hold);
    out += line;
  }
  return out;
}

}  // namespace lptrec
