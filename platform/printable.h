#pragma once

// Text from a file, or a file's name, on its way into a message for the
// terminal: a hostile file must not get to move the cursor or clear the
// screen of whoever reads the message.

#include <string>
#include <string_view>

namespace lptrec {

/// `text` with every control byte and every byte from 0x7f up shown as
/// "\xHH" (two lowercase hex digits), and a backslash as "\\", so that what
/// is shown can be told back into the bytes; all else as it is.
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown.append("\\\\");
    } else if (byte < 0x20 || byte >= 0x7f) {
      shown.append("\\x");
      shown.push_back(kHex[byte >> 4]);
      shown.push_back(kHex[byte & 0xf]);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

}  // namespace lptrec
