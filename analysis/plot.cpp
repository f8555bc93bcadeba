#include "analysis/plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace lptrec {
namespace {

// What a picture shows.
struct PlotSource {
  Samples data;               // the recording, at least one sample
  std::uint32_t known_from;   // the levels before it are not known (a log's first line)
  std::span<const Pin> pins;  // the lines, top to bottom
  std::string_view name;      // the file it came from, as given
  std::uint64_t period_ns;    // 0: not known, and the axis counts samples
  // The data and the control register read with each of `data` (the
  // status register's), where `pins` holds their lines.
  Samples data_register{};
  Samples control_register{};
};

// Positions where the bits of `mask` change; with `to_zero`, only where they go to 0.
std::vector<std::uint32_t> changes_in(Samples data, Sample mask, bool to_zero) {
  std::vector<std::uint32_t> positions;
  for (std::uint32_t p = 1; p < data.size(); ++p) {
    if (((data[p - 1] ^ data[p]) & mask) != 0 && (!to_zero || (data[p] & mask) == 0)) {
      positions.push_back(p);
    }
  }
  return positions;
}

// Clean UTF-8 without control characters: anything else would make the
// document unreadable as XML, or put odd glyphs in a title.
std::string valid_utf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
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

// A long name keeps its start and its end, which tell files apart.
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
  const std::size_t keep = (most - 1) / 2;
  return utf8.substr(0, starts[keep]) + "\xe2\x80\xa6" + utf8.substr(starts[starts.size() - keep]);
}

// A coordinate to a tenth of a pixel, without a needless ".0".
std::string num(double v) {
  const long long tenths = std::llround(v * 10);
  char text[32];
  if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%lld", tenths / 10);
  } else {
    std::snprintf(text, sizeof text, "%s%lld.%lld", tenths < 0 ? "-" : "", std::llabs(tenths) / 10,
                  std::llabs(tenths) % 10);
  }
  return text;
}

// `value` divided by `unit` (a power of ten), exactly, trailing zeros dropped.
std::string decimal(std::uint64_t value, std::uint64_t unit) {
  std::string text = std::to_string(value / unit);
  std::string fraction;
  for (std::uint64_t place = unit / 10, rest = value % unit; place != 0 && rest != 0; place /= 10) {
    fraction += static_cast<char>('0' + rest / place);
    rest %= place;
  }
  return fraction.empty() ? text : text + "." + fraction;
}

struct TimeUnit {
  std::uint64_t ns;
  const char* name;
};
constexpr std::array<TimeUnit, 4> kUnits{
    {{1, "ns"}, {1'000, "us"}, {1'000'000, "ms"}, {1'000'000'000, "s"}}};

std::string time_text(std::uint64_t ns) {
  const TimeUnit* unit = &kUnits[0];
  for (const TimeUnit& u : kUnits) {
    if (ns >= u.ns) {
      unit = &u;
    }
  }
  return decimal(ns, unit->ns) + " " + unit->name;
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `at_least`.
std::uint64_t nice_step(double at_least) {
  for (std::uint64_t power = 1;; power *= 10) {
    for (const std::uint64_t f : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}}) {
      if (static_cast<double>(f * power) >= at_least) {
        return f * power;
      }
    }
  }
}

// The picture's geometry, in pixels.
constexpr double kWidth = 1280;
constexpr double kLeft = 120;  // the lines' names to the left of it
constexpr double kRight = 36;  // room for the last tick's label
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kTitleY = 28;
constexpr double kSubtitleY = 49;
constexpr double kByteRowTop = 62;
constexpr double kHexY = 79;
constexpr double kBracketY = 86;
constexpr double kBitDigitY = 101;
constexpr double kLanesTop = 110;
constexpr double kLaneHeight = 60;
constexpr double kHighY = 16;  // within a lane
constexpr double kLowY = 44;
constexpr double kLegendRow = 24;

// Closer than these, the marks or texts of neighbouring bits would touch.
constexpr double kGuideGap = 6;
constexpr double kDigitGap = 9;
constexpr double kHexCharWidth = 8.5;  // 14 px monospace, with room

