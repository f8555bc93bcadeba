/*
 * Builds check results and compares the text made from them with fixed wording. Nearly every case
 * starts from the one-byte result of clean(), changes a few fields through clean_with() and leaves
 * the rest, so the text is tested apart from the measuring; the empty log alone goes through the
 * parser and the checker. Each ReportCase carries a function that makes its result, the sample
 * period, and the line or whole text expected of check_report or byte_lines. One parameterized
 * test runs them all, and no state passes from case to case.
 */
#include "analysis/check_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/check.h"
#include "recording/change_log.h"

namespace lptrec {
namespace {

// One byte, a5, taken cleanly: every figure of its own, so that a line that
// prints the wrong one shows.
CheckResult clean() {
  // Fields not set here keep their defaults, and the report reads those as nothing to tell: the
  // CleanByte case, which compares the whole text, has no listing, start or other inputs line. A
  // new default that prints something would break that case first.
  CheckResult r;
  // Shown only in lines about the levels before the log begins, as "position 5".
  r.first_line = 5;
  r.frames = 1;
  // The byte line prints the second number first, then the value, then the first number: "48 a5
  // first bit 20  setup 3  hold 2". With a period of 250 ns the time comes from the second number
  // too: 48 * 250 = 12000 ns, printed as 12.000 us.
  r.bytes = {{20, 48, 0xa5, 3, 2}};
  // Eight edges for the one byte of eight bits. The report prints this count as it stands and does
  // not derive it from the bytes, so a case that clears the bytes has to set it as well.
  r.edges_taken = 8;
  r.shortest_busy_high = 3;
  r.shortest_busy_low = 4;
  r.typical_period = 7;
  r.smallest_setup = 3;
  r.smallest_hold = 2;
  // Together with steady this accounts for the eight edges taken, 4 + 4. The cases that move
  // changes to the falls or between the edges need not keep that sum, since only the wording is
  // compared.
  r.changed_with_busy_rise = 4;
  r.steady = 4;
  return r;
}

// Another start, with the bytes it decodes, other from byte `from` (from 0).
void other_start(CheckResult& r, StartLevels levels, std::vector<std::uint8_t> bytes,
                 std::size_t from) {
  // The index counts from 0 but the report counts bytes from 1, so 0 here reads "other from byte 1
  // on" and 1 reads "other from byte 2 on". It is given by hand, not worked out from the bytes,
  // and must agree with them.
  r.other_starts.push_back({levels, std::move(bytes), from});
}

// The first member is BUSY, the second PE, true meaning high. The three names say how each differs
// from BUSY low with PE high, the start that clean() leaves in place and the report calls taken.
constexpr StartLevels kPeLow{false, false};
constexpr StartLevels kBusyHigh{true, true};
constexpr StartLevels kBoth{true, false};

// Each call works on a new result, so a change made for one case cannot show up in another.
CheckResult clean_with(const std::function<void(CheckResult&)>& change) {
  CheckResult r = clean();
  change(r);
  return r;
}

// The only way here from log text to findings: parse, rebuild the recording, check it. EXPECT
// rather than ASSERT, because gtest's fatal assertions need a function that returns void; after a
// parse error the check still runs on whatever changes were filled in.
CheckResult of_log(std::string_view text) {
  std::vector<LogChange> changes;
  EXPECT_EQ(parse_change_log(text, changes), std::nullopt);
  return check_change_log(recording_of_log(changes));
}

using Words = std::string (*)(const CheckResult&, std::uint64_t);

// An aggregate filled in by position. The last two members have defaults so that most cases can
// stop after the expected text; a member added before them shifts the values of each case that
// names them.
struct ReportCase {
  const char* name;
  // A function and not a ready result, so that it runs inside its own test: a failed EXPECT in
  // of_log() is then reported for that test and not while the cases are being registered.
  std::function<CheckResult()> findings;
  // With 0 the text gives samples only. With 250 the clock line adds times: 3 samples are 750 ns,
  // 4 are 1000 ns, and the period of 7 is 1750 ns, which is 1000000 / 1750 = 571.429 kHz.
  std::uint64_t period_ns;
  std::string expected;  // a whole line of the text, without its line end
  bool whole = false;    // or all of the text
  // Lets byte_lines, which has the same signature, go through the same test as the report.
  Words words = &check_report;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ReportCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class CheckReport : public testing::TestWithParam<ReportCase> {};

// Calls the case's text function on newly made findings, then compares all of the text or looks
// for the expected lines in it.
TEST_P(CheckReport, SaysWhatWasFound) {
  const ReportCase& c = GetParam();
  const std::string text = c.words(c.findings(), c.period_ns);
  if (c.whole) {
    EXPECT_EQ(text, c.expected);
  } else {
    // The line ends on both sides make the match cover whole lines, so an expected text that is
    // merely the beginning of a longer line fails. The one put before the text lets its first line
    // match too. An expected text with line ends inside it must match neighbouring lines in order.
    EXPECT_TRUE(("\n" + text).find("\n" + c.expected + "\n") != std::string::npos) << text;
  }
}

// The prefix is empty, so a test is called CheckReport.SaysWhatWasFound/EmptyLog. The case names
// become test names through the function at the end: they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , CheckReport,
    testing::Values(
        ReportCase{"EmptyLog", [] { return of_log(""); }, 0,
                   "frames (PE low): 0\n"
                   "bytes listed: 0, from 0 clock edges taken\n"
                   "clock edges while no frame was open (no bit taken): 0\n"
                   "cut short at the end: none\n"
                   "clock (BUSY): no byte listed\n"
                   "data (ACK): no byte listed\n"
                   "verdict: the listing can be trusted: it is empty\n",
                   true},
        ReportCase{"CleanByte", clean, 0,
                   "frames (PE low): 1\n"
                   "bytes listed: 1, from 8 clock edges taken\n"
                   "clock edges while no frame was open (no bit taken): 0\n"
                   "cut short at the end: none\n"
                   "clock (BUSY) at the bits taken: shortest high 3 samples, shortest low 4 "
                   "samples, typical period 7 samples\n"
                   "data (ACK) at the bits taken: smallest setup 3 samples, smallest hold 2 "
                   "samples, 0 bits changed in the edge sample itself\n"
                   "data changes: on BUSY rises (4 bits), between the bits taken on its falls\n"
                   "verdict: the listing can be trusted\n",
                   true},
        ReportCase{"OneEdgeTaken",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // No full byte came of the single edge, so the byte count is 0 while the
                       // edge count is 1. The case is there for the singular "1 clock edge"; the
                       // lines for the untaken edge and the short byte are not compared.
                       r.bytes.clear();
                       r.edges_taken = 1;
                       r.edges_untaken = 1;
                       r.short_bits = 1;
                     });
                   },
                   0, "bytes listed: 0, from 1 clock edge taken"},
        ReportCase{"ByteCutShort",
                   [] { return clean_with([](CheckResult& r) { r.short_bits = 6; }); }, 0,
                   "cut short at the end: a byte with 6 of its 8 bits, not listed"},
        ReportCase{"FrameOpenWithNoBit",
                   [] { return clean_with([](CheckResult& r) { r.short_bits = 0; }); }, 0,
                   "cut short at the end: none"},
        ReportCase{"ClockWithThePeriod", clean, 250,
                   "clock (BUSY) at the bits taken: shortest high 3 samples (750 ns), shortest "
                   "low 4 samples (1000 ns), typical period 7 samples (1750 ns, 571.429 kHz)"},
        ReportCase{"ClockOfSingleSamples",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // One sample takes the singular and the period of 2 the plural, within one
                       // line.
                       r.shortest_busy_high = r.shortest_busy_low = 1;
                       r.typical_period = 2;
                     });
                   },
                   0,
                   "clock (BUSY) at the bits taken: shortest high 1 sample, shortest low 1 "
                   "sample, typical period 2 samples"},
        ReportCase{"DataWithoutSetup",
                   [] {
                     return clean_with([](CheckResult& r) {
                       r.smallest_setup = 0;
                       r.smallest_hold = 1;
                       // A count above 0 also brings the remark "(read at either level)", which
                       // the line for clean() with its 0 bits does not have.
                       r.no_setup = 1;
                     });
                   },
                   0,
                   "data (ACK) at the bits taken: smallest setup 0 samples, smallest hold 1 "
                   "sample, 1 bit changed in the edge sample itself (read at either level)"},
        ReportCase{"DataOnTheFallsOnly",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The advice about the inverter needs changes on the falls and none on the
                       // rises. With even one on the rises, as in DataOnBothEdges, the line gives
                       // both counts and no advice.
                       r.changed_with_busy_rise = 0;
                       r.changed_with_busy_fall = 1;
                     });
                   },
                   0,
                   "data changes: on BUSY falls (1 bit), where the bits are taken, never on its "
                   "rises: the device shifts its data out on the edge the bits are taken on, so "
                   "the clock needs an inverter (SPI modes 0 and 3) or has one too many (modes 1 "
                   "and 2); see lptrec(1), WIRING"},
        ReportCase{"DataOnBothEdges",
                   [] {
                     return clean_with([](CheckResult& r) {
                       r.changed_with_busy_rise = 1;
                       r.changed_with_busy_fall = 3;
                     });
                   },
                   0,
                   "data changes: on BUSY rises (1 bit) and on its falls, where the bits are "
                   "taken (3 bits)"},
        ReportCase{"DataAtNeitherEdge",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The count of changes on the falls stays at its default, so neither edge
                       // has any and the line names only those in between.
                       r.changed_with_busy_rise = 0;
                       r.changed_between_edges = 1;
                     });
                   },
                   0, "data changes: at neither clock edge; between the edges for 1 bit"},
        ReportCase{"DataBetweenTheEdgesToo",
                   [] { return clean_with([](CheckResult& r) { r.changed_between_edges = 2; }); },
                   0,
                   "data changes: on BUSY rises (4 bits), between the bits taken on its falls; "
                   "between the edges for 2 bits"},
        ReportCase{"PeTakenHigh",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The other start differs from the one taken in PE alone, so the text
                       // speaks of PE alone. Its first byte, 0f, already differs from a5, hence
                       // index 0 and "byte 1".
                       other_start(r, kPeLow, {0x0f, 0xa5}, 0);
                     });
                   },
                   0,
                   "start: the log does not hold PE before the first line (position 5): taken "
                   "as high, as in that line; were it low, 2 bytes would be listed, other from "
                   "byte 1 on"},
        ReportCase{"PeTakenLow",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The start taken now has PE low, so the other one must have it high, and
                       // "as low" and "were it high" swap places. Having no bytes at all counts as
                       // differing from byte 1 on.
                       r.start.pe = false;
                       other_start(r, {false, true}, {}, 0);
                     });
                   },
                   0,
                   "start: the log does not hold PE before the first line (position 5): taken "
                   "as low, as in that line; were it high, 0 bytes would be listed, other from "
                   "byte 1 on"},
        ReportCase{"BusyHighBeforeTheFirstLine",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // Both starts give a5 first and only the second byte, 3c, is extra, hence
                       // index 1 and "other from byte 2 on".
                       other_start(r, kBusyHigh, {0xa5, 0x3c}, 1);
                     });
                   },
                   0,
                   "start: BUSY is taken as low before the first line (position 5), the level "
                   "the capture triggered on; had it risen again before the first sample, 2 "
                   "bytes would be listed, other from byte 2 on"},
        ReportCase{
            "BothBeforeTheFirstLine",
            [] { return clean_with([](CheckResult& r) { other_start(r, kBoth, {0x52}, 0); }); }, 0,
            "start: with BUSY high and PE low before the first line (position 5) "
            "together, 1 byte would be listed, other from byte 1 on"},
        ReportCase{
            "BytesNotKnownToBeListed",
            [] { return clean_with([](CheckResult& r) { other_start(r, kBoth, {0x52}, 0); }); }, 0,
            "bytes decoded (the listing's cannot be told): 1, from 8 clock edges taken"},
        ReportCase{"NoByteDecoded",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // With no bytes the clock and data lines say so and the line on data
                       // changes is left out, although the figures set by clean() are still in the
                       // result. The other start turns "listed" into "decoded" throughout.
                       r.bytes.clear();
                       r.edges_taken = 0;
                       other_start(r, kBoth, {0x52}, 0);
                     });
                   },
                   0,
                   "frames (PE low): 1\n"
                   "bytes decoded (the listing's cannot be told): 0, from 0 clock edges taken\n"
                   "clock edges while no frame was open (no bit taken): 0\n"
                   "cut short at the end: none\n"
                   "clock (BUSY): no byte decoded\n"
                   "data (ACK): no byte decoded\n"
                   "start: with BUSY high and PE low before the first line (position 5) "
                   "together, 1 byte would be listed, other from byte 1 on\n"
                   "verdict: the listing cannot be trusted: the log alone cannot tell the "
                   "listing's bytes\n",
                   true},
        ReportCase{
            "BusyHighIsADoubt",
            [] { return clean_with([](CheckResult& r) { other_start(r, kBusyHigh, {0x52}, 0); }); },
            0,
            "verdict: the listing cannot be trusted: the log alone cannot tell the "
            "listing's bytes"},
        ReportCase{"ListingOfTheRecording",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // Says that the result comes from a whole recording and not from a log,
                       // which makes the line read "the recording's". The next case leaves it
                       // unset and gets the log's wording for the same listing.
                       r.whole = true;
                       r.listing = {0xa5};
                     });
                   },
                   0, "listing: 1 byte, the recording's"},
        ReportCase{"ListingWhateverTheStart",
                   [] { return clean_with([](CheckResult& r) { r.listing = {0xa5}; }); }, 0,
                   "listing: 1 byte, the log's whatever the levels before its first line"},
        // The listing settles the start: no start: line.
        ReportCase{"ListingPicksTheStart",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The listing a5 equals the bytes decoded under this start, while the other
                       // start gives 52 a5. That match is why the bytes are called listed again
                       // and the verdict has no doubt about the start.
                       r.start = kBoth;
                       r.listing = {0xa5};
                       other_start(r, {false, true}, {0x52, 0xa5}, 0);
                     });
                   },
                   0,
                   "frames (PE low): 1\n"
                   "bytes listed: 1, from 8 clock edges taken\n"
                   "clock edges while no frame was open (no bit taken): 0\n"
                   "cut short at the end: none\n"
                   "clock (BUSY) at the bits taken: shortest high 3 samples, shortest low 4 "
                   "samples, typical period 7 samples\n"
                   "data (ACK) at the bits taken: smallest setup 3 samples, smallest hold 2 "
                   "samples, 0 bits changed in the edge sample itself\n"
                   "data changes: on BUSY rises (4 bits), between the bits taken on its falls\n"
                   "listing: 1 byte, the log's with BUSY high and PE low before the first line "
                   "(position 5)\n"
                   "verdict: the listing can be trusted\n",
                   true},
        ReportCase{"ListingOfNoStart",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The decoded bytes are a5 alone, so the listing agrees in byte 1 and
                       // differs from byte 2 on. The other start's 0f does not match it either.
                       // The verdict then names only the mismatch, though the start line is still
                       // printed.
                       r.listing = {0xa5, 0x00, 0x01};
                       other_start(r, kPeLow, {0x0f}, 0);
                     });
                   },
                   0,
                   "frames (PE low): 1\n"
                   "bytes decoded (not the listing's): 1, from 8 clock edges taken\n"
                   "clock edges while no frame was open (no bit taken): 0\n"
                   "cut short at the end: none\n"
                   "clock (BUSY) at the bits taken: shortest high 3 samples, shortest low 4 "
                   "samples, typical period 7 samples\n"
                   "data (ACK) at the bits taken: smallest setup 3 samples, smallest hold 2 "
                   "samples, 0 bits changed in the edge sample itself\n"
                   "data changes: on BUSY rises (4 bits), between the bits taken on its falls\n"
                   "listing: 3 bytes, not the log's with any levels before the first line "
                   "(position 5); with those taken, other from byte 2 on\n"
                   "start: the log does not hold PE before the first line (position 5): taken "
                   "as high, as in that line; were it low, 1 byte would be listed, other from "
                   "byte 1 on\n"
                   "verdict: the listing cannot be trusted: the listing's bytes are not the "
                   "log's\n",
                   true},
        ReportCase{"ListingNotTheRecordings",
                   [] {
                     return clean_with([](CheckResult& r) {
                       r.whole = true;
                       r.listing = {0x3c};
                     });
                   },
                   0, "listing: 1 byte, not the recording's: other from byte 1 on"},
        ReportCase{"VerdictOnAListingNotTheRecordings",
                   [] {
                     return clean_with([](CheckResult& r) {
                       r.whole = true;
                       // The listing begins with the recording's only byte and has one more: a
                       // difference in length alone is enough for the doubt.
                       r.listing = {0xa5, 0x3c};
                     });
                   },
                   0,
                   "verdict: the listing cannot be trusted: the listing's bytes are not the "
                   "recording's"},
        ReportCase{"OtherInputs",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The level at the start, then the number of changes, one of them singular
                       // and one plural. Results that leave both inputs unset get no such line.
                       r.select = CheckResult::OtherInput{true, 1};
                       r.error = CheckResult::OtherInput{false, 3};
                     });
                   },
                   0,
                   "other inputs: SELECT high at the start, 1 change; ERROR low at the start, 3 "
                   "changes"},
        ReportCase{"EachDoubtOnce",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // The verdict takes its doubts from these counters: the smallest setup and
                       // hold are still 3 and 2 from clean().
                       r.no_setup = r.no_hold = r.single_sample_phases = 1;
                     });
                   },
                   0,
                   "verdict: the listing cannot be trusted: 1 bit had no setup, 1 bit had no "
                   "hold, 1 clock phase was a single sample"},
        ReportCase{"EveryDoubt",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // Three different counts, so that swapped ones would show. The doubt about
                       // the start comes after the measured ones.
                       r.no_setup = 2;
                       r.no_hold = 3;
                       r.single_sample_phases = 4;
                       other_start(r, kPeLow, {0x0f}, 0);
                     });
                   },
                   0,
                   "verdict: the listing cannot be trusted: 2 bits had no setup, 3 bits had no "
                   "hold, 4 clock phases were a single sample, the log alone cannot tell the "
                   "listing's bytes"},
        ReportCase{"PeOtherWayIsADoubt",
                   [] { return clean_with([](CheckResult& r) { other_start(r, kPeLow, {}, 0); }); },
                   0,
                   "verdict: the listing cannot be trusted: the log alone cannot tell the "
                   "listing's bytes"},
        // A start that the log leaves open gives the same bytes with a doubt
        // of its own: the log knows less than the raw file, and says so.
        ReportCase{"AnotherStartsDoubtIsNamed",
                   [] {
                     return clean_with([](CheckResult& r) {
                       // A start that gives the same bytes belongs here and not in other_starts,
                       // so the text says the bytes are the same and names only the doubt. The two
                       // 19s do not appear in the line.
                       r.also_measured.push_back({kBusyHigh, {{Doubt::Kind::kShortPhase, 19, 19}}});
                     });
                   },
                   0,
                   "start: with BUSY high and PE high before the first line (position 5), which "
                   "the log does not hold, the bytes are the same but 1 clock phase was a single "
                   "sample; only a recording of those levels (lptrec-record --raw) can tell"},
        ReportCase{"AnotherStartsDoubtsAreADoubt",
                   [] {
                     return clean_with([](CheckResult& r) {
                       r.no_hold = 1;
                       // A start with no doubts of its own: the verdict passes over it and names
                       // only the next one.
                       r.also_measured.push_back({kPeLow, {}});
                       r.also_measured.push_back(
                           {kBoth,
                            {{Doubt::Kind::kShortPhase, 19, 19}, {Doubt::Kind::kNoSetup, 20, 20}}});
                     });
                   },
                   0,
                   "verdict: the listing cannot be trusted: 1 bit had no hold, with BUSY high and "
                   "PE low before the first line, which the log does not hold, 1 bit had no "
                   "setup and 1 clock phase was a single sample"},
        ReportCase{"ByteLines", clean, 0, "48 a5  first bit 20  setup 3  hold 2\n", true,
                   &byte_lines},
        ReportCase{"ByteLinesWithThePeriod", clean, 250,
                   "48 a5  first bit 20  at 12.000 us  setup 3  hold 2\n", true, &byte_lines}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
