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
  text += "unitsize=" + std::to_string(session_unit_size(pins)) + "\n";
  int number = 1;
  for (const Pin& pin : pins) {
    text += "probe" + std::to_string(number++) + "=" + std::string(pin.name) + "\n";
  }
  return text;
}

// The session's samples in order: each recording sample's levels, then those
// levels again for the samples held across the gap after it. A sample is
// session_unit_size() bytes, channel i at bit i % 8 of byte i / 8.
class SampleStream {
 public:
  SampleStream(const Recording& recording, const Timing& timing)
      : recording_(&recording),
        timing_(&timing),
        no_gap_(longest_no_gap_ns(timing)),
        unit_(session_unit_size(recording.pins())) {
    if (unit_ == 1) {
      for (std::size_t reading = 0; reading < levels_.size(); ++reading) {
        levels_[reading] = session_levels(recording.pins(), static_cast<Sample>(reading));
      }
    } else {
      // Each register's lines at their channels' bits.
      for (std::size_t channel = 0; channel < recording.pins().size(); ++channel) {
        const Pin& pin = recording.pins()[channel];
        auto& table = wide_[static_cast<std::size_t>(pin.reg)];
        for (std::size_t reading = 0; reading < table.size(); ++reading) {
          if (pin_high(pin, static_cast<Sample>(reading))) {
            table[reading] |= std::uint32_t{1} << channel;
          }
        }
      }
    }
  }

  std::size_t unit() const { return unit_; }

  // Where the stream stands: the next recording sample, and how many samples
  // of the one before it are still to be held.
  struct Place {
    std::size_t next = 0;
    std::uint64_t held = 0;
  };

  // Puts the next `count` session samples into `out` (only skips them when
  // null) from `place`, which moves on; returns how many there were.
  std::size_t take(Place& place, std::uint8_t* out, std::size_t count) const {
    if (out == nullptr) {
      return walk(
          place, count, [](std::size_t, std::size_t) {},
          [](std::size_t, std::size_t, std::size_t) {});
    }
    if (unit_ == 1) {
      const Sample* samples = recording_->samples.data();
      const std::uint8_t* levels = levels_.data();
      return walk(
          place, count,
          [levels, out, samples](std::size_t done, std::size_t sample) {
            out[done] = levels[samples[sample]];
          },
          [levels, out, samples](std::size_t done, std::size_t sample, std::size_t run) {
            std::memset(out + done, levels[samples[sample]], run);
          });
    }
    // Locals, not members: the stores through `out` could alias them.
    const Recording& r = *recording_;
    const Sample* status = r.samples.data();
    const Sample* data = r.data.empty() ? nullptr : r.data.data();
    const Sample* control = r.control.empty() ? nullptr : r.control.data();
    const std::uint32_t* status_bits = wide_[0].data();
    const std::uint32_t* data_bits = wide_[1].data();
    const std::uint32_t* control_bits = wide_[2].data();
    const std::size_t unit = unit_;
    const auto put = [=](std::size_t done, std::size_t sample, std::size_t run) {
      const std::uint32_t levels = status_bits[status[sample]] |
                                   (data != nullptr ? data_bits[data[sample]] : 0) |
                                   (control != nullptr ? control_bits[control[sample]] : 0);
      for (std::uint8_t* at = out + done * unit; at != out + (done + run) * unit; at += unit) {
        for (std::size_t byte = 0; byte < unit; ++byte) {
          at[byte] = static_cast<std::uint8_t>(levels >> (8 * byte));
        }
      }
    };
    return walk(
        place, count, [&put](std::size_t done, std::size_t sample) { put(done, sample, 1); }, put);
  }

 private:
  // The walk of take(): `one(done, sample)` puts `sample` at session sample
  // `done`, `run(done, sample, count)` puts it `count` times from there.
  template <typename One, typename Run>
  std::size_t walk(Place& place, std::size_t count, One one, Run run) const {
    const auto& samples = recording_->samples;
    const auto& times = recording_->times_ns;
    std::size_t done = 0;
    while (done < count) {
      if (place.held > 0) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(place.held, count - done));
        run(done, place.next - 1, length);
        done += length;
        place.held -= length;
        continue;
      }
      if (place.next == samples.size()) {
        break;
      }
      one(done, place.next);
      ++done;
      ++place.next;
      if (place.next < times.size()) {
        const auto interval = static_cast<std::uint32_t>(times[place.next] - times[place.next - 1]);
        place.held = interval > no_gap_ ? held_samples(interval, *timing_) : 0;
      }
    }
    return done;
  }

  const Recording* recording_;
  const Timing* timing_;
  std::uint64_t no_gap_;
  std::size_t unit_;
  std::array<std::uint8_t, 256> levels_{};
  // For more lines than fit a byte: a table for each register.
  std::array<std::array<std::uint32_t, 256>, 3> wide_{};
};