// The lines' colours, in the order of kStatusPins.
constexpr std::array<const char*, 5> kPinColours{"#1f5fbf", "#1e8a3c", "#7b3fa8", "#8c564b",
                                                 "#5f6b73"};
constexpr char kStyle[] =
    "text{font-family:sans-serif;font-size:13px;fill:#333}"
    ".title{font-size:17px;font-weight:bold;fill:#111}"
    ".name{font-size:15px;font-weight:bold}"
    ".pin{font-size:11px;fill:#777}"
    ".hex{font-family:monospace;font-size:14px;font-weight:bold;fill:#111;text-anchor:middle}"
    ".short{font-family:sans-serif;font-size:12px;font-style:italic;fill:#888;font-weight:normal}"
    ".digit{font-family:monospace;font-size:10px;fill:#666;text-anchor:middle}"
    ".tick{font-size:12px;fill:#444;text-anchor:middle}"
    ".note{font-size:12px;fill:#666}"
    ".axis{text-anchor:middle}"
    ".wave{fill:none;stroke-width:2;stroke-linejoin:miter}"
    ".frame{fill:#e4edf9}"
    ".grid{stroke:#e6e6e6;stroke-width:1}"
    ".lane{stroke:#d4d4d4;stroke-width:1}"
    ".bracket{fill:none;stroke:#555;stroke-width:1}"
    ".guide{stroke:#999;stroke-width:1;stroke-dasharray:2 2}"
    ".bit{fill:#222;stroke:#fff;stroke-width:1}"
    ".dense{stroke:none}"
    ".no-setup{fill:#d62728}"
    ".no-hold{fill:#f28e1c}"
    ".short-phase{fill:#d63aa8;fill-opacity:0.28;stroke:#b0218a;stroke-width:1}"
    ".unknown{fill:url(#unknown);stroke:#bbb;stroke-width:1}";

// One element of the picture. Values go in as given: numbers, names, or text
// already escaped.
class Tag {
 public:
  Tag(std::string& out, std::string_view name) : out_(out), name_(name) {
    out_ += '<';
    out_ += name;
  }
  Tag& attr(std::string_view key, std::string_view value) {
    out_ += ' ';
    out_ += key;
    out_ += "=\"";
    out_ += value;
    out_ += '"';
    return *this;
  }
  Tag& at(std::string_view key, double value) { return attr(key, num(value)); }
  Tag& sample(std::uint32_t position) { return attr("data-sample", std::to_string(position)); }
  /// Ends it without content.
  void end() { out_ += "/>\n"; }
  /// Ends it with `content`, markup already.
  void holding(std::string_view content) {
    out_ += '>';
    out_ += content;
    out_ += "</";
    out_ += name_;
    out_ += ">\n";
  }

 private:
  std::string& out_;
  std::string_view name_;
};

class Picture {
 public:
  Picture(const PlotSource& source, ViewSpan window)
      : s_(source),
        w_(window),
        scale_(kPlotWidth / static_cast<double>(window.last - window.first + 1)) {
    decode_taken(s_.data, taken_);
    doubts_ = doubts_of(s_.data, s_.known_from, taken_);
  }

  std::string draw() {
    lanes_bottom_ = kLanesTop + kLaneHeight * static_cast<double>(s_.pins.size());
    legend_top_ = lanes_bottom_ + 74;
    frames();
    grid_and_axis();
    lanes();
    bits_and_bytes();
    doubt_marks();
    legend();
    headings();
    double height = legend_top_ + 3 * kLegendRow;
    if (!notes_.empty()) {
      Tag(out_, "text").attr("class", "note").at("x", kLeft).at("y", height + 6).holding(notes_);
      height += 22;
    }
    height += 10;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Tag(svg, "svg")
        .attr("xmlns", "http://www.w3.org/2000/svg")
        .at("width", kWidth)
        .at("height", height)
        .attr("viewBox", "0 0 " + num(kWidth) + " " + num(height));
    svg += ">\n";
    Tag(svg, "title").holding(title_);
    Tag(svg, "style").holding(kStyle);
    // The levels a change log does not hold: hatched, as no level at all.
    Tag(svg, "defs")
        .holding(
            "<pattern id=\"unknown\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f1f1f1\"/>"
            "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#c4c4c4\" stroke-width=\"2\"/>"
            "</pattern>");
    Tag(svg, "rect").attr("width", "100%").attr("height", "100%").attr("fill", "#ffffff").end();
    Tag(svg, "rect")
        .attr("id", "plot-area")
        .at("x", kLeft)
        .at("y", kLanesTop)
        .at("width", kPlotWidth)
        .at("height", lanes_bottom_ - kLanesTop)
        .attr("data-first", std::to_string(w_.first))
        .attr("data-last", std::to_string(w_.last))
        .attr("fill", "none")
        .attr("stroke", "#c8c8c8")
        .end();
    svg += out_;
    svg += "</svg>\n";
    return svg;
  }

