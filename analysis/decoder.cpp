#include "analysis/decoder.h"

#include "platform/console.h"

namespace lptrec {
namespace {

// Where the walk stands in a byte.
enum class Step {
  kFrameGate,     // no byte yet: waiting for the frame line to be low
  kClockHighRun,  // letting a clock-high run pass
  kClockLowRun,   // waiting through the clock-low run for the edge that ends it
};

// The decoder's one walk: every position once, in order. Hands each byte to
// `put` when it has its eighth bit, and a byte begun but short of bits when
// the recording ends.
template <typename Put>
void walk(Samples data, Put&& put) {
  Step step = Step::kFrameGate;
  TakenByte byte;
  const auto count = static_cast<std::uint32_t>(data.size());
  for (std::uint32_t bytecount = 0; bytecount < count; ++bytecount) {
    const Sample sample = data[bytecount];
    const bool clock = (sample & kClockMask) != 0;
    switch (step) {
      case Step::kFrameGate:
        if ((sample & kFrameMask) != 0) {
          break;
        }
        byte = TakenByte{.begun = bytecount};
        // A clock already high where the byte begins is no edge of it.
        step = clock ? Step::kClockHighRun : Step::kClockLowRun;
        break;
      case Step::kClockHighRun:
        if (!clock) {
          step = Step::kClockLowRun;
        }
        break;
      case Step::kClockLowRun:
        if (!clock) {
          break;
        }
        // The clock edge: the data line is read in this very sample.
        byte.edges[byte.bits++] = bytecount;
        byte.value = static_cast<std::uint8_t>((byte.value << 1) | ((sample & kDataMask) != 0));
        step = Step::kClockHighRun;
        if (byte.bits < 8) {
          break;
        }
        put(byte);
        // The next byte's frame gate looks at this same edge sample; a byte
        // begun here waits for a fresh edge, as the clock is high.
        if ((sample & kFrameMask) == 0) {
          byte = TakenByte{.begun = bytecount};
        } else {
          step = Step::kFrameGate;
        }
        break;
    }
  }
  if (step != Step::kFrameGate) {
    put(byte);
  }
}

}  // namespace

void decode(Samples data, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  walk(data, [&](const TakenByte& byte) {
    if (byte.bits == 8) {
      bytes.push_back(byte.value);
    }
  });
}

void decode_taken(Samples data, std::vector<TakenByte>& bytes) {
  bytes.clear();
  walk(data, [&](const TakenByte& byte) { bytes.push_back(byte); });
}

void listing(Samples data, std::string& text) {
  std::vector<std::uint8_t> bytes;
  decode(data, bytes);
  text.clear();
  for (const std::uint8_t byte : bytes) {
    text.append(hex_entry(byte).data(), kEntrySize);
  }
}

void list_bytes(Samples data) {
  std::string text;
  listing(data, text);
  text_out(text);
}

}  // namespace lptrec
