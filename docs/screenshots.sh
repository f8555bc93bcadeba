#!/usr/bin/env bash
# The README's pictures: lptrec-plot's of the example and of a real capture
# with its doubts, rendered by rsvg-convert (librsvg2-bin); the shipped
# example opened in GTKWave and PulseView through lptrec-vcd's save files, and
# lptrec-record's session of it in PulseView, each window as it first opens,
# on a virtual display; and docs/session.md's: that session opened alone,
# PulseView taking the setup lptrec-record wrote beside it, and the session
# of the 17-line example, examples/hello-all.bin, likewise (gtkwave,
# pulseview, libqt5svg5, xvfb, xauth and imagemagick). Usage:
# docs/screenshots.sh [BUILD-DIR] [plots], where "plots" makes lptrec-plot's
# pictures alone.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/lptrec-sim" < "$src/examples/hello.bin" > /dev/null
# The example at the period the other pictures take; the real capture at its
# own, 400 kHz, under its own name.
"$build/lptrec-plot" --period 200 > example.svg
rsvg-convert example.svg -o "$src/docs/plot-example.png"
cp "$src/../shared/data/real-spi/spi-count-msb.zkv" .
"$build/lptrec-plot" --period 2500 spi-count-msb.zkv > spi-count-msb.svg
rsvg-convert spi-count-msb.svg -o "$src/docs/plot-spi-count-msb.png"
[ "${2:-}" != plots ] || exit 0
"$build/lptrec-vcd" --period 200 --gtkw rec.gtkw --pvs rec.pvs > rec.vcd
# Each session with its own setup, in a directory of its own.
mkdir setup setup-all
summary=$("$build/lptrec-record-sim" setup/rec.sr < "$src/examples/hello.bin")
summary_all=$("$build/lptrec-record-sim" --lines all setup-all/rec.sr < "$src/examples/hello-all.bin")
for dir in setup setup-all; do
  if [[ ! -f $dir/rec.pvs ]]; then
    echo "lptrec-record-sim wrote no $dir/rec.pvs beside $dir/rec.sr" >&2
    exit 1
  fi
done
# A home of its own: no settings, sessions or window sizes of the user's.
export HOME=$work

# shot OUT.png SCREEN-SIZE COMMAND...: the screen is the size of the window.
shot() {
  local out=$1 size=$2
  shift 2
  xvfb-run -a -s "-screen 0 ${size}x24" bash -c \
    '"${@:2}" > /dev/null 2>&1 & app=$!; sleep 8; import -window root "$1"; kill "$app"' \
    shot "$out" "$@"
  convert "$out" -strip "$out"
}
shot "$src/docs/gtkwave.png" 1010x656 gtkwave rec.vcd rec.gtkw
shot "$src/docs/pulseview.png" 1000x720 pulseview -c -i rec.vcd -s rec.pvs
shot "$src/docs/pulseview-setup.png" 1000x720 pulseview -c setup/rec.sr
shot "$src/docs/pulseview-all.png" 1000x720 pulseview -c setup-all/rec.sr
echo "session: $summary"
echo "session of all lines: $summary_all"