 private:
  // The left edge of sample `p`, where a change there is drawn.
  double x(std::uint64_t p) const {
    return kLeft + (static_cast<double>(p) - static_cast<double>(w_.first)) * scale_;
  }
  bool in_view(std::uint32_t p) const { return p >= w_.first && p <= w_.last; }
  double lane_top(std::size_t lane) const {
    return kLanesTop + kLaneHeight * static_cast<double>(lane);
  }
  std::optional<std::size_t> lane_of(const Pin& pin) const {
    for (std::size_t i = 0; i < s_.pins.size(); ++i) {
      if (s_.pins[i].reg == pin.reg && s_.pins[i].mask == pin.mask) {
        return i;
      }
    }
    return std::nullopt;
  }
  // From here on the levels are known.
  std::uint32_t known_start() const { return std::max(w_.first, s_.known_from); }

  void frames() {
    // Only where PE is known: a frame shaded in the unknown would be made up.
    for (std::uint32_t p = known_start(); p <= w_.last;) {
      if (pin_high(kPe, s_.data[p])) {
        ++p;
        continue;
      }
      const std::uint32_t begin = p;
      while (p <= w_.last && !pin_high(kPe, s_.data[p])) {
        ++p;
      }
      Tag(out_, "rect")
          .attr("class", "frame")
          .sample(begin)
          .at("x", x(begin))
          .at("y", kByteRowTop)
          .at("width", x(p) - x(begin))
          .at("height", lanes_bottom_ - kByteRowTop)
          .end();
    }
  }

  void grid_and_axis() {
    const std::uint64_t unit = s_.period_ns == 0 ? 1 : s_.period_ns;
    const std::uint64_t begin = w_.first * unit;
    const std::uint64_t end = (std::uint64_t{w_.last} + 1) * unit;
    const std::uint64_t step = nice_step(static_cast<double>(end - begin) / 12);
    // Tick labels in the largest unit that needs at most one decimal.
    TimeUnit shown{1, ""};
    if (s_.period_ns != 0) {
      for (const TimeUnit& u : kUnits) {
        if (step * 10 >= u.ns) {
          shown = u;
        }
      }
    }
    std::string ticks;
    for (std::uint64_t t = (begin + step - 1) / step * step; t <= end; t += step) {
      const double at = kLeft + (static_cast<double>(t) / static_cast<double>(unit) -
                                 static_cast<double>(w_.first)) *
                                    scale_;
      Tag(out_, "line")
          .attr("class", "grid")
          .at("x1", at)
          .at("y1", kLanesTop)
          .at("x2", at)
          .at("y2", lanes_bottom_)
          .end();
      Tag(ticks, "line")
          .at("x1", at)
          .at("y1", lanes_bottom_)
          .at("x2", at)
          .at("y2", lanes_bottom_ + 6)
          .attr("stroke", "#666")
          .end();
      // One decimal on every label or on none, so that they read as a scale.
      std::string label = std::to_string(t / shown.ns);
      if (step < shown.ns) {
        label += "." + std::to_string(t % shown.ns * 10 / shown.ns);
      }
      if (at + 3.5 * static_cast<double>(label.size()) <= kWidth - 2) {
        Tag(ticks, "text")
            .attr("class", "tick")
            .attr("data-value", std::to_string(t))
            .at("x", at)
            .at("y", lanes_bottom_ + 21)
            .holding(label);
      }
    }
    out_ += ticks;
    const std::string title =
        s_.period_ns == 0
            ? "sample position (no --period given, so no time: one step is one sample)"
            : std::string("time in ") + shown.name + " from the first sample, at " +
                  std::to_string(s_.period_ns) + " ns a sample";
    Tag(out_, "text")
        .attr("class", "axis")
        .at("x", kLeft + kPlotWidth / 2)
        .at("y", lanes_bottom_ + 44)
        .holding(title);
  }