// Every member's date: the session is made of the recording alone, so that
// a replay of its raw file writes the very same bytes (the file's own time
// says when it was written). A day after the first a zip member's date can
// hold, so that it is still one in local time in every time zone.
constexpr std::time_t kMemberTime = 315619200;  // 1980-01-02 00:00 UTC

// One member of samples, made as libzip reads it. A read shorter than a
// sample gets the sample's first bytes, the rest kept for the next.
struct Chunk {
  const SampleStream* stream;
  SampleStream::Place start;
  std::size_t size;  // in session samples
  std::time_t mtime;
  SampleStream::Place place;
  std::size_t left = 0;
  zip_error_t error;
  std::array<std::uint8_t, 4> partial{};
  std::size_t partial_at = 0;
  std::size_t partial_end = 0;
};

zip_int64_t read_chunk(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  Chunk& chunk = *static_cast<Chunk*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      chunk.place = chunk.start;
      chunk.left = chunk.size;
      chunk.partial_at = chunk.partial_end = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<std::uint8_t*>(data);
      const std::size_t unit = chunk.stream->unit();
      if (chunk.partial_at == chunk.partial_end && length < unit && chunk.left > 0) {
        chunk.left -= chunk.stream->take(chunk.place, chunk.partial.data(), 1);
        chunk.partial_at = 0;
        chunk.partial_end = unit;
      }
      if (chunk.partial_at != chunk.partial_end) {
        const auto put = static_cast<std::size_t>(
            std::min<zip_uint64_t>(length, chunk.partial_end - chunk.partial_at));
        std::memcpy(out, chunk.partial.data() + chunk.partial_at, put);
        chunk.partial_at += put;
        return static_cast<zip_int64_t>(put);
      }
      const auto count =
          static_cast<std::size_t>(std::min<zip_uint64_t>(length / unit, chunk.left));
      const std::size_t got = chunk.stream->take(chunk.place, out, count);
      chunk.left -= got;
      return static_cast<zip_int64_t>(got * unit);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      stat->size = chunk.size * chunk.stream->unit();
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
  if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kMemberTime, 0) < 0) {
    return cannot_build(zip_strerror(archive));
  }
  if (level >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                             level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                             static_cast<zip_uint32_t>(level)) < 0) {
    return cannot_build(zip_strerror(archive));
  }
  return std::nullopt;
}

// Whether libzip's failure is one of memory, which a stored member may not meet.
bool of_memory(const zip_error_t* error) {
  return zip_error_code_zip(error) == ZIP_ER_MEMORY || zip_error_code_zip(error) == ZIP_ER_ZLIB;
}

