#include "analysis/change_log.h"

#include <string>

#include "platform/file.h"
#include "platform/port.h"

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

void format_change_line(std::uint32_t position, std::uint8_t code, char* out) {
  // By hand rather than through printf: a change at every sample makes
  // 49998 lines, and formatting must not cost more than writing them.
  for (int i = 5; i >= 0; --i) {
    out[i] = static_cast<char>('0' + position % 10);
    position /= 10;
  }
  out[6] = ',';
  out[7] = ' ';
  out[8] = static_cast<char>('0' + code / 100);
  out[9] = static_cast<char>('0' + code / 10 % 10);
  out[10] = static_cast<char>('0' + code % 10);
  out[11] = '\r';
  out[12] = '\n';
}

bool write_change_log(const SampleBuffer& data) {
  OutputFile datafile{std::string(kChangeLogName)};
  char line[kChangeLineSize];
  for (std::uint32_t bytecount = 1; bytecount < kSampleCount; ++bytecount) {
    if (data[bytecount - 1] != data[bytecount]) {
      format_change_line(bytecount, line_code(data[bytecount]), line);
      datafile.write({line, kChangeLineSize});
    }
  }
  const int err = datafile.close();
  if (err != 0) {
    report_failure("write " + std::string(kChangeLogName), err);
  }
  return err == 0;
}

}  // namespace lptrec