  void lanes() {
    for (std::size_t lane = 0; lane < s_.pins.size(); ++lane) {
      const Pin& pin = s_.pins[lane];
      const double top = lane_top(lane);
      const auto pin_index = static_cast<std::size_t>(&pin - kStatusPins.data());
      const char* colour = pin_index < kPinColours.size() ? kPinColours[pin_index] : "#333";
      if (lane + 1 < s_.pins.size()) {
        Tag(out_, "line")
            .attr("class", "lane")
            .at("x1", kLeft)
            .at("y1", top + kLaneHeight)
            .at("x2", kLeft + kPlotWidth)
            .at("y2", top + kLaneHeight)
            .end();
      }
      if (s_.known_from > w_.first) {
        const std::uint64_t known = std::min<std::uint64_t>(s_.known_from, w_.last + 1);
        Tag(out_, "rect")
            .attr("class", "unknown")
            .at("x", x(w_.first))
            .at("y", top + kHighY)
            .at("width", x(known) - x(w_.first))
            .at("height", kLowY - kHighY)
            .end();
      }
      std::string detail = pin.alias.empty() ? "" : std::string(pin.alias) + ", ";
      detail += "pin " + std::to_string(pin.db25);
      Tag(out_, "text")
          .attr("class", "name")
          .at("x", 16)
          .at("y", top + 35)
          .attr("fill", colour)
          .holding(pin.name);
      Tag(out_, "text").attr("class", "pin").at("x", 16).at("y", top + 50).holding(detail);
      if (known_start() <= w_.last) {
        Tag(out_, "path")
            .attr("class", "wave")
            .attr("data-pin", pin.name)
            .attr("stroke", colour)
            .attr("d", wave(pin, top))
            .end();
      }
    }
  }

  // A line's levels as a path. Changes closer together than half a pixel
  // become one vertical stroke that still reaches every level they visit, so
  // that the path stays as small as the picture is wide.
  std::string wave(const Pin& pin, double top) const {
    const auto y = [top](bool high) { return num(top + (high ? kHighY : kLowY)); };
    const Samples readings = pin.reg == Register::kData      ? s_.data_register
                             : pin.reg == Register::kControl ? s_.control_register
                                                             : s_.data;
    std::uint32_t p = known_start();
    bool level = pin_high(pin, readings[p]);
    std::string d = "M" + num(x(p)) + " " + y(level);
    double bucket = -1;  // where the changes being gathered began
    bool before = level;
    int toggles = 0;
    const auto flush = [&] {
      if (toggles != 0) {
        d += "H" + num(bucket);
        if (toggles % 2 == 0) {
          d += "V" + y(!before);
        }
        d += "V" + y(level);
      }
    };
    for (++p; p <= w_.last; ++p) {
      const bool now = pin_high(pin, readings[p]);
      if (now == level) {
        continue;
      }
      if (toggles == 0 || x(p) - bucket >= 0.5) {
        flush();
        bucket = x(p);
        before = level;
        toggles = 0;
      }
      ++toggles;
      level = now;
    }
    flush();
    return d + "H" + num(x(std::uint64_t{w_.last} + 1));
  }

