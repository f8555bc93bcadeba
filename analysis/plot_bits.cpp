#include "analysis/plot_bits.h"

#include <algorithm>
#include <array>
#include <optional>

#include "analysis/decoder.h"

namespace lptrec::plot {
namespace {

// Closer than these, the marks or texts of neighbouring bits would touch.
constexpr Tenths kGuideGap = 60;
constexpr Tenths kDigitGap = 90;
constexpr Tenths kHexHalfWidth = 85;        // two characters of 14 px monospace, with room
constexpr Tenths kShortCharHalfWidth = 33;  // one of 12 px sans-serif

// Where a byte's label goes: over its bits in view.
struct Label {
  Tenths left;  // the bracket, within the window
  Tenths right;
  bool open_left;  // the byte goes on past the window's edge
  bool open_right;
  bool complete;
  Tenths half;  // half the text's width
  Tenths centre() const { return (left + right + 1) / 2; }
};

std::string label_text(const TakenByte& byte) {
  return byte.bits == 8 ? std::string(hex_entry(byte.value).data(), 2)
                        : std::to_string(byte.bits) + " of 8 bits, not listed";
}

// The label of `byte`, if any of its bits is in view.
std::optional<Label> label_of(const Scene& scene, const TakenByte& byte) {
  const ViewSpan w = scene.window();
  if (byte.bits == 0) {
    return std::nullopt;
  }
  const std::uint32_t first = byte.edges[0];
  const std::uint32_t last = byte.edges[byte.bits - 1];
  if (last < w.first || first > w.last) {
    return std::nullopt;
  }
  const bool complete = byte.bits == 8;
  const auto text_size = static_cast<Tenths>(label_text(byte).size());
  return Label{scene.x(std::max(first, w.first)), scene.x(std::min(last, w.last)),
               first<w.first, last> w.last, complete,
               complete ? kHexHalfWidth : kShortCharHalfWidth * text_size};
}

// What a viewer's tooltip says of a byte, the `listed`th complete one.
std::string about(const TakenByte& byte, std::size_t listed) {
  if (byte.bits < 8) {
    return "a byte cut short by the end of the recording, bits taken at samples " +
           std::to_string(byte.edges[0]) + " to " + std::to_string(byte.edges[byte.bits - 1]);
  }
  std::string text = "byte " + std::to_string(listed) + ": 0x" + label_text(byte);
  if (byte.value >= 0x20 && byte.value < 0x7f) {
    text += " '" + escaped(std::string(1, static_cast<char>(byte.value))) + "'";
  }
  return text + ", bits taken at samples " + std::to_string(byte.edges[0]) + " to " +
         std::to_string(byte.edges[7]);
}

// The bytes' brackets and labels: all of them where they fit, else none, so
// that a few here and there do not read as neighbours.
void draw_labels(const Scene& scene, std::string& out, Notes& notes) {
  const std::vector<TakenByte>& taken = scene.check().taken;
  // Bytes whole in view decide; one cut by the window's edge gives way.
  bool fit = true;
  std::optional<Label> before;
  for (const TakenByte& byte : taken) {
    const auto label = label_of(scene, byte);
    if (!label) {
      continue;
    }
    const bool whole = before && !before->open_left && !before->open_right && !label->open_left &&
                       !label->open_right;
    fit = fit && (!whole || before->centre() + before->half + 40 <= label->centre() - label->half);
    before = label;
  }
  Tenths last_end = -1000;
  std::size_t left_out = 0;
  std::size_t listed = 0;  // complete bytes up to this one
  for (const TakenByte& byte : taken) {
    listed += byte.bits == 8 ? 1 : 0;
    const auto l = label_of(scene, byte);
    if (!l) {
      continue;
    }
    if (l->right - l->left >= 20) {
      std::string d = "M" + num(l->left) + " " + num(kBracketY - (l->open_left ? 0 : 40));
      d += "V" + num(kBracketY) + "H" + num(l->right);
      d += "V" + num(kBracketY - (l->open_right ? 0 : 40));
      Tag(out, "path").attr("class", "bracket").attr("d", d).end();
    }
    const bool open = l->open_left || l->open_right;
    const Tenths centre = l->centre();
    const bool inside = centre - l->half >= kLeft && centre + l->half <= kLeft + kPlotWidth;
    if (!fit || centre - l->half < last_end + 40 || (open && !inside)) {
      // A byte cut by the window's edge is not one the window claims to show.
      left_out += open ? 0 : 1;
      continue;
    }
    last_end = centre + l->half;
    out += "<g>";
    Tag(out, "title").holding(about(byte, listed));
    Tag(out, "text")
        .attr("class", l->complete ? "hex" : "hex short")
        .sample(byte.edges[0])
        .at("x", centre)
        .at("y", kHexY)
        .holding(label_text(byte));
    out += "</g>\n";
  }
  if (left_out != 0) {
    notes.push_back(std::to_string(left_out) + (left_out == 1 ? " byte label" : " byte labels") +
                    " left out, too close to show: fewer samples (--from, --to) show them");
  }
}

}  // namespace

void draw_frames(const Scene& scene, std::string& out) {
  const Samples data = scene.recording().samples;
  const ViewSpan w = scene.window();
  std::optional<std::uint32_t> begun;  // the frame being shaded
  Tenths left = 0;
  Tenths right = 0;
  const auto shade = [&] {
    if (begun) {
      Tag(out, "rect")
          .attr("class", "frame")
          .sample(*begun)
          .at("x", left)
          .at("y", kByteRowTop)
          .at("width", right - left)
          .at("height", scene.lanes_bottom() - kByteRowTop)
          .end();
    }
  };
  // Only where PE is known: a frame shaded in the unknown would be made up.
  for (std::uint32_t p = scene.known_start(); p <= w.last;) {
    if (pin_high(kPe, data[p])) {
      ++p;
      continue;
    }
    const std::uint32_t begin = p;
    while (p <= w.last && !pin_high(kPe, data[p])) {
      ++p;
    }
    // Frames less than a pixel apart are one shade.
    const Tenths from = scene.x(begin);
    if (!begun || from - right >= kPixel) {
      shade();
      begun = begin;
      left = from;
    }
    right = scene.x(p);
  }
  shade();
}

bool draw_bits_and_bytes(const Scene& scene, std::string& out, Notes& notes) {
  const auto ack_lane = scene.lane_of(kAck);
  const auto busy_lane = scene.lane_of(kBusy);
  if (!ack_lane || !busy_lane) {
    return false;
  }
  const Tenths ack_top = scene.lane_top(*ack_lane);
  const Tenths busy_top = scene.lane_top(*busy_lane);
  const std::vector<TakenByte>& taken = scene.check().taken;
  Tenths closest = kPlotWidth;
  std::optional<Tenths> previous;
  for (const TakenByte& byte : taken) {
    for (std::size_t i = 0; i < byte.bits; ++i) {
      if (scene.in_view(byte.edges[i])) {
        const Tenths at = scene.x(byte.edges[i]);
        closest = previous ? std::min(closest, at - *previous) : closest;
        previous = at;
      }
    }
  }
  const bool guides = closest >= kGuideGap;
  const bool digits = closest >= kDigitGap;
  // A dot two fifths as wide as the bits are apart, within bounds.
  const Tenths r = std::clamp<Tenths>((closest * 4 + 5) / 10, 12, 32);
  const std::string radius = num(r);
  // Small dots packed tight would be all outline.
  const char* css = r < 25 ? "bit dense" : "bit";
  // One dot a pixel and level: a dense window would hold thousands.
  std::array<std::int64_t, 2> last_column{-1, -1};
  for (const TakenByte& byte : taken) {
    for (std::size_t i = 0; i < byte.bits; ++i) {
      const std::uint32_t e = byte.edges[i];
      if (!scene.in_view(e)) {
        continue;
      }
      const Tenths at = scene.x(e);
      const bool high = pin_high(kAck, scene.recording().samples[e]);
      const Tenths level = ack_top + (high ? kHighY : kLowY);
      if (guides) {
        Tag(out, "line")
            .attr("class", "guide")
            .at("x1", at)
            .at("y1", busy_top + kLowY)
            .at("x2", at)
            .at("y2", level)
            .end();
      }
      if (digits) {
        Tag(out, "text")
            .attr("class", "digit")
            .at("x", at)
            .at("y", kBitDigitY)
            .holding(high ? "1" : "0");
      }
      const std::int64_t column = Scene::column(at);
      if (column != last_column[high ? 1 : 0]) {
        Tag(out, "circle")
            .attr("class", css)
            .sample(e)
            .at("cx", at)
            .at("cy", level)
            .attr("r", radius)
            .end();
        last_column[high ? 1 : 0] = column;
      }
    }
  }
  draw_labels(scene, out, notes);
  return digits;
}

}  // namespace lptrec::plot
