#pragma once

// Builds status-byte sequences sample by sample, as a device on the three
// lines would drive them: for the shipped example and for tests.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recording/recording.h"

namespace lptrec {

class Signal {
 public:
  /// Starts with every status bit as in `level`, and no samples yet.
  explicit Signal(Sample level) : level_(level) {}

  /// Sets or clears the bits of `mask` in the level; appends nothing.
  Signal& set(Sample mask, bool on);

  /// Appends `count` samples of the current level.
  Signal& hold(std::size_t count);

  /// Appends one byte, most significant bit first: for each bit the data line
  /// takes its value, then `low` samples with the clock bit 0 and `high` with
  /// it 1, the clock edge being the first of those. Ends with the clock bit
  /// back at 0 in the level.
  Signal& clock_byte(std::uint8_t value, std::size_t low, std::size_t high);

  const std::vector<Sample>& samples() const { return samples_; }

 private:
  Sample level_;
  std::vector<Sample> samples_;
};

/// A recording of `count` samples made of `samples`, held at the last one
/// (0x00 if none) to the end, as the simulated port would deliver it.
std::vector<Sample> recording_of(std::span<const Sample> samples, std::size_t count = kSampleCount);

}  // namespace lptrec
