/*
 * Draws the lanes from top to bottom, each with its label, a box over the samples whose levels are
 * not known, and its wave. A Wave does all its work in its constructor, turning the pin's readings
 * into one path and a set of boxes for the columns too dense to draw. draw_lanes() writes the
 * boxes before the path, so the line lies on top, and gathers the names of the lanes with such
 * boxes into a single note.
 */
#include "analysis/plot_lanes.h"

#include <algorithm>
#include <array>
#include <optional>

namespace lptrec::plot {
namespace {

// A line's readings: those of its register.
Samples readings_of(const Recording& recording, const Pin& pin) {
  switch (pin.reg) {
    case Register::kData:
      return recording.data;
    case Register::kControl:
      return recording.control;
    case Register::kStatus:
      break;
  }
  return recording.samples;
}

// One lane's wave, walked a change at a time and drawn a pixel column at a
// time: a column with one change gets its edge where it is, a run of
// columns with more gets one box.
class Wave {
 public:
  // The scene's known start must lie within the window, as its level is read before the loop;
  // draw_lanes() tests this. A column is only settled when a later one begins, so the last is
  // still pending after the loop. end_column() has to run before end_box(), since it may open or
  // extend the box that end_box() then writes. The final stretch carries the last level to the
  // window's end.
  Wave(const Scene& scene, const Pin& pin, Tenths top, const char* colour)
      : scene_(scene), top_(top), colour_(colour) {
    const Samples readings = readings_of(scene.recording(), pin);
    const std::uint32_t last = scene.window().last;
    std::uint32_t p = scene.known_start();
    left_ = scene.x(p);
    level_ = pin_high(pin, readings[p]);
    path_ = "M" + num(left_) + " " + y(level_);
    for (++p; p <= last; ++p) {
      const bool now = pin_high(pin, readings[p]);
      if (now != level_) {
        change(p, now);
      }
    }
    end_column();
    end_box();
    path_ += "H" + num(scene.x(std::uint64_t{last} + 1));
  }

  const std::string& path() const { return path_; }
  const std::string& boxes() const { return boxes_; }
  bool busy() const { return busy_columns_ != 0; }

 private:
  std::string y(bool high) const { return num(top_ + (high ? kHighY : kLowY)); }

  // The previous column is settled before `level_` takes the new value, because end_column() draws
  // to the level that column ended at. On the very first change there is nothing to settle and it
  // returns at once.
  void change(std::uint32_t p, bool now) {
    const std::int64_t column = Scene::column(scene_.x(p));
    if (column != column_) {
      end_column();
      column_ = column;
      changes_ = 0;
      first_ = p;
    }
    ++changes_;
    last_ = p;
    level_ = now;
  }

  // The column's changes, now that all are seen; `level_` is the level it
  // ends at.
  void end_column() {
    if (changes_ == 0) {
      return;
    }
    if (changes_ == 1) {
      // An open box is closed first: that moves the pen to the box's right side, where the line up
      // to this edge must start.
      end_box();
      path_ += "H" + num(scene_.x(first_)) + "V" + y(level_);
      return;
    }
    ++busy_columns_;
    // Only a directly following column extends the box. With 3 changes in column 7, 2 in column 8
    // and 4 in column 10, the first two share a box of 5 changes and column 10 opens another. A
    // new box starts at 0 changes because the lines below add the column's own count in either
    // case.
    if (!box_ || box_->last_column + 1 != column_) {
      end_box();
      box_ = Box{column_, column_, first_, last_, 0, level_};
      // The wave runs up to the box and on from its other side.
      path_ += "H" + num(box_left());
    }
    box_->last_column = column_;
    box_->last = last_;
    box_->changes += changes_;
    box_->ends_high = level_;
  }

  // The wave may begin partway through a column, so a box in that column starts where the wave
  // does and does not cover levels that are not known.
  Tenths box_left() const { return std::max(kLeft + box_->first_column * kPixel, left_); }

