/*
 * Turns a CheckResult into plain text: a report that ends in a verdict, or one line per byte.
 * check_report() writes a few lines itself and then joins what small helpers return, which is
 * finished lines with their newlines or an empty string where there is nothing to say, so optional
 * lines leave no gap. No timing is measured here: the words follow from the counts in the result
 * and from bytes_are_listed() and trusted(). doubt_phrases() words the doubts of the start checked
 * and, through doubt_words(), those of the other starts measured. A period_ns of 0 leaves the
 * times out.
 */
#include "analysis/check_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace lptrec {
namespace {

// The singular is taken for exactly 1, so 0 reads "0 bits". Both forms are passed whole, which
// lets a verb be part of them, as in "clock phase was" and "clock phases were".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string samples(std::uint32_t n, std::uint64_t period_ns) {
  std::string text = plural(n, "sample", "samples");
  if (period_ns != 0) {
    // The product is 64 bits wide because period_ns is: 3 samples at 20000 ns read "3 samples
    // (60000 ns)".
    text += " (" + std::to_string(n * period_ns) + " ns)";
  }
  return text;
}

// What the bytes checked are called: those of the listing only where they
// are known to be.
const char* no_byte(const CheckResult& r) {
  return bytes_are_listed(r) ? "no byte listed" : "no byte decoded";
}

std::string clock_line(const CheckResult& r, std::uint64_t period_ns) {
  // Without a byte there are no bits to measure: the shortest phases would be zeros that mean
  // nothing, and the division below needs a period other than 0.
  if (r.bytes.empty()) {
    return "clock (BUSY): " + std::string(no_byte(r)) + "\n";
  }
  std::string line = "clock (BUSY) at the bits taken: shortest high " +
                     samples(r.shortest_busy_high, period_ns) + ", shortest low " +
                     samples(r.shortest_busy_low, period_ns) + ", typical period " +
                     plural(r.typical_period, "sample", "samples");
  if (period_ns != 0) {
    const std::uint64_t ns = r.typical_period * period_ns;
    char khz[64];
    // 1e6 over a period in nanoseconds is the frequency in kHz: a typical period of 5 samples at
    // 10000 ns is 50000 ns and prints as 20 kHz.
    std::snprintf(khz, sizeof khz, "%.6g", 1e6 / static_cast<double>(ns));
    line += " (" + std::to_string(ns) + " ns, " + khz + " kHz)";
  }
  return line + "\n";
}

