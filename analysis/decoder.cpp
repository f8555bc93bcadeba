#include "analysis/decoder.h"

#include "platform/console.h"

namespace lptrec {
namespace {

// The decoder's one walk: every position once, in order. Hands each byte to
// `put` when it has its eighth bit, and a byte begun but short of bits when
// the recording ends.
template <typename Put>
void walk(Samples data, Put&& put) {
  SerialLine line;
  line.steps(data, put);
  if (line.in_byte()) {
    put(line.byte());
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
