// libFuzzer target: any recording decodes without reading past its end, and
// to the same bytes and clock edges as the nested-scan algorithm.

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "analysis/decoder.h"
#include "tests/reference_decoder.h"
#include "tools/signal.h"

namespace {

bool same(const lptrec::TakenByte& taken, const lptrec::test::ReferenceByte& reference) {
  return taken.begun == reference.begun && taken.bits == reference.edges.size() &&
         std::equal(reference.edges.begin(), reference.edges.end(), taken.edges.begin()) &&
         taken.value == reference.hexbyte >> (8 - taken.bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace lptrec;
  auto data = std::make_unique<SampleBuffer>(recording_of(std::span(bytes, size)));
  // The slot after the recording must never be read.
  ASAN_POISON_MEMORY_REGION(&(*data)[kSampleCount], kBufferSize - kSampleCount);
  // Of its exact size on the heap, so that an overrun is caught.
  const auto decoded_bytes = std::make_unique<DecodedBytes>();
  const std::size_t count = decode(*data, *decoded_bytes);
  const std::vector<std::uint8_t> decoded(
      decoded_bytes->begin(), decoded_bytes->begin() + static_cast<std::ptrdiff_t>(count));
  if (decoded != test::reference_decode(*data)) {
    std::abort();
  }
  std::vector<TakenByte> taken;
  decode_taken(*data, taken);
  const auto reference = test::reference_walk(*data);
  if (!std::equal(taken.begin(), taken.end(), reference.begin(), reference.end(), same)) {
    std::abort();
  }
  ASAN_UNPOISON_MEMORY_REGION(&(*data)[kSampleCount], kBufferSize - kSampleCount);
  return 0;
}
