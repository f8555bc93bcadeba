/*
 * Draws a window of a recording as one SVG text, with its lanes and bytes, the doubts about them,
 * a legend, notes and a title. to_svg() checks the recording and builds a Scene from it, the
 * result and the window; Picture then runs the draw functions, which append to one body of markup
 * and give back what the legend and the notes need. The body is made before the opening svg tag,
 * because the height depends on the number of notes. The check covers the whole recording and the
 * drawing only the window, so some counts are given for both.
 */
#include "analysis/plot.h"

#include <array>

#include "analysis/check.h"
#include "analysis/check_report.h"
#include "analysis/plot_axis.h"
#include "analysis/plot_bits.h"
#include "analysis/plot_doubts.h"
#include "analysis/plot_lanes.h"
#include "analysis/plot_scene.h"
#include "recording/change_log.h"

namespace lptrec::plot {
namespace {

constexpr Tenths kLegendRow = 240;
constexpr Tenths kNoteRow = 220;

// The legend's swatches take their looks from classes here, such as "frame", "bit" and "no-setup",
// so a class renamed here must be renamed there too. The "unknown" class fills with the pattern of
// that id, which draw() writes into the defs element.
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
    ".warning{fill:#b3261e;font-weight:bold}"
    ".axis{text-anchor:middle}"
    ".wave{fill:none;stroke-width:2;stroke-linejoin:miter}"
    ".busy{fill-opacity:0.3;stroke-width:1}"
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
    ".unknown{fill:url(#unknown);stroke:#bbb;stroke-width:1}"
    ".trigger{stroke:#1f6f3f;stroke-width:1.5;stroke-dasharray:6 3}"
    ".trigger-label{font-size:12px;font-weight:bold;fill:#1f6f3f}";

std::string bytes_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// What the picture must say of its bytes, as `warnings`: where they are not
// known to be the listing's, and where another start that gives the same
// bytes has doubts not drawn; and into `notes` where the listing chose the
// levels before a log's first line.
void byte_notes(const CheckResult& c, Notes& warnings, Notes& notes) {
  const std::string first = "the log's first line (position " + std::to_string(c.first_line) + ")";
  // Without a listing, the reader is told what each other start that decodes differently would
  // give. With one, the bytes are known to differ from it, so only the mismatch is named, and a
  // whole recording has no assumed start to mention.
  if (!bytes_are_listed(c)) {
    if (!c.listing) {
      warnings.push_back(
          "These may not be the recorder's bytes: the log does not hold the levels "
          "before its first line (position " +
          std::to_string(c.first_line) + "), and other levels there decode others.");
      warnings.push_back("Drawn with " + start_words(c.start) +
                         " there; give the listing (--listing FILE) to draw the recorder's bytes.");
      for (const OtherStart& other : c.other_starts) {
        warnings.push_back("With " + start_words(other.levels) + " there the log gives " +
                           bytes_text(other.bytes.size()) + ", other from byte " +
                           std::to_string(other.first_difference + 1) + " on.");
      }
    } else if (c.whole) {
      warnings.push_back("These are not the listing's bytes: the recording decodes other bytes.");
    } else {
      warnings.push_back("These are not the listing's bytes: no levels before " + first +
                         " decode them; drawn with " + start_words(c.start) + " there.");
    }
  } else if (c.listing && !c.other_starts.empty()) {
    // Noted only where another start gives other bytes; where all agree, the listing had nothing
    // to choose.
    notes.push_back("Drawn with " + start_words(c.start) + " before " + first +
                    ": the levels there that give the listing's bytes.");
  }
  // Apart from the cases above, since a start can give the same bytes with other timing. The
  // picture shows one start, so doubts found under another can only be told in words.
  for (const MeasuredStart& other : c.also_measured) {
    if (!other.doubts.empty()) {
      warnings.push_back("With " + start_words(other.levels) + " before " + first +
                         ", which the log does not hold, the bytes are the same but " +
                         doubt_words(other.doubts) + " (not drawn).");
    }
  }
}

// Builds one picture and is meant for a single draw(): the body is appended to and not cleared, so
// a second call would repeat its elements. The scene is held by reference and the name as a view,
// so both must outlive the object.
class Picture {
 public:
  Picture(const Scene& scene, std::string_view name) : scene_(scene), name_(name) {}

