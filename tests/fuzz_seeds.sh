#!/usr/bin/env bash
# Seeds for the fuzz targets, each a file of what its reader takes, made by
# the programs of a build: the example's change log and listing, raw files
# of the recorder's and of more lines with a last line, triggers, times and
# periods, command lines.
#
# usage: tests/fuzz_seeds.sh BUILD_DIR SEED_DIR  (SEED_DIR/TARGET/ for each)
set -euo pipefail
build=$(cd "${1:?usage: tests/fuzz_seeds.sh BUILD_DIR SEED_DIR}" && pwd)
seeds=${2:?usage: tests/fuzz_seeds.sh BUILD_DIR SEED_DIR}
example=$(cd "$(dirname "$0")/.." && pwd)/examples/hello.bin
mkdir -p "$seeds"/{decoder,change-log,raw-file,listing,trigger,times,command-line}
cp "$example" "$seeds/decoder/"
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
(cd "$made" && "$build/lptrec-sim" <"$example" >listing.txt)
cp "$made/aaaaaaaa.zkv" "$seeds/change-log/hello.zkv"
printf '000005, 100\n000009, 100\r\n' >"$seeds/change-log/lf.zkv"
cp "$made/listing.txt" "$seeds/listing/hello.txt"
printf '\r\n\r\n' >"$seeds/listing/empty.txt"
if [[ -x $build/lptrec-record-sim ]]; then
  (cd "$made" && "$build/lptrec-record-sim" --samples 200 --raw recorder.raw --no-setup r.sr \
    <"$example" >/dev/null &&
    "$build/lptrec-record-sim" --lines all --samples 40 --trigger ack=rise --pre 3 \
      --raw all.raw --no-setup a.sr <"$example" >/dev/null &&
    "$build/lptrec-record-sim" --lines data --samples 30 --trigger none --raw data.raw \
      --no-setup d.sr <"$example" >/dev/null)
  cp "$made"/*.raw "$seeds/raw-file/"
fi
printf 'BUSY=low' >"$seeds/trigger/busy"
printf 'none' >"$seeds/trigger/none"
printf 'd7=Rise' >"$seeds/trigger/d7"
printf '\x00200' >"$seeds/times/period"
printf '\x0112.5us' >"$seeds/times/time"
printf '\x01250ms' >"$seeds/times/ms"
printf -- '--period\x00200\x00-bl3\x00x\x00--\x00-y' >"$seeds/command-line/mixed"
printf -- '--raw=a\x00--samples\x0050\x00-' >"$seeds/command-line/values"
