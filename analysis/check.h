#pragma once

// Whether a listing can be trusted: the recording rebuilt from its change log,
// decoded by the recorder's own decoder, and the timing of every bit taken.
// What is found here; check_report.h puts it in words.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/decoder.h"
#include "recording/change_log.h"
#include "recording/recording.h"

namespace lptrec {

/// The listed bytes as they would be with other levels before the first line.
struct OtherStart {
  StartLevels levels;
  std::vector<std::uint8_t> bytes;
  std::size_t first_difference = 0;  // the first byte (from 0) unlike the checked ones
};

/// A byte of the listing and the timing of its bits.
struct CheckedByte {
  std::uint32_t first_edge = 0;  // the clock edge of its first bit
  std::uint32_t last_edge = 0;   // of its eighth
  std::uint8_t value = 0;
  std::uint32_t setup = 0;  // the smallest of its eight bits'
  std::uint32_t hold = 0;
};

/// A doubt about one listed bit, with the samples it covers (as a protocol
/// decoder's annotation spans them).
struct Doubt {
  enum class Kind : std::uint8_t {
    kNoSetup,     // the data changed in the edge sample itself: covers that sample
    kNoHold,      // the data changed in the sample after the edge (or the recording
                  // ended there): covers the edge and that sample
    kShortPhase,  // a clock phase around the bit was a single sample: covers it
  };
  Kind kind;
  std::uint32_t first;
  std::uint32_t last;
  friend bool operator==(const Doubt&, const Doubt&) = default;
};

/// Where in its clock cycle (just after the clock edge before, or the
/// recording's start, to its own edge) the data of a bit last changed.
enum class DataChange : std::uint8_t {
  kSteady,        // not in this cycle
  kWithBusyFall,  // in the edge sample: no setup
  kWithBusyRise,  // at the other clock edge
  kBetweenEdges,  // while the clock held its level
};

/// One listed bit as measured, in samples (see CheckResult for setup and hold).
struct BitFinding {
  std::uint32_t edge = 0;  // the clock edge it was taken at
  std::uint32_t setup = 0;
  std::uint32_t hold = 0;
  std::uint32_t busy_high = 0;  // the BUSY-high run that ends in its edge
  std::uint32_t busy_low = 0;   // the BUSY-low run that begins there; 0 if the recording ends in it
  bool level = false;           // the data read: ACK high
  DataChange change = DataChange::kSteady;
};

/// A bit's doubts, at most one of each rule, in the order of the samples
/// they cover.
struct BitDoubts {
  std::array<Doubt, 4> doubts{};
  std::size_t count = 0;
  const Doubt* begin() const { return doubts.data(); }
  const Doubt* end() const { return doubts.data() + count; }
};

/// The doubts of `bit`, the check's one statement of its rules: a BUSY-high
/// run of one sample before the edge, no setup, no hold, a BUSY-low run of
/// one sample from the edge.
BitDoubts doubts_of(const BitFinding& bit);

/// Another start that decodes the bytes checked, measured too: the log does
/// not hold the levels that would tell it from `CheckResult::start`, so its
/// doubts count as well.
struct MeasuredStart {
  StartLevels levels;
  std::vector<Doubt> doubts;  // those the start checked does not have
};

/// What the change log tells about its listing. Timing counts whole samples
/// and covers the bits of the listed bytes only. Setup: the samples before a
/// bit's clock edge in which the data line already had the level read there
/// (0 when it changed in the edge sample itself; not counted from before the
/// first line). Hold: the samples after the edge in which it still has it (0
/// when it changes in the very next sample; to the recording's end when it
/// does not change again). The findings come first: every byte taken and
/// every listed bit's timing, where doubts_of() finds each bit's doubts and
/// the samples they cover; the figures and counts after them are summed up
/// from those.
struct CheckResult {
  std::uint32_t first_line = 0;  // the log's first position, 0 for an empty log
  // As taken before the first line: the likely start, or the first of the
  // possible ones whose bytes are the given listing's.
  StartLevels start;
  bool whole = false;  // read as recorded: every level known from position 0

