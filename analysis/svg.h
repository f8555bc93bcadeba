#pragma once

// The picture's markup: its one unit, elements written one at a time, and
// text taken from the input made safe as XML. Every coordinate is a whole
// number of tenths of a pixel, worked out in integers, so that every build
// (x87, fused multiply-add or neither) prints the same bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace lptrec::plot {

/// A coordinate or a length, in tenths of a pixel.
using Tenths = std::int64_t;

/// `value` as the picture writes it: pixels to one decimal, without a
/// needless ".0".
std::string num(Tenths value);

/// `a` times `b` divided by `c` (not 0), rounded half up, exactly: where
/// the product needs more than 64 bits too.
std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c);

/// One element of the picture, written as it is built. Values go in as
/// given: numbers, names, or text already escaped.
class Tag {
 public:
  Tag(std::string& out, std::string_view name);
  Tag& attr(std::string_view key, std::string_view value);
  Tag& at(std::string_view key, Tenths value) { return attr(key, num(value)); }
  /// The sample position a mark stands for, for a reader of the picture.
  Tag& sample(std::uint32_t position) { return attr("data-sample", std::to_string(position)); }
  /// Ends it without content.
  void end();
  /// Ends it with `content`, markup already.
  void holding(std::string_view content);

 private:
  std::string& out_;
  std::string_view name_;
};

/// Clean UTF-8 without control characters: bytes that are not UTF-8, and
/// characters XML does not allow, become U+FFFD.
std::string valid_utf8(std::string_view text);

/// `text` with the markup characters as entities.
std::string escaped(std::string_view text);

/// `utf8` cut to `most` characters, keeping its start and its end (which
/// tell files apart) around an ellipsis.
std::string shortened(const std::string& utf8, std::size_t most);

}  // namespace lptrec::plot

namespace lptrec {

/// `text` as XML character data or attribute value: markup characters as
/// entities, and bytes that are not UTF-8, or characters XML does not allow,
/// as U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace lptrec
