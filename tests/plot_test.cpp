// lptrec-plot's picture: read back as XML, its marks against the recordings
// they were drawn from, lptrec-check's counts, a real renderer's pixels, and
// the program's command line.

#include "analysis/plot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#if LPTREC_HAVE_ZLIB
#include <zlib.h>
#endif

#include "analysis/check.h"
#include "analysis/decoder.h"
#include "platform/printable.h"
#include "recording/change_log.h"
#include "recording/raw_file.h"
#include "tests/test_support.h"
#include "tools/signal.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

const std::string kPlot = LPTREC_PLOT;

// --- XML, as much of it as a reader of the picture needs --------------------

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // its own character data, entities replaced
  std::vector<Element> children;

  std::string attr(const std::string& key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  }
  // Throws when the attribute is absent, because attr gives an empty string and std::stod refuses
  // it. Check that an element carries the attribute before asking for its number.
  double number(const std::string& key) const { return std::stod(attr(key)); }
  // Padding both the attribute and the name with spaces matches whole class names only: "bit" is
  // found in "bit high" but not in "bits". The separator is a plain space, so names parted by a
  // tab or newline would not be told apart.
  bool has_class(std::string_view css) const {
    const std::string classes = " " + attr("class") + " ";
    return classes.find(" " + std::string(css) + " ") != std::string::npos;
  }
};

// A strict reader of well-formed XML: one root, tags that nest and match,
// attributes quoted and named once, character data with the five entities or
// numeric ones, characters that XML allows. Anything else is an error.
class XmlReader {
 public:
  // Keeps only a view, so the text must outlive the reader. parse_svg meets this by building and
  // using the reader within one expression, on a string its caller owns. The Element tree copies
  // what it needs and does not refer back to the text.
  explicit XmlReader(std::string_view text) : text_(text) {}

