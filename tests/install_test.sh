#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that every program and
# its man page land where they should, and that the pages format cleanly.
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
programs=(lptrec lptrec-sim lptrec-vcd lptrec-check lptrec-calibrate lptrec-calibrate-sim)
# Built only where libzip is installed; built, it must be installed too.
[ ! -e "$build/lptrec-record" ] || programs+=(lptrec-record lptrec-record-sim)
for prog in "${programs[@]}"; do
  [ -x "$prefix/bin/$prog" ] || { echo "missing bin/$prog"; status=1; }
  page="$prefix/share/man/man1/$prog.1"
  [ -f "$page" ] || { echo "missing man1/$prog.1"; status=1; continue; }
  if [ -n "$groff" ]; then
    warnings=$(cd "$prefix/share/man" && groff -man -t -ww -z "man1/$prog.1" 2>&1)
    [ -z "$warnings" ] || { echo "$prog.1: $warnings"; status=1; }
  fi
done
if [ $status -eq 0 ] && [ -z "$groff" ]; then
  skip "installed files checked, but not the man pages' formatting: groff is not installed (apt-get install groff-base)"
fi
exit $status
