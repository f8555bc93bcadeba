/*
 * Keeps one current level that set() edits and hold() copies into the samples, so a level change
 * shows only once a hold follows.
 */
#include "tools/signal.h"

#include <algorithm>

namespace lptrec {

Signal& Signal::set(Sample mask, bool on) {
  level_ = static_cast<Sample>(on ? level_ | mask : level_ & ~mask);
  return *this;
}

Signal& Signal::hold(std::size_t count) {
  samples_.insert(samples_.end(), count, level_);
  return *this;
}

Signal& Signal::clock_byte(std::uint8_t value, std::size_t low, std::size_t high) {
  // With `low` 0 no sample shows the clock at 0 between bits, so their edges merge.
  for (int bit = 7; bit >= 0; --bit) {
    set(kDataMask, ((value >> bit) & 1) != 0);
    set(kClockMask, false).hold(low);
    set(kClockMask, true).hold(high);
  }
  return set(kClockMask, false);
}

std::vector<Sample> recording_of(std::span<const Sample> samples, std::size_t count) {
  const std::size_t n = std::min(samples.size(), count);
  std::vector<Sample> data(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
  // A `count` of 0 also makes n 0, where n - 1 would wrap.
  data.resize(count, samples.empty() || n == 0 ? Sample{0} : samples[n - 1]);
  return data;
}

}  // namespace lptrec