// Builds the archive into `buffer`, a source that libzip writes; `memory`
// says whether it failed for want of memory.
Failure build(const Recording& recording, const Timing& timing, int level, zip_source_t* buffer,
              bool& memory) {
  memory = false;
  zip_error_t error;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    memory = of_memory(&error);
    const auto failure = cannot_build(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  // The buffer outlives the archive's close, which would otherwise free it.
  zip_source_keep(buffer);

  const std::string version = "2";
  const std::string meta = metadata(recording.pins(), timing.samplerate_hz);
  const SampleStream stream(recording, timing);
  // Where each member begins, found by running through the samples once
  // without making them; libzip reads each member after zip_close() begins.
  std::vector<Chunk> chunks;
  SampleStream::Place place;
  for (;;) {
    const SampleStream::Place start = place;
    const std::size_t size = stream.take(place, nullptr, kChunkSamples);
    if (size > 0 || chunks.empty()) {
      chunks.push_back({&stream, start, size, kMemberTime, {}, 0, {}});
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
    memory = of_memory(zip_get_error(zip));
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

// Where libzip writes an archive straight to its file: appended, with the
// local headers written again once their members' sizes are known. What is
// appended is gathered into blocks, so that a member of many small writes
// costs few system calls.
struct FileSink {
  OutputFile* out;
  zip_uint64_t at = 0;   // where the next write goes
  zip_uint64_t end = 0;  // how much libzip has written
  std::vector<char> block;
  zip_error_t error;
};

constexpr std::size_t kSinkBlock = std::size_t{256} << 10;

// Hands the gathered bytes to the file; false once the file has failed.
bool flush(FileSink& sink) {
  sink.out->write(std::string_view(sink.block.data(), sink.block.size()));
  sink.block.clear();
  if (sink.out->failed()) {
    zip_error_set(&sink.error, ZIP_ER_WRITE, sink.out->error());
    return false;
  }
  return true;
}

zip_int64_t write_to_file(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  FileSink& sink = *static_cast<FileSink*>(state);
  switch (command) {
    case ZIP_SOURCE_BEGIN_WRITE:
      // Made anew should an earlier try have written part of it.
      sink.out->rewind();
      sink.at = sink.end = 0;
      sink.block.clear();
      return sink.out->failed() ? (zip_error_set(&sink.error, ZIP_ER_WRITE, sink.out->error()), -1)
                                : 0;
    case ZIP_SOURCE_WRITE: {
      const std::string_view bytes(static_cast<const char*>(data),
                                   static_cast<std::size_t>(length));
      const zip_uint64_t flushed = sink.end - sink.block.size();
      if (sink.at < flushed) {
        // Again over what is in the file already: a header.
        if (sink.at + length > flushed && !flush(sink)) {
          return -1;
        }
        sink.out->write_at(static_cast<off_t>(sink.at), bytes);
      } else if (sink.at == sink.end) {
        if (sink.block.size() + bytes.size() > kSinkBlock && !flush(sink)) {
          return -1;
        }
        sink.block.insert(sink.block.end(), bytes.begin(), bytes.end());
      } else {
        // Into what is still gathered.
        const auto from = static_cast<std::size_t>(sink.at - flushed);
        if (from + bytes.size() > sink.block.size()) {
          sink.block.resize(from + bytes.size());
        }
        std::copy(bytes.begin(), bytes.end(),
                  sink.block.begin() + static_cast<std::ptrdiff_t>(from));
      }
      if (sink.out->failed()) {
        zip_error_set(&sink.error, ZIP_ER_WRITE, sink.out->error());
        return -1;
      }
      sink.at += length;
      sink.end = std::max(sink.end, sink.at);
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t to =
          zip_source_seek_compute_offset(sink.at, sink.end, data, length, &sink.error);
      if (to < 0) {
        return -1;
      }
      sink.at = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(sink.at);
    case ZIP_SOURCE_COMMIT_WRITE:
      return flush(sink) ? 0 : -1;
    // Read, it is an empty file, which ZIP_TRUNCATE makes anew.
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_SEEK:
      return zip_source_seek_compute_offset(0, 0, data, length, &sink.error) < 0 ? -1 : 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid = ZIP_STAT_SIZE;
      stat->size = 0;
      return sizeof *stat;
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink.error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    default:
      zip_error_set(&sink.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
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
  bool memory = false;
  if (auto failure = build(recording, timing, level, buffer.get(), memory)) {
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

Failure write_session(OutputFile& out, const Recording& recording, const Timing& timing,
                      int level) {
  zip_error_t error;
  zip_error_init(&error);
  FileSink sink{&out, 0, 0, {}, {}};
  zip_error_init(&sink.error);
  Failure failure;
  bool memory = false;
  // Deflated as asked, else stored should memory run out: a stored member
  // needs no deflate state.
  for (const int try_level : {level, 0}) {
    const Source file(zip_source_function_create(write_to_file, &sink, &error));
    if (file == nullptr) {
      failure = cannot_build(zip_error_strerror(&error));
      memory = of_memory(&error);
    } else {
      failure = build(recording, timing, try_level, file.get(), memory);
    }
    if (!failure || !memory || try_level == 0 || out.failed()) {
      break;
    }
  }
  zip_error_fini(&sink.error);
  zip_error_fini(&error);
  // The file's own failure is the file's to tell, as it closes.
  return out.failed() ? Failure() : failure;
}

Failure write_session(const std::string& path, const Recording& recording, const Timing& timing,
                      int level) {
  OutputFile out(path);
  if (auto failure = write_session(out, recording, timing, level)) {
    return failure;
  }
  return out.close();
}

}  // namespace lptrec
