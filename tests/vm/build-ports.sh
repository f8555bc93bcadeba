#!/usr/bin/env bash
# Builds lptrec for the second test machine's ports: for 0x378 and 0xd010,
# and for 0x378 as a 32-bit (i386) program. Each build is a directory of
# OUT, rebuilt incrementally; the three build at once.
#
# usage: build-ports.sh SOURCE-DIR OUT-DIR BUILD-TYPE
# Exits 77 (skipped) without the i686 cross compiler, unless
# LPTREC_REQUIRE_ALL=1 or LPTREC_VM_REQUIRED=1, when that is a failure.
set -euo pipefail
# shellcheck source=../skip.sh
. "$(dirname "$0")/../skip.sh"
[ "${LPTREC_VM_REQUIRED:-0}" = 1 ] && LPTREC_REQUIRE_ALL=1
source_dir=$1 out=$2 build_type=$3
command -v i686-linux-gnu-g++ >/dev/null ||
  skip "i686-linux-gnu-g++ is not installed (apt-get install g++-i686-linux-gnu)"
build() {  # build NAME CMAKE-ARGS...
  local dir=$out/$1
  shift
  cmake -S "$source_dir" -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DLPTREC_TESTS=OFF \
    -DLPTREC_BENCH=OFF -DLPTREC_WERROR=ON "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target lptrec -j 2 >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; return 1; }
  echo "built $dir/lptrec"
}
mkdir -p "$out"
build port-0x378 -DLPTREC_PORT_BASE=0x378 &
build port-0xd010 -DLPTREC_PORT_BASE=0xd010 &
build i386-port-0x378 -DLPTREC_PORT_BASE=0x378 \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-i686-linux-gnu.cmake" &
status=0
for job in $(jobs -p); do
  wait "$job" || status=1
done
exit $status
