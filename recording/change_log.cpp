#include "recording/change_log.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file.h"

namespace lptrec {
namespace {

static_assert(kMaxLoggedSamples - 1 <= 999'999, "positions are written in six digits");

constexpr std::size_t kMaxLogLines = kSampleCount - 1;

// Static, not on the stack nor on the heap: at 650 KB it would be a large
// stack frame, and a fresh heap block of that size is fresh pages every run.
char g_log[kMaxLogLines * kChangeLineSize];

// The line code's three digits for each status byte.
constexpr auto kCodeDigits = [] {
  std::array<std::array<char, 3>, 256> digits{};
  for (std::size_t s = 0; s < digits.size(); ++s) {
    const std::uint8_t code = line_code(static_cast<Sample>(s));
    digits[s] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                 static_cast<char>('0' + code % 10)};
  }
  return digits;
}();

// Puts the lines of positions `from` up to, not including, `to` into g_log,
// at most kMaxLogLines of them; returns where it stopped and the lines' size.
std::pair<std::size_t, std::size_t> put_log(Samples data, std::size_t from, std::size_t to) {
  char* out = g_log;
  const char* const full = g_log + sizeof g_log;
  std::uint32_t bytecount = static_cast<std::uint32_t>(from);
  for (; bytecount < to && out != full; ++bytecount) {
    if (data[bytecount] == data[bytecount - 1]) {
      continue;
    }
    // The position, zero-filled to six digits.
    std::uint32_t n = bytecount;
    for (std::size_t i = 6; i-- > 0;) {
      out[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    out[6] = ',';
    out[7] = ' ';
    std::memcpy(out + 8, kCodeDigits[data[bytecount]].data(), 3);
    out[11] = '\r';
    out[12] = '\n';
    out += kChangeLineSize;
  }
  return {bytecount, static_cast<std::size_t>(out - g_log)};
}

}  // namespace

Failure write_change_log(Samples samples) {
  OutputFile datafile{std::string(kChangeLogName)};
  for (std::size_t from = 1; from < samples.size();) {
    const auto [to, size] = put_log(samples, from, samples.size());
    datafile.write({g_log, size});
    from = to;
  }
  return datafile.close();
}

}  // namespace lptrec
