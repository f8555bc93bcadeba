#include "analysis/change_log.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/file.h"

namespace lptrec {

std::uint8_t line_code(Sample sample) {
  std::uint8_t zkvdata = (sample & kClockMask) == 0 ? 10 : 0;
  if ((sample & kDataMask) == kDataMask) {
    zkvdata += 1;
  }
  if ((sample & kFrameMask) == kFrameMask) {
    zkvdata += 100;
  }
  return zkvdata;
}

namespace {

constexpr std::uint8_t kMaxLineCode = 111;

// The line codes as three digits each, so a line needs no conversion.
constexpr auto kCodeDigits = [] {
  std::array<char, std::size_t{3} * (kMaxLineCode + 1)> digits{};
  for (std::size_t i = 0; i <= kMaxLineCode; ++i) {
    digits[3 * i] = static_cast<char>('0' + i / 100);
    digits[3 * i + 1] = static_cast<char>('0' + i / 10 % 10);
    digits[3 * i + 2] = static_cast<char>('0' + i % 10);
  }
  return digits;
}();

// A line being put together: the position is counted up in decimal in step
// with the scan, which is cheaper than converting every changed position. A
// change at every sample makes 49998 lines, and putting them together must
// cost less than writing them.
class ChangeLine {
 public:
  void next_position() {
    for (std::size_t i = 5; ++text_[i] > '9'; --i) {
      text_[i] = '0';
    }
  }
  std::string_view with_code(std::uint8_t code) {
    std::memcpy(&text_[8], &kCodeDigits[3 * std::size_t{code}], 3);
    return {text_.data(), text_.size()};
  }

 private:
  std::array<char, kChangeLineSize> text_{'0', '0', '0', '0', '0',  '0', ',',
                                          ' ', '0', '0', '0', '\r', '\n'};
};

}  // namespace

Failure write_change_log(const SampleBuffer& data) {
  OutputFile datafile{std::string(kChangeLogName)};
  ChangeLine line;
  for (std::uint32_t bytecount = 1; bytecount < kSampleCount; ++bytecount) {
    line.next_position();
    if (data[bytecount - 1] != data[bytecount]) {
      datafile.write(line.with_code(line_code(data[bytecount])));
    }
  }
  return datafile.close();
}

}  // namespace lptrec
