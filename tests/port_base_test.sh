#!/usr/bin/env bash
# Configures the project in scratch directories with LPTREC_PORT_BASE values:
# a value that is no number or leaves the port's registers outside x86 I/O
# space must stop the configure with a message naming it; the highest base
# that fits, and a base written in decimal, must configure to that base.
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

configure() {  # configure VALUE: output in $scratch/out, status returned
  rm -rf "$scratch/b"
  cmake -S "$source_dir" -B "$scratch/b" -DLPTREC_TESTS=OFF -DLPTREC_BENCH=OFF \
    "-DLPTREC_PORT_BASE=$1" >"$scratch/out" 2>&1
}

for bad in lpt1 0x 0x37g -888 1+2 0xfffe 65534 0x10000 99999999999999999999; do
  if configure "$bad"; then
    echo "FAIL: LPTREC_PORT_BASE=$bad was accepted"
    failures=$((failures + 1))
  elif ! tr -s ' \n' ' ' <"$scratch/out" | grep -Fq "LPTREC_PORT_BASE=$bad "; then
    echo "FAIL: LPTREC_PORT_BASE=$bad refused without naming the value:"
    cat "$scratch/out"
    failures=$((failures + 1))
  fi
done

for good in 0xfffd:0xfffd 888:0x378 0XD010:0xd010; do
  value=${good%%:*} base=${good#*:}
  if ! configure "$value"; then
    echo "FAIL: LPTREC_PORT_BASE=$value was refused:"
    cat "$scratch/out"
    failures=$((failures + 1))
  elif ! grep -q -- "-DLPTREC_PORT_BASE=$base " "$scratch/b/compile_commands.json"; then
    echo "FAIL: LPTREC_PORT_BASE=$value did not build for $base"
    failures=$((failures + 1))
  fi
done

[ $failures -eq 0 ] || exit 1
echo "all port base values handled"
