#include "analysis/session.h"

#include <zip.h>

#include <cstdio>
#include <memory>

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
      std::to_string(pins.size()) +
      "\n"
      "samplerate=" +
      std::to_string(samplerate_hz) +
      " Hz\n"
      "unitsize=1\n";
  int number = 1;
  for (const Pin& pin : pins) {
    text += "probe" + std::to_string(number++) + "=" + std::string(pin.name) + "\n";
  }
  return text;
}

// Adds `bytes` as the member `name`; they must outlive the archive's close.
Failure add(zip_t* archive, const char* name, const std::string& bytes) {
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  if (source == nullptr) {
    return cannot_build(zip_strerror(archive));
  }
  if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);  // still ours when the add failed
    return cannot_build(zip_strerror(archive));
  }
  return std::nullopt;
}

// The finished archive's bytes, read back from the buffer it was built in.
Failure read_back(zip_source_t* buffer, std::string& archive) {
  if (zip_source_open(buffer) < 0) {
    return cannot_build(zip_error_strerror(zip_source_error(buffer)));
  }
  std::string bytes;
  char block[65536];
  zip_int64_t got = 0;
  while ((got = zip_source_read(buffer, block, sizeof block)) > 0) {
    bytes.append(block, static_cast<std::size_t>(got));
  }
  Failure failure;
  if (got < 0) {
    failure = cannot_build(zip_error_strerror(zip_source_error(buffer)));
  }
  zip_source_close(buffer);
  archive = std::move(bytes);
  return failure;
}

}  // namespace

Failure session_archive(const Recording& recording, std::uint64_t samplerate_hz,
                        std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  const Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (buffer == nullptr) {
    const auto failure = cannot_build(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  zip_t* zip = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    const auto failure = cannot_build(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failure;
  }
  // The buffer outlives the archive's close, which would otherwise free it.
  zip_source_keep(buffer.get());

  const std::string version = "2";
  const std::string meta = metadata(recording.pins, samplerate_hz);
  std::string samples(recording.samples.size(), '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<char>(session_levels(recording.pins, recording.samples[i]));
  }
  for (const auto& [name, bytes] : {std::pair<const char*, const std::string&>{"version", version},
                                    {"metadata", meta},
                                    {"logic-1-1", samples}}) {
    if (auto failure = add(zip, name, bytes)) {
      zip_discard(zip);
      return failure;
    }
  }
  // Closing writes the archive into the buffer and frees `zip`, unless it fails.
  if (zip_close(zip) < 0) {
    auto failure = cannot_build(zip_strerror(zip));
    zip_discard(zip);
    return failure;
  }
  return read_back(buffer.get(), archive);
}

Failure write_session(const std::string& path, const Recording& recording,
                      std::uint64_t samplerate_hz) {
  std::string archive;
  if (auto failure = session_archive(recording, samplerate_hz, archive)) {
    return failure;
  }
  OutputFile out(path);
  out.write(archive);
  return out.close();
}

}  // namespace lptrec
