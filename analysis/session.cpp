#include "analysis/session.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file.h"

namespace lptrec {
namespace {

struct SourceFreer {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFreer>;

std::string cannot_build(const char* reason) {
  return std::string("cannot build the session: ") + reason;
}

std::string metadata(std::span<const Pin> pins, std::uint64_t samplerate_hz) {
  // The global section names the libsigrok release whose format this is;
  // its readers take nothing else from it.
  std::string text =
      "[global]\n"
      "sigrok version=0.5.2\n"
      "\n"
      "[device 1]\n"
      "capturefile=logic-1\n"
      "total probes=" +
      std::to_string(pins.size()) + "\n";
  // Without a samplerate sigrok and PulseView count in samples.
  if (samplerate_hz != 0) {
    text += "samplerate=" + std::to_string(samplerate_hz) + " Hz\n";
  }
  text += "unitsize=1\n";
  int number = 1;
  for (const Pin& pin : pins) {
    text += "probe" + std::to_string(number++) + "=" + std::string(pin.name) + "\n";
  }
  return text;
}

// The session's samples in order: each recording sample's levels, then those
// levels again for the samples held across the gap after it.
class SampleStream {
 public:
  SampleStream(const Recording& recording, const Timing& timing)
      : recording_(&recording), timing_(&timing), no_gap_(longest_no_gap_ns(timing)) {
    for (std::size_t reading = 0; reading < levels_.size(); ++reading) {
      levels_[reading] = session_levels(recording.pins, static_cast<Sample>(reading));
    }
  }

  // Where the stream stands: the next recording sample, and how many samples
  // of the one before it are still to be held.
  struct Place {
    std::size_t next = 0;
    std::uint64_t held = 0;
  };

  // Puts the next `count` session samples into `out` (only skips them when
  // null) from `place`, which moves on; returns how many there were.
  std::size_t take(Place& place, std::uint8_t* out, std::size_t count) const {
    const auto& samples = recording_->samples;
    const auto& times = recording_->times_ns;
    std::size_t done = 0;
    while (done < count) {
      if (place.held > 0) {
        const auto run =
            static_cast<std::size_t>(std::min<std::uint64_t>(place.held, count - done));
        if (out != nullptr) {
          std::memset(out + done, levels_[samples[place.next - 1]], run);
        }
        done += run;
        place.held -= run;
        continue;
      }
      if (place.next == samples.size()) {
        break;
      }
      if (out != nullptr) {
        out[done] = levels_[samples[place.next]];
      }
      ++done;
      ++place.next;
      if (place.next < times.size()) {
        const auto interval = static_cast<std::uint32_t>(times[place.next] - times[place.next - 1]);
        place.held = interval > no_gap_ ? held_samples(interval, *timing_) : 0;
      }
    }
    return done;
  }