  // The bits' marks and the bytes' labels. Where they are too close for all
  // of them, digits, guides and labels are left out together: a few of them
  // here and there would read as neighbours.
  void bits_and_bytes() {
    const auto ack_lane = lane_of(kAck);
    const auto busy_lane = lane_of(kBusy);
    if (!ack_lane || !busy_lane) {
      return;
    }
    const double ack_top = lane_top(*ack_lane);
    const double busy_top = lane_top(*busy_lane);
    double closest = kPlotWidth;
    std::optional<double> previous;
    for (const TakenByte& byte : taken_) {
      for (std::size_t i = 0; i < byte.bits; ++i) {
        if (in_view(byte.edges[i])) {
          const double at = x(byte.edges[i]);
          closest = previous ? std::min(closest, at - *previous) : closest;
          previous = at;
        }
      }
    }
    const bool guides = closest >= kGuideGap;
    digits_ = closest >= kDigitGap;
    const double r = std::clamp(closest / 2.5, 1.2, 3.2);
    const std::string radius = num(r);
    // Small dots packed tight would be all outline.
    const char* css = r < 2.5 ? "bit dense" : "bit";
    double last_dot = -100;
    bool last_dot_high = false;
    for (const TakenByte& byte : taken_) {
      for (std::size_t i = 0; i < byte.bits; ++i) {
        const std::uint32_t e = byte.edges[i];
        if (!in_view(e)) {
          continue;
        }
        const double at = x(e);
        const bool high = pin_high(kAck, s_.data[e]);
        const double level = ack_top + (high ? kHighY : kLowY);
        if (guides) {
          Tag(out_, "line")
              .attr("class", "guide")
              .at("x1", at)
              .at("y1", busy_top + kLowY)
              .at("x2", at)
              .at("y2", level)
              .end();
        }
        if (digits_) {
          Tag(out_, "text")
              .attr("class", "digit")
              .at("x", at)
              .at("y", kBitDigitY)
              .holding(high ? "1" : "0");
        }
        // One dot a pixel and level: a dense window would hold thousands.
        if (at - last_dot >= 1 || high != last_dot_high) {
          Tag(out_, "circle")
              .attr("class", css)
              .sample(e)
              .at("cx", at)
              .at("cy", level)
              .attr("r", radius)
              .end();
          last_dot = at;
          last_dot_high = high;
        }
      }
    }
    byte_labels();
  }

  struct Label {
    double left;  // the bracket, within the window
    double right;
    bool open_left;  // the byte goes on past the window's edge
    bool open_right;
    double half;  // half the text's width
    std::string text;
    std::string about;  // for a viewer's tooltip
    std::uint32_t first;
    bool complete;
  };

  std::vector<Label> labels_in_view() const {
    std::vector<Label> labels;
    std::size_t listed = 0;  // complete bytes up to this one
    for (const TakenByte& byte : taken_) {
      listed += byte.bits == 8 ? 1 : 0;
      if (byte.bits == 0) {
        continue;
      }
      const std::uint32_t first = byte.edges[0];
      const std::uint32_t last = byte.edges[byte.bits - 1];
      if (last < w_.first || first > w_.last) {
        continue;
      }
      const bool complete = byte.bits == 8;
      Label label{x(std::max(first, w_.first)),
                  x(std::min(last, w_.last)),
                  first<w_.first, last> w_.last,
                  0,
                  complete ? std::string(hex_entry(byte.value).data(), 2)
                           : std::to_string(byte.bits) + " of 8 bits, not listed",
                  complete ? "byte " + std::to_string(listed) + ": 0x"
                           : std::string("a byte cut short by the end of the recording"),
                  first,
                  complete};
      // 14 px monospace, 12 px sans-serif, with room.
      label.half = complete ? kHexCharWidth : 3.3 * static_cast<double>(label.text.size());
      if (complete) {
        label.about += label.text;
        if (byte.value >= 0x20 && byte.value < 0x7f) {
          label.about += " '";
          label.about += escaped(std::string(1, static_cast<char>(byte.value)));
          label.about += "'";
        }
      }
      label.about += ", bits taken at samples " + std::to_string(first);
      label.about += " to " + std::to_string(last);
      labels.push_back(std::move(label));
    }
    return labels;
  }

