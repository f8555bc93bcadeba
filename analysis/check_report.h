#pragma once

// The words of lptrec-check: what check.h finds, as the lines it prints.

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/check.h"

namespace lptrec {

/// The report, a line each, in this order: the frames; the bytes and the
/// clock edges they took, called listed only where bytes_are_listed(); the
/// clock edges outside a frame; a byte cut short at the end, or none; the
/// clock around the bits taken, and the data's setup and hold there (each "no
/// byte listed" or "no byte decoded" when there was none); the clock edge the
/// data changes on, where there was a byte; with a listing given, whose bytes
/// it holds; where the bytes are not known to be the listing's, a "start:"
/// line for each other start and what it decodes; a "start:" line for each
/// other start that decodes the same bytes and has doubts, which the log
/// cannot tell from the start measured; SELECT and ERROR, where the
/// recording holds them; and the verdict, trusted or each doubt named. A
/// `period_ns` other than 0 adds the clock's times and frequency.
std::string check_report(const CheckResult& result, std::uint64_t period_ns);

/// `start` in the report's words: "BUSY high and PE low".
std::string start_words(StartLevels start);

/// `doubts` counted by kind in the report's words: "1 bit had no setup and 2
/// clock phases were a single sample"; empty without doubts.
std::string doubt_words(const std::vector<Doubt>& doubts);

/// One line per listed byte: the position of its eighth edge and its value in
/// two lower-case hex digits, then its first bit's position, with a
/// `period_ns` its time, and its smallest setup and hold.
std::string byte_lines(const CheckResult& result, std::uint64_t period_ns);

}  // namespace lptrec
