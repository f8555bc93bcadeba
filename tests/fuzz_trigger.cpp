// libFuzzer target: a --trigger spec that is taken is the spec its trigger
// is written as, in any case, and reads back to that trigger; a spec taken
// among the status inputs is taken alike among all the lines.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "recording/trigger.h"

namespace {

bool same_but_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

bool same(const lptrec::Trigger& a, const lptrec::Trigger& b) {
  return a.when == b.when && (a.when == lptrec::Trigger::When::kAtOnce || a.pin == b.pin);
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
  if (!same_but_case(written, text) || parse_trigger(written, kAllPins, again) ||
      !same(again, among_all)) {
    std::abort();
  }
  return 0;
}