  // Makes the body first and the document around it last. The order matters: legend() reads
  // legend_top_, digits_ and in_view_, so they are set before it, and headings() sets the title
  // used further down. SVG paints in document order, so the frames lie beneath the lanes and the
  // marks of doubts come after both.
  std::string draw() {
    legend_top_ = scene_.lanes_bottom() + 740;
    Notes notes;
    draw_frames(scene_, out_);
    draw_axis(scene_, out_);
    draw_lanes(scene_, out_, notes);
    digits_ = draw_bits_and_bytes(scene_, out_, notes);
    in_view_ = draw_doubts(scene_, out_);
    trigger_mark(notes);
    legend();
    headings();
    Notes all;
    Notes plain;
    byte_notes(scene_.check(), all, plain);
    // Warnings go to the front, and their number alone tells the loop below which lines get the
    // warning class. The notes on the bytes and those from drawing follow.
    const std::size_t warnings = all.size();
    all.insert(all.end(), plain.begin(), plain.end());
    all.insert(all.end(), notes.begin(), notes.end());
    // Starts below the legend's three rows and grows by a row for each note. With legend_top_ at
    // 5000 and two notes, the notes start from 5720, their baselines are 5780 and 6000, and the
    // final height is 6160 plus the margin of 100, so 6260.
    Tenths height = legend_top_ + 3 * kLegendRow;
    for (std::size_t i = 0; i < all.size(); ++i) {
      Tag(out_, "text")
          .attr("class", i < warnings ? "note warning" : "note")
          .at("x", kLeft)
          .at("y", height + 60)
          .holding(all[i]);
      height += kNoteRow;
    }
    height += 100;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Tag(svg, "svg")
        .attr("xmlns", "http://www.w3.org/2000/svg")
        .at("width", kWidth)
        .at("height", height)
        .attr("viewBox", "0 0 " + num(kWidth) + " " + num(height));
    // The opening tag is ended by hand because the other elements go inside it; the closing tag is
    // added at the end.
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
    const ViewSpan w = scene_.window();
    Tag(svg, "rect")
        .attr("id", "plot-area")
        .at("x", kLeft)
        .at("y", kLanesTop)
        .at("width", kPlotWidth)
        .at("height", scene_.lanes_bottom() - kLanesTop)
        .attr("data-first", std::to_string(w.first))
        .attr("data-last", std::to_string(w.last))
        .attr("fill", "none")
        .attr("stroke", "#c8c8c8")
        .end();
    // The body follows the white ground and the outline of the plot area, as a ground painted
    // later would cover it.
    svg += out_;
    svg += "</svg>\n";
    return svg;
  }

 private:
  // Puts the count in the window beside the count in the whole recording, as in "2 in view, 7 in
  // the recording", so a window without marks does not pass for a recording without doubts. The
  // kind's value is the index into in_view_.
  std::string counted(Doubt::Kind kind) const {
    const CheckResult& check = scene_.check();
    const std::size_t total = kind == Doubt::Kind::kNoSetup  ? check.no_setup
                              : kind == Doubt::Kind::kNoHold ? check.no_hold
                                                             : check.single_sample_phases;
    if (total == 0) {
      return "none in the recording";
    }
    return std::to_string(in_view_[static_cast<std::size_t>(kind)]) + " in view, " +
           std::to_string(total) + " in the recording";
  }

  // Where readings from before the trigger were kept, the reading that fired
  // it is among them: marked "T", where the session's setup marks it too.
  void trigger_mark(Notes& notes) {
    const Recording& r = scene_.recording();
    const ViewSpan w = scene_.window();
    // Both ends of the window are in view: for samples 100 to 200, a trigger at 200 is marked and
    // one at 201 is not. A trigger out of view gets no note either, so no note speaks of a mark
    // that is not there.
    if (!r.holds_trigger() || r.trigger_at < w.first || r.trigger_at > w.last) {
      return;
    }
    const auto at = static_cast<std::uint32_t>(r.trigger_at);
    const Tenths x = scene_.x(at);
    Tag(out_, "line")
        .attr("class", "trigger")
        .sample(at)
        .at("x1", x)
        .at("x2", x)
        .at("y1", kByteRowTop)
        .at("y2", scene_.lanes_bottom())
        .end();
    Tag(out_, "text")
        .attr("class", "trigger-label")
        .at("x", x + 40)
        .at("y", scene_.lanes_bottom() - 50)
        .holding("T");
    notes.push_back("T: the reading that fired the trigger, sample " + std::to_string(at) + ".");
  }

