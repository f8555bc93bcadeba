/*
 * Builds XML elements as text in a string the caller owns, formats and scales the integers that go
 * into them, and cleans text for use in markup. A Tag appends its opening on construction, then
 * attributes through attr(), and needs one closing call, end() or holding(), last. It escapes
 * nothing, so outside text goes through xml_text() first. shortened() counts characters, so it
 * belongs before escaping, where it cannot cut an entity apart.
 */
#include "analysis/svg.h"

#include <limits>
#include <vector>

namespace lptrec::plot {

std::string num(Tenths value) {
  const Tenths whole = value / 10;
  const Tenths tenth = value % 10;
  if (tenth == 0) {
    return std::to_string(whole);
  }
  // Division truncates toward zero, so -5 has whole 0 and would lose its sign: it is written
  // apart, giving "-0.5".
  const char* sign = value < 0 ? "-" : "";
  return sign + std::to_string(whole < 0 ? -whole : whole) + "." +
         std::to_string(tenth < 0 ? -tenth : tenth);
}

std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Holds just when 2 * a * b + c fits in 64 bits; 7 * 1 / 2 then gives (14 + 2) / 4 = 4.
  if (b == 0 || a <= (kMost - c) / 2 / b) {
    return (2 * a * b + c) / (2 * c);
  }
  // a * b = whole * b * c + part * b: the second a bit of b at a time, as a
  // quotient and a remainder below c. c stays far below 2^62 here (at most
  // the samples times the longest period).
  const std::uint64_t whole = a / c;
  const std::uint64_t part = a % c;
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  // After each turn quotient * c + rest equals part times the bits of b read so far, with rest
  // below c. For part 2, b 3, c 3 the last two turns leave rest 2, then quotient 2 and rest 0.
  for (int bit = 63; bit >= 0; --bit) {
    quotient *= 2;
    rest *= 2;
    if (rest >= c) {
      rest -= c;
      ++quotient;
    }
    if (((b >> bit) & 1) != 0) {
      rest += part;
      if (rest >= c) {
        rest -= c;
        ++quotient;
      }
    }
  }
  // Tests 2 * rest >= c without doubling, so an exact half rounds up.
  return whole * b + quotient + (rest >= c - rest ? 1 : 0);
}

// Both the string and the name's characters are only referred to, and must outlive the Tag.
Tag::Tag(std::string& out, std::string_view name) : out_(out), name_(name) {
  out_ += '<';
  out_ += name;
}

Tag& Tag::attr(std::string_view key, std::string_view value) {
  out_ += ' ';
  out_ += key;
  out_ += "=\"";
  out_ += value;
  out_ += '"';
  return *this;
}

void Tag::end() { out_ += "/>\n"; }

void Tag::holding(std::string_view content) {
  out_ += '>';
  out_ += content;
  out_ += "</";
  out_ += name_;
  out_ += ">\n";
}

std::string valid_utf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    // Stays 0 for control characters (tab and newline too), stray continuation bytes and
    // impossible leads, which are all replaced.
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's bounds: no overlong form, no surrogate
    unsigned char high = 0xbf;
    if (lead >= 0x20 && lead < 0x7f) {
      length = 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      low = lead == 0xe0 ? 0xa0 : 0x80;
      high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      low = lead == 0xf0 ? 0x90 : 0x80;
      high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = byte(k);
      whole = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
    }
    // U+FFFE and U+FFFF are no XML characters.
    if (whole && length == 3 && lead == 0xef && byte(1) == 0xbf && byte(2) >= 0xbe) {
      whole = false;
    }
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      // Only one byte is skipped, so a valid character right after a broken sequence survives: e2
      // 82 41 gives two replacements, then "A".
      ++i;
    }
  }
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string shortened(const std::string& utf8, std::size_t most) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xc0) != 0x80) {
      starts.push_back(i);
    }
  }
  if (starts.size() <= most) {
    return utf8;
  }
  // The ellipsis takes one place: most 9 keeps 4 at each end, and so does most 10.
  const std::size_t keep = (most - 1) / 2;
  return utf8.substr(0, starts[keep]) + "\xe2\x80\xa6" + utf8.substr(starts[starts.size() - keep]);
}

}  // namespace lptrec::plot

namespace lptrec {

std::string xml_text(std::string_view text) { return plot::escaped(plot::valid_utf8(text)); }

}  // namespace lptrec
