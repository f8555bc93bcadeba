// libFuzzer target: a change log that the reader takes is read back to the
// very lines it holds, and the recording it stands for has a change at each
// of those lines and nowhere else, each at the line's levels.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "recording/change_log.h"

namespace {

// `text` with each line's end as LF alone, as the reader takes either.
std::string lf_ends(std::string_view text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      lines.push_back(text[i]);
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace lptrec;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  std::vector<LogChange> changes;
  if (parse_change_log(text, changes)) {
    return 0;
  }
  // The lines again, as the writer writes them.
  std::string written;
  std::uint32_t last = 0;
  for (const LogChange& change : changes) {
    if (change.position <= last || change.position >= kSampleCount) {
      std::abort();
    }
    last = change.position;
    char line[16];
    std::snprintf(line, sizeof line, "%06u, %d%d%d\n", static_cast<unsigned>(change.position),
                  change.pe ? 1 : 0, change.busy ? 1 : 0, change.ack ? 1 : 0);
    written += line;
  }
  if (written != lf_ends(text)) {
    std::abort();
  }
  // Its recording, under each start the log leaves open.
  const Recording from_log = recording_of_log(changes, StartLevels{});
  for (const StartLevels start : possible_starts(from_log)) {
    const Recording recording = with_start(from_log, start);
    if (recording.samples.size() != kSampleCount) {
      std::abort();
    }
    std::size_t next = 0;
    for (std::size_t i = 1; i < recording.samples.size(); ++i) {
      const bool changed = recording.samples[i] != recording.samples[i - 1];
      const bool logged = next < changes.size() && changes[next].position == i;
      if (changed != logged) {
        std::abort();
      }
      if (logged) {
        const LogChange& change = changes[next++];
        if (line_code(recording.samples[i]) !=
            (change.pe ? 100 : 0) + (change.busy ? 10 : 0) + (change.ack ? 1 : 0)) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
