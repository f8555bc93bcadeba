#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that every program, its
# gzipped man page and the documents land where they should, and that the
# pages format cleanly.
# Without groff the pages' formatting goes unchecked: exit 77 (skipped), or a
# failure when LPTREC_REQUIRE_ALL=1.
set -euo pipefail
# shellcheck source=skip.sh
. "$(dirname "$0")/skip.sh"
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
groff=$(command -v groff || true)
# groff reads no gzip, and a page's .so names its target uncompressed.
pages=$prefix/unpacked
mkdir -p "$pages/man1"
programs=(lptrec lptrec-sim lptrec-vcd lptrec-plot lptrec-check lptrec-calibrate lptrec-calibrate-sim)
# Built only where libzip is installed; built, it must be installed too.
[ ! -e "$build/lptrec-record" ] || programs+=(lptrec-record lptrec-record-sim)
for prog in "${programs[@]}"; do
  [ -x "$prefix/bin/$prog" ] || { echo "missing bin/$prog"; status=1; }
  page="$prefix/share/man/man1/$prog.1.gz"
  gzip -dc "$page" >"$pages/man1/$prog.1" || { echo "missing or broken man1/$prog.1.gz"; status=1; }
done
for prog in "${programs[@]}"; do
  if [ -n "$groff" ] && [ -s "$pages/man1/$prog.1" ]; then
    warnings=$(cd "$pages" && groff -man -t -ww -z "man1/$prog.1" 2>&1)
    [ -z "$warnings" ] || { echo "$prog.1: $warnings"; status=1; }
  fi
done
doc=$prefix/share/doc/lptrec
cmp -s "$doc/examples/hello.bin" "$(dirname "$0")/../examples/hello.bin" ||
  { echo "missing or different doc/lptrec/examples/hello.bin"; status=1; }
[ -s "$doc/copyright" ] || { echo "missing doc/lptrec/copyright"; status=1; }
gzip -t "$doc/changelog.gz" || { echo "missing or broken doc/lptrec/changelog.gz"; status=1; }
if [ $status -eq 0 ] && [ -z "$groff" ]; then
  skip "installed files checked, but not the man pages' formatting: groff is not installed (apt-get install groff-base)"
fi
exit $status
