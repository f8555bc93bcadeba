// libFuzzer target: any recording decodes without reading past its end, and
// to the same bytes and clock edges as the nested-scan algorithm.

#include <algorithm>
#include <cstdlib>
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
  // Of its exact size on the heap, so that a read past its end is caught.
  const std::vector<Sample> data = recording_of(std::span(bytes, size));
  std::vector<std::uint8_t> decoded;
  decode(data, decoded);
  if (decoded != test::reference_decode(data)) {
    std::abort();
  }
  std::vector<TakenByte> taken;
  decode_taken(data, taken);
  const auto reference = test::reference_walk(data);
  if (!std::equal(taken.begin(), taken.end(), reference.begin(), reference.end(), same)) {
    std::abort();
  }
  return 0;
}
