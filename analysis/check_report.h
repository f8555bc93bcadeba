#pragma once

// The words of lptrec-check: what check.h finds, as the lines it prints.

#include <cstdint>
#include <string>

#include "analysis/check.h"

namespace lptrec {

/// The report, a line each, in this order: the frames; the bytes and the
/// clock edges they took, called listed only where bytes_are_listed(); the
/// clock edges outside a frame; a byte cut short at the end, or none; the
/// clock around the bits taken, and the data's setup and hold there (each "no
/// byte listed" or "no byte decoded" when there was none); the clock edge the
/// data changes on, where there was a byte; with a listing given, whose bytes
/// it holds; where the bytes are not known to be the listing's, a "start:"
/// line for each other start and what it decodes; SELECT and ERROR, where the
/// recording holds them; and the verdict, trusted or each doubt named. A
/// `period_ns` other than 0 adds the clock's times and frequency.
std::string check_report(const CheckResult& result, std::uint64_t period_ns);

/// One line per listed byte: the position of its eighth edge and its value in
/// two lower-case hex digits, then its first bit's position, with a
/// `period_ns` its time, and its smallest setup and hold.
std::string byte_lines(const CheckResult& result, std::uint64_t period_ns);

}  // namespace lptrec
