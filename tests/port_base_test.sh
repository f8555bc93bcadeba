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

bad_values=(lpt1 0x 0x37g -888 1+2 0xfffe 65534 0x10000 99999999999999999999)
good_values=(0xfffd:0xfffd 888:0x378 0XD010:0xd010)

# Each value configured afresh, as a first configure is, in a directory of
# its own: all at once, since one at a time most of the test's time went to
# the compiler checks that each fresh configure makes again.
configure() {  # configure N VALUE: output in $scratch/N.out, status in $scratch/N.status
  cmake -S "$source_dir" -B "$scratch/$1" -DLPTREC_TESTS=OFF -DLPTREC_BENCH=OFF \
    "-DLPTREC_PORT_BASE=$2" >"$scratch/$1.out" 2>&1
  echo $? >"$scratch/$1.status"
}
n=0
for bad in "${bad_values[@]}"; do
  configure "bad$n" "$bad" &
  n=$((n + 1))
done
n=0
for good in "${good_values[@]}"; do
  configure "good$n" "${good%%:*}" &
  n=$((n + 1))
done
wait

n=0
for bad in "${bad_values[@]}"; do
  if [ "$(cat "$scratch/bad$n.status")" = 0 ]; then
    echo "FAIL: LPTREC_PORT_BASE=$bad was accepted"
    failures=$((failures + 1))
  elif ! tr -s ' \n' ' ' <"$scratch/bad$n.out" | grep -Fq "LPTREC_PORT_BASE=$bad "; then
    echo "FAIL: LPTREC_PORT_BASE=$bad refused without naming the value:"
    cat "$scratch/bad$n.out"
    failures=$((failures + 1))
  fi
  n=$((n + 1))
done

n=0
for good in "${good_values[@]}"; do
  value=${good%%:*} base=${good#*:}
  if [ "$(cat "$scratch/good$n.status")" != 0 ]; then
    echo "FAIL: LPTREC_PORT_BASE=$value was refused:"
    cat "$scratch/good$n.out"
    failures=$((failures + 1))
  elif ! grep -q -- "-DLPTREC_PORT_BASE=$base " "$scratch/good$n/compile_commands.json"; then
    echo "FAIL: LPTREC_PORT_BASE=$value did not build for $base"
    failures=$((failures + 1))
  fi
  n=$((n + 1))
done

[ $failures -eq 0 ] || exit 1
echo "all port base values handled"
