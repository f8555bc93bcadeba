// libFuzzer target: a raw file that the reader takes is written again from
// what was read, with the trigger it was made with, into a file read as the
// same recording; and one without a last line (the recorder's own) is
// written again byte for byte.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "recording/raw_file.h"

namespace {

// A file of this process's to hand the reader: it reads files by name.
std::string scratch(const char* which) {
  return "/tmp/lptrec-fuzz-raw-" + std::to_string(getpid()) + "-" + which;
}

void put(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  close(fd);
}

// The triggers a file of `recording`'s lines can have been made with: the
// one its last line seems to name first, should it name one, then the
// recorder's, then every other.
std::vector<lptrec::Trigger> candidates(std::string_view bytes,
                                        const lptrec::Recording& recording) {
  using lptrec::Trigger;
  std::vector<Trigger> triggers;
  const std::size_t named = bytes.rfind("trigger=");
  if (named != std::string_view::npos) {
    std::string_view spec = bytes.substr(named + 8);
    spec = spec.substr(0, spec.find_first_of(" \n"));
    Trigger trigger;
    if (!lptrec::parse_trigger(spec, recording.pins(), trigger)) {
      triggers.push_back(trigger);
    }
  }
  triggers.push_back(lptrec::kRecorderTrigger);
  triggers.push_back({nullptr, Trigger::When::kAtOnce});
  for (const lptrec::Pin& pin : recording.pins()) {
    for (const auto when :
         {Trigger::When::kLow, Trigger::When::kHigh, Trigger::When::kRise, Trigger::When::kFall}) {
      triggers.push_back({&pin, when});
    }
  }
  return triggers;
}

bool same(const lptrec::Recording& a, const lptrec::Recording& b) {
  return a.lines == b.lines && a.samples == b.samples && a.data == b.data &&
         a.control == b.control && a.trigger == b.trigger && a.before_trigger == b.before_trigger &&
         a.trigger_at == b.trigger_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace lptrec;
  static const std::string input = scratch("in");
  static const std::string again = scratch("again");
  const std::string_view file(reinterpret_cast<const char*>(bytes), size);
  put(input, file);
  Recording recording;
  if (read_raw(input, recording)) {
    return 0;
  }
  // Some trigger writes the recording again as it was read.
  bool again_the_same = false;
  for (const Trigger& trigger : candidates(file, recording)) {
    put(again, raw_bytes(recording, trigger));
    Recording reread;
    if (!read_raw(again, reread) && same(recording, reread)) {
      again_the_same = true;
      break;
    }
  }
  if (!again_the_same) {
    std::abort();
  }
  // The recorder's own file, with no last line to tell how it was made, is
  // written again byte for byte.
  if (!file.ends_with('\n') && raw_bytes(recording) != file) {
    std::abort();
  }
  return 0;
}