 private:
  const Recording* recording_;
  const Timing* timing_;
  std::uint64_t no_gap_;
  std::array<std::uint8_t, 256> levels_{};
};

// One member of samples, made as libzip reads it.
struct Chunk {
  const SampleStream* stream;
  SampleStream::Place start;
  std::size_t size;
  std::time_t mtime;
  SampleStream::Place place;
  std::size_t left = 0;
  zip_error_t error;
};

zip_int64_t read_chunk(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  Chunk& chunk = *static_cast<Chunk*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      chunk.place = chunk.start;
      chunk.left = chunk.size;
      return 0;
    case ZIP_SOURCE_READ: {
      const auto count = static_cast<std::size_t>(std::min<zip_uint64_t>(length, chunk.left));
      const std::size_t got =
          chunk.stream->take(chunk.place, static_cast<std::uint8_t*>(data), count);
      chunk.left -= got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      stat->size = chunk.size;
      stat->mtime = chunk.mtime;
      return sizeof *stat;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&chunk.error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&chunk.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds `source` as the member `name`, taking it over whatever comes of it;
// deflated at `level` (0 stores it), or as libzip chooses when negative.
Failure add(zip_t* archive, const std::string& name, zip_source_t* source, int level = -1) {
  if (source == nullptr) {
    return cannot_build(zip_strerror(archive));
  }
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);  // still ours when the add failed
    return cannot_build(zip_strerror(archive));
  }
  if (level >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                             level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                             static_cast<zip_uint32_t>(level)) < 0) {
    return cannot_build(zip_strerror(archive));
  }
  return std::nullopt;
}

// Builds the archive into `buffer`, a source that libzip writes.
Failure build(const Recording& recording, const Timing& timing, int level, zip_source_t* buffer) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    const auto failure = cannot_build(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  // The buffer outlives the archive's close, which would otherwise free it.
  zip_source_keep(buffer);

  const std::string version = "2";
  const std::string meta = metadata(recording.pins, timing.samplerate_hz);
  const SampleStream stream(recording, timing);
  const std::time_t now = std::time(nullptr);
  // Where each member begins, found by running through the samples once
  // without making them; libzip reads each member after zip_close() begins.
  std::vector<Chunk> chunks;
  SampleStream::Place place;
  for (;;) {
    const SampleStream::Place start = place;
    const std::size_t size = stream.take(place, nullptr, kChunkSamples);
    if (size > 0 || chunks.empty()) {
      chunks.push_back({&stream, start, size, now, {}, 0, {}});
      zip_error_init(&chunks.back().error);
    }
    if (size < kChunkSamples) {
      break;
    }
  }

  Failure failure = add(zip, "version", zip_source_buffer(zip, version.data(), version.size(), 0));
  if (!failure) {
    failure = add(zip, "metadata", zip_source_buffer(zip, meta.data(), meta.size(), 0));
  }
  for (std::size_t i = 0; !failure && i < chunks.size(); ++i) {
    failure = add(zip, "logic-1-" + std::to_string(i + 1),
                  zip_source_function(zip, read_chunk, &chunks[i]), level);
  }
  // Closing writes the archive into the buffer and frees `zip`, unless it fails.
  if (!failure && zip_close(zip) < 0) {
    failure = cannot_build(zip_strerror(zip));
  }
  if (failure) {
    zip_discard(zip);
  }
  for (Chunk& chunk : chunks) {
    zip_error_fini(&chunk.error);
  }
  return failure;
}

// Hands the finished archive's bytes, read back from the buffer it was built
// in, to `put` a block at a time.
Failure read_back(zip_source_t* buffer, const std::function<void(std::string_view)>& put) {
  if (zip_source_open(buffer) < 0) {
    return cannot_build(zip_error_strerror(zip_source_error(buffer)));
  }
  std::vector<char> block(std::size_t{256} << 10);
  zip_int64_t got = 0;
  while ((got = zip_source_read(buffer, block.data(), block.size())) > 0) {
    put(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  Failure failure;
  if (got < 0) {
    failure = cannot_build(zip_error_strerror(zip_source_error(buffer)));
  }
  zip_source_close(buffer);
  return failure;
}

// Builds the whole archive, then gives its bytes to `put`.
Failure make_archive(const Recording& recording, const Timing& timing, int level,
                     const std::function<void(std::string_view)>& put) {
  zip_error_t error;
  zip_error_init(&error);
  const Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (buffer == nullptr) {
    const auto failure = cannot_build(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  if (auto failure = build(recording, timing, level, buffer.get())) {
    return failure;
  }
  return read_back(buffer.get(), put);
}

}  // namespace

Failure session_archive(const Recording& recording, const Timing& timing, std::string& archive,
                        int level) {
  std::string bytes;
  auto failure =
      make_archive(recording, timing, level, [&bytes](std::string_view block) { bytes += block; });
  archive = std::move(bytes);
  return failure;
}

Failure write_session(const std::string& path, const Recording& recording, const Timing& timing,
                      int level) {
  // Opened with the first block: a session that cannot be built leaves
  // `path` untouched, and one whose reading back fails is abandoned.
  std::optional<OutputFile> out;
  if (auto failure = make_archive(recording, timing, level, [&out, &path](std::string_view block) {
        if (!out) {
          out.emplace(path);
        }
        out->write(block);
      })) {
    return failure;
  }
  return out ? out->close() : OutputFile(path).close();
}

}  // namespace lptrec