  void end_box() {
    if (!box_) {
      return;
    }
    const Tenths left = box_left();
    const Tenths right = std::min(kLeft + (box_->last_column + 1) * kPixel, kLeft + kPlotWidth);
    Tag(boxes_, "rect")
        .attr("class", "busy")
        .sample(box_->first)
        .attr("data-last", std::to_string(box_->last))
        .at("x", left)
        .at("y", top_ + kHighY)
        .at("width", right - left)
        .at("height", kLowY - kHighY)
        .attr("fill", colour_)
        .attr("stroke", colour_)
        .holding("<title>" + std::to_string(box_->changes) + " changes in samples " +
                 std::to_string(box_->first) + " to " + std::to_string(box_->last) +
                 ", more than its pixels show</title>");
    // The pen jumps over the box and goes on at the level after its last change: the level it came
    // in at after an even number of changes, the other one after an odd number.
    path_ += "M" + num(right) + " " + y(box_->ends_high);
    box_.reset();
  }

  struct Box {
    std::int64_t first_column;
    std::int64_t last_column;
    std::uint32_t first;  // its first change's sample
    std::uint32_t last;
    std::size_t changes;
    bool ends_high;
  };

  const Scene& scene_;
  Tenths top_;
  const char* colour_;
  Tenths left_ = 0;  // where the wave begins
  bool level_ = false;
  std::string path_;
  std::string boxes_;
  // The column being walked: its changes, the first and the last one's sample.
  std::int64_t column_ = -1;
  std::size_t changes_ = 0;
  std::uint32_t first_ = 0;
  std::uint32_t last_ = 0;
  std::optional<Box> box_;
  std::size_t busy_columns_ = 0;
};

}  // namespace

const char* lane_colour(std::size_t lane) {
  constexpr std::array<const char*, 5> kColours{"#1f5fbf", "#1e8a3c", "#7b3fa8", "#8c564b",
                                                "#5f6b73"};
  // Lanes past the fifth share one colour, so more pins than colours never read beyond the array.
  return lane < kColours.size() ? kColours[lane] : "#333";
}

void draw_lanes(const Scene& scene, std::string& out, Notes& notes) {
  const auto pins = scene.recording().pins();
  const ViewSpan w = scene.window();
  std::string busy;
  for (std::size_t lane = 0; lane < pins.size(); ++lane) {
    const Pin& pin = pins[lane];
    const Tenths top = scene.lane_top(lane);
    const char* colour = lane_colour(lane);
    if (lane + 1 < pins.size()) {
      Tag(out, "line")
          .attr("class", "lane")
          .at("x1", kLeft)
          .at("y1", top + kLaneHeight)
          .at("x2", kLeft + kPlotWidth)
          .at("y2", top + kLaneHeight)
          .end();
    }
    // Covers the window up to the first known sample or its own end, whichever comes first. In a
    // window of samples 100 to 199, a `known_from` of 150 gives a box from 100 to 150, and one of
    // 500 is cut to 200, filling the lane.
    if (scene.recording().known_from > w.first) {
      const std::uint64_t known =
          std::min<std::uint64_t>(scene.recording().known_from, std::uint64_t{w.last} + 1);
      Tag(out, "rect")
          .attr("class", "unknown")
          .at("x", scene.x(w.first))
          .at("y", top + kHighY)
          .at("width", scene.x(known) - scene.x(w.first))
          .at("height", kLowY - kHighY)
          .end();
    }
    std::string detail = pin.alias.empty() ? "" : std::string(pin.alias) + ", ";
    detail += "pin " + std::to_string(pin.db25);
    Tag(out, "text")
        .attr("class", "name")
        .at("x", 160)
        .at("y", top + 350)
        .attr("fill", colour)
        .holding(pin.name);
    Tag(out, "text").attr("class", "pin").at("x", 160).at("y", top + 500).holding(detail);
    // With no known level in the window the lane keeps its label and its box but gets no wave.
    if (scene.known_start() <= w.last) {
      const Wave wave(scene, pin, top, colour);
      out += wave.boxes();
      Tag(out, "path")
          .attr("class", "wave")
          .attr("data-pin", pin.name)
          .attr("stroke", colour)
          .attr("d", wave.path())
          .end();
      if (wave.busy()) {
        busy += (busy.empty() ? "" : ", ") + std::string(pin.name);
      }
    }
  }
  if (!busy.empty()) {
    notes.push_back("shaded boxes on " + busy +
                    ": more changes than pixels there, so each box spans the levels rather than "
                    "showing every edge; fewer samples (--from, --to) show them");
  }
}

}  // namespace lptrec::plot
