/*
 * Marks on the ACK and BUSY lanes what the check doubts about its bits. draw_doubts() walks the
 * bits in the check's order and hands each doubt whose first sample is in view to one DoubtMarks,
 * which counts it and then draws it unless it is too close to the last mark of its kind. The
 * returned counts therefore include doubts that got no mark.
 */
#include "analysis/plot_doubts.h"

#include <algorithm>

namespace lptrec::plot {
namespace {

// The marks of the doubts, one of a kind a pixel: a dense window would hold
// thousands.
class DoubtMarks {
 public:
  DoubtMarks(const Scene& scene, std::string& out, std::size_t ack_lane, std::size_t busy_lane)
      : scene_(scene),
        out_(out),
        ack_top_(scene.lane_top(ack_lane)),
        busy_top_(scene.lane_top(busy_lane)) {}

  // The distance is taken from the last mark drawn, not the last doubt seen, so a long dense run
  // keeps getting marks. Doubts of a kind must come in rising sample order: one further left gives
  // a negative distance and is counted but not drawn.
  void mark(const Doubt& d) {
    const auto kind = static_cast<std::size_t>(d.kind);
    ++in_view_[kind];
    const Tenths at = scene_.x(d.first);
    if (at - last_[kind] < kPixel) {
      return;
    }
    last_[kind] = at;
    switch (d.kind) {
      case Doubt::Kind::kNoSetup:
        triangle(d, "no-setup", ack_top_ + 30, ack_top_ + 120,
                 "no setup: ACK changed in the edge sample, ");
        break;
      case Doubt::Kind::kNoHold:
        triangle(d, "no-hold", ack_top_ + 570, ack_top_ + 480,
                 "no hold: ACK changed in the sample after the edge, ");
        break;
      case Doubt::Kind::kShortPhase: {
        // Over the sample, at least a few pixels wide, so that it shows at
        // any scale.
        const Tenths from = scene_.x(d.first);
        const Tenths to = scene_.x(std::uint64_t{d.last} + 1);
        // A narrow box is widened about its middle: from 100 to 104 the width becomes 30 and x is
        // (100 + 104 - 30 + 1) / 2 = 87, so it ends at 117.
        const Tenths width = std::max<Tenths>(to - from, 30);
        Tag(out_, "rect")
            .attr("class", "short-phase")
            .sample(d.first)
            .at("x", (from + to - width + 1) / 2)
            .at("y", busy_top_ + 80)
            .at("width", width)
            .at("height", kLaneHeight - 160)
            .holding("<title>a clock phase of a single sample, " + std::to_string(d.first) +
                     "</title>");
        break;
      }
    }
  }

  const std::array<std::size_t, 3>& in_view() const { return in_view_; }

 private:
  // A triangle pointing at the level read: from above for the setup, from
  // below for the hold.
  void triangle(const Doubt& d, const char* css, Tenths base, Tenths tip, const char* what) {
    const Tenths at = scene_.x(d.first);
    std::string points = num(at - 50) + "," + num(base) + " " + num(at + 50) + ",";
    points += num(base) + " " + num(at) + "," + num(tip);
    Tag(out_, "polygon")
        .attr("class", css)
        .sample(d.first)
        .attr("points", points)
        .holding("<title>" + std::string(what) + std::to_string(d.first) + "</title>");
  }

  const Scene& scene_;
  std::string& out_;
  Tenths ack_top_;
  Tenths busy_top_;
  std::array<std::size_t, 3> in_view_{};
  // Starts far enough left that the first mark of each kind passes the pixel test. Like the
  // counts, it is indexed by the kind's value, so a fourth kind needs longer arrays.
  std::array<Tenths, 3> last_{-1000, -1000, -1000};
};

}  // namespace

std::array<std::size_t, 3> draw_doubts(const Scene& scene, std::string& out) {
  const auto ack_lane = scene.lane_of(kAck);
  const auto busy_lane = scene.lane_of(kBusy);
  if (!ack_lane || !busy_lane) {
    return {};
  }
  DoubtMarks marks(scene, out, *ack_lane, *busy_lane);
  for (const BitFinding& bit : scene.check().bits) {
    for (const Doubt& d : doubts_of(bit)) {
      if (scene.in_view(d.first)) {
        marks.mark(d);
      }
    }
  }
  return marks.in_view();
}

}  // namespace lptrec::plot