std::string data_lines(const CheckResult& r) {
  if (r.bytes.empty()) {
    return "data (ACK): " + std::string(no_byte(r)) + "\n";
  }
  std::string line = "data (ACK) at the bits taken: smallest setup " +
                     plural(r.smallest_setup, "sample", "samples") + ", smallest hold " +
                     plural(r.smallest_hold, "sample", "samples") + ", " +
                     plural(r.no_setup, "bit", "bits") + " changed in the edge sample itself";
  line += r.no_setup == 0 ? "\n" : " (read at either level)\n";

  const std::size_t falls = r.changed_with_busy_fall;
  const std::size_t rises = r.changed_with_busy_rise;
  std::string changes = "data changes: ";
  // The two counts choose between four wordings, each test relying on those before it: 8 falls and
  // 0 rises take the first, 0 and 8 the second, 8 and 3 the third, 0 and 0 the last. Only the
  // first may say "never on its rises".
  if (falls != 0 && rises == 0) {
    changes += "on BUSY falls (" + plural(falls, "bit", "bits") +
               "), where the bits are taken, never on its rises: the device shifts its data out "
               "on the edge the bits are taken on, so the clock needs an inverter (SPI modes 0 "
               "and 3) or has one too many (modes 1 and 2); see lptrec(1), WIRING";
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
  // Counted apart from the clock edges, so it can follow any of the four wordings, even "at
  // neither clock edge" when the data changed only while the clock held its level.
  if (r.changed_between_edges != 0) {
    changes += "; between the edges for " + plural(r.changed_between_edges, "bit", "bits");
  }
  return line + changes + "\n";
}

std::string other_bytes(const OtherStart& other) {
  // first_difference counts from 0 and the report counts bytes from 1, so a difference at index 2
  // is "byte 3".
  return plural(other.bytes.size(), "byte", "bytes") + " would be listed, other from byte " +
         std::to_string(other.first_difference + 1) + " on";
}

std::string levels(StartLevels start) { return start_words(start); }

std::string first_line(const CheckResult& r) {
  return "the first line (position " + std::to_string(r.first_line) + ")";
}

// Only where the bytes are not known to be the listing's, so `start` is the
// likely one: BUSY low.
std::string start_lines(const CheckResult& r) {
  if (bytes_are_listed(r)) {
    return {};
  }
  const std::string first = first_line(r);
  std::string lines;
  // Another start differs from r.start in BUSY, in PE or in both, so an equal BUSY means that PE
  // alone differs. With BUSY low and PE high taken, BUSY low and PE low goes to the first branch,
  // BUSY high and PE high to the second, and BUSY high and PE low to the last.
  for (const OtherStart& other : r.other_starts) {
    if (other.levels.busy == r.start.busy) {
      lines += "start: the log does not hold PE before " + first + ": taken as " +
               (r.start.pe ? "high" : "low") + ", as in that line; were it " +
               (r.start.pe ? "low" : "high") + ", " + other_bytes(other) + "\n";
    } else if (other.levels.pe == r.start.pe) {
      lines += "start: BUSY is taken as low before " + first +
               ", the level the capture triggered on; had it risen again before the first "
               "sample, " +
               other_bytes(other) + "\n";
    } else {
      lines += "start: with " + levels(other.levels) + " before " + first + " together, " +
               other_bytes(other) + "\n";
    }
  }
  return lines;
}

std::string listing_line(const CheckResult& r) {
  if (!r.listing) {
    return {};
  }
  std::string line = "listing: " + plural(r.listing->size(), "byte", "bytes") + ", ";
  if (bytes_are_listed(r)) {
    // A whole recording holds all its levels, so no start is named. For a log without other starts
    // that decode differently, the levels before its first line do not matter; otherwise the start
    // that gave the bytes has to be named.
    if (r.whole) {
      line += "the recording's";
    } else if (r.other_starts.empty()) {
      line += "the log's whatever the levels before its first line";
    } else {
      line += "the log's with " + levels(r.start) + " before " + first_line(r);
    }
    return line + "\n";
  }
  // Reached only when the two differ, so the search stops at an unequal byte or at the end of the
  // shorter list. A listing of 41 42 43 against decoded 41 42 stops at index 2 and is reported as
  // byte 3, and so is 41 42 against 41 42 43. Both ends are passed because either list may be the
  // shorter.
  const auto differs =
      std::mismatch(r.listing->begin(), r.listing->end(), r.bytes.begin(), r.bytes.end(),
                    [](std::uint8_t a, const CheckedByte& b) { return a == b.value; });
  const std::string from =
      "other from byte " + std::to_string(differs.first - r.listing->begin() + 1) + " on";
  if (r.whole) {
    return line + "not the recording's: " + from + "\n";
  }
  return line + "not the log's with any levels before " + first_line(r) + "; with those taken, " +
         from + "\n";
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

// Each kind of doubt counted, as "1 bit had no setup".
std::vector<std::string> doubt_phrases(std::size_t no_setup, std::size_t no_hold,
                                       std::size_t single_sample_phases) {
  // A kind with a count of 0 adds no phrase, so without doubts the list is empty. The order is
  // that of Doubt::Kind, on which doubt_words() relies.
  std::vector<std::string> doubts;
  if (no_setup != 0) {
    doubts.push_back(plural(no_setup, "bit", "bits") + " had no setup");
  }
  if (no_hold != 0) {
    doubts.push_back(plural(no_hold, "bit", "bits") + " had no hold");
  }
  if (single_sample_phases != 0) {
    doubts.push_back(plural(single_sample_phases, "clock phase was", "clock phases were") +
                     " a single sample");
  }
  return doubts;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before each part but the first: two parts give "a and b", one stands
    // alone, and none gives an empty text.
    text += (i == 0 ? "" : between) + parts[i];
  }
  return text;
}

// The starts that decode the same bytes and find doubts: the log cannot tell
// them from the one measured, where the raw file, which holds the levels
// before the log's first line, can.
std::string measured_start_lines(const CheckResult& r) {
  std::string lines;
  for (const MeasuredStart& other : r.also_measured) {
    if (!other.doubts.empty()) {
      lines += "start: with " + levels(other.levels) + " before " + first_line(r) +
               ", which the log does not hold, the bytes are the same but " +
               doubt_words(other.doubts) +
               "; only a recording of those levels (lptrec-record --raw) can tell\n";
    }
  }
  return lines;
}

std::string verdict_line(const CheckResult& r) {
  // An empty listing can pass too, having no bits to doubt; the verdict then says that it is
  // empty.
  if (trusted(r)) {
    return r.bytes.empty() ? "verdict: the listing can be trusted: it is empty\n"
                           : "verdict: the listing can be trusted\n";
  }
  // The reasons are gathered in three steps: timing under the start checked, timing under other
  // starts that decode the same bytes, and bytes not known to be the listing's. Several can hold
  // at once, and they share one line.
  std::vector<std::string> doubts = doubt_phrases(r.no_setup, r.no_hold, r.single_sample_phases);
  for (const MeasuredStart& other : r.also_measured) {
    if (!other.doubts.empty()) {
      doubts.push_back("with " + levels(other.levels) +
                       " before the first line, which the log does not hold, " +
                       doubt_words(other.doubts));
    }
  }
  if (!bytes_are_listed(r)) {
    doubts.emplace_back(!r.listing ? "the log alone cannot tell the listing's bytes"
                        : r.whole  ? "the listing's bytes are not the recording's"
                                   : "the listing's bytes are not the log's");
  }
  return "verdict: the listing cannot be trusted: " + joined(doubts, ", ") + "\n";
}

}  // namespace

