// libFuzzer target: any recording decodes without reading past its end, and
// to the same bytes as the nested-scan algorithm.

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "analysis/decoder.h"
#include "tests/reference_decoder.h"
#include "tools/signal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace lptrec;
  auto data = std::make_unique<SampleBuffer>(recording_of(std::span(bytes, size)));
  // The slot after the recording must never be read.
  ASAN_POISON_MEMORY_REGION(&(*data)[kSampleCount], kBufferSize - kSampleCount);
  std::vector<std::uint8_t> decoded;
  decode(*data, [&decoded](std::uint8_t b) { decoded.push_back(b); });
  if (decoded != test::reference_decode(*data)) {
    std::abort();
  }
  ASAN_UNPOISON_MEMORY_REGION(&(*data)[kSampleCount], kBufferSize - kSampleCount);
  return 0;
}
