// libFuzzer target: a --trigger spec that is taken is written back in one
// canonical form (words, any case folded, the conditions in the order
// given), which reads back to the same trigger and writes itself again; a
// spec taken among the status inputs is taken alike among all the lines.

#include <cstdlib>
#include <string>
#include <string_view>

#include "recording/trigger.h"

namespace {

bool same(const lptrec::Trigger& a, const lptrec::Trigger& b) {
  using When = lptrec::Trigger::When;
  if (a.when != b.when || a.count != b.count) {
    return false;
  }
  if (a.when == When::kAtOnce) {
    return true;
  }
  if (a.when == When::kByte) {
    return a.byte == b.byte;
  }
  if (a.pin != b.pin || a.also_count != b.also_count) {
    return false;
  }
  for (std::size_t i = 0; i < a.also_count; ++i) {
    if (a.also[i].pin != b.also[i].pin || a.also[i].when != b.also[i].when) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace lptrec;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  Trigger among_all;
  const bool all = !parse_trigger(text, kAllPins, among_all);
  Trigger among_status;
  const bool status = !parse_trigger(text, kStatusPins, among_status);
  if (status && (!all || !same(among_status, among_all))) {
    std::abort();
  }
  if (!all) {
    return 0;
  }
  const std::string written = trigger_text(among_all);
  Trigger again;
  if (parse_trigger(written, kAllPins, again) || !same(again, among_all) ||
      trigger_text(again) != written) {
    std::abort();
  }
  return 0;
}