std::string start_words(StartLevels start) {
  return std::string("BUSY ") + (start.busy ? "high" : "low") + " and PE " +
         (start.pe ? "high" : "low");
}

std::string doubt_words(const std::vector<Doubt>& doubts) {
  // The counts are indexed by the value of Doubt::Kind: 0 for no setup, 1 for no hold, 2 for a
  // single-sample phase. All three have the same type, so reordering the enumerators would put
  // counts under the wrong words without an error.
  const auto counts = doubt_counts(doubts);
  return joined(doubt_phrases(counts[0], counts[1], counts[2]), " and ");
}

std::string check_report(const CheckResult& r, std::uint64_t period_ns) {
  std::string out = "frames (PE low): " + std::to_string(r.frames) + "\n";
  out += bytes_are_listed(r) ? "bytes listed: "
         : r.listing         ? "bytes decoded (not the listing's): "
                             : "bytes decoded (the listing's cannot be told): ";
  out += std::to_string(r.bytes.size()) + ", from " +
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
  out += listing_line(r);
  out += start_lines(r);
  out += measured_start_lines(r);
  out += other_inputs_line(r);
  out += verdict_line(r);
  return out;
}

std::string byte_lines(const CheckResult& r, std::uint64_t period_ns) {
  std::string out;
  for (const CheckedByte& b : r.bytes) {
    // The longest line has 100 characters, with every number at its widest. So n stays below the
    // buffer's size, which the subtractions below need, since an unsigned difference would wrap.
    char line[160];
    int n = std::snprintf(line, sizeof line, "%" PRIu32 " %02x  first bit %" PRIu32, b.last_edge,
                          b.value, b.first_edge);
    if (period_ns != 0) {
      // Whole microseconds and the remainder are printed apart, the remainder padded to three
      // digits: 1234567 ns reads "1234.567 us", and 5 ns reads "0.005 us".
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
