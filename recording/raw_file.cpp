#include "recording/raw_file.h"

#include <sys/stat.h>

#include "platform/file.h"

namespace lptrec {

std::string raw_bytes(const Recording& recording) {
  std::string bytes(1, static_cast<char>(recording.trigger));
  bytes.append(recording.samples.begin(), recording.samples.end());
  return bytes;
}

Failure write_raw(const std::string& path, const Recording& recording) {
  // In two writes: a long recording is not copied again.
  OutputFile out(path);
  out.write(std::string_view(reinterpret_cast<const char*>(&recording.trigger), 1));
  out.write(std::string_view(reinterpret_cast<const char*>(recording.samples.data()),
                             recording.samples.size()));
  return out.close();
}

Failure read_raw(const std::string& path, Recording& recording) {
  std::string bytes;
  struct stat identity {};
  if (auto failure = read_up_to(path, 1 + kMaxRawSamples + 1, bytes, identity)) {
    return failure;
  }
  if (bytes.size() < 2 || bytes.size() > 1 + kMaxRawSamples ||
      (static_cast<Sample>(bytes[0]) & kClockMask) == 0) {
    return "cannot read " + path +
           ": not a raw recording (a first byte with bit 7 set, then 1 to " +
           std::to_string(kMaxRawSamples) + " samples, as lptrec-record --raw writes them)";
  }
  recording = Recording{};
  recording.trigger = static_cast<Sample>(bytes[0]);
  recording.samples.assign(bytes.begin() + 1, bytes.end());
  return std::nullopt;
}

}  // namespace lptrec