  void byte_labels() {
    const std::vector<Label> labels = labels_in_view();
    const auto centre = [](const Label& l) { return (l.left + l.right) / 2; };
    // Bytes whole in view decide; one cut by the window's edge gives way.
    bool fit = true;
    for (std::size_t i = 1; i < labels.size(); ++i) {
      const Label& a = labels[i - 1];
      const Label& b = labels[i];
      const bool whole = !a.open_left && !a.open_right && !b.open_left && !b.open_right;
      fit = fit && (!whole || centre(a) + a.half + 4 <= centre(b) - b.half);
    }
    double last_end = -100;
    std::size_t left_out = 0;
    for (const Label& l : labels) {
      if (l.right - l.left >= 2) {
        std::string d = "M" + num(l.left) + " " + num(kBracketY - (l.open_left ? 0 : 4));
        d += "V" + num(kBracketY) + "H" + num(l.right);
        d += "V" + num(kBracketY - (l.open_right ? 0 : 4));
        Tag(out_, "path").attr("class", "bracket").attr("d", d).end();
      }
      const bool open = l.open_left || l.open_right;
      const bool inside = centre(l) - l.half >= kLeft && centre(l) + l.half <= kLeft + kPlotWidth;
      if (!fit || centre(l) - l.half < last_end + 4 || (open && !inside)) {
        // A byte cut by the window's edge is not one the window claims to show.
        left_out += open ? 0 : 1;
        continue;
      }
      last_end = centre(l) + l.half;
      out_ += "<g>";
      Tag(out_, "title").holding(l.about);
      Tag(out_, "text")
          .attr("class", l.complete ? "hex" : "hex short")
          .sample(l.first)
          .at("x", centre(l))
          .at("y", kHexY)
          .holding(l.text);
      out_ += "</g>\n";
    }
    if (left_out != 0) {
      notes_ = std::to_string(left_out) + (left_out == 1 ? " byte label" : " byte labels");
      notes_ += " left out, too close to show: fewer samples (--from, --to) show them";
    }
  }

  void doubt_marks() {
    const auto ack_lane = lane_of(kAck);
    const auto busy_lane = lane_of(kBusy);
    if (!ack_lane || !busy_lane) {
      return;
    }
    const double ack_top = lane_top(*ack_lane);
    const double busy_top = lane_top(*busy_lane);
    // One mark of a kind a pixel: a dense window would hold thousands.
    std::array<double, 3> last{-100, -100, -100};
    for (const Doubt& d : doubts_) {
      if (!in_view(d.position)) {
        continue;
      }
      const auto kind = static_cast<std::size_t>(d.kind);
      ++in_view_[kind];
      const double at = x(d.position);
      if (at - last[kind] < 1) {
        continue;
      }
      last[kind] = at;
      const std::string sample = std::to_string(d.position);
      // A triangle pointing at the level read: from above for the setup, from
      // below for the hold.
      const auto triangle = [&](const char* css, double base, double tip, const char* about) {
        std::string points = num(at - 5) + "," + num(base) + " " + num(at + 5) + ",";
        points += num(base) + " " + num(at) + "," + num(tip);
        Tag(out_, "polygon")
            .attr("class", css)
            .sample(d.position)
            .attr("points", points)
            .holding("<title>" + std::string(about) + sample + "</title>");
      };
      switch (d.kind) {
        case Doubt::Kind::kNoSetup:
          triangle("no-setup", ack_top + 3, ack_top + 12,
                   "no setup: ACK changed in the edge sample, ");
          break;
        case Doubt::Kind::kNoHold:
          triangle("no-hold", ack_top + 57, ack_top + 48,
                   "no hold: ACK changed in the sample after the edge, ");
          break;
        case Doubt::Kind::kShortPhase: {
          // At least a few pixels wide, so that it shows at any scale.
          const double width = std::max(scale_, 3.0);
          Tag(out_, "rect")
              .attr("class", "short-phase")
              .sample(d.position)
              .at("x", at + scale_ / 2 - width / 2)
              .at("y", busy_top + 8)
              .at("width", width)
              .at("height", kLaneHeight - 16)
              .holding("<title>a clock phase of a single sample, " + sample + "</title>");
          break;
        }
      }
    }
  }

  std::string counted(Doubt::Kind kind) const {
    const auto total = static_cast<std::size_t>(std::count_if(
        doubts_.begin(), doubts_.end(), [kind](const Doubt& d) { return d.kind == kind; }));
    if (total == 0) {
      return "none in the recording";
    }
    return std::to_string(in_view_[static_cast<std::size_t>(kind)]) + " in view, " +
           std::to_string(total) + " in the recording";
  }