  void legend() {
    const Tenths column = kLeft + kPlotWidth / 2;
    // Places a swatch and its text in a group moved to the row, so the swatches below use
    // coordinates relative to the row's middle. The text goes in as markup and has to be well
    // formed.
    const auto item = [this](Tenths left, int row, std::string_view swatch,
                             const std::string& text) {
      const Tenths y = legend_top_ + kLegendRow * row;
      Tag(out_, "g")
          .attr("class", "legend")
          .attr("transform", "translate(" + num(left) + "," + num(y) + ")")
          .holding(std::string(swatch) + "<text x=\"24\" y=\"4.5\">" + text + "</text>");
    };
    item(kLeft, 0, "<rect class=\"frame\" x=\"0\" y=\"-7\" width=\"16\" height=\"14\"/>",
         "frame: PE low");
    // The words in brackets appear only if draw_bits_and_bytes() reported digits, so the legend
    // does not promise values that were not drawn.
    item(kLeft, 1, "<circle class=\"bit\" cx=\"8\" cy=\"0\" r=\"3.2\"/>",
         std::string("bit taken: ACK where BUSY falls") + (digits_ ? " (its value above)" : ""));
    // Shown only when the window begins before the first known sample: with levels known from 12
    // on, a window from 0 needs this row and one from 12 does not.
    if (scene_.recording().known_from > scene_.window().first) {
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
    // Escaping comes last, since shortening an escaped text could cut an entity in half and break
    // the markup. The result goes into both the heading and the title element.
    const std::string name = escaped(shortened(valid_utf8(name_), 90));
    const ViewSpan w = scene_.window();
    const CheckResult& check = scene_.check();
    std::size_t shown = 0;
    for (const CheckedByte& byte : check.bytes) {
      // A byte counts as shown when any part of its span meets the window: for samples 100 to 200,
      // a byte from 90 to 104 counts and one from 201 on does not.
      shown += byte.last_edge >= w.first && byte.first_edge <= w.last ? 1 : 0;
    }
    std::string view = "samples " + std::to_string(w.first) + " to " + std::to_string(w.last);
    view += " of 0 to " + std::to_string(scene_.recording().samples.size() - 1);
    const std::uint64_t period_ns = scene_.period_ns();
    if (period_ns != 0) {
      view += ", " + time_text(w.first * period_ns) + " to ";
      // The time runs to the end of the last sample, hence the 1 added: samples 0 to 9 at 1000 ns
      // cover 0 to 10000 ns. Widening before the addition keeps it from wrapping.
      view += time_text((std::uint64_t{w.last} + 1) * period_ns);
    }
    const std::size_t listed = check.bytes.size();
    view += "; " + std::to_string(shown) + " of the " + bytes_text(listed);
    view += bytes_are_listed(check) ? " listed in view" : " decoded in view";
    title_ = name + ": " + view;
    Tag(out_, "text").attr("class", "title").at("x", 160).at("y", kTitleY).holding(name);
    Tag(out_, "text").at("x", 160).at("y", kSubtitleY).holding(view);
  }

  const Scene& scene_;
  std::string_view name_;
  std::array<std::size_t, 3> in_view_{};
  bool digits_ = false;
  Tenths legend_top_ = 0;
  std::string out_;
  std::string title_;
};

}  // namespace
}  // namespace lptrec::plot

namespace lptrec {

// Chooses the check by what the recording holds. One with serial_only set is checked as a change
// log, whose levels before the first line must be assumed; any other is checked and drawn as it
// was read.
std::string to_svg(const Recording& recording, std::string_view name, std::uint64_t period_ns,
                   ViewSpan window, const std::optional<std::vector<std::uint8_t>>& listing) {
  if (!recording.serial_only) {
    const CheckResult check = check_recording(recording, listing);
    return plot::Picture(plot::Scene(recording, check, window, period_ns), name).draw();
  }
  const CheckResult check = check_change_log(recording, listing);
  // The drawing uses the start that the check settled on, so the lanes agree with the bytes and
  // the timing found under it.
  const Recording drawn = with_start(recording, check.start);
  // The Scene is a temporary that Picture refers to. It lives until the end of this full
  // expression, after draw() has returned its text; a Picture kept in a variable would need a
  // Scene kept as well.
  return plot::Picture(plot::Scene(drawn, check, window, period_ns), name).draw();
}

}  // namespace lptrec