  std::vector<TakenByte> taken;  // every byte begun, as the decoder took it
  std::vector<BitFinding> bits;  // each listed bit: 8i to 8i+7 are bytes[i]'s
  // The other starts that decode the same bytes, where they are known to be
  // the listing's, each measured too, in possible_starts()' order.
  std::vector<MeasuredStart> also_measured;

  std::size_t frames = 0;  // runs of PE low
  std::vector<CheckedByte> bytes;
  std::size_t edges_taken = 0;    // by every byte begun, listed or not
  std::size_t edges_untaken = 0;  // clock edges outside a byte
  std::optional<int> short_bits;  // bits of a byte begun but cut short by the end

  // The clock around each listed bit: the BUSY-high run that ends in its edge
  // (the clock bit 0) and the BUSY-low run that begins there (the clock bit 1;
  // not when the recording ends in it).
  std::uint32_t shortest_busy_high = 0;  // 0 when no byte was listed
  std::uint32_t shortest_busy_low = 0;
  std::uint32_t typical_period = 0;  // the median of edge to edge within a byte
  std::size_t single_sample_phases = 0;

  std::uint32_t smallest_setup = 0;
  std::uint32_t smallest_hold = 0;
  std::size_t no_setup = 0;  // bits whose data changed in the edge sample
  std::size_t no_hold = 0;   // bits whose data changed in the sample after it

  // Where in its clock cycle the data of each listed bit last changed.
  std::size_t changed_with_busy_fall = 0;  // in the edge sample: no_setup
  std::size_t changed_with_busy_rise = 0;  // at the other clock edge
  std::size_t changed_between_edges = 0;   // while the clock held its level
  std::size_t steady = 0;                  // not in this cycle

  // The possible starts other than `start` that decode other bytes, in
  // possible_starts()' order.
  std::vector<OtherStart> other_starts;
  // The bytes of the listing given to be checked, if one was.
  std::optional<std::vector<std::uint8_t>> listing;

  // The two inputs a change log leaves out, where the recording holds them:
  // each one's level at position 0 (1 = high) and how often it changes.
  struct OtherInput {
    bool high_at_start = false;
    std::size_t changes = 0;
  };
  std::optional<OtherInput> select;
  std::optional<OtherInput> error;
};

/// Every doubt of `bits`, in order.
std::vector<Doubt> doubts_of(const std::vector<BitFinding>& bits);

/// How many of `doubts` are of each kind, in the order of Doubt::Kind.
std::array<std::size_t, 3> doubt_counts(const std::vector<Doubt>& doubts);

/// Checks the recording of a change log (as read_change_log() gives it),
/// measured with the likely start; with a `listing` (the recorder's bytes),
/// with the first possible start that decodes to it, if any does. Where the
/// bytes are known to be the listing's (they are the given listing's, or
/// without one every start decodes them), every other start that decodes
/// them is measured too, into `also_measured`.
CheckResult check_change_log(const Recording& from_log,
                             const std::optional<std::vector<std::uint8_t>>& listing = {});

/// Checks a recording as it was read (lptrec-record's raw samples): every
/// bit and the levels from position 0 on are known, so no start is assumed
/// and SELECT and ERROR are reported too. `recording` holds at least one
/// sample. A `listing` is compared with its bytes.
CheckResult check_recording(const Recording& recording,
                            const std::optional<std::vector<std::uint8_t>>& listing = {});

/// Whether the bytes checked are known to be the listing's: they are the
/// given listing's, or, without one, every possible start decodes them.
bool bytes_are_listed(const CheckResult& result);

/// Whether every listed bit had at least a sample of setup and of hold, no
/// clock phase around one was a single sample, under every start measured,
/// and the bytes are known to be the listing's.
bool trusted(const CheckResult& result);

}  // namespace lptrec