  void legend() {
    const double column = kLeft + kPlotWidth / 2;
    const auto item = [this](double left, int row, std::string_view swatch,
                             const std::string& text) {
      const double y = legend_top_ + kLegendRow * row;
      Tag(out_, "g")
          .attr("class", "legend")
          .attr("transform", "translate(" + num(left) + "," + num(y) + ")")
          .holding(std::string(swatch) + "<text x=\"24\" y=\"4.5\">" + text + "</text>");
    };
    item(kLeft, 0, "<rect class=\"frame\" x=\"0\" y=\"-7\" width=\"16\" height=\"14\"/>",
         "frame: PE low");
    item(kLeft, 1, "<circle class=\"bit\" cx=\"8\" cy=\"0\" r=\"3.2\"/>",
         std::string("bit taken: ACK where BUSY falls") + (digits_ ? " (its value above)" : ""));
    if (s_.known_from > w_.first) {
      item(kLeft, 2, "<rect class=\"unknown\" x=\"0\" y=\"-7\" width=\"16\" height=\"14\"/>",
           "level not in the change log (before its first line)");
    }
    item(column, 0, "<polygon class=\"no-setup\" points=\"3,-5 13,-5 8,4\"/>",
         "no setup: ACK changed in the edge sample (" + counted(Doubt::Kind::kNoSetup) + ")");
    item(column, 1, "<polygon class=\"no-hold\" points=\"3,5 13,5 8,-4\"/>",
         "no hold: ACK changed in the sample after it (" + counted(Doubt::Kind::kNoHold) + ")");
    item(column, 2, "<rect class=\"short-phase\" x=\"5\" y=\"-7\" width=\"6\" height=\"14\"/>",
         "clock phase of a single sample (" + counted(Doubt::Kind::kShortPhase) + ")");
  }

  void headings() {
    const std::string name = escaped(shortened(valid_utf8(s_.name), 90));
    std::size_t listed = 0;
    std::size_t shown = 0;
    for (const TakenByte& byte : taken_) {
      if (byte.bits == 8) {
        ++listed;
        if (byte.edges[7] >= w_.first && byte.edges[0] <= w_.last) {
          ++shown;
        }
      }
    }
    std::string view = "samples " + std::to_string(w_.first) + " to " + std::to_string(w_.last);
    view += " of 0 to " + std::to_string(s_.data.size() - 1);
    if (s_.period_ns != 0) {
      view += ", " + time_text(w_.first * s_.period_ns) + " to ";
      view += time_text((std::uint64_t{w_.last} + 1) * s_.period_ns);
    }
    view += "; " + std::to_string(shown) + " of the " + std::to_string(listed);
    view += listed == 1 ? " byte listed in view" : " bytes listed in view";
    title_ = name + ": " + view;
    Tag(out_, "text").attr("class", "title").at("x", 16).at("y", kTitleY).holding(name);
    Tag(out_, "text").at("x", 16).at("y", kSubtitleY).holding(view);
  }

  const PlotSource& s_;
  ViewSpan w_;
  double scale_;  // pixels a sample
  std::vector<TakenByte> taken_;
  std::vector<Doubt> doubts_;
  std::array<std::size_t, 3> in_view_{};
  bool digits_ = false;  // each bit's value written above it
  double lanes_bottom_ = 0;
  double legend_top_ = 0;
  std::string out_;
  std::string title_;
  std::string notes_;
};

}  // namespace

std::vector<Doubt> doubts_of(Samples data, std::uint32_t known_from,
                             const std::vector<TakenByte>& taken) {
  // BUSY rises where the clock bit goes to 0.
  const std::vector<std::uint32_t> rises = changes_in(data, kClockMask, true);
  const std::vector<std::uint32_t> data_changes = changes_in(data, kDataMask, false);
  const auto end = static_cast<std::uint32_t>(data.size());
  std::vector<Doubt> doubts;
  for (const TakenByte& byte : taken) {
    if (byte.bits < 8) {
      continue;  // not listed, so nothing to trust or doubt
    }
    for (const std::uint32_t edge : byte.edges) {
      const auto rise = std::upper_bound(rises.begin(), rises.end(), edge);
      // Before any rise the clock bit is taken as 1 from position 0 on.
      const std::uint32_t high_from = rise == rises.begin() ? 0 : *(rise - 1);
      if (edge - high_from == 1) {
        doubts.push_back({Doubt::Kind::kShortPhase, edge - 1});
      }
      const auto change = std::upper_bound(data_changes.begin(), data_changes.end(), edge);
      const std::uint32_t steady_from =
          std::max(change == data_changes.begin() ? 0 : *(change - 1), known_from);
      if (edge <= steady_from) {
        doubts.push_back({Doubt::Kind::kNoSetup, edge});
      }
      if ((change == data_changes.end() ? end : *change) == edge + 1) {
        doubts.push_back({Doubt::Kind::kNoHold, edge});
      }
      if (rise != rises.end() && *rise == edge + 1) {
        doubts.push_back({Doubt::Kind::kShortPhase, edge});
      }
    }
  }
  return doubts;
}

