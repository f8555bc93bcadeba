// Where libzip is missing, lptrec-record is not built: its tests say why.

#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Record, NeedsLibzip) {
  LPTREC_SKIP_MISSING(
      "lptrec-record is not built: libzip is not installed (apt-get install libzip-dev)");
}