  // The characters are checked over the whole text first, so the parsing methods below can step
  // byte by byte without asking whether a byte is legal. After the root element only white space
  // may follow.
  Element document() {
    check_characters();
    if (text_.starts_with("<?xml")) {
      at_ = text_.find("?>");
      expect(at_ != std::string_view::npos, "an unended declaration");
      at_ += 2;
    }
    skip_space();
    Element root = element();
    skip_space();
    expect(at_ == text_.size(), "text after the root element");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(why + " at byte " + std::to_string(at_));
  }
  // Parsing goes on only past conditions that hold; a false one throws through fail, with the
  // position reached so far. Callers put it before each index into text_, which keeps reads within
  // the view.
  void expect(bool ok, const char* why) const {
    if (!ok) {
      fail(why);
    }
  }
  // Runs while at_ is still 0, so it throws with its own index instead of going through fail,
  // which would report byte 0.
  void check_characters() const {
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        throw std::runtime_error("control character " + std::to_string(c));
      }
      // The lead byte tells how many continuation bytes follow; 9 marks a byte that cannot lead,
      // 0x80 to 0xc1. For 0xc3 0xa9 the lead is at least 0xc2, so one more byte is due.
      std::size_t extra = c < 0x80 ? 0 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 ? 1 : 9;
      // A sequence that runs past the end is refused before its bytes are read: 0xc3 as the last
      // byte has extra 1, and i + 1 equals the size. For ASCII extra is 0 and the test on the
      // length cannot fail.
      if (extra == 9 || i + extra >= text_.size()) {
        throw std::runtime_error("a byte that is not UTF-8 at " + std::to_string(i));
      }
      for (; extra != 0; --extra) {
        // Advances i over the continuation bytes too, so that the outer loop's own increment lands
        // on the next lead byte. Each must have 10 as its top two bits, which 0xa9 has: 0xa9 &
        // 0xc0 is 0x80.
        if ((static_cast<unsigned char>(text_[++i]) & 0xc0) != 0x80) {
          throw std::runtime_error("a byte that is not UTF-8 at " + std::to_string(i));
        }
      }
    }
  }
  // Digits, '-' and '.' may continue a name but not begin it, so "data-sample" is one name while
  // "1x" is refused. Names outside ASCII are refused as well.
  bool name_char(char c, bool first) const {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return letter || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
  }
  std::string name() {
    const std::size_t begin = at_;
    expect(at_ < text_.size() && name_char(text_[at_], true), "a name expected");
    while (at_ < text_.size() && name_char(text_[at_], false)) {
      ++at_;
    }
    return std::string(text_.substr(begin, at_ - begin));
  }
  void skip_space() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
  }
  // Character data up to `stop`, entities replaced.
  std::string data(char stop) {
    // Stops at the stop character without consuming it, or at the end of the text. The caller has
    // to tell the two apart, and each caller checks at_ against the size right after the call.
    std::string out;
    while (at_ < text_.size() && text_[at_] != stop) {
      const char c = text_[at_];
      // Matters for attribute values, where the stop is a quote and a bare < is an error. For an
      // element's text the stop is < itself, so the loop ends before this line could see one.
      expect(c != '<', "a < in character data");
      if (c != '&') {
        out += c;
        ++at_;
        continue;
      }
      const std::size_t end = text_.find(';', at_);
      expect(end != std::string_view::npos, "an unended entity");
      const std::string_view entity = text_.substr(at_ + 1, end - at_ - 1);
      static const std::map<std::string_view, char> kNamed{
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      if (const auto it = kNamed.find(entity); it != kNamed.end()) {
        out += it->second;
      } else {
        // The length is tested before entity[1] is read, so "&#;" fails here instead of being
        // looked into. A number that std::stoul cannot read throws as well, and parse_svg catches
        // that exception like the reader's own.
        expect(entity.size() > 1 && entity[0] == '#', "an unknown entity");
        const bool hex = entity[1] == 'x';
        const unsigned long code =
            std::stoul(std::string(entity.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
        // Codes from 0x20 to 0x7f are one byte in UTF-8, so a single char holds the result.
        // "&#39;" gives 39, an apostrophe; "&#233;" would need two bytes and is refused.
        expect(code < 0x80 && code >= 0x20, "a numeric entity this reader does not spell");
        out += static_cast<char>(code);
      }
      at_ = end + 1;
    }
    return out;
  }
  // Called with at_ on the opening <, returns with at_ just past the element. It calls itself for
  // each child, so nesting in the text becomes nesting of calls, and an end tag is compared with
  // the name of the element whose call reads it.
  Element element() {
    expect(at_ < text_.size() && text_[at_] == '<', "an element expected");
    ++at_;
    Element e;
    e.name = name();
    for (;;) {
      // Remembered to see whether any white space came before the next attribute. In <a
      // b="1"c="2"> at_ stands on the c both before and after skip_space, and the check below
      // refuses it.
      const std::size_t before = at_;
      skip_space();
      expect(at_ < text_.size(), "an unended tag");
      if (text_.substr(at_, 2) == "/>") {
        at_ += 2;
        return e;
      }
      if (text_[at_] == '>') {
        ++at_;
        break;
      }
      expect(at_ != before, "no space before an attribute");
      const std::string key = name();
      skip_space();
      expect(at_ < text_.size() && text_[at_] == '=', "an attribute without =");
      ++at_;
      skip_space();
      expect(at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\''), "an unquoted value");
      // Taking the quote that opened the value as the stop lets the other kind stand inside it:
      // "it's" in double quotes is whole.
      const char quote = text_[at_++];
      std::string value = data(quote);
      expect(at_ < text_.size(), "an unended value");
      ++at_;
      // emplace leaves an existing key alone and returns false in second, which is how a repeated
      // attribute is noticed instead of one value quietly winning.
      expect(e.attributes.emplace(key, std::move(value)).second, "an attribute named twice");
    }
    for (;;) {
      // Text before, between and after children is joined into one string, so the places where the
      // children stood are lost. The tests read text from elements for which this does not matter.
      e.text += data('<');
      expect(at_ < text_.size(), "an unended element");
      if (text_.substr(at_, 2) == "</") {
        at_ += 2;
        expect(name() == e.name, "an end tag that does not match");
        skip_space();
        expect(at_ < text_.size() && text_[at_] == '>', "an unended end tag");
        ++at_;
        return e;
      }
      // Comments, CDATA sections and processing instructions are refused here. Without this check
      // they would reach element() and fail with a less telling message about a name.
      expect(text_.substr(at_, 2) != "<!" && text_.substr(at_, 2) != "<?",
             "markup this picture has no use for");
      e.children.push_back(element());
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A parse error becomes a test failure that does not stop the test. The caller then gets an empty
// Element, whose name also fails the check below; searches in it find nothing, so tests that index
// into a result should assert its size first.
Element parse_svg(const std::string& svg) {
  Element root;
  try {
    root = XmlReader(svg).document();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not well-formed XML: " << e.what();
  }
  EXPECT_EQ(root.name, "svg");
  return root;
}

// Every element of `root` (itself too) for which `match` holds, in document order.
template <typename Match>
void find_all(const Element& root, const Match& match, std::vector<const Element*>& found) {
  if (match(root)) {
    found.push_back(&root);
  }
  for (const Element& child : root.children) {
    find_all(child, match, found);
  }
}

std::vector<const Element*> with_class(const Element& root, std::string_view css) {
  std::vector<const Element*> found;
  find_all(
      root, [css](const Element& e) { return e.has_class(css); }, found);
  return found;
}

std::vector<const Element*> named(const Element& root, std::string_view name) {
  std::vector<const Element*> found;
  find_all(
      root, [name](const Element& e) { return e.name == name; }, found);
  return found;
}

// Every mark passed in must have a data-sample, since std::stoul throws on the empty string. The
// legend's marks have none, so callers filter those out first. Being a set, the result hides two
// marks at the same sample.
std::set<std::uint32_t> samples_of(const std::vector<const Element*>& marks) {
  std::set<std::uint32_t> samples;
  for (const Element* mark : marks) {
    samples.insert(static_cast<std::uint32_t>(std::stoul(mark->attr("data-sample"))));
  }
  return samples;
}

// How the picture maps a sample position to x: the plot area spans the window.
struct Scale {
  explicit Scale(const Element& svg) {
    std::vector<const Element*> area;
    find_all(
        svg, [](const Element& e) { return e.attr("id") == "plot-area"; }, area);
    EXPECT_EQ(area.size(), 1U);
    if (area.size() == 1) {
      left = area[0]->number("x");
      width = area[0]->number("width");
      first = std::stoul(area[0]->attr("data-first"));
      last = std::stoul(area[0]->attr("data-last"));
    }
  }
  // The window's last sample is included, hence the + 1: sample first starts at the left edge and
  // position last + 1 is the right edge. With first 0 and last 99, position 50 is the middle.
  // Positions may be fractional, as times between two samples are.
  double x(double position) const {
    return left +
           (position - static_cast<double>(first)) * width / static_cast<double>(last - first + 1);
  }
  double left = 0;
  double width = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// A wave's path as the positions of its vertical strokes: x where it goes down
// (a higher y) and where it goes up, and its two levels' y.
struct Strokes {
  std::vector<double> down;
  std::vector<double> up;
  // Starting values beyond any coordinate expected here, so that the first point sets both. A wave
  // that stays flat ends with top equal to bottom.
  double top = 1e9;
  double bottom = -1e9;
};

// Understands absolute M, H and V only. "M120 10H471.3V30" starts at (120, 10), moves to x 471.3,
// then goes to y 30; as y grows downwards in SVG, 30 > 10 is a fall, and 471.3 goes into down. top
// is then 10 and bottom 30.
Strokes strokes_of(const std::string& d) {
  Strokes s;
  double x = 0;
  double y = 0;
  std::size_t i = 0;
  while (i < d.size()) {
    const char command = d[i++];
    // std::stod reports how many characters it read, which is what moves i on to the next command;
    // the path needs no separators between a number and the letter after it.
    std::size_t used = 0;
    const double a = std::stod(d.substr(i), &used);
    i += used;
    if (command == 'M') {
      x = a;
      while (d[i] == ' ') {
        ++i;
      }
      y = std::stod(d.substr(i), &used);
      i += used;
    } else if (command == 'H') {
      x = a;
    } else if (command == 'V') {
      (a > y ? s.down : s.up).push_back(x);
      y = a;
    } else {
      ADD_FAILURE() << "path command " << command;
      break;
    }
    s.top = std::min(s.top, y);
    s.bottom = std::max(s.bottom, y);
  }
  return s;
}

// Returns null after reporting the failure, so callers assert the pointer before using it. The
// result points into svg and is valid only as long as that tree is.
const Element* wave_of(const Element& svg, std::string_view pin) {
  for (const Element* wave : with_class(svg, "wave")) {
    if (wave->attr("data-pin") == pin) {
      return wave;
    }
  }
  ADD_FAILURE() << "no wave for " << pin;
  return nullptr;
}

// --- recordings --------------------------------------------------------------

// A bit as a device clocks it out: BUSY high for `high` samples, then low for
// `low`, the edge the first low sample; ACK takes the bit's level `lead`
// samples before the edge (0: in the edge sample itself).
struct BitShape {
  std::size_t high = 3;
  std::size_t low = 3;
  std::size_t lead = 2;
};

struct Built {
  std::vector<Sample> data;
  std::vector<std::uint32_t> edges;  // every bit's, in order
};

// A recording that triggered (BUSY low), then idles with BUSY and PE high, and
// frames each byte of `values` alone; `odd` shapes the bits it names, counted
// over the whole recording from 0. A `cut_at` other than 0 ends it there,
// else it has the recorder's length.
Built framed(const std::vector<std::uint8_t>& values,
             const std::map<std::size_t, BitShape>& odd = {}, std::size_t cut_at = 0) {
  Built b;
  std::vector<Sample>& s = b.data;
  s.assign(4, 0xa0);
  s.resize(20, 0x20);
  for (const std::uint8_t value : values) {
    // New samples copy the last one and change one line, so the other lines hold their levels
    // across each step. ACK thus keeps the last bit's level until the next byte sets it.
    s.insert(s.end(), 6, static_cast<Sample>(s.back() & ~kFrameMask));
    std::vector<std::pair<std::size_t, bool>> levels;  // from where, which
    for (int bit = 7; bit >= 0; --bit) {
      const auto it = odd.find(b.edges.size());
      const BitShape shape = it == odd.end() ? BitShape{} : it->second;
      // The BUSY bit reads inverted: clearing kClockMask is BUSY high and setting it is BUSY low.
      // The edge is therefore the first sample with the mask set, and its position is the size
      // before those samples are added.
      s.insert(s.end(), shape.high, static_cast<Sample>(s.back() & ~kClockMask));
      b.edges.push_back(static_cast<std::uint32_t>(s.size()));
      // ACK levels are only noted here and written once all of the byte's samples exist. A level
      // starts lead samples before its edge, which reaches back over samples already added and
      // also covers ones not added yet.
      levels.emplace_back(s.size() - shape.lead, ((value >> bit) & 1) != 0);
      s.insert(s.end(), shape.low, static_cast<Sample>(s.back() | kClockMask));
    }
    s.push_back(static_cast<Sample>(s.back() & ~kClockMask));
    for (const auto& [from, high] : levels) {
      // Each level is written through to the end of the samples so far, and the next one
      // overwrites it from its own start. Going in bit order is what makes this right; the last
      // bit's level is left standing after its edge.
      for (std::size_t p = from; p < s.size(); ++p) {
        s[p] = static_cast<Sample>(high ? s[p] | kDataMask : s[p] & ~kDataMask);
      }
    }
    s.insert(s.end(), 6, static_cast<Sample>(s.back() | kFrameMask));
  }
  if (cut_at != 0) {
    // resize also lengthens: if cut_at is past what was built, the rest is filled with samples of
    // 0. One byte builds 81 samples, so framed({0x5a}, {}, 200) ends in 119 zero samples, with
    // BUSY high and PE low but no further edge.
    s.resize(cut_at);
    // An edge at cut_at or later is no longer in the samples. Edges are in rising order, so
    // dropping from the back until one fits is enough.
    while (!b.edges.empty() && b.edges.back() >= cut_at) {
      b.edges.pop_back();
    }
    return b;
  }
  s = recording_of(s);
  return b;
}

// The change log the recorder writes for `data`, read back by the one reader.
Recording log_of(Samples data) {
  test::ScratchDir dir;
  EXPECT_EQ(write_change_log(data), std::nullopt);
  Recording from_log;
  struct stat identity {};
  EXPECT_EQ(read_change_log(std::string(kChangeLogName), from_log, identity), std::nullopt);
  return from_log;
}

// A change log's picture as lptrec-plot draws it.
struct LogPicture {
  std::vector<Sample> data;
  std::string svg;
};

// Without a window the picture covers first_frames, the choice lptrec-plot makes when no window is
// asked for. The default name and a period of 0 give an axis in sample positions.
LogPicture picture_of_log(const Recording& from_log, std::optional<ViewSpan> window,
                          std::uint64_t period_ns = 0, std::string_view name = "rec.zkv") {
  return {from_log.samples,
          to_svg(from_log, name, period_ns, window.value_or(first_frames(from_log)))};
}

// --- the picture -------------------------------------------------------------

// The reading that fired the trigger is marked where the recording holds
// it, readings from before it kept, as the session's setup marks it; a
// recording that begins after it has no such reading to mark.
TEST(Plot, MarksTheTriggerReadingWhereTheRecordingHoldsIt) {
  const Built b = framed({0x48, 0x69}, {}, 200);
  // ViewSpan includes its last sample, so the whole recording ends at size - 1.
  const auto span = ViewSpan{0, static_cast<std::uint32_t>(b.data.size() - 1)};
  for (const std::size_t at : {std::size_t{0}, std::size_t{7}}) {
    SCOPED_TRACE(at);
    Recording recording = test::as_read(b.data);
    recording.trigger = Reading{b.data[at]};
    // A trigger_at of 0 is the case with nothing before the recording's start to mark; 7 means
    // that samples 0 to 6 came before the reading that fired.
    recording.trigger_at = at;
    const Element root = parse_svg(to_svg(recording, "rec.raw", 0, span));
    const auto marks = with_class(root, "trigger");
    if (at == 0) {
      EXPECT_TRUE(marks.empty());
      continue;
    }
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_EQ(marks[0]->attr("data-sample"), "7");
    EXPECT_EQ(with_class(root, "trigger-label").size(), 1U);
  }
}

TEST(Plot, MarksEachBitWhereBusyFallsAndEachByteAboveItsBits) {
  // The last byte is cut short after three bits; the recording is a raw
  // file's, with all five lines.
  const Built b = framed({0x48, 0x69, 0x21, 0xff}, {}, 226);
  const auto span = ViewSpan{0, static_cast<std::uint32_t>(b.data.size() - 1)};
  const std::string svg = to_svg(test::as_read(b.data), "rec.raw", 0, span);
  const Element root = parse_svg(svg);
  const Scale scale(root);
  // Three whole bytes give 24 edges and the cut byte three more. Its edges would be 212, 218, 224,
  // 230 and on; ending at 226 keeps the first three.
  ASSERT_EQ(b.edges.size(), 27U);

  std::vector<std::string> lanes;
  for (const Element* name : with_class(root, "name")) {
    lanes.push_back(name->text);
  }
  EXPECT_EQ(lanes, (std::vector<std::string>{"BUSY", "ACK", "PE", "SELECT", "ERROR"}));

  const auto bits = with_class(root, "bit");
  // The legend's dot comes after the drawn ones in document order, so bits[i] below is the mark of
  // edge i. Moving the legend ahead of the plot would shift every pair.
  ASSERT_EQ(bits.size(), b.edges.size() + 1);  // and the legend's
  const Element* busy = wave_of(root, "BUSY");
  const Element* ack = wave_of(root, "ACK");
  ASSERT_TRUE(busy && ack);
  const Strokes busy_strokes = strokes_of(busy->attr("d"));
  const Strokes ack_strokes = strokes_of(ack->attr("d"));
  // BUSY goes down only at a bit's edge here: the recording starts with BUSY low, which adds a
  // rise at sample 4 but no fall. The falls and the edges can therefore be compared one to one.
  ASSERT_EQ(busy_strokes.down.size(), b.edges.size());
  for (std::size_t i = 0; i < b.edges.size(); ++i) {
    const Element& dot = *bits[i];
    EXPECT_EQ(dot.attr("data-sample"), std::to_string(b.edges[i]));
    // Coordinates are written to a tenth of a pixel, so a correct one is at most 0.05 from the
    // exact position; the extra 0.001 covers floating point. The same tolerance is used for the
    // other single coordinates.
    EXPECT_NEAR(dot.number("cx"), scale.x(b.edges[i]), 0.051) << "bit " << i;
    EXPECT_NEAR(dot.number("cx"), busy_strokes.down[i], 0.051) << "bit " << i;
    // On ACK, at the level read.
    const bool high = (b.data[b.edges[i]] & kDataMask) != 0;
    // Compared exactly, since a dot and the wave it sits on should carry the same level's y. The
    // high level is the smaller y, hence top.
    EXPECT_EQ(dot.number("cy"), high ? ack_strokes.top : ack_strokes.bottom) << "bit " << i;
  }

  std::vector<std::string> labels;
  for (const Element* label : with_class(root, "hex")) {
    labels.push_back(label->text);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"48", "69", "21", "3 of 8 bits, not listed"}));
  const auto hexes = with_class(root, "hex");
  // Only the three whole bytes are placed; the fourth label belongs to the cut byte, which has no
  // eighth edge to lie before.
  for (std::size_t byte = 0; byte < 3; ++byte) {
    const double at = hexes[byte]->number("x");
    EXPECT_GT(at, scale.x(b.edges[byte * 8])) << labels[byte];
    EXPECT_LT(at, scale.x(b.edges[byte * 8 + 7])) << labels[byte];
  }
  EXPECT_EQ(with_class(root, "frame").size(), 4U + 1);  // and the legend's
  std::vector<std::string> digits;
  for (const Element* digit : with_class(root, "digit")) {
    digits.push_back(digit->text);
  }
  EXPECT_EQ(digits.size(), b.edges.size());
  // 0x48 is 01001000, whose ones are the bits at index 1 and 4, counted from the most significant.
  EXPECT_EQ(digits[1] + digits[4], "11");  // 0x48
}

// Which bit a case makes doubtful, and how.
struct DoubtCase {
  const char* name;
  std::map<std::size_t, BitShape> odd;
  Doubt::Kind kind;
  std::size_t bit;  // whose edge the doubt is at
  int offset;       // from that edge: the first sample it covers
  int covers;       // how many it covers
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
// without it the value would be dumped as raw bytes.
void PrintTo(const DoubtCase& c, std::ostream* os) { *os << c.name; }

class PlotDoubts : public testing::TestWithParam<DoubtCase> {};

// Anything other than the first two kinds falls through to short-phase, so a new kind needs its
// own branch here, and its own entry in the loop over kinds in the test below.
const char* css_of(Doubt::Kind kind) {
  return kind == Doubt::Kind::kNoSetup  ? "no-setup"
         : kind == Doubt::Kind::kNoHold ? "no-hold"
                                        : "short-phase";
}

// 0x55 then 0xaa: ACK changes for every bit but the first.
TEST_P(PlotDoubts, AreDrawnWhereTheyAreAndNowhereElseAsTheCheckCountsThem) {
  const auto& c = GetParam();
  const Built b = framed({0x55, 0xaa}, c.odd);
  const auto changes = log_of(b.data);
  const LogPicture picture = picture_of_log(changes, ViewSpan{0, 200});
  // A negative offset converts to a large unsigned value, and the addition wraps back to the
  // intended sample: 39 with offset -1 gives 38.
  const std::uint32_t at = b.edges[c.bit] + static_cast<std::uint32_t>(c.offset);

  const CheckResult check = check_change_log(changes);
  const std::vector<Doubt> doubts = doubts_of(check.bits);
  ASSERT_EQ(doubts.size(), 1U);
  // A doubt's last sample is included, so covering 2 samples from 108 gives 108 to 109, and
  // covering 1 gives the same sample twice.
  EXPECT_EQ(doubts[0], (Doubt{c.kind, at, at + static_cast<std::uint32_t>(c.covers) - 1}));
  EXPECT_EQ(check.no_setup, c.kind == Doubt::Kind::kNoSetup ? 1U : 0U);
  EXPECT_EQ(check.no_hold, c.kind == Doubt::Kind::kNoHold ? 1U : 0U);
  EXPECT_EQ(check.single_sample_phases, c.kind == Doubt::Kind::kShortPhase ? 1U : 0U);

  const Element root = parse_svg(picture.svg);
  for (const Doubt::Kind kind :
       {Doubt::Kind::kNoSetup, Doubt::Kind::kNoHold, Doubt::Kind::kShortPhase}) {
    std::vector<const Element*> marks;
    // The legend shows a sample of every kind of mark. Those carry no data-sample, which is how
    // they are left out of the count.
    for (const Element* mark : with_class(root, css_of(kind))) {
      if (!mark->attr("data-sample").empty()) {  // not the legend's
        marks.push_back(mark);
      }
    }
    // Checks all three kinds, not only the one the case makes, so a mark drawn under the wrong
    // class fails twice: once as missing and once as extra.
    EXPECT_EQ(samples_of(marks),
              kind == c.kind ? std::set<std::uint32_t>{at} : std::set<std::uint32_t>{})
        << css_of(kind);
  }
  EXPECT_NE(picture.svg.find("(1 in view, 1 in the recording)"), std::string::npos);
}

// Each case changes one bit so that exactly one doubt arises. NoSetup moves ACK in the edge sample
// itself, 47. NoHold gives bit 12, with its edge at 114, a lead of 5, so ACK changes at 109, one
// sample after bit 11's edge at 108. SingleSampleBusyHigh leaves BUSY high at 38 alone before the
// edge at 39. SingleSampleBusyLow leaves it low at 120 alone.
INSTANTIATE_TEST_SUITE_P(
    , PlotDoubts,
    testing::Values(
        DoubtCase{"NoSetup", {{3, {3, 3, 0}}}, Doubt::Kind::kNoSetup, 3, 0, 1},
        // The next bit's data arrives in the sample after this bit's edge.
        DoubtCase{"NoHold", {{12, {3, 3, 5}}}, Doubt::Kind::kNoHold, 11, 0, 2},
        DoubtCase{"SingleSampleBusyHigh", {{2, {1, 3, 1}}}, Doubt::Kind::kShortPhase, 2, -1, 1},
        DoubtCase{"SingleSampleBusyLow", {{13, {3, 1, 2}}}, Doubt::Kind::kShortPhase, 13, 0, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Plot, ACleanRecordingHasNoDoubtMark) {
  const auto changes = log_of(framed({0x55, 0xaa}).data);
  const Element root = parse_svg(picture_of_log(changes, std::nullopt).svg);
  for (const char* css : {"no-setup", "no-hold", "short-phase"}) {
    // One element of each class is expected even here, because the legend explains all three kinds
    // whether or not they occur.
    EXPECT_EQ(with_class(root, css).size(), 1U) << css << ": the legend's alone";
  }
}

// The window's ticks: where each is, what it says, and what the axis is.
struct AxisCase {
  const char* name;
  ViewSpan window;
  std::uint64_t period_ns;
  std::vector<std::string> labels;
  std::string title;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.name; }

class PlotAxis : public testing::TestWithParam<AxisCase> {};

TEST_P(PlotAxis, PutsEachTickAtItsTime) {
  const auto& c = GetParam();
  const auto changes = log_of(framed({0x55}).data);
  const Element root = parse_svg(picture_of_log(changes, c.window, c.period_ns).svg);
  const Scale scale(root);
  const auto ticks = with_class(root, "tick");
  std::vector<std::string> labels;
  for (const Element* tick : ticks) {
    labels.push_back(tick->text);
    const double value = std::stod(tick->attr("data-value"));
    // data-value is in nanoseconds when there is a period, whatever unit the label uses, and a
    // sample position otherwise. A tick at 5 us with 200 ns a sample is 5000 / 200, position 25.
    const double position = c.period_ns == 0 ? value : value / static_cast<double>(c.period_ns);
    EXPECT_NEAR(tick->number("x"), scale.x(position), 0.051) << tick->text;
  }
  EXPECT_EQ(labels, c.labels);
  const auto axis = with_class(root, "axis");
  ASSERT_EQ(axis.size(), 1U);
  EXPECT_EQ(axis[0]->text, c.title);
}

// A window runs to the end of its last sample, which decides the final tick. Samples 0 to 99 reach
// position 100, so 100 is labelled. Samples 40 to 45 at 7 ns cover 280 to 322 ns, so 320 is the
// last multiple of 5. Samples 0 to 49998 at 200 ns end at 9.9998 ms, just short of a tick at 10.
INSTANTIATE_TEST_SUITE_P(
    , PlotAxis,
    testing::Values(
        AxisCase{"Samples",
                 {0, 99},
                 0,
                 {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"},
                 "sample position (no --period given, so no time: one step is one sample)"},
        // 2.2 us to 54.8 us: a tick every 5 us.
        AxisCase{"Microseconds",
                 {11, 273},
                 200,
                 {"5", "10", "15", "20", "25", "30", "35", "40", "45", "50"},
                 "time in us from the first sample, at 200 ns a sample"},
        // 7.5 us to 10 us: in tenths of a microsecond.
        AxisCase{"TenthsOfMicroseconds",
                 {3, 3},
                 2500,
                 {"7.5", "8.0", "8.5", "9.0", "9.5", "10.0"},
                 "time in us from the first sample, at 2500 ns a sample"},
        AxisCase{"Nanoseconds",
                 {40, 45},
                 7,
                 {"280", "285", "290", "295", "300", "305", "310", "315", "320"},
                 "time in ns from the first sample, at 7 ns a sample"},
        AxisCase{"Milliseconds",
                 {0, 49998},
                 200,
                 {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
                 "time in ms from the first sample, at 200 ns a sample"}),
    [](const auto& p) { return std::string(p.param.name); });

// The picture has nothing of its own to fetch or run, and what it takes from
// its input is text, however odd the input.
TEST(Plot, StandsAloneAndEscapesTheNameItShows) {
  // Holds each character that XML reserves, then a control byte and a byte that is not UTF-8, then
  // a valid two-byte character. The first group must come back unchanged once the entities are
  // replaced, the two bad bytes as U+FFFD each, and the last character as it is.
  const std::string name = "a<b>&\"c\"'d'\x01\xff\xc3\xa9.zkv";
  const auto changes = log_of(framed({0x3c, 0x26}).data);  // '<' and '&'
  const LogPicture picture = picture_of_log(changes, std::nullopt, 100, name);
  const Element root = parse_svg(picture.svg);
  EXPECT_EQ(root.attr("xmlns"), "http://www.w3.org/2000/svg");
  EXPECT_TRUE(with_class(root, "title").size() == 1 &&
              with_class(root, "title")[0]->text ==
                  "a<b>&\"c\"'d'\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9.zkv")
      << picture.svg.substr(0, 400);
  std::vector<const Element*> all;
  find_all(
      root, [](const Element&) { return true; }, all);
  for (const Element* e : all) {
    EXPECT_TRUE(e->name != "script" && e->name != "image" && e->name != "foreignObject" &&
                e->name != "a" && e->name != "use" && e->name != "iframe")
        << e->name;
    for (const auto& [key, value] : e->attributes) {
      // These are the ways an element could load something or run a handler: any href, including a
      // prefixed one, a src, or an attribute starting with "on".
      EXPECT_FALSE(key.find("href") != std::string::npos || key == "src" || key.starts_with("on"))
          << key;
      // A url( value may only name something inside the same document, such as a pattern, which is
      // written url(#...).
      EXPECT_TRUE(value.find("url(") == std::string::npos || value.starts_with("url(#")) << value;
    }
  }
  // Styles name only generic font families and nothing outside the document.
  const auto styles = named(root, "style");
  ASSERT_EQ(styles.size(), 1U);
  const std::string& css = styles[0]->text;
  // Having no @ in the style sheet at all rules out @import and @font-face, both of which can load
  // from elsewhere.
  EXPECT_EQ(css.find('@'), std::string::npos);
  for (std::size_t at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 1)) {
    EXPECT_EQ(css.substr(at, 5), "url(#") << css;
  }
  for (std::size_t at = css.find("font-family:"); at != std::string::npos;
       at = css.find("font-family:", at + 1)) {
    // 12 is the length of "font-family:". The family must match one generic name exactly, so a
    // list with a named font in front of it would fail.
    const std::size_t begin = at + 12;
    const std::string family = css.substr(begin, css.find_first_of(";}", begin) - begin);
    EXPECT_TRUE(family == "sans-serif" || family == "monospace") << family;
  }
  // The bytes' own characters, in their tooltips.
  std::vector<std::string> about;
  for (const Element* title : named(root, "title")) {
    about.push_back(title->text);
  }
  // The second byte's bits run from 90 to 132, as framed lays them out. The text holds an
  // ampersand between quotes, so this also shows that tooltips are escaped, not only the title.
  EXPECT_NE(
      std::find(about.begin(), about.end(), "byte 2: 0x26 '&', bits taken at samples 90 to 132"),
      about.end())
      << testing::PrintToString(about);
}

TEST(Plot, HatchesWhatTheLogDoesNotHoldAndShadesOnlyKnownFrames) {
  // The log's first line at 30, already inside a frame.
  std::vector<Sample> s(30, 0x20);
  s.resize(60, 0x00);
  s.resize(80, 0x20);
  const auto changes = log_of(recording_of(s));
  // The samples stay the same up to 30, so the first change, PE going low, is the log's first
  // line. What the lines did before it is not known from the log, even though the test built it.
  ASSERT_EQ(changes.known_from, 30U);
  const Element root = parse_svg(picture_of_log(changes, ViewSpan{0, 99}).svg);
  const Scale scale(root);
  const auto unknown = with_class(root, "unknown");
  ASSERT_EQ(unknown.size(), 3U + 1);  // a lane each, and the legend's
  EXPECT_NEAR(unknown[0]->number("x"), scale.x(0), 0.051);
  // A width comes from two ends that are each rounded to a tenth, so the error may reach 0.1,
  // twice that of a single coordinate.
  EXPECT_NEAR(unknown[0]->number("width"), scale.x(30) - scale.x(0), 0.11);
  const auto frames = with_class(root, "frame");
  ASSERT_EQ(frames.size(), 1U + 1);
  EXPECT_EQ(frames[0]->attr("data-sample"), "30");
  EXPECT_NEAR(frames[0]->number("width"), scale.x(60) - scale.x(30), 0.11);
  const Element* pe = wave_of(root, "PE");
  ASSERT_TRUE(pe);
  // Only the whole pixels are compared: for an x of 457.2 the path has to begin with "M457". The
  // wave must start at the first known sample, not at the window's left edge.
  EXPECT_TRUE(pe->attr("d").starts_with("M" + std::to_string(static_cast<int>(scale.x(30)))))
      << pe->attr("d");
}

// A window of the whole longest log: the picture stays about as large as it
// is wide, leaves out the labels it cannot show rather than a few of them,
// and says where it drew a line's envelope rather than its every edge.
TEST(Plot, KeepsADenseWindowSmallAndSaysWhatItLeftOut) {
  std::vector<LogChange> changes;
  ASSERT_EQ(parse_change_log(test::longest_log(), changes), std::nullopt);
  const LogPicture picture =
      picture_of_log(recording_of_log(changes), ViewSpan{0, kSampleCount - 1}, 200);
  // A bound on the size of the text, which a path with a stroke for each change of a log this
  // dense would exceed or come near; it guards the merging into boxes that the next test examines
  // in detail.
  EXPECT_LT(picture.svg.size(), 400'000U);
  const Element root = parse_svg(picture.svg);
  EXPECT_TRUE(with_class(root, "hex").empty());
  EXPECT_TRUE(with_class(root, "digit").empty());
  std::vector<std::string> notes;
  for (const Element* note : with_class(root, "note")) {
    notes.push_back(note->text);
  }
  // Matches a note by its beginning and its end, so that a count in front of the fixed wording
  // need not be known. An empty string matches every note on that side.
  const auto says = [&notes](std::string_view begins, std::string_view ends) {
    return std::any_of(notes.begin(), notes.end(), [&](const std::string& note) {
      return note.starts_with(begins) && note.ends_with(ends);
    });
  };
  EXPECT_TRUE(says("",
                   " byte labels left out, too close to show: fewer samples (--from, --to) "
                   "show them"))
      << testing::PrintToString(notes);
  EXPECT_TRUE(says("shaded boxes on BUSY: more changes than pixels there", ""))
      << testing::PrintToString(notes);
}

// Where a line changes more often than there are pixels, each such run of
// pixel columns is one box spanning both levels, marked busy; elsewhere each
// change is drawn where it is. SELECT toggles every one to three samples for
// the first half of the recording, every 200 samples in the second, and at
// 20000 samples a sample is about half a pixel wide.
TEST(Plot, DrawsTheEnvelopeOfColumnsWithMoreChangesThanPixels) {
  std::vector<Sample> samples(20000, 0x20);
  // The sequence of std::mt19937 is fixed for a given seed, and taking remainders of it avoids the
  // library's distributions, whose results may differ between implementations.
  std::mt19937 rng(20270322);
  bool high = false;
  for (std::size_t p = 1; p < samples.size(); ++p) {
    const bool dense = p < samples.size() / 2;
    // The sparse half begins with a toggle at 10000, since that is a multiple of 200, and the
    // dense half ends at 9999. The expected positions further down start from this same sample.
    if (dense ? rng() % 2 == 0 : p % 200 == 0) {
      high = !high;
    }
    samples[p] = static_cast<Sample>(samples[p] | (high ? kSelect.mask : 0));
  }
  const ViewSpan window{0, static_cast<std::uint32_t>(samples.size() - 1)};
  const std::string svg = to_svg(test::as_read(samples), "rec.raw", 0, window);
  EXPECT_LT(svg.size(), 40'000U);
  const Element root = parse_svg(svg);
  const Scale scale(root);
  const auto boxes = with_class(root, "busy");
  // The dense changes follow one another without a gap wide enough to end the run, so they all
  // belong in a single box.
  ASSERT_EQ(boxes.size(), 1U);
  const Element& box = *boxes[0];
  const Element* select = wave_of(root, "SELECT");
  ASSERT_TRUE(select);
  const Strokes strokes = strokes_of(select->attr("d"));
  // The box spans both levels, from the first dense change to the last one's pixel.
  EXPECT_EQ(box.number("y"), strokes.top);
  EXPECT_EQ(box.number("y") + box.number("height"), strokes.bottom);
  const auto first = static_cast<std::uint32_t>(std::stoul(box.attr("data-sample")));
  const auto last = static_cast<std::uint32_t>(std::stoul(box.attr("data-last")));
  EXPECT_LE(first, 3U);
  // The box names the first and last change it stands for. The last must lie near the end of the
  // dense half yet below 10000, because the change at 10000 has a stroke of its own.
  EXPECT_GE(last, samples.size() / 2 - 4);
  EXPECT_LT(last, samples.size() / 2);
  EXPECT_LE(box.number("x"), scale.x(first));
  EXPECT_GE(box.number("x") + box.number("width"), scale.x(last));
  // The box is made of whole pixel columns, so it may reach up to one pixel past its last change;
  // the 0.01 is for floating point.
  EXPECT_LT(box.number("x") + box.number("width"), scale.x(last) + 1.01);
  // Every sparse change is its own stroke, where it is, and none falls in the box.
  std::vector<double> edges = strokes.up;
  edges.insert(edges.end(), strokes.down.begin(), strokes.down.end());
  std::sort(edges.begin(), edges.end());
  std::vector<double> expected;
  for (std::size_t p = 10000; p < samples.size(); p += 200) {
    expected.push_back(scale.x(static_cast<double>(p)));
  }
  ASSERT_EQ(edges.size(), expected.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_NEAR(edges[i], expected[i], 0.051) << i;
  }
  EXPECT_NE(svg.find("shaded boxes on SELECT: more changes than pixels there"), std::string::npos);
  for (const char* quiet : {"BUSY", "ACK", "PE", "ERROR"}) {
    const Element* wave = wave_of(root, quiet);
    ASSERT_TRUE(wave);
    EXPECT_EQ(strokes_of(wave->attr("d")).up.size() + strokes_of(wave->attr("d")).down.size(), 0U)
        << quiet;
  }
}

// A coordinate that falls exactly on the middle of a tenth of a pixel, where
// a computation in floating point rounds by its last bit, and so differently
// with x87's or with fused multiply-adds: each rounds up here, as the exact
// value does. (In doubles, 120 + 135 * (1124 / 432) * 10 is 4712.4999999999991.)
TEST(Plot, RoundsACoordinateOnAHalfTenthAlikeOnEveryBuild) {
  struct Case {
    std::uint32_t samples;
    std::uint32_t rises_at;
    const char* x;
  };
  // Each x is 120 plus rises_at times 1124 over the number of samples. For 432 samples and a rise
  // at 135 that is 120 + 351.25, or 471.25, drawn as 471.3. The others are 892.75, 1089.45 and
  // 134.05, which also lie on the middle of a tenth.
  for (const Case c : {Case{432, 135, "471.3"}, Case{432, 297, "892.8"}, Case{560, 483, "1089.5"},
                       Case{80, 1, "134.1"}}) {
    std::vector<Sample> samples(c.samples, 0x20);
    std::fill(samples.begin() + static_cast<std::ptrdiff_t>(c.rises_at), samples.end(),
              static_cast<Sample>(0x20 | 0x10));
    const std::string svg =
        to_svg(test::as_read(samples), "rec.raw", 0, ViewSpan{0, c.samples - 1});
    const Element root = parse_svg(svg);
    const Element* select = wave_of(root, "SELECT");
    ASSERT_TRUE(select);
    // The search includes the H before and the V after, so the whole coordinate has to match and
    // it must be the one where the level changes, not a number that happens to contain the same
    // digits.
    EXPECT_NE(select->attr("d").find(std::string("H") + c.x + "V"), std::string::npos)
        << c.samples << " samples, a rise at " << c.rises_at << ": " << select->attr("d");
  }
}

// Random recordings of every line count, read whole and from their change
// logs, in windows where a sample is at least a pixel wide: the picture's
// dots are the bits the decoder takes from the recording as drawn, its waves
// change where the lines do, and the check's bits are the decoder's.
TEST(Plot, DrawsTheBitsTheDecoderTakesAndTheLevelsThereAre) {
  std::mt19937 rng(20270323);
  for (int round = 0; round < 60; ++round) {
    const auto random_runs = [&rng](std::size_t count, Sample mask) {
      std::vector<Sample> readings;
      // The longest run is chosen once for each recording, from 1 to 6 samples, so that some
      // recordings change at nearly every sample and others are slower. The last run may
      // overshoot, and the resize below trims it.
      const auto longest = 1 + rng() % 6;
      while (readings.size() < count) {
        readings.insert(readings.end(), 1 + rng() % longest, static_cast<Sample>(rng() & mask));
      }
      readings.resize(count);
      return readings;
    };
    // The five status inputs are the upper five bits, hence 0xf8. Only the first 900 samples are
    // random; recording_of brings them to the recorder's length, and the window covers just the
    // random part.
    const std::vector<Sample> data = recording_of(random_runs(900, 0xf8));
    const bool from_log = round % 2 == 0;
    Recording recording;
    if (from_log) {
      recording = log_of(data);
    } else {
      recording = test::as_read(data);
      // The raw rounds pick which registers were recorded. The data readings are needed for two of
      // the three choices and the control readings for one; each vector must be as long as
      // samples, since a position indexes all of them.
      recording.lines =
          std::array{PortLines::kStatus, PortLines::kData, PortLines::kAll}[rng() % 3];
      if (recording.lines != PortLines::kStatus) {
        recording.data = random_runs(data.size(), 0xff);
      }
      if (recording.lines == PortLines::kAll) {
        recording.control = random_runs(data.size(), 0x0f);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    const ViewSpan window{0, 899};
    const Element root = parse_svg(to_svg(recording, "rec", 0, window));
    const Scale scale(root);
    const CheckResult check = from_log ? check_change_log(recording) : check_recording(recording);
    // A log does not say what the lines were before its first change, so the picture takes the
    // start that the check settles on. Decoding with any other start could yield other bits, and
    // the comparison would fail although the drawing is right.
    const Recording drawn = from_log ? with_start(recording, check.start) : recording;
    std::vector<TakenByte> taken;
    decode_taken(drawn.samples, taken);
    std::set<std::uint32_t> edges;
    std::vector<std::uint32_t> listed;
    for (const TakenByte& byte : taken) {
      for (std::size_t i = 0; i < byte.bits; ++i) {
        // Two lists are kept because they answer different questions. Dots exist for every bit
        // taken within the window, also those of a byte cut short. The check reports the bits of
        // whole bytes only, but over the entire recording.
        if (byte.edges[i] <= window.last) {
          edges.insert(byte.edges[i]);
        }
        if (byte.bits == 8) {
          listed.push_back(byte.edges[i]);
        }
      }
    }
    std::vector<const Element*> dots;
    for (const Element* dot : with_class(root, "bit")) {
      if (!dot->attr("data-sample").empty()) {  // not the legend's
        dots.push_back(dot);
      }
    }
    ASSERT_EQ(samples_of(dots), edges);
    std::vector<std::uint32_t> measured;
    // Compared as a sequence, not as a set, so the order of the check's findings matters as well
    // as their positions.
    for (const BitFinding& bit : check.bits) {
      measured.push_back(bit.edge);
    }
    ASSERT_EQ(measured, listed);
    for (const Pin& pin : drawn.pins()) {
      const Element* wave = wave_of(root, pin.name);
      ASSERT_TRUE(wave);
      const Strokes strokes = strokes_of(wave->attr("d"));
      std::vector<double> drawn_changes = strokes.up;
      drawn_changes.insert(drawn_changes.end(), strokes.down.begin(), strokes.down.end());
      std::sort(drawn_changes.begin(), drawn_changes.end());
      std::vector<double> changes;
      // Starts one past known_from because a change needs a known reading on both sides. pin_high
      // turns a register bit into the pin's level, so inverted lines are compared as they are
      // drawn.
      for (std::size_t p = drawn.known_from + 1; p <= window.last; ++p) {
        if (pin_high(pin, reading_at(drawn, pin.reg, p)) !=
            pin_high(pin, reading_at(drawn, pin.reg, p - 1))) {
          changes.push_back(scale.x(static_cast<double>(p)));
        }
      }
      // Asserted, not merely expected, because the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(drawn_changes.size(), changes.size()) << pin.name;
      for (std::size_t i = 0; i < changes.size(); ++i) {
        ASSERT_NEAR(drawn_changes[i], changes[i], 0.051) << pin.name << " change " << i;
      }
    }
  }
}

// --- the window --------------------------------------------------------------

struct TimeCase {
  const char* text;
  std::optional<std::uint64_t> ns;  // none: refused
};

TEST(Plot, ReadsTimesWithTheirUnitsToTheNanosecond) {
  // The refused texts cover a fraction finer than a nanosecond, a missing unit or number, signs,
  // exponents, spaces and sizes. 18446744173.709551616 s is 2^64 + 10^11 ns, so arithmetic that
  // wrapped at 64 bits would take it for 100 s. 4294967295 s is the largest time accepted, and one
  // nanosecond more is refused.
  const TimeCase cases[] = {{"250us", 250'000},
                            {"1.5ms", 1'500'000},
                            {"2s", 2'000'000'000},
                            {"12ns", 12},
                            {"0.001us", 1},
                            {"0.000000001s", 1},
                            {"1.5ns", {}},
                            {"0.0001us", {}},
                            {"12", {}},
                            {"us", {}},
                            {"1.us", {}},
                            {"-1us", {}},
                            {"1e3ns", {}},
                            {"12 us", {}},
                            {"", {}},
                            {"3min", {}},
                            {"99999999999999999999s", {}},
                            {"4294967295s", 4'294'967'295'000'000'000},
                            {"4294967295.000000001s", {}},
                            {"18446744173.709551616s", {}},
                            {"1212251212125s", {}},
                            {"1\x1b[31mX\nfake: line", {}}};
  // The longest a recording can hold: its most samples at the longest period.
  const auto past = [](std::string_view text) {
    return text == "4294967295.000000001s" || text == "18446744173.709551616s" ||
           text == "1212251212125s";
  };
  for (const auto& c : cases) {
    std::uint64_t ns = 0;
    const Failure failure = parse_time("--to-time", c.text, ns);
    if (c.ns) {
      EXPECT_EQ(failure, std::nullopt) << c.text;
      EXPECT_EQ(ns, *c.ns) << c.text;
    } else {
      EXPECT_EQ(failure, past(c.text)
                             ? "--to-time " + std::string(c.text) +
                                   " is past the longest time a recording can hold "
                                   "(4294967295 s)"
                             : "--to-time takes a time to the nanosecond and its unit (ns, us, "
                               "ms or s), such as 12.5us, not \"" +
                                   printable(c.text) + "\"");
      // An argument's control bytes never reach the terminal.
      EXPECT_EQ(failure->find('\x1b'), std::string::npos) << failure->substr(0, 80);
    }
  }
}

struct WindowCase {
  const char* name;
  WindowRequest request;
  std::uint64_t period_ns;
  // A case with an empty why expects the window to be chosen; any other expects that exact
  // message, and its window field is then not looked at.
  ViewSpan window;       // when chosen
  const char* why = "";  // when refused
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class PlotWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(PlotWindow, IsTheOneAskedForWithinTheRecording) {
  const auto& c = GetParam();
  ViewSpan window{};
  // The pair {11, 273} stands for the first frames and is used only when the request names neither
  // end. kSampleCount is a count, so the last valid position is one less.
  const Failure failure = choose_window(c.request, {11, 273}, kSampleCount, c.period_ns, window);
  if (std::string_view(c.why).empty()) {
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_EQ(window.first, c.window.first);
    EXPECT_EQ(window.last, c.window.last);
  } else {
    EXPECT_EQ(failure, c.why);
  }
}

// A time picks its sample by division that rounds down: 2500 / 200 is 12.5, so sample 12, and
// 9999600 / 200 is 49998, the last. 10000000 / 200 is 50000, which is past it. A window must hold
// at least two samples, so an equal start and end is refused like a reversed one.
INSTANTIATE_TEST_SUITE_P(
    , PlotWindow,
    testing::Values(
        WindowCase{"FirstFramesUnlessAsked", {}, 200, {11, 273}},
        WindowCase{"Positions", {.from = 100, .to = 200}, 0, {100, 200}},
        WindowCase{"FromOnlyToTheEnd", {.from = 49000}, 0, {49000, 49998}},
        WindowCase{"ToOnlyFromTheStart", {.to = 10}, 0, {0, 10}},
        // The sample each time falls in: 2.5 us is within sample 12 at 200 ns.
        WindowCase{"Times", {.from_ns = 2'500, .to_ns = 9'999'600}, 200, {12, 49998}},
        WindowCase{"Mixed", {.from = 3, .to_ns = 1'000}, 200, {3, 5}},
        WindowCase{"TimeWithoutPeriod",
                   {.from_ns = 1'000},
                   0,
                   {},
                   "--from-time needs --period NS: without the sample period no time names a "
                   "sample"},
        WindowCase{"PositionPastTheEnd",
                   {.to = 49999},
                   0,
                   {},
                   "--to 49999 is past the recording's last sample, 49998"},
        WindowCase{"TimePastTheEnd",
                   {.to_ns = 10'000'000},
                   200,
                   {},
                   "--to-time 10000000ns is past the recording's last sample, 49998 (at 9.9996 "
                   "ms)"},
        WindowCase{"StartAtTheEnd",
                   {.from = 200, .to = 200},
                   0,
                   {},
                   "the window's first sample, 200, must come before its last, 200"},
        WindowCase{"StartAfterTheEnd",
                   {.from_ns = 1'000, .to_ns = 500},
                   100,
                   {},
                   "the window's first sample, 10, must come before its last, 5"}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the program -------------------------------------------------------------

void write_text(const fs::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and a
  // program started next finds the whole file. A failed write is not reported here.
  std::ofstream(path, std::ios::binary) << text;
}

// The shipped example's change log in a fresh directory.
void record_example(const test::ScratchDir& dir) {
  ASSERT_EQ(test::run_process({LPTREC_SIM}, test::example_signal(), dir.path()).status, 0);
}

// As lptrec-vcd's save files open the dump: from 2.2 us to 54.8 us.
TEST(PlotTool, DrawsTheExampleOnItsFirstFrames) {
  test::ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(record_example(dir));
  // No file is named, so the program takes its default log in the working directory; the picture's
  // title, checked below, shows which one that was.
  const auto r = test::run_process({kPlot, "--period", "200"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Element root = parse_svg(r.out);
  const Scale scale(root);
  EXPECT_EQ(scale.first, 11U);
  EXPECT_EQ(scale.last, 273U);
  std::vector<std::string> labels;
  for (const Element* label : with_class(root, "hex")) {
    labels.push_back(label->text);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"48", "65", "6c"}));
  const auto title = with_class(root, "title");
  ASSERT_EQ(title.size(), 1U);
  EXPECT_EQ(title[0]->text, "aaaaaaaa.zkv");
}

TEST(PlotTool, DrawsARawFileWithAllFiveInputs) {
  test::ScratchDir dir;
  Recording recording;
  recording.samples = framed({0x5a}, {}, 200).data;
  // SELECT is set in the last sample only, so its wave has a single rise at 199, which --to 199
  // just includes. A window that left out its last sample would show none.
  recording.samples.back() |= kSelect.mask;
  // A raw file starts with the trigger's reading, and the reader takes a file only if bit 7 of
  // that byte is set, so the recording needs such a value to be read back.
  recording.trigger = Reading{0x80};
  ASSERT_EQ(write_raw("rec.raw", recording), std::nullopt);
  const auto r = test::run_process({kPlot, "--raw", "rec.raw", "--to", "199"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const Element root = parse_svg(r.out);
  const Element* select = wave_of(root, "SELECT");
  ASSERT_TRUE(select);
  EXPECT_EQ(strokes_of(select->attr("d")).up.size(), 1U);
  EXPECT_EQ(with_class(root, "hex").size(), 1U);
}

// Of a raw file of all lines, every line has its wave, in the order of the
// session's channels, each at its pin's level: here each line but the
// status inputs, read inverted or not, rises once, at its own sample.
TEST(PlotTool, DrawsEveryLineOfARawFileOfAllLines) {
  test::ScratchDir dir;
  Recording recording;
  recording.lines = PortLines::kAll;
  recording.samples = framed({0x5a}, {}, 200).data;
  for (std::size_t i = 0; i < recording.samples.size(); ++i) {
    Sample data = 0;
    Sample control = 0;
    for (std::size_t line = 5; line < kAllPins.size(); ++line) {
      Sample& reading = kAllPins[line].reg == Register::kData ? data : control;
      // reading_bit gives the register bit that stands for a pin level. A line that reads inverted
      // so begins with its bit set, and all of them should still be drawn as one rise.
      reading = static_cast<Sample>(reading | reading_bit(kAllPins[line], i >= 10 * line));
    }
    recording.data.push_back(data);
    recording.control.push_back(control);
  }
  recording.trigger = Reading{0x80};
  ASSERT_EQ(write_raw("rec.raw", recording), std::nullopt);
  const auto r = test::run_process({kPlot, "--raw", "rec.raw", "--to", "199"}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const Element root = parse_svg(r.out);
  const auto waves = with_class(root, "wave");
  ASSERT_EQ(waves.size(), kAllPins.size());
  // at(0) throws if there is no rise, which fails the test cleanly where an index would read
  // outside the vector. The first two rises give the spacing that every further line is held
  // against.
  const double first_rise = strokes_of(waves[5]->attr("d")).up.at(0);
  const double step = strokes_of(waves[6]->attr("d")).up.at(0) - first_rise;
  for (std::size_t line = 5; line < kAllPins.size(); ++line) {
    SCOPED_TRACE(kAllPins[line].name);
    EXPECT_EQ(waves[line]->attr("data-pin"), kAllPins[line].name);
    const auto strokes = strokes_of(waves[line]->attr("d"));
    ASSERT_EQ(strokes.up.size(), 1U);
    EXPECT_TRUE(strokes.down.empty());
    // Ten samples apart, as drawn to a tenth of a pixel.
    EXPECT_NEAR(strokes.up[0], first_rise + step * static_cast<double>(line - 5), 0.2);
  }
  EXPECT_EQ(with_class(root, "hex").size(), 1U);
}

// Lists every byte label in document order, including the wording for an incomplete byte, so a
// comparison with whole bytes alone also shows that there is no partial one.
std::vector<std::string> hex_labels(const Element& root) {
  std::vector<std::string> labels;
  for (const Element* label : with_class(root, "hex")) {
    labels.push_back(label->text);
  }
  return labels;
}

std::vector<std::string> warnings(const Element& root) {
  std::vector<std::string> lines;
  for (const Element* note : with_class(root, "warning")) {
    lines.push_back(note->text);
  }
  return lines;
}

// A recording whose BUSY-low phase that triggered lasted less than a sample:
// its log's first line is the first bit's edge, which the likely start
// loses. Without the listing the picture says that it cannot tell the bytes;
// with it, it draws the listing's.
TEST(PlotTool, DrawsTheListingsBytesAndSaysWhereTheLogCannotTellThem) {
  test::ScratchDir dir;
  std::string input(1, '\xb8');  // the reading that ends the trigger wait
  // The first bit's falling edge is at position 4, and it is the first change the log holds.
  // Whether a bit was clocked there depends on the level of BUSY before it, which the log cannot
  // tell.
  const Signal signal =
      Signal(0).clock_byte(0x2d, 4, 3).clock_byte(0xc3, 4, 3).hold(4).set(kFrameMask, true).hold(4);
  input.append(signal.samples().begin(), signal.samples().end());
  const auto recorded = test::run_process({LPTREC_SIM}, input, dir.path());
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ASSERT_EQ(recorded.out, "2d,  c3,  \r\n\r\n");
  write_text(dir.path() / "listing.txt", recorded.out);

  const auto alone = test::run_process({kPlot, "--to", "100"}, "", dir.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  const Element untold = parse_svg(alone.out);
  // With BUSY assumed low before position 4 there is no fall, so the first bit is lost and the
  // rest move up by one. 2d c3 is 00101101 11000011; without its leading 0 it reads 01011011, or
  // 5b, and seven bits are left over.
  EXPECT_NE(hex_labels(untold), (std::vector<std::string>{"2d", "c3"}));
  EXPECT_EQ(warnings(untold),
            (std::vector<std::string>{
                "These may not be the recorder's bytes: the log does not hold the levels before "
                "its first line (position 4), and other levels there decode others.",
                "Drawn with BUSY low and PE low there; give the listing (--listing FILE) to draw "
                "the recorder's bytes.",
                "With BUSY high and PE low there the log gives 2 bytes, other from byte 1 on."}));
  EXPECT_NE(alone.out.find(" decoded in view<"), std::string::npos);

  const auto listed =
      test::run_process({kPlot, "--to", "100", "--listing", "listing.txt"}, "", dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const Element told = parse_svg(listed.out);
  EXPECT_EQ(hex_labels(told), (std::vector<std::string>{"2d", "c3"}));
  EXPECT_TRUE(warnings(told).empty()) << testing::PrintToString(warnings(told));
  EXPECT_NE(listed.out.find(">Drawn with BUSY high and PE low before the log's first line "
                            "(position 4): the levels there that give the listing's bytes.<"),
            std::string::npos);
  // The bit at the first line had no setup that the log shows, as the check says.
  std::vector<const Element*> marks;
  for (const Element* mark : with_class(told, "no-setup")) {
    if (!mark->attr("data-sample").empty()) {  // not the legend's
      marks.push_back(mark);
    }
  }
  // The mark is at the log's first line, which was no bit at all in the picture without the
  // listing. Its setup cannot be shown because no earlier sample is known.
  EXPECT_EQ(samples_of(marks), std::set<std::uint32_t>{4});
}

// The real capture the README shows: without its listing it reads 00 02 04,
// where the recorder listed 00 01 02.
TEST(PlotTool, DrawsTheRecordersBytesOfARealCaptureWithItsListing) {
  const fs::path real = test::real_spi_dir();
  if (real.empty()) {
    LPTREC_SKIP_MISSING(test::kRealSpiMissing);
  }
  test::ScratchDir dir;
  const std::string log = (real / "spi-count-msb.zkv").string();
  const std::string listing = (real / "spi-count-msb.listing").string();
  const auto alone = test::run_process({kPlot, log}, "", dir.path());
  ASSERT_EQ(alone.status, 0) << alone.err;
  // Losing the first bit shifts all that follow by one place, which doubles each count as long as
  // the next byte begins with a 0: 00 01 02 03 04 becomes 00 02 04 06 08.
  EXPECT_EQ(hex_labels(parse_svg(alone.out)),
            (std::vector<std::string>{"00", "02", "04", "06", "08"}));
  EXPECT_EQ(warnings(parse_svg(alone.out)).size(), 3U);
  const auto listed = test::run_process({kPlot, "--listing", listing, log}, "", dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(hex_labels(parse_svg(listed.out)),
            (std::vector<std::string>{"00", "01", "02", "03", "04"}));
  EXPECT_TRUE(warnings(parse_svg(listed.out)).empty());
}

struct PlotFailure {
  const char* name;
  std::vector<std::string> args;
  // 1 is for a file that cannot be read or is not what it should be, and 2 for a command line that
  // cannot be met. In the cases below, the usage text follows the message only with 2.
  int status;
  std::string err;
};

void PrintTo(const PlotFailure& c, std::ostream* os) { *os << c.name; }

const std::string kUsage =
    "usage: lptrec-plot [--period NS] [--from N] [--to N] [--from-time T] [--to-time T]\n"
    "                   [--listing FILE] [CHANGE-LOG | --raw FILE] > picture.svg\n";

class PlotToolFails : public testing::TestWithParam<PlotFailure> {};

TEST_P(PlotToolFails, WithOneClearLineAndNoPicture) {
  test::ScratchDir dir;
  // Both files are made for every case, though a case may name neither. The first is a valid log;
  // the second differs only in a 2 where a line's level should be, so it fails on its second line.
  write_text(dir.path() / "rec.zkv", "000001, 010\r\n000002, 110\r\n");
  write_text(dir.path() / "bad.zkv", "000001, 010\r\n000002, 210\r\n");
  std::vector<std::string> argv{kPlot};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, GetParam().status);
  // Standard output must stay empty on failure, so that a redirected picture.svg does not hold
  // part of a picture that looks finished.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// PastTheEnd needs a readable log, because the length is known only after reading it, and it still
// counts as a usage error. TimeWithoutPeriod names a file that does not exist, so getting this
// message and not one about the file shows which check comes first.
INSTANTIATE_TEST_SUITE_P(
    , PlotToolFails,
    testing::Values(
        PlotFailure{
            "NoLog", {}, 1, "lptrec-plot: cannot read aaaaaaaa.zkv: No such file or directory\n"},
        PlotFailure{"BadLine",
                    {"bad.zkv"},
                    1,
                    "lptrec-plot: bad.zkv:2: line code \"210\" has a digit other than 0 or 1\n"},
        PlotFailure{"ALogForTheRawFile",
                    {"--raw", "rec.zkv"},
                    1,
                    "lptrec-plot: cannot read rec.zkv: not a raw recording (a first byte with "
                    "bit 7 set, then 1 to 10000000 samples, as lptrec-record --raw writes them)\n"},
        PlotFailure{"NoListing",
                    {"--listing", "listing.txt", "rec.zkv"},
                    1,
                    "lptrec-plot: cannot read listing.txt: No such file or directory\n"},
        PlotFailure{"ListingThatIsALog",
                    {"--listing", "rec.zkv", "rec.zkv"},
                    1,
                    "lptrec-plot: rec.zkv: not a listing (expected entries \"xx,  \" of two "
                    "lower-case hex digits, then CR LF CR LF, as lptrec prints them)\n"},
        PlotFailure{"UnknownOption", {"-x"}, 2, "lptrec-plot: unknown option \"-x\"\n" + kUsage},
        PlotFailure{"LogAndRaw",
                    {"rec.zkv", "--raw", "r"},
                    2,
                    "lptrec-plot: a change log or --raw, not both\n" + kUsage},
        PlotFailure{"NoValue", {"--from"}, 2, "lptrec-plot: --from needs a value\n" + kUsage},
        PlotFailure{
            "NotAPosition",
            {"--to", "1e3"},
            2,
            "lptrec-plot: --to takes a sample position, a whole number, not \"1e3\"\n" + kUsage},
        PlotFailure{"TwoStarts",
                    {"--from", "1", "--from-time", "3us", "--period", "5"},
                    2,
                    "lptrec-plot: one start at a time: --from or --from-time, once\n" + kUsage},
        // Refused before the log is read: there is none here.
        PlotFailure{"TimeWithoutPeriod",
                    {"--to-time", "3us", "missing.zkv"},
                    2,
                    "lptrec-plot: --to-time needs --period NS: without the sample period no time "
                    "names a sample\n" +
                        kUsage},
        PlotFailure{
            "PastTheEnd",
            {"--from", "49999", "rec.zkv"},
            2,
            "lptrec-plot: --from 49999 is past the recording's last sample, 49998\n" + kUsage}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PlotTool, RefusesATerminalAndAnswersHelpAndVersionOnOne) {
  test::ScratchDir dir;
  write_text(dir.path() / "aaaaaaaa.zkv", "000001, 110\r\n");
  // A log that could be drawn is in place, so the refusal is due to the terminal alone and not to
  // a missing file.
  const auto screen = test::start({.argv = {kPlot}, .terminal = true}, dir.path());
  EXPECT_EQ(screen.status, 2);
  EXPECT_EQ(screen.out, "");
  EXPECT_EQ(screen.err,
            "lptrec-plot: standard output is a terminal; send the picture to a file: add > "
            "picture.svg\n" +
                kUsage);
  for (const char* help : {"-h", "--help"}) {
    // rec.zkv is not in this directory. Help is therefore answered before the log is opened, and
    // also before the check that refuses a terminal.
    const auto r = test::start({.argv = {kPlot, "rec.zkv", help}, .terminal = true}, dir.path());
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_TRUE(r.out.starts_with(kUsage)) << r.out;
  }
  for (const char* version : {"-V", "--version"}) {
    const auto r = test::start({.argv = {kPlot, version}, .terminal = true}, dir.path());
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, std::string("lptrec-plot ") + LPTREC_VERSION_TEXT + "\n");
  }
}

TEST(PlotTool, ReportsAPictureThatCannotBeWritten) {
  test::ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(record_example(dir));
  std::vector<std::string> argv = test::host_command({kPlot});
  // The word after the script becomes $0, so "$@" is the program and its arguments. exec replaces
  // the shell, which makes the exit status and the error text the program's own. Every write to
  // /dev/full fails with "No space left on device".
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"});
  const auto r = test::run_process(argv, "", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lptrec-plot: cannot write standard output: No space left on device\n");
}

// --- a real renderer ---------------------------------------------------------

struct Rgb {
  int r, g, b;
};

// Expects the form #rrggbb and reads two hex digits for each colour. A colour name or the short
// #rgb form would throw or give a wrong value.
Rgb rgb_of(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

// Without zlib the rendered test only skips, and uses neither.
[[maybe_unused]] bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 40 && std::abs(a.g - b.g) <= 40 && std::abs(a.b - b.b) <= 40;
}

#if LPTREC_HAVE_ZLIB

// An 8-bit RGB or RGBA PNG, as rsvg-convert writes it: RGB when all is opaque.
struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t channels = 0;
  std::vector<std::uint8_t> pixels;  // rows top down

  // Takes the pixel that contains the point by dropping the fractions; the point must lie within
  // the image, as nothing checks it.
  Rgb at(double x, double y) const {
    const auto i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * channels;
    const int alpha = channels == 4 ? pixels[i + 3] : 255;
    // Composited on white, as a viewer shows it.
    const auto on_white = [&](std::size_t c) {
      // Weighs the colour with alpha and white with the rest. A channel of 0 at alpha 128 gives
      // 255 * 127 / 255, or 127, and alpha 255 leaves the value as it is.
      return (pixels[i + c] * alpha + 255 * (255 - alpha)) / 255;
    };
    return {on_white(0), on_white(1), on_white(2)};
  }
};

// Each byte goes through unsigned char first, because a plain char may be signed and a byte of
// 0x80 or more would then spread ones over the higher bits.
std::uint32_t big_endian(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(
      static_cast<unsigned char>(s[at]) << 24 | static_cast<unsigned char>(s[at + 1]) << 16 |
      static_cast<unsigned char>(s[at + 2]) << 8 | static_cast<unsigned char>(s[at + 3]));
}

// Reads `file`, or says why not.
std::string read_png(const std::string& file, Png& png) {
  if (!file.starts_with("\x89PNG\r\n\x1a\n")) {
    return "not a PNG";
  }
  std::string compressed;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = big_endian(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (type == "IHDR") {
      png.width = big_endian(file, at + 8);
      png.height = big_endian(file, at + 12);
      // The header's data begins at at + 8: width, height, then bit depth at 16, colour type at 17
      // and interlace at 20. Type 6 is RGBA with 4 channels and type 2 is RGB with 3; 0 marks a
      // type that is refused below.
      png.channels = file[at + 17] == 6 ? 4 : file[at + 17] == 2 ? 3 : 0;
      if (file[at + 16] != 8 || png.channels == 0 || file[at + 20] != 0) {
        return "not 8-bit RGB or RGBA without interlace";
      }
    } else if (type == "IDAT") {
      // The image data may be split into chunks at any byte, and only all of them joined make one
      // zlib stream, so inflating has to wait until the loop is done.
      compressed += file.substr(at + 8, length);
    }
    // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum; the length counts the
    // data alone, hence 12 more.
    at += 12 + length;
  }
  const std::size_t stride = std::size_t{png.width} * png.channels;
  // Each row is stored with one byte ahead of it that names its filter. An RGB image 2 pixels wide
  // and 2 high has a stride of 6 and so 14 bytes here.
  std::vector<std::uint8_t> raw((stride + 1) * png.height);
  // Goes in as the room available and comes back as the bytes written. Both a longer and a shorter
  // result are refused, so the loop below can index raw by row without further checks.
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      size != raw.size()) {
    return "its image data does not inflate";
  }
  png.pixels.assign(stride * png.height, 0);
  // Rows must be rebuilt from the top and bytes from the left, because the filters predict from
  // bytes already rebuilt, in this row and in the one above.
  for (std::size_t row = 0; row < png.height; ++row) {
    const std::uint8_t filter = raw[row * (stride + 1)];
    const std::uint8_t* in = &raw[row * (stride + 1) + 1];
    std::uint8_t* out = &png.pixels[row * stride];
    const std::uint8_t* up = row == 0 ? nullptr : out - stride;
    for (std::size_t i = 0; i < stride; ++i) {
      const std::size_t n = png.channels;
      // a is the same channel of the pixel to the left, b of the one above and c of the one above
      // and to the left. Outside the image they count as 0, so the first row and the first pixel
      // need no case of their own.
      const int a = i >= n ? out[i - n] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= n ? up[i - n] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // The Paeth predictor takes whichever of the three is nearest to a + b - c, with ties
          // going to a, then b. With a 10, b 20 and c 15, p is 15, the distances are 5, 5 and 0,
          // and c is chosen.
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          return "an unknown row filter";
      }
      // The sum is meant to wrap at 256, which the cast does: 250 + 10 gives 4.
      out[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
  }
  return {};
}

#endif

// Where a renderer must have painted what, read from the picture itself.
struct Expected {
  double x, y;
  Rgb colour;
  std::string what;
};

// The points come from the picture's own paths and marks, so this asks whether a renderer paints
// what the SVG says; whether the SVG says the right thing is for the tests above.
[[maybe_unused]] std::vector<Expected> expected_pixels(const Element& root) {
  std::vector<Expected> expected;
  const Rgb white{255, 255, 255};
  for (const Element* wave : with_class(root, "wave")) {
    // Just after the wave's start, before any change: its level's colour at
    // the level, the background at the other.
    const Strokes s = strokes_of(wave->attr("d"));
    const std::string& d = wave->attr("d");
    const double start_x = std::stod(d.substr(1));
    // A path begins like "M120 10H...", so x follows the M and y follows the first space.
    // std::stod stops at the first character that is not part of the number.
    const double start_y = std::stod(d.substr(d.find(' ') + 1));
    // Three pixels in is clear of the wave's very start, but it relies on the line not changing
    // within them; a window that has a change so near its left edge would fail the comparison.
    const double x = start_x + 3;
    expected.push_back({x, start_y, rgb_of(wave->attr("stroke")), wave->attr("data-pin")});
    const double other = start_y == s.top ? s.bottom : s.top;
    // A wave that does not change in the window has only one level, so there is no second place
    // that should show the background.
    if (s.top != s.bottom) {
      expected.push_back({x, other, white, wave->attr("data-pin") + "'s other level"});
    }
  }
  for (const Element* mark : with_class(root, "no-setup")) {
    if (mark->attr("data-sample").empty()) {
      continue;
    }
    // The triangle's middle: a third of the way up from its base.
    double sx = 0, sy = 0;
    const std::string points = mark->attr("points");
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t used = 0;
      sx += std::stod(points.substr(at), &used);
      // Skips the number and the one character after it, be it the comma within a point or the
      // space between two. More than one separator in a place would still work for spaces, which
      // std::stod skips, but not for a comma.
      at += used + 1;
      sy += std::stod(points.substr(at), &used);
      at += used + 1;
    }
    // The mean of a triangle's three corners lies inside it whatever its size or direction, so the
    // fill colour is expected there. The colour is written out here and has to be changed along
    // with the mark's style.
    expected.push_back(
        {sx / 3, sy / 3, rgb_of("#d62728"), "no setup at " + mark->attr("data-sample")});
  }
  return expected;
}

class PlotRendered : public testing::TestWithParam<const char*> {};

TEST_P(PlotRendered, ByRsvgShowsTheWavesAndTheDoubts) {
  if (!fs::exists("/usr/bin/rsvg-convert")) {
    LPTREC_SKIP_MISSING("rsvg-convert is not installed (apt-get install librsvg2-bin)");
  }
#if !LPTREC_HAVE_ZLIB
  LPTREC_SKIP_MISSING("zlib was not found to read the PNG (apt-get install zlib1g-dev)");
#else
  test::ScratchDir dir;
  std::vector<std::string> args{kPlot, "--period", "200"};
  if (std::string_view(GetParam()) == "example") {
    ASSERT_NO_FATAL_FAILURE(record_example(dir));
  } else {
    // If the directory of real captures is missing, its path is empty and the name alone does not
    // exist here, so the same check covers that case too.
    const fs::path log = test::real_spi_dir() / (std::string(GetParam()) + ".zkv");
    if (!fs::exists(log)) {
      LPTREC_SKIP_MISSING(test::kRealSpiMissing);
    }
    args.push_back(log.string());
  }
  const auto plot = test::run_process(args, "", dir.path());
  ASSERT_EQ(plot.status, 0) << plot.err;
  write_text(dir.path() / "picture.svg", plot.out);
  const auto render = test::run_process(
      {"/usr/bin/rsvg-convert", "picture.svg", "-o", "picture.png"}, "", dir.path());
  ASSERT_EQ(render.status, 0) << render.err;
  Png png;
  ASSERT_EQ(read_png(test::read_file(dir.path() / "picture.png"), png), "");
  const Element root = parse_svg(plot.out);
  // One pixel for each unit of the picture is what lets coordinates read from the SVG be used as
  // pixel positions in the PNG without scaling.
  EXPECT_EQ(png.width, root.number("width"));
  EXPECT_EQ(png.height, root.number("height"));
  const auto expected = expected_pixels(root);
  // A change log has three lines, and each that changes in the window gives two points. This keeps
  // the loop below from passing because it had little or nothing to compare.
  EXPECT_GE(expected.size(), 6U);
  for (const Expected& e : expected) {
    const Rgb got = png.at(e.x, e.y);
    EXPECT_TRUE(near(got, e.colour))
        << e.what << " at " << e.x << "," << e.y << ": " << got.r << "," << got.g << "," << got.b;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(, PlotRendered, testing::Values("example", "spi-count-msb"),
                         [](const auto& p) {
                           std::string n = p.param;
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name, so the hyphens of the capture's file name are
                           // replaced for the test name alone.
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
}  // namespace lptrec