Failure parse_time(std::string_view option, std::string_view text, std::uint64_t& ns) {
  Failure wrong = std::string(option) +
                  " takes a time to the nanosecond and its unit (ns, us, ms or s), such as "
                  "12.5us, not \"" +
                  std::string(text) + "\"";
  std::size_t i = 0;
  std::uint64_t whole = 0;
  const auto digit = [&text](std::size_t k) {
    return k < text.size() && text[k] >= '0' && text[k] <= '9';
  };
  if (!digit(0)) {
    return wrong;
  }
  for (; digit(i); ++i) {
    // Far past any recording, and still far from overflowing below.
    if (whole > 1'000'000'000'000) {
      return wrong;
    }
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t begin = ++i;
    for (; digit(i); ++i) {
    }
    fraction = text.substr(begin, i - begin);
    if (fraction.empty()) {
      return wrong;
    }
  }
  const std::string_view unit_name = text.substr(i);
  for (const TimeUnit& unit : kUnits) {
    if (unit_name != unit.name) {
      continue;
    }
    std::uint64_t place = unit.ns;
    std::uint64_t part = 0;
    for (const char c : fraction) {
      place /= 10;
      if (place == 0) {
        return wrong;  // finer than a nanosecond
      }
      part += static_cast<std::uint64_t>(c - '0') * place;
    }
    ns = whole * unit.ns + part;
    return std::nullopt;
  }
  return wrong;
}

Failure choose_window(const WindowRequest& request, ViewSpan shown, std::size_t samples,
                      std::uint64_t period_ns, ViewSpan& window) {
  if (!request.from && !request.to && !request.from_ns && !request.to_ns) {
    window = shown;
    return std::nullopt;
  }
  const std::uint64_t last = samples - 1;
  const auto sample_at = [&](const std::optional<std::uint64_t>& position,
                             const std::optional<std::uint64_t>& ns, const char* option,
                             std::uint64_t otherwise, std::uint64_t& p) -> Failure {
    if (ns && period_ns == 0) {
      return std::string(option) +
             " needs --period NS: without the sample period no time names a sample";
    }
    p = position ? *position : ns ? *ns / period_ns : otherwise;
    if (p > last) {
      return std::string(option) +
             (position ? " " + std::to_string(p) : " " + std::to_string(*ns) + "ns") +
             " is past the recording's last sample, " + std::to_string(last) +
             (period_ns == 0 ? "" : " (at " + time_text(last * period_ns) + ")");
    }
    return std::nullopt;
  };
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  if (auto wrong = sample_at(request.from, request.from_ns, request.from ? "--from" : "--from-time",
                             0, first)) {
    return wrong;
  }
  if (auto wrong =
          sample_at(request.to, request.to_ns, request.to ? "--to" : "--to-time", last, end)) {
    return wrong;
  }
  if (first >= end) {
    return "the window's first sample, " + std::to_string(first) + ", must come before its last, " +
           std::to_string(end);
  }
  window = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
  return std::nullopt;
}

std::string to_svg(const Recording& recording, std::string_view name, std::uint64_t period_ns,
                   ViewSpan window) {
  const PlotSource source{recording.samples, static_cast<std::uint32_t>(recording.known_from),
                          recording.pins(),  name,
                          period_ns,         recording.data,
                          recording.control};
  return Picture(source, window).draw();
}

std::string xml_text(std::string_view text) { return escaped(valid_utf8(text)); }

}  // namespace lptrec
