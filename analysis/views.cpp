#include "analysis/views.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace lptrec {
namespace {

// The wave pane of GTKWave 3.3 in the layout the save file asks for (window
// 1000 wide, tree 276, names 78), and the signal area of PulseView 0.4 in its
// first window (1000 wide), in pixels, as measured on screenshots.
constexpr double kGtkwavePanePixels = 622;
constexpr double kPulseviewPanePixels = 895;

std::uint64_t unit_ns(std::uint64_t period_ns) { return period_ns == 0 ? 1 : period_ns; }

// PulseView keeps a time as a Boost text archive of a decimal float: six limbs
// of eight digits, worth limb[i] * 10^(exponent - 8 i) seconds, the first
// limb non-zero and the exponent a multiple of 8 (all zero for zero).
std::string pulseview_time(std::uint64_t ns) {
  // ns * 10^-9 s as limbs worth 10^-16, 10^-8, 10^0 and 10^8 seconds.
  const std::array<std::uint64_t, 4> limbs{ns % 10 * 10'000'000, ns / 10 % 100'000'000,
                                           ns / 1'000'000'000 % 100'000'000,
                                           ns / 100'000'000'000'000'000};
  std::size_t top = limbs.size();
  while (top > 0 && limbs[top - 1] == 0) {
    --top;
  }
  std::string out = "22 serialization::archive 18 0 0 0 0";
  for (std::size_t i = 0; i < 6; ++i) {
    out += ' ' + std::to_string(i < top ? limbs[top - 1 - i] : 0);
  }
  const int exponent = top == 0 ? 0 : 8 * static_cast<int>(top) - 24;
  return out + ' ' + std::to_string(exponent) + " 0 0 6";
}

std::string printed(const char* format, double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}

// What a .pvs sets up: the view's stretch, whether MISO is wired (to
// SELECT), a time marker if any, and the session's lines.
struct PvsSetup {
  std::uint64_t first_ns;
  std::uint64_t last_ns;
  bool miso;
  std::uint64_t marker_ns;
  bool marker;
  std::span<const Pin> pins;
};

// PulseView's first window holds the five status inputs and the decoder at
// its own heights, but not with the data and control lines too: then every
// trace gets a height of its own, in the view's group named by its channel.
bool lays_out(const PvsSetup& setup) { return setup.pins.size() > kStatusPins.size(); }

std::string trace_heights(const PvsSetup& setup) {
  if (!lays_out(setup)) {
    return {};
  }
  const std::array decoded{kBusy.name, kAck.name, kPe.name, kSelect.name};
  std::string out;
  for (const Pin& pin : setup.pins) {
    const bool read = std::find(decoded.begin(), decoded.end(), pin.name) != decoded.end();
    out += std::string(pin.name) +
           "\\trace_height=" + std::to_string(read ? kDecodedTracePixels : kOtherTracePixels) +
           "\n";
  }
  return out;
}

std::string pvs_text(const PvsSetup& setup) {
  const double seconds_per_pixel =
      static_cast<double>(setup.last_ns - setup.first_ns) * 1e-9 / kPulseviewPanePixels;
  // Decoder options as PulseView stores them: serialized GVariants, int64
  // little-endian ("x") or a string with its NUL ("s").
  return "[General]\n"
         "decode_signals=1\n"
         "meta_objs=" +
         std::string(setup.marker ? "1" : "0") +
         "\n"
         "views=1\n"
         "\n"
         "[decode_signal0]\n"
         "channel0\\assigned_signal_name=BUSY\n"
         "channel0\\initial_pin_state=2\n"
         "channel0\\name=CLK\n" +
         std::string(setup.miso ? "channel1\\assigned_signal_name=SELECT\n" : "") +
         "channel1\\initial_pin_state=2\n"
         "channel1\\name=MISO\n"
         "channel2\\assigned_signal_name=ACK\n"
         "channel2\\initial_pin_state=2\n"
         "channel2\\name=MOSI\n"
         "channel3\\assigned_signal_name=PE\n"
         "channel3\\initial_pin_state=2\n"
         "channel3\\name=CS#\n"
         "channels=4\n"
         "decoder0\\id=spi\n"
         "decoder0\\option0\\name=bitorder\n"
         "decoder0\\option0\\type=s\n"
         "decoder0\\option0\\value=@ByteArray(msb-first\\0)\n"
         "decoder0\\option1\\name=cpha\n"
         "decoder0\\option1\\type=x\n"
         "decoder0\\option1\\value=@ByteArray(\\0\\0\\0\\0\\0\\0\\0\\0)\n"
         "decoder0\\option2\\name=cpol\n"
         "decoder0\\option2\\type=x\n"
         "decoder0\\option2\\value=@ByteArray(\\x1\\0\\0\\0\\0\\0\\0\\0)\n"
         "decoder0\\option3\\name=cs_polarity\n"
         "decoder0\\option3\\type=s\n"
         "decoder0\\option3\\value=@ByteArray(active-low\\0)\n"
         "decoder0\\options=4\n"
         "decoders=1\n"
         "enabled=true\n"
         "name=SPI\n"
         "\n" +
         (setup.marker ? "[meta_obj0]\n"
                         "assoc_view=0\n"
                         "text=T\n"
                         "time=" +
                             pulseview_time(setup.marker_ns) +
                             "\n"
                             "type=time_marker\n"
                             "\n"
                       : std::string()) +
         "[view0]\n" + trace_heights(setup) + "offset=" + pulseview_time(setup.first_ns) +
         "\n"
         "scale=" +
         printed("%.9g", seconds_per_pixel) + "\n" +
         (lays_out(setup) ? "v_offset=" + std::to_string(kViewTopPixels) + "\n" : std::string()) +
         "zero_offset=" + pulseview_time(0) + "\n";
}

}  // namespace

std::string to_gtkw(ViewSpan span, std::uint64_t period_ns) {
  const std::uint64_t unit = unit_ns(period_ns);
  // GTKWave's zoom z shows 2^-z time units on 200 pixels.
  const double units_per_pixel =
      static_cast<double>((span.last - span.first) * unit) / kGtkwavePanePixels;
  std::string markers;
  for (int i = 0; i < 27; ++i) {
    markers += " -1";  // the primary marker and 26 named ones, none set
  }
  return "[*] lptrec-vcd: BUSY, ACK and PE from sample " + std::to_string(span.first) + " to " +
         std::to_string(span.last) +
         "\n"
         "[timestart] " +
         std::to_string(span.first * unit) +
         "\n"
         "[size] 1000 600\n"
         "[pos] -1 -1\n"
         "*" +
         printed("%f", -std::log2(200 * units_per_pixel)) + markers +
         "\n"
         "[sst_width] 276\n"
         "[signals_width] 78\n"
         "[sst_expanded] 1\n"
         "[sst_vpaned_height] 157\n"
         "@28\n"
         "lptrec.BUSY\n"
         "lptrec.ACK\n"
         "lptrec.PE\n"
         "[pattern_trace] 1\n"
         "[pattern_trace] 0\n";
}

std::string to_pvs(ViewSpan span, std::uint64_t period_ns) {
  const std::uint64_t unit = unit_ns(period_ns);
  return pvs_text({span.first * unit, span.last * unit, false, 0, false, {}});
}

std::string session_pvs(std::uint64_t first_ns, std::uint64_t last_ns, std::uint64_t marker_ns,
                        std::span<const Pin> pins) {
  return pvs_text({first_ns, last_ns, true, marker_ns, true, pins});
}

}  // namespace lptrec
