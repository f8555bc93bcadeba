# Sourced by the shell tests. skip WHY: the test cannot run here for want of a
# tool or data set. It exits 77 (skipped, to ctest) and notes "TEST: WHY" for
# the summary that ctest prints last (see tests/CMakeLists.txt), or fails
# where every check must run (LPTREC_REQUIRE_ALL=1, as in CI). A missing
# package is named as "(apt-get install P)", which fresh-machine.sh looks for.
skip() {
  if [ "${LPTREC_REQUIRE_ALL:-0}" = 1 ]; then
    echo "FAIL: $*, and LPTREC_REQUIRE_ALL=1 demands it"
    exit 1
  fi
  echo "SKIPPED: $*"
  if [ -n "${LPTREC_SKIP_NOTES:-}" ]; then
    echo "${LPTREC_TEST_NAME:-$(basename "$0")}: $*" >>"$LPTREC_SKIP_NOTES"
  fi
  exit 77
}
