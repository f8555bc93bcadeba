#!/usr/bin/env bash
# Every program under a sweep of address-space limits (ulimit -v): at every
# step it either does its work (exit status 0, nothing on standard error) or
# ends with one line on standard error that begins with its name, exit
# status 1; never an abort, a crash or a second line. Below some limit the
# dynamic loader cannot map the program's libraries at all, before any of
# its code runs ("error while loading shared libraries", exit status 127):
# those steps are counted apart, as the loader's.
#
# usage: tests/ulimit_sweep.sh BUILD_DIR [FINE_KB [COARSE_KB]]
#
# From the loader's limit, found by halving, it steps FINE_KB (16) for 2 MB,
# where a program's own start-up allocations fail, then COARSE_KB (256) up
# to the limit from which it does what it does with no limit (its work,
# or without a port its one line), and on for 1 MB more. A build with
# sanitizers cannot run under such a limit (their shadow memory alone is
# larger): give a build without them. Prints a line a program, each step's
# outcome into ulimit_sweep.log in the working directory, and exits 1 when
# any step broke the rule.
set -uo pipefail

build=${1:?usage: tests/ulimit_sweep.sh BUILD_DIR [FINE_KB [COARSE_KB]]}
build=$(cd "$build" && pwd)
fine=${2:-16}
coarse=${3:-256}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$work/fixtures
mkdir -p "$fixtures"
# The shipped example, its change log and listing; the longest change log;
# ten million random readings, the first with bit 7 set
# (big.bin), and a million readings of all lines.
cp "$source_dir/examples/hello.bin" "$fixtures/"
(cd "$fixtures" && "$build/lptrec-sim" <hello.bin >listing.txt) || exit 1
python3 - "$fixtures" <<'EOF'
import os, random, sys
d = sys.argv[1]
random.seed(42)
with open(os.path.join(d, 'long.zkv'), 'w', newline='') as f:
    for p in range(1, 49999):
        f.write('%06d, %03d\r\n' % (p, int(format(p % 8, 'b'))))
with open(os.path.join(d, 'big.bin'), 'wb') as f:
    f.write(b'\x80' + random.randbytes(10_000_000))
with open(os.path.join(d, 'all.bin'), 'wb') as f:
    f.write(b'\x80\x00\x00' + random.randbytes(3_000_000))
EOF

# name|program|arguments and redirections, run in an empty directory
runs=(
  "lptrec-sim < hello.bin|lptrec-sim|< $fixtures/hello.bin > listing.txt"
  "lptrec-sim < big.bin|lptrec-sim|< $fixtures/big.bin > listing.txt"
  "lptrec (no port here)|lptrec|> listing.txt"
  "lptrec-calibrate-sim --seconds 1|lptrec-calibrate-sim|--seconds 1 < /dev/null"
  "lptrec-calibrate (no port here)|lptrec-calibrate|--seconds 1"
  "lptrec-vcd --gtkw --pvs long.zkv|lptrec-vcd|--gtkw v.gtkw --pvs v.pvs $fixtures/long.zkv > v.vcd"
  "lptrec-check --listing|lptrec-check|--listing $fixtures/listing.txt $fixtures/aaaaaaaa.zkv"
  "lptrec-plot long.zkv|lptrec-plot|$fixtures/long.zkv > p.svg"
  "lptrec-plot --raw (10M samples)|lptrec-plot|--raw $fixtures/big.bin > p.svg"
  "lptrec-make-example|lptrec-make-example|> example.bin"
)
if [[ -x $build/lptrec-record-sim ]]; then
  runs+=(
    "lptrec-record-sim --samples 10000000 --raw|lptrec-record-sim|--samples 10000000 --trigger none --raw rec.raw rec.sr < $fixtures/big.bin > out.txt"
    "lptrec-record-sim --lines all --samples 1000000|lptrec-record-sim|--lines all --samples 1000000 --trigger none --raw rec.raw rec.sr < $fixtures/all.bin > out.txt"
    "lptrec-record (no port here)|lptrec-record|rec.sr > out.txt"
  )
fi

# One run under `limit` KB: prints "ok", "line", "loader" or what broke the rule.
step() {
  local program=$1 args=$2 limit=$3 dir=$work/run
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && ulimit -v "$limit" 2>/dev/null &&
    eval "exec timeout 120 \"$build/$program\" >\"$work/out\" $args" 2>"$work/err")
  local status=$?
  local err lines
  err=$(cat "$work/err")
  lines=$(wc -l <"$work/err")
  # The message's name: a -sim program speaks as the one it stands in for.
  local name=${program%-sim}
  if ((status == 0)) && [[ -z $err ]]; then
    echo ok
  elif ((status == 127)) && [[ $err == *"error while loading shared libraries"* ||
    $err == *"cannot allocate TLS data structures"* ]]; then
    echo loader
  elif ((status == 1)) && ((lines == 1)) && [[ $err == "$name: "* ]]; then
    echo "line $err"
  else
    echo "broke: exit status $status, ${lines} lines: $(head -c 200 "$work/err" | tr '\n' '|')"
  fi
}

failed=0
for run in "${runs[@]}"; do
  IFS='|' read -r shown program args <<<"$run"
  # What the program does with no limit: its work, or (without a port) its
  # one line. A step gives the same from some limit on.
  settled=$(step "$program" "$args" unlimited)
  # The lowest limit the loader passes, by halving between 1 MB and 1 GB.
  low=1024 high=1048576
  while ((high - low > fine)); do
    mid=$(((low + high) / 2))
    if [[ $(step "$program" "$args" "$mid") == loader ]]; then low=$mid; else high=$mid; fi
  done
  limit=$((low - 4 * fine))
  ((limit < 1024)) && limit=1024
  steps=0 loader=0 line=0 ok=0 first_settled=0 broke="" messages=""
  while :; do
    result=$(step "$program" "$args" "$limit")
    echo "$shown under $limit KB: ${result:0:120}" >>ulimit_sweep.log
    steps=$((steps + 1))
    case $result in
      ok) ok=$((ok + 1)) ;;
      loader) loader=$((loader + 1)) ;;
      line*)
        line=$((line + 1))
        message=${result#line }
        message=${message:0:60}
        [[ $messages == *"[$message]"* ]] || messages+="[$message]"
        ;;
      *) broke+=" at $limit KB: ${result#broke: };" ;;
    esac
    if [[ $result == "$settled" ]]; then
      ((first_settled == 0)) && first_settled=$limit
    else
      first_settled=0
    fi
    ((first_settled != 0 && limit >= first_settled + 1024)) && break
    ((limit > 4194304)) && break
    if ((limit < low + 2048)); then limit=$((limit + fine)); else limit=$((limit + coarse)); fi
  done
  summary="$shown: $steps steps, $((low - 4 * fine)) to $limit KB: $loader the loader's, $line one line and exit 1, $ok done; as with no limit from $first_settled KB"
  if [[ -n $broke ]]; then
    echo "$summary; BROKE$broke"
    failed=1
  else
    echo "$summary; lines: ${messages//][/ | }"
  fi
done
exit "$failed"
