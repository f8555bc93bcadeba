#pragma once

// The serial line's decoder as a state machine stepped one sample at a time,
// so that the decode of a recording and the trigger wait on a byte take the
// bits alike: a bit at each clock edge (the clock bit 1 after 0), from the
// data bit of that very sample, within a frame (the frame bit 0).

#include <array>
#include <cstdint>

#include "recording/recording.h"

namespace lptrec {

/// One byte as the decoder took it, with where its bits came from.
struct TakenByte {
  std::uint32_t begun = 0;               // where the frame gate let the byte begin
  std::array<std::uint32_t, 8> edges{};  // the clock-edge position of each bit taken
  std::uint8_t bits = 0;                 // bits taken: 8, fewer when the recording ended
  std::uint8_t value = 0;                // the bits taken, most significant first
};

class SerialLine {
 public:
  /// Takes the sample at `position`; hands the byte to `put` as it gets
  /// its eighth bit.
  template <typename Put>
  void step(Sample sample, std::uint32_t position, Put&& put) {
    take(step_, byte_, sample, position, put);
  }

  /// Takes every sample of `samples` in turn, the first at position 0.
  template <typename Put>
  void steps(Samples samples, Put&& put) {
    // The state in locals, so that the loop keeps it in registers.
    Step step = step_;
    TakenByte byte = byte_;
    const auto count = static_cast<std::uint32_t>(samples.size());
    for (std::uint32_t position = 0; position < count; ++position) {
      take(step, byte, samples[position], position, put);
    }
    step_ = step;
    byte_ = byte;
  }

  /// Whether a byte is begun and short of bits.
  bool in_byte() const { return step_ != Step::kFrameGate; }
  /// The byte begun, as far as it has come.
  const TakenByte& byte() const { return byte_; }

 private:
  enum class Step {
    kFrameGate,     // no byte yet: waiting for the frame line to be low
    kClockHighRun,  // letting a clock-high run pass
    kClockLowRun,   // waiting through the clock-low run for the edge that ends it
  };

  // The one state machine, on the state it is given.
  template <typename Put>
  static void take(Step& state, TakenByte& taken, Sample sample, std::uint32_t position,
                   Put&& put) {
    const bool clock = (sample & kClockMask) != 0;
    switch (state) {
      case Step::kFrameGate:
        if ((sample & kFrameMask) != 0) {
          break;
        }
        taken = TakenByte{.begun = position};
        // A clock already high where the byte begins is no edge of it.
        state = clock ? Step::kClockHighRun : Step::kClockLowRun;
        break;
      case Step::kClockHighRun:
        if (!clock) {
          state = Step::kClockLowRun;
        }
        break;
      case Step::kClockLowRun:
        if (!clock) {
          break;
        }
        // The clock edge: the data line is read in this very sample.
        taken.edges[taken.bits++] = position;
        taken.value = static_cast<std::uint8_t>((taken.value << 1) | ((sample & kDataMask) != 0));
        state = Step::kClockHighRun;
        if (taken.bits < 8) {
          break;
        }
        put(taken);
        // The next byte's frame gate looks at this same edge sample; a byte
        // begun here waits for a fresh edge, as the clock is high.
        if ((sample & kFrameMask) == 0) {
          taken = TakenByte{.begun = position};
        } else {
          state = Step::kFrameGate;
        }
        break;
    }
  }

  Step step_ = Step::kFrameGate;
  TakenByte byte_;
};

}  // namespace lptrec
