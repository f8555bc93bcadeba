// The session archive as libzip and sigrok read it back: its members, the
// gaps held at their real length, and the bytes sigrok decodes with the
// setup's decoder.

#include "analysis/session.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/capture.h"
#include "analysis/decoder.h"
#include "analysis/session_setup.h"
#include "platform/port-sim.h"
#include "recording/raw_file.h"
#include "recording/trigger.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

// An archive's members in order, read with libzip from memory.
std::vector<std::pair<std::string, std::string>> members_of(const std::string& archive) {
  std::vector<std::pair<std::string, std::string>> members;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    ADD_FAILURE() << "no zip archive: " << zip_error_strerror(&error);
    zip_source_free(source);
    zip_error_fini(&error);
    return members;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_file_t* file = nullptr;
    if (zip_stat_index(zip, index, 0, &st) != 0 ||
        (file = zip_fopen_index(zip, index, 0)) == nullptr) {
      ADD_FAILURE() << "cannot read member " << i;
      break;
    }
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    EXPECT_EQ(zip_fread(file, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    members.emplace_back(st.name, std::move(bytes));
  }
  zip_discard(zip);  // frees the source too
  zip_error_fini(&error);
  return members;
}

// The session's samples: its logic members in turn.
std::string session_samples(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string samples;
  for (std::size_t i = 2; i < members.size(); ++i) {
    EXPECT_EQ(members[i].first, "logic-1-" + std::to_string(i - 1));
    samples += members[i].second;
  }
  return samples;
}

// A reading whose pins are at `levels` (bit i the level of pin i).
Sample reading_of(std::uint8_t levels) {
  Sample reading = 0;
  for (std::size_t i = 0; i < kStatusPins.size(); ++i) {
    reading = static_cast<Sample>(reading | reading_bit(kStatusPins[i], ((levels >> i) & 1) != 0));
  }
  return reading;
}

std::vector<std::uint32_t> steady_times(std::size_t count, std::uint32_t step) {
  std::vector<std::uint32_t> times(count);
  for (std::size_t i = 0; i < count; ++i) {
    times[i] = static_cast<std::uint32_t>(i * step);
  }
  return times;
}

// 1000 samples 300 ns apart, each pin pattern in turn, but 50 ms between
// samples 400 and 401: the level of 400 is held for 166666 more samples.
TEST(Session, KeepsAGapAtItsRealLengthHoldingTheLevelBeforeIt) {
  Recording recording;
  for (std::size_t i = 0; i < 1000; ++i) {
    recording.samples.push_back(reading_of(static_cast<std::uint8_t>(i % 32)));
  }
  recording.times_ns = steady_times(1000, 300);
  for (std::size_t i = 401; i < 1000; ++i) {
    recording.times_ns[i] += 50'000'000 - 300;
  }
  const Timing timing = timing_of(recording);
  std::string archive;
  ASSERT_EQ(session_archive(recording, timing, archive), std::nullopt);
  const auto members = members_of(archive);
  ASSERT_EQ(members.size(), 3U);
  EXPECT_EQ(members[0], (std::pair<std::string, std::string>{"version", "2"}));
  EXPECT_EQ(members[1].first, "metadata");
  EXPECT_NE(members[1].second.find("\nsamplerate=3333333 Hz\n"), std::string::npos);
  const std::string samples = session_samples(members);
  constexpr std::size_t kHeld = 166'667 - 1;  // 50 ms / 300 ns, less the sample itself
  ASSERT_EQ(samples.size(), 1000 + kHeld);
  EXPECT_EQ(session_position(recording, timing, 1000), samples.size());
  for (std::size_t i = 0; i < 1000; ++i) {
    const std::size_t at = i <= 400 ? i : i + kHeld;
    ASSERT_EQ(static_cast<unsigned char>(samples[at]), i % 32) << "sample " << i;
  }
  EXPECT_EQ(samples.find_first_not_of(samples[400], 400), 401 + kHeld);
}

TEST(Session, HasNoSamplerateWhereNoneIsKnown) {
  Recording recording;
  recording.samples.assign(10, 0);
  std::string archive;
  ASSERT_EQ(session_archive(recording, timing_of(recording), archive), std::nullopt);
  const auto members = members_of(archive);
  ASSERT_EQ(members.size(), 3U);
  EXPECT_EQ(members[1].second,
            "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=5\n"
            "unitsize=1\nprobe1=BUSY\nprobe2=ACK\nprobe3=PE\nprobe4=SELECT\nprobe5=ERROR\n");
  EXPECT_EQ(members[2].second, std::string(10, '\x01'));  // BUSY high: the status bit is 0
}

bool have_sigrok_cli() { return fs::exists("/usr/bin/sigrok-cli"); }
constexpr char kNoSigrokCli[] = "sigrok-cli is not installed (apt-get install sigrok-cli)";

// The levels at each change of `vcd`, sigrok-cli's, as (session sample,
// levels) with samples `period_ns` apart, the first at 0.
std::vector<std::pair<std::uint64_t, std::uint8_t>> changes_in_vcd(const std::string& vcd,
                                                                   std::uint64_t period_ns) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> changes;
  std::istringstream words(vcd.substr(vcd.find("$timescale")));
  std::string word, unit;
  std::uint64_t count = 0;
  words >> word >> count >> unit;
  const std::vector<std::pair<std::string, std::uint64_t>> units{
      {"s", 1'000'000'000'000}, {"ms", 1'000'000'000}, {"us", 1'000'000}, {"ns", 1000}, {"ps", 1}};
  std::uint64_t unit_ps = 0;
  for (const auto& [name, ps] : units) {
    unit_ps = name == unit ? count * ps : unit_ps;
  }
  EXPECT_NE(unit_ps, 0U) << unit;
  while (words >> word && word != "$enddefinitions") {
  }
  std::uint8_t levels = 0;
  std::uint64_t time = 0;
  bool pending = false;
  const auto flush = [&] {
    if (pending) {
      changes.emplace_back(time * unit_ps / (period_ns * 1000), levels);
    }
    pending = false;
  };
  while (words >> word) {
    if (word[0] == '#') {
      flush();
      time = std::stoull(word.substr(1));
    } else if (word.size() == 2 && (word[0] == '0' || word[0] == '1')) {
      const int pin = word[1] - '!';  // sigrok names the channels "!", "\"", ...
      levels = static_cast<std::uint8_t>(word[0] == '1' ? levels | 1 << pin : levels & ~(1 << pin));
      pending = true;
    }
  }
  flush();
  return changes;
}

// Longer than one member: the samples change at every sample around the
// members' border and every 100000 samples elsewhere, and sigrok-cli reads
// every change back at its sample.
TEST(Session, KeepsLongSamplesInMembersOfFourMebibytesThatSigrokReadsInOrder) {
  Recording recording;
  recording.period_ns = 1000;
  recording.samples.resize(kChunkSamples + 1000);
  std::vector<std::pair<std::uint64_t, std::uint8_t>> expected;
  std::uint8_t levels = 0x01;
  for (std::size_t i = 0; i < recording.samples.size(); ++i) {
    const bool near_border = i + 300 >= kChunkSamples && i < kChunkSamples + 300;
    const auto now =
        static_cast<std::uint8_t>(near_border ? i % 32 : (i / 100'000 % 2 == 0 ? 0x01 : 0x11));
    if (i == 0 || now != levels) {
      expected.emplace_back(i, now);
    }
    levels = now;
    recording.samples[i] = reading_of(now);
  }
  const Timing timing = timing_of(recording);
  std::string archive;
  ASSERT_EQ(session_archive(recording, timing, archive), std::nullopt);
  const auto members = members_of(archive);
  ASSERT_EQ(members.size(), 4U);
  EXPECT_EQ(members[2].first, "logic-1-1");
  EXPECT_EQ(members[2].second.size(), kChunkSamples);
  EXPECT_EQ(members[3].first, "logic-1-2");
  EXPECT_EQ(members[3].second.size(), 1000U);

  if (!have_sigrok_cli()) {
    LPTREC_SKIP_MISSING(kNoSigrokCli);
  }
  test::ScratchDir dir;
  ASSERT_EQ(write_session("rec.sr", recording, timing), std::nullopt);
  const auto vcd = test::run_process({"sigrok-cli", "-i", "rec.sr", "-O", "vcd"}, "", dir.path());
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  const auto changes = changes_in_vcd(vcd.out, 1000);
  EXPECT_EQ(changes.size(), expected.size());
  EXPECT_TRUE(changes == expected) << "the changes sigrok-cli read differ";
}

// One clocked byte each way at once, SPI mode 2 as wired (BUSY high when
// idle, the bit taken as BUSY falls), `half` samples each clock level.
void transfer(std::vector<Sample>& s, std::uint8_t mosi, std::uint8_t miso, std::size_t half) {
  for (int bit = 7; bit >= 0; --bit) {
    const auto data = static_cast<Sample>(reading_bit(kAck, ((mosi >> bit) & 1) != 0) |
                                          reading_bit(kSelect, ((miso >> bit) & 1) != 0));
    s.insert(s.end(), half, static_cast<Sample>(data | reading_bit(kBusy, true)));
    s.insert(s.end(), half, static_cast<Sample>(data | reading_bit(kBusy, false)));
  }
}

// The value of a decoder option in a setup: 0 or 1, as a GVariant int64.
int option_in(const std::string& setup, const std::string& name) {
  const std::size_t at = setup.find("\\name=" + name + "\n");
  const std::size_t value = setup.find("value=@ByteArray(", at);
  EXPECT_NE(at, std::string::npos) << name;
  return setup.compare(value + 17, 3, "\\x1") == 0 ? 1 : 0;
}

std::string listed(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char line[16];
  for (const std::uint8_t b : bytes) {
    std::snprintf(line, sizeof line, "spi-1: %02X\n", b);
    out += line;
  }
  return out;
}

// 200000 samples of frames of four bytes each way, 250 ns apart but for a
// 50 ms gap inside a byte and a 3 us one inside another: sigrok-cli, with
// the setup's clock polarity and phase, decodes every byte built in, as the
// recorder's decoder does.
TEST(Session, SigrokDecodesTheBytesBuiltInWithTheSetupsDecoder) {
  const Sample idle = static_cast<Sample>(reading_bit(kBusy, true) | reading_bit(kPe, true));
  Recording recording;
  auto& s = recording.samples;
  std::vector<std::uint8_t> mosi, miso;
  s.assign(30, idle);
  while (s.size() < 200'000 - 300) {
    s.insert(s.end(), 3, reading_bit(kBusy, true));
    for (int i = 0; i < 4; ++i) {
      mosi.push_back(static_cast<std::uint8_t>(mosi.size() * 7 + 1));
      miso.push_back(static_cast<std::uint8_t>(~mosi.back() ^ (mosi.size() >> 3)));
      transfer(s, mosi.back(), miso.back(), 3);
    }
    s.insert(s.end(), 3, reading_bit(kBusy, true));
    s.insert(s.end(), 30, idle);
  }
  s.resize(200'000, idle);
  recording.trigger_at = 10;
  recording.times_ns = steady_times(s.size(), 250);
  for (std::size_t i = 0; i < s.size(); ++i) {
    recording.times_ns[i] +=
        static_cast<std::uint32_t>((i > 5000 ? 50'000'000 : 0) + (i > 90'000 ? 3000 : 0));
  }
  std::vector<std::uint8_t> recorders;
  decode(s, recorders);
  ASSERT_EQ(recorders, mosi);

  if (!have_sigrok_cli()) {
    LPTREC_SKIP_MISSING(kNoSigrokCli);
  }
  test::ScratchDir dir;
  const Timing timing = timing_of(recording);
  ASSERT_EQ(write_session("rec.sr", recording, timing), std::nullopt);
  const std::string setup = session_setup(recording, timing);
  const std::string decoder =
      "spi:clk=BUSY:mosi=ACK:miso=SELECT:cs=PE:cpol=" + std::to_string(option_in(setup, "cpol")) +
      ":cpha=" + std::to_string(option_in(setup, "cpha"));
  for (const auto& [what, bytes] : {std::pair{"mosi-data", mosi}, std::pair{"miso-data", miso}}) {
    const auto d = test::run_process(
        {"sigrok-cli", "-i", "rec.sr", "-P", decoder, "-A", std::string("spi=") + what}, "",
        dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(d.out == listed(bytes)) << what << ": " << d.out.substr(0, 400);
  }
}

// Every line the port reads, as its registers hold it: the register, the
// bit, and whether the bit reads 1 while the pin is low.
struct LineBit {
  const char* name;
  Register reg;
  Sample mask;
  bool inverted;
};
constexpr LineBit kLineBits[] = {
    {"BUSY", Register::kStatus, 0x80, true},      {"ACK", Register::kStatus, 0x40, false},
    {"PE", Register::kStatus, 0x20, false},       {"SELECT", Register::kStatus, 0x10, false},
    {"ERROR", Register::kStatus, 0x08, false},    {"D0", Register::kData, 0x01, false},
    {"D1", Register::kData, 0x02, false},         {"D2", Register::kData, 0x04, false},
    {"D3", Register::kData, 0x08, false},         {"D4", Register::kData, 0x10, false},
    {"D5", Register::kData, 0x20, false},         {"D6", Register::kData, 0x40, false},
    {"D7", Register::kData, 0x80, false},         {"STROBE", Register::kControl, 0x01, true},
    {"AUTOFD", Register::kControl, 0x02, true},   {"INIT", Register::kControl, 0x04, false},
    {"SELECTIN", Register::kControl, 0x08, true},
};

// Appends to `recording` one sample with each line of `kLineBits` at the
// level `high(line)` gives it; the bits no line has read 1.
template <typename High>
void add_levels(Recording& recording, High high) {
  std::array<Sample, 3> reading{0x07, 0x00, 0xf0};
  for (std::size_t line = 0; line < recording.pins().size(); ++line) {
    const LineBit& bit = kLineBits[line];
    if (high(line) != bit.inverted) {
      reading[static_cast<std::size_t>(bit.reg)] |= bit.mask;
    }
  }
  recording.samples.push_back(reading[0]);
  if (recording.pins().size() > kStatusPins.size()) {
    recording.data.push_back(reading[1]);
  }
  if (recording.pins().size() == kAllPins.size()) {
    recording.control.push_back(reading[2]);
  }
}

// Each line high alone, then low alone: in the session its channel, named
// as the line, has the bit of its number in the sample's bytes, and no
// other channel moves with it.
TEST(Session, HoldsEachLineAtItsLevelOnItsChannel) {
  for (const PortLines lines : {PortLines::kData, PortLines::kAll}) {
    const std::span<const Pin> pins = pins_of(lines);
    SCOPED_TRACE(std::to_string(pins.size()) + " lines");
    Recording recording;
    recording.lines = lines;
    for (std::size_t alone = 0; alone < pins.size(); ++alone) {
      add_levels(recording, [alone](std::size_t line) { return line == alone; });
      add_levels(recording, [alone](std::size_t line) { return line != alone; });
    }
    std::string archive;
    ASSERT_EQ(session_archive(recording, timing_of(recording), archive), std::nullopt);
    const auto members = members_of(archive);
    ASSERT_EQ(members.size(), 3U);
    const std::size_t unit = pins.size() == kAllPins.size() ? 3 : 2;
    std::string metadata =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
        "total probes=" +
        std::to_string(pins.size()) + "\nunitsize=" + std::to_string(unit) + "\n";
    for (std::size_t line = 0; line < pins.size(); ++line) {
      metadata += "probe" + std::to_string(line + 1) + "=" + kLineBits[line].name + "\n";
    }
    EXPECT_EQ(members[1].second, metadata);
    const std::string& samples = members[2].second;
    ASSERT_EQ(samples.size(), 2 * pins.size() * unit);
    const std::uint32_t every = (std::uint32_t{1} << pins.size()) - 1;
    for (std::size_t i = 0; i < 2 * pins.size(); ++i) {
      std::uint32_t levels = 0;
      for (std::size_t byte = 0; byte < unit; ++byte) {
        levels |= std::uint32_t{static_cast<unsigned char>(samples[i * unit + byte])} << (8 * byte);
      }
      const std::uint32_t alone = std::uint32_t{1} << (i / 2);
      EXPECT_EQ(levels, i % 2 == 0 ? alone : every & ~alone)
          << kLineBits[i / 2].name << (i % 2 == 0 ? " high" : " low") << " alone";
    }
  }
}

// The levels of every line of `pins` at sample `i` of `recording`, line n
// at bit n, as kLineBits reads them.
std::uint32_t levels_at(const Recording& recording, std::size_t i) {
  std::uint32_t levels = 0;
  for (std::size_t line = 0; line < recording.pins().size(); ++line) {
    const LineBit& bit = kLineBits[line];
    const Sample reading = bit.reg == Register::kStatus ? recording.samples[i]
                           : bit.reg == Register::kData ? recording.data[i]
                                                        : recording.control[i];
    levels |= ((reading & bit.mask) != 0) != bit.inverted ? std::uint32_t{1} << line : 0;
  }
  return levels;
}

// Samples of three bytes, however libzip reads them (in pieces that cut
// samples, stored or deflated), each sample whole and in its place, a gap
// held at its length too.
TEST(Session, KeepsEverySampleOfAllLinesWhole) {
  Recording recording;
  recording.lines = PortLines::kAll;
  for (std::size_t i = 0; i < 20'000; ++i) {
    recording.samples.push_back(static_cast<Sample>(i * 7));
    recording.data.push_back(static_cast<Sample>(i * 13 + 1));
    recording.control.push_back(static_cast<Sample>(i * 29 + 2));
  }
  recording.times_ns = steady_times(recording.samples.size(), 1000);
  for (std::size_t i = 15'001; i < recording.samples.size(); ++i) {
    recording.times_ns[i] += 100'000 - 1000;  // sample 15000 held for 99 more
  }
  const Timing timing = timing_of(recording);
  for (const int level : {0, 1}) {
    SCOPED_TRACE("deflate level " + std::to_string(level));
    std::string archive;
    ASSERT_EQ(session_archive(recording, timing, archive, level), std::nullopt);
    const std::string samples = session_samples(members_of(archive));
    ASSERT_EQ(samples.size(), (recording.samples.size() + 99) * 3);
    for (std::size_t at = 0; at < samples.size() / 3; ++at) {
      const std::size_t i = at <= 15'000 ? at : at < 15'100 ? 15'000 : at - 99;
      std::uint32_t levels = 0;
      for (std::size_t byte = 0; byte < 3; ++byte) {
        levels |= std::uint32_t{static_cast<unsigned char>(samples[at * 3 + byte])} << (8 * byte);
      }
      ASSERT_EQ(levels, levels_at(recording, i)) << "session sample " << at;
    }
  }
}

// Longer than one member, of three bytes a sample: sigrok-cli reads each
// line's every change, D0 changing at every sample, D1 at every second...
TEST(Session, KeepsLongSamplesOfAllLinesThatSigrokReadsInOrder) {
  Recording recording;
  recording.lines = PortLines::kAll;
  recording.period_ns = 1000;
  const std::size_t length = kChunkSamples + 1000;
  recording.samples.assign(length, 0x80);
  recording.control.assign(length, 0x00);
  for (std::size_t i = 0; i < length; ++i) {
    recording.data.push_back(static_cast<Sample>(i));
  }
  if (!have_sigrok_cli()) {
    LPTREC_SKIP_MISSING(kNoSigrokCli);
  }
  test::ScratchDir dir;
  ASSERT_EQ(write_session("rec.sr", recording, timing_of(recording)), std::nullopt);
  const auto vcd = test::run_process({"sigrok-cli", "-i", "rec.sr", "-O", "vcd"}, "", dir.path());
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  // Each channel's levels in the dump, its first one included.
  std::map<char, std::size_t> levels;
  std::istringstream words(vcd.out.substr(vcd.out.find("$enddefinitions")));
  for (std::string word; words >> word;) {
    if (word.size() == 2 && (word[0] == '0' || word[0] == '1')) {
      ++levels[word[1]];
    }
  }
  for (std::size_t line = 0; line < kAllPins.size(); ++line) {
    const bool data = line >= 5 && line < 13;
    const std::size_t expected = data ? (length - 1) / (std::size_t{1} << (line - 5)) + 1 : 1;
    EXPECT_EQ(levels[static_cast<char>('!' + line)], expected) << kLineBits[line].name;
  }
}

// SPI on three data lines, at once I2C on two control lines, one of them
// read inverted: sigrok-cli decodes the session by the lines' names into the
// bytes and the address built in.
TEST(Session, SigrokDecodesTheDataAndControlLinesByTheirNames) {
  Recording recording;
  recording.lines = PortLines::kAll;
  recording.period_ns = 1000;
  // The lines that carry the buses, by their places in kLineBits.
  constexpr std::size_t kClk = 5, kMosi = 6, kCs = 7, kSda = 14, kScl = 15;
  std::array<bool, 17> level{};
  level[kCs] = level[kSda] = level[kScl] = true;
  const auto hold = [&](std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
      add_levels(recording, [&level](std::size_t line) { return level[line]; });
    }
  };
  hold(20);
  // SPI mode 0, most significant bit first, each bit 4 samples a level.
  const std::vector<std::uint8_t> spi{0x3c, 0xa5, 0x01, 0xfe};
  level[kCs] = false;
  hold(4);
  for (const std::uint8_t byte : spi) {
    for (int bit = 7; bit >= 0; --bit) {
      level[kMosi] = ((byte >> bit) & 1) != 0;
      hold(4);
      level[kClk] = true;
      hold(4);
      level[kClk] = false;
    }
  }
  hold(4);
  level[kCs] = true;
  hold(20);
  // I2C: a start, address 0x50 to write, two bytes, each acknowledged, a stop.
  const std::vector<std::uint8_t> i2c{0x50 << 1, 0x9b, 0x42};
  level[kSda] = false;
  hold(4);
  for (const std::uint8_t byte : i2c) {
    for (int bit = 8; bit >= 0; --bit) {
      level[kScl] = false;
      level[kSda] = bit > 0 && ((byte >> (bit - 1)) & 1) != 0;  // the last one the ACK
      hold(4);
      level[kScl] = true;
      hold(4);
    }
  }
  level[kScl] = false;
  level[kSda] = false;
  hold(4);
  level[kScl] = true;
  hold(4);
  level[kSda] = true;
  hold(20);

  if (!have_sigrok_cli()) {
    LPTREC_SKIP_MISSING(kNoSigrokCli);
  }
  test::ScratchDir dir;
  ASSERT_EQ(write_session("rec.sr", recording, timing_of(recording)), std::nullopt);
  const auto spi_out = test::run_process(
      {"sigrok-cli", "-i", "rec.sr", "-P", "spi:clk=D0:mosi=D1:cs=D2", "-A", "spi=mosi-data"}, "",
      dir.path());
  EXPECT_EQ(spi_out.status, 0) << spi_out.err;
  EXPECT_EQ(spi_out.out, listed(spi));
  const auto i2c_out =
      test::run_process({"sigrok-cli", "-i", "rec.sr", "-P", "i2c:scl=INIT:sda=AUTOFD", "-A",
                         "i2c=address-write:data-write"},
                        "", dir.path());
  EXPECT_EQ(i2c_out.status, 0) << i2c_out.err;
  // The address and the data; the read/write bit has a line of its own.
  std::istringstream lines(i2c_out.out);
  std::string decoded;
  for (std::string line; std::getline(lines, line);) {
    decoded += line.find(" write: ") != std::string::npos ? line + "\n" : "";
  }
  EXPECT_EQ(decoded, "i2c-1: Address write: 50\ni2c-1: Data write: 9B\ni2c-1: Data write: 42\n")
      << i2c_out.out;
}

// Where a capture with `trigger` and `pre` fires on `readings` (the reference,
// from the rule alone): the reading that fires it, and how many readings
// from before it are kept; npos when none fires.
std::pair<std::size_t, std::size_t> where_it_fires(const std::vector<Reading>& readings,
                                                   const Trigger& trigger, std::size_t pre) {
  if (trigger.when == Trigger::When::kAtOnce) {
    return {0, 0};
  }
  std::vector<Trigger> conditions{Trigger{trigger.pin, trigger.when}};
  for (std::size_t c = 0; c < trigger.also_count; ++c) {
    conditions.push_back(Trigger{trigger.also[c].pin, trigger.also[c].when});
  }
  const bool edges = std::any_of(conditions.begin(), conditions.end(), [](const Trigger& one) {
    return one.when == Trigger::When::kRise || one.when == Trigger::When::kFall ||
           one.when == Trigger::When::kEdge;
  });
  const auto holds_at = [&](std::size_t i) {
    return (!edges || i > 0) &&
           std::all_of(conditions.begin(), conditions.end(), [&](const Trigger& one) {
             const Register reg = one.pin->reg;
             return fires(one, i > 0 ? readings[i - 1].of(reg) : Sample{0}, readings[i].of(reg));
           });
  };
  // An edge counts each time, a level each time it becomes true.
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (holds_at(i) && (edges || i == 0 || !holds_at(i - 1)) && ++seen == trigger.count) {
      return {i, std::min(i, pre)};
    }
  }
  return {std::string::npos, 0};
}

// One recording, read alike: for random readings of every line set, trigger
// kind and --pre, the recording is an unbroken stretch of what the port gave
// (the trigger reading among its readings wherever readings before it were
// kept), the raw file holds it reading for reading and reads back as it, and
// the session holds every reading's levels in order at its place, a stall
// kept only by holding the level before it.
TEST(OneRecording, IsTheSameStretchOfReadingsInTheCaptureTheRawFileAndTheSession) {
  std::mt19937 rng(20270104);
  const char* kinds[] = {"low", "high", "rise", "fall", "edge", "0", "1", "r", "f", "e"};
  int fired_with_pre = 0;
  for (int round = 0; round < 120; ++round) {
    const PortLines lines = kLineSets[static_cast<std::size_t>(rng() % 3)].lines;
    const std::span<const Pin> pins = pins_of(lines);
    const std::size_t width = line_set(lines).registers;
    Trigger trigger;
    std::string spec = "none";
    if (rng() % 6 != 0) {
      const std::size_t pin = rng() % pins.size();
      spec = std::string(pins[pin].name) + "=" + kinds[rng() % 10];
      // Now and then a second condition, on another line.
      if (rng() % 3 == 0) {
        spec += "," + std::string(pins[(pin + 1 + rng() % (pins.size() - 1)) % pins.size()].name) +
                "=" + kinds[rng() % 10];
      }
    }
    ASSERT_EQ(parse_trigger(spec, pins, trigger), std::nullopt) << spec;
    trigger.count = rng() % 4 == 0 ? 2 + static_cast<std::uint32_t>(rng() % 3) : 1;
    spec += " count " + std::to_string(trigger.count);
    const std::size_t pre = rng() % 3 == 0 ? 0 : rng() % 300;
    const std::size_t length = pre + 1 + rng() % 700;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::string(line_set(lines).word) + " " +
                 spec + " pre " + std::to_string(pre) + " samples " + std::to_string(length));
    // A random walk of the lines: now and then one of them flips.
    std::vector<Reading> readings(length + 1500);
    Reading now{static_cast<Sample>(rng()), static_cast<Sample>(rng()), static_cast<Sample>(rng())};
    for (Reading& reading : readings) {
      if (rng() % 3 == 0) {
        const Pin& pin = pins[rng() % pins.size()];
        Sample& reg = pin.reg == Register::kStatus ? now.status
                      : pin.reg == Register::kData ? now.data
                                                   : now.control;
        reg = static_cast<Sample>(reg ^ pin.mask);
      }
      reading = now;
      reading.data = width > 1 ? reading.data : Sample{0};
      reading.control = width > 2 ? reading.control : Sample{0};
    }
    const auto [fired, kept] = where_it_fires(readings, trigger, pre);
    if (fired == std::string::npos || fired + length > readings.size()) {
      continue;
    }
    std::vector<std::uint8_t> stream;
    for (const Reading& reading : readings) {
      const std::array<Sample, 3> bytes{reading.status, reading.data, reading.control};
      stream.insert(stream.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(width));
    }
    sim_port_feed(stream, lines);
    Recording recording;
    recording.lines = lines;
    recording.samples.resize(length);
    ASSERT_EQ(capture_timed(recording, trigger, pre), std::nullopt);

    // The capture: readings `first` on, the trigger reading among them
    // where readings before it are kept.
    const bool at_once = trigger.when == Trigger::When::kAtOnce;
    const std::size_t first = at_once ? 0 : kept > 0 ? fired - kept : fired + 1;
    ASSERT_EQ(recording.samples.size(), length - (pre - kept));
    ASSERT_EQ(recording.trigger_at, kept);
    ASSERT_EQ(recording.holds_trigger(), kept > 0);
    fired_with_pre += kept > 0 ? 1 : 0;
    if (!at_once) {
      ASSERT_EQ(recording.trigger, readings[fired]);
    }
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
      ASSERT_EQ(recording.reading(i), readings[first + i]) << "reading " << i;
    }

    // The raw file: the same readings, led by the one an edge needs and the
    // trigger reading where the recording begins after it; read back, the
    // same recording.
    const std::size_t lead =
        std::size_t{on_edge(trigger) && kept == 0} + std::size_t{!at_once && kept == 0};
    const std::string raw = raw_bytes(recording, trigger);
    for (std::size_t i = 0; i < recording.samples.size() + lead; ++i) {
      const Reading& reading = readings[first - lead + i];
      const std::array<Sample, 3> bytes{reading.status, reading.data, reading.control};
      ASSERT_EQ(raw.substr(i * width, width),
                std::string(reinterpret_cast<const char*>(bytes.data()), width))
          << "raw reading " << i;
    }
    test::ScratchDir dir;
    {
      std::ofstream out(dir.path() / "rec.raw", std::ios::binary);
      out << raw;
    }
    Recording read;
    ASSERT_EQ(read_raw("rec.raw", read), std::nullopt);
    ASSERT_TRUE(read.samples == recording.samples && read.data == recording.data &&
                read.control == recording.control);
    ASSERT_EQ(read.trigger_at, recording.trigger_at);
    ASSERT_EQ(read.trigger, recording.trigger);

    // The session: each reading's levels at its place, held through a stall.
    const Timing timing = timing_of(recording);
    std::string archive;
    ASSERT_EQ(session_archive(recording, timing, archive), std::nullopt);
    const std::string samples = session_samples(members_of(archive));
    const std::size_t unit = session_unit_size(pins);
    ASSERT_EQ(std::uint64_t{samples.size()},
              unit * session_position(recording, timing, recording.samples.size()));
    for (std::size_t i = 0; i < recording.samples.size(); ++i) {
      const std::uint32_t expected = levels_at(recording, i);
      const std::uint64_t to = session_position(recording, timing, i + 1);
      for (std::uint64_t at = session_position(recording, timing, i); at < to; ++at) {
        std::uint32_t levels = 0;
        for (std::size_t byte = 0; byte < unit; ++byte) {
          levels |= std::uint32_t{static_cast<unsigned char>(
                        samples[static_cast<std::size_t>(at * unit + byte)])}
                    << (8 * byte);
        }
        ASSERT_EQ(levels, expected) << "reading " << i << ", session sample " << at;
      }
    }
  }
  EXPECT_GT(fired_with_pre, 30);
}

}  // namespace
}  // namespace lptrec
