#!/usr/bin/env bash
# Re-measures every figure that README.md and docs/*.md state, and prints a
# row for each: its name, the value stated, the value measured now, their
# ratio, and whether it holds. Counts and sizes hold when equal to the
# stated figure at its precision; times, memory peaks and ratios within the
# factor docs/performance.md gives; a bound ("under a tenth") when met;
# tallies that move with the load (long intervals, stops, the worst
# interval) are shown, not held. docs/performance.md, "Figures", says when
# to run it.
#
# usage: bench/figures.sh [--only GROUP,...] [--keep DIR] BUILD-DIR
#        bench/figures.sh --from DIR
#        bench/figures.sh --docs
#
# BUILD-DIR is a build with -DLPTREC_BENCH=ON (and -DLPTREC_TESTS=ON for
# the vm group); run as root, as the figures were taken, for SCHED_FIFO.
# The groups, each the commands the docs give for its figures:
#   pacing     the capture's intervals, the clock read, the count-down
#   longwait   captures after a long wait, idle and beside spinning tasks,
#              and the spin that meets the kernel's stop (about 10 minutes)
#   analysis   the change log, the check, the picture's work and its size
#   session    lptrec-record's session, its write and memory
#   callgrind  the recorder's instructions, the loop's and the port's
#   vm         the emulated port's periods, the guest's clock read, the
#              label's times (where QEMU is installed)
#   tools      lptrec-calibrate-sim's and lptrec-record-sim's lines
#   benchtime  how long the benchmark runs take (about 4 minutes)
#   fresh      tests/fresh-machine.sh's time (needs debootstrap and the
#              network; only when --only names it)
# All but fresh run unless --only names some. --keep DIR keeps every
# measurement there (DIR/measured, the benchmarks' JSON, each command's
# output) rather than in a temporary directory; --from DIR prints the table
# again from the measurements kept there, measuring nothing; --docs
# measures nothing and only checks that each doc still states its figures
# as the registry below has them (a test runs it).
#
# Exit status: 0 when every figure measured holds, 1 when some does not, 2
# when a figure's stated words are no longer in its doc (the doc changed and
# the registry did not, or the other way round) or a measurement the
# registry names was not made, and for a usage error.
#
# Not figures here: the outputs of the shipped example and of the real
# captures (the tests check them), the code's constants and arithmetic on
# them.
#
# The groups' functions are called by name (group_$group):
# shellcheck disable=SC2317
set -uo pipefail

usage() {
  echo "usage: bench/figures.sh [--only GROUP,...] [--keep DIR] BUILD-DIR | --from DIR | --docs" >&2
  exit 2
}

all_groups="pacing longwait analysis session callgrind vm tools benchtime"
groups=$all_groups
build=
keep=
docs_only=
from=
scratch_build=
while [ $# -gt 0 ]; do
  case $1 in
    --only)
      [ $# -ge 2 ] || usage
      groups=${2//,/ }
      shift 2
      ;;
    --only=*)
      groups=${1#--only=}
      groups=${groups//,/ }
      shift
      ;;
    --keep)
      [ $# -ge 2 ] || usage
      keep=$2
      shift 2
      ;;
    --from)
      if [ $# -lt 2 ] || [ ! -f "$2/measured" ]; then
        usage
      fi
      from=$(cd "$2" && pwd)
      shift 2
      ;;
    --docs)
      docs_only=1
      groups=
      shift
      ;;
    -h | --help) usage ;;
    -*) usage ;;
    *)
      [ -z "$build" ] || usage
      build=$1
      shift
      ;;
  esac
done
if [ -n "$docs_only" ] || [ -n "$from" ]; then
  [ -z "$build" ] || usage
  build=$(mktemp -d)
  scratch_build=$build
  trap 'rm -rf "$scratch_build"' EXIT
fi
[ -n "$build" ] || usage
for group in $groups; do
  case " $all_groups fresh " in
    *" $group "*) ;;
    *)
      echo "figures.sh: no group $group (groups: $all_groups fresh)" >&2
      exit 2
      ;;
  esac
done
[ -d "$build" ] || {
  echo "figures.sh: $build: no such build directory" >&2
  exit 2
}
build=$(cd "$build" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
bench=$build/lptrec-bench
if [ -n "$keep" ]; then
  mkdir -p "$keep" && work=$(cd "$keep" && pwd) || exit 2
else
  work=$(mktemp -d)
  trap 'rm -rf "$work" ${scratch_build:+"$scratch_build"}' EXIT
fi
measured=$work/measured # KEY<TAB>VALUE, one a line
skipped=$work/skipped   # GROUP<TAB>why it was not measured
if [ -n "$from" ]; then
  measured=$from/measured skipped=$from/skipped
  groups=$(cat "$from/groups")
else
  : >"$measured"
  : >"$skipped"
  echo "$groups" >"$work/groups"
fi
log=$build/figures.log # every command's output, for a failure's cause
: >"$log"

wanted() { case " $groups " in *" $1 "*) return 0 ;; esac; return 1; }
skip_group() { printf '%s\t%s\n' "$1" "$2" >>"$skipped"; }
note() { printf '%s\t%s\n' "$1" "$2" >>"$measured"; }
say() { echo "$*" >&2; }

# lookup KEY: the measurement KEY names, or for min:GLOB, max:GLOB, sum:GLOB
# and zeros:GLOB (how many are 0) that of every measurement GLOB matches (*
# any text, [..] a set).
lookup() {
  case $1 in
    min:* | max:* | sum:* | zeros:*)
      awk -F '\t' -v how="${1%%:*}" -v glob="${1#*:}" '
        BEGIN {
          re = glob; gsub(/[.()+?^$|{}]/, "\\\\&", re); gsub(/\*/, ".*", re); re = "^" re "$"
        }
        $1 ~ re {
          v = $2 + 0; n++
          if (how == "sum") r += v
          else if (how == "zeros") r += v == 0
          else if (n == 1 || (how == "min" && v < r) || (how == "max" && v > r)) r = v
        }
        END { if (n) print r }' "$measured"
      ;;
    *) awk -F '\t' -v k="$1" '$1 == k { v = $2 } END { print v }' "$measured" ;;
  esac
}

load_now() { cut -d' ' -f1 /proc/loadavg; }
steal_now() { awk '$1 == "cpu" { print $9 }' /proc/stat; }

# Around each command: its time, the load average before and after, and the
# steal ticks over all CPUs, for the figures' conditions; its output is kept
# in $work/NAME.out.
measure() {
  local name=$1 load0 steal0 t0 t1 status
  shift
  load0=$(load_now)
  steal0=$(steal_now)
  t0=$(date +%s.%N)
  "$@" >"$work/$name.out" 2>&1
  status=$?
  cat "$work/$name.out" >>"$log"
  t1=$(date +%s.%N)
  note "$name:seconds" "$(echo "$t0 $t1" | awk '{ printf "%.1f", $2 - $1 }')"
  say "  $name: $(echo "$t0 $t1" | awk '{ printf "%.0f s", $2 - $1 }'), load average $load0 to $(load_now), steal $(($(steal_now) - steal0)) ticks over all CPUs"
  return "$status"
}

# Every number of a Google Benchmark JSON file, as PREFIX/NAME:FIELD, and
# as PREFIX/NAME#K:FIELD for the Kth repetition of NAME.
bench_keys() {
  awk -v prefix="$1" '
    /^ *"name": / {
      name = $0; sub(/^ *"name": "/, "", name); sub(/",?$/, "", name); run = ++seen[name]; next
    }
    name != "" && /^ *"[A-Za-z0-9_]+": -?[0-9.eE+-]+,?$/ {
      key = $1; gsub(/[":]/, "", key); value = $2; sub(/,$/, "", value)
      printf "%s/%s:%s\t%s\n%s/%s#%d:%s\t%s\n", prefix, name, key, value, prefix, name, run, key, value
    }' "$2" >>"$measured"
}

# run_bench PREFIX [WRAPPER...] -- ARGS...: the benchmark as the docs run
# it (WRAPPER: env TMPDIR=/dev/shm, taskset -c 5,6), its JSON kept.
run_bench() {
  local prefix=$1 wrap=()
  shift
  while [ "$1" != -- ]; do
    wrap+=("$1")
    shift
  done
  shift
  measure "$prefix" "${wrap[@]}" "$bench" "$@" --benchmark_out="$work/$prefix.json" \
    --benchmark_out_format=json &&
    bench_keys "$prefix" "$work/$prefix.json"
}

have_bench() {
  [ -x "$bench" ] && return 0
  skip_group "$1" "no $bench (configure with -DLPTREC_BENCH=ON)"
  return 1
}

group_pacing() {
  have_bench pacing || return
  run_bench pacing -- --benchmark_filter='CapturePacing|PacingFidelity|ClockRead' \
    --benchmark_repetitions=5 --benchmark_counters_tabular=true
  run_bench clock -- --benchmark_filter='BM_ClockRead|BM_PacingFidelity' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
}

group_longwait() {
  # The soft-lockup detector's period, which stops a capture under SCHED_FIFO.
  local thresh
  thresh=$(cat /proc/sys/kernel/watchdog_thresh 2>/dev/null) &&
    note watchdog:thresh "$thresh" && note watchdog:period "$(echo "$thresh" | awk '{ print $1 * 2 / 5 }')"
  have_bench longwait || return
  run_bench longwait -- --benchmark_filter='LongWait|FifoSpin' --benchmark_repetitions=3 \
    --benchmark_counters_tabular=true
  if [ "$(nproc)" -lt 7 ]; then
    skip_group longwait "the loaded runs pin tasks on CPUs 5 and 6; this machine has $(nproc)"
    return
  fi
  taskset -c 5 sh -c 'while :; do :; done' &
  local a=$!
  taskset -c 6 sh -c 'while :; do :; done' &
  local b=$!
  run_bench loaded taskset -c 5,6 -- --benchmark_filter='LongWait/entry:[034]' \
    --benchmark_counters_tabular=true
  kill "$a" "$b"
  wait "$a" "$b" 2>/dev/null
}

group_analysis() {
  have_bench analysis || return
  (cd "$work" && run_bench analysis env TMPDIR=/dev/shm -- --benchmark_filter=Analysis \
    --benchmark_repetitions=5)
  run_bench check env TMPDIR=/dev/shm -- --benchmark_filter='BM_Check|BM_VcdOf' \
    --benchmark_repetitions=5
  run_bench plot env TMPDIR=/dev/shm -- --benchmark_filter='BM_PlotOf|BM_VcdOf' \
    --benchmark_repetitions=5
  if [ -x "$build/lptrec-plot" ]; then
    # In a directory of its own: the picture names the file as given.
    mkdir -p "$work/plot"
    cd "$work/plot" || return
    awk 'BEGIN { for (p = 1; p <= 49998; p++) printf "%06d, %03d\r\n", p, p % 2 == 0 ? 10 : 0 }' \
      >longest.zkv
    note plot-size:whole "$("$build/lptrec-plot" --period 200 --from 0 --to 49998 longest.zkv | wc -c)"
    note plot-size:first "$("$build/lptrec-plot" --period 200 longest.zkv | wc -c)"
    cd - >/dev/null || return
  fi
}

group_session() {
  have_bench session || return
  run_bench session -- --benchmark_filter='SessionWrite|SessionMemory' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
  run_bench session-tmpfs env TMPDIR=/dev/shm -- --benchmark_filter='SessionWrite' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_counters_tabular=true
}

group_callgrind() {
  if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
    skip_group callgrind "not measured: valgrind missing (apt-get install valgrind)"
    return
  fi
  [ -x "$build/lptrec-sim" ] || {
    skip_group callgrind "no $build/lptrec-sim"
    return
  }
  local dir=$work/callgrind
  mkdir -p "$dir"
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=counts \
    --toggle-collect='lptrec::capture(*' "$build/lptrec-sim" <"$src/examples/hello.bin" \
    >/dev/null 2>>"$log") || {
    skip_group callgrind "valgrind failed (see $log)"
    return
  }
  note callgrind:summary "$(sed -n 's/^summary: //p' "$dir/counts")"
  # The sampling loop is inlined from capture.h: its own count is that
  # line's, exclusive of the port's reads it calls.
  callgrind_annotate --inclusive=no "$dir/counts" >"$dir/self" 2>>"$log"
  note callgrind:loop "$(awk '/capture\.h:lptrec::capture_samples/ { gsub(",", "", $1); print $1; exit }' "$dir/self")"
  # The port's reads called from that loop (the lines naming their caller's
  # count: "=> port-sim.cpp:lptrec::port_read_status() (49,999x)").
  note callgrind:port "$(awk '/=> .*port-sim\.cpp:lptrec::port_read_status\(\) \([0-9,]+x\)/ {
      gsub(",", "", $1); if ($1 + 0 > most) most = $1 + 0 } END { print most }' "$dir/self")"
  note callgrind:rest "$(($(lookup callgrind:summary) - $(lookup callgrind:loop) - $(lookup callgrind:port)))"
}

group_vm() {
  if ! command -v qemu-system-x86_64 >/dev/null; then
    skip_group vm "not measured: qemu missing (apt-get install qemu-system-x86)"
    return
  fi
  [ -f "$build/CTestTestfile.cmake" ] || {
    skip_group vm "no tests in $build (configure with -DLPTREC_TESTS=ON)"
    return
  }
  if ! bash "$src/tests/vm/fetch-kernel.sh" "$build/vm-kernel" >>"$log" 2>&1; then
    skip_group vm "not measured: no kernel in $build/vm-kernel (tests/vm/fetch-kernel.sh failed)"
    return
  fi
  rm -rf "$build/vm-ports"
  measure vm ctest --test-dir "$build" -L vm -j 6 -V --output-on-failure
  grep -q 'LPTREC-VM case=record-none ' "$work/vm.out" || {
    skip_group vm "the vm test ran no record case (skipped? see $log)"
    return
  }
  local name hex
  grep -o 'LPTREC-VM case=record[^ ]* status=[0-9]* out=\[[0-9a-f]*\]' "$work/vm.out" |
    sed 's/.*case=\([^ ]*\) status=[0-9]* out=\[\([0-9a-f]*\)\]/\1 \2/' |
    while read -r name hex; do
      note "vm:$name" "$(echo "$hex" | xxd -r -p | sed -n 's/.*period \([0-9.]*\) ns.*/\1/p')"
    done
  note vm:clock-read "$(grep -o 'LPTREC-VM clock source=[^ ]* read_ns=[0-9]*' "$work/vm.out" | tail -n 1 | sed 's/.*read_ns=//')"
  note vm:guest-kernel "$(grep -o 'LPTREC-VM start kernel=[0-9]*\.[0-9]*' "$work/vm.out" | tail -n 1 | sed 's/.*=//')"
  note vm:clock-source "$(grep -o 'LPTREC-VM clock source=[^ ]*' "$work/vm.out" | tail -n 1 | sed 's/.*source=//')"
  local test
  for test in vm vm-ports vm-builds; do
    note "vm:$test-seconds" "$(grep -E "Test +#[0-9]+: $test \.+ +Passed" "$work/vm.out" | tail -n 1 | awk '{ print $(NF-1) }')"
  done
  note vm:label-seconds "$(grep 'Total Test time (real)' "$work/vm.out" | tail -n 1 | awk '{ print $(NF-1) }')"
}

group_tools() {
  local dir=$work/tools t0 t1
  mkdir -p "$dir"
  if [ -x "$build/lptrec-calibrate-sim" ]; then
    measure calibrate "$build/lptrec-calibrate-sim" </dev/null
    cp "$work/calibrate.out" "$dir/calibrate"
    sed -n 's/^sample period: \([0-9]*\) ns (median of [0-9]* intervals less one clock read of \([0-9]*\) ns; spread \([0-9]*\) to \([0-9]*\) ns.*/period \1\nclock \2\nspread-low \3\nspread-high \4/p' \
      "$dir/calibrate" | while read -r k v; do note "calibrate:$k" "$v"; done
    note calibrate:worst-gap-us "$(sed -n 's/^worst gap: \([0-9.]*\) us.*/\1/p; s/^worst gap: \([0-9.]*\) ms.*/\1e3/p' "$dir/calibrate" | awk '{ print $1 + 0 }')"
    note calibrate:intervals "$(sed -n 's/^sample period: .*(median of \([0-9]*\) intervals.*/\1/p' "$dir/calibrate")"
    note calibrate:p999 "$(sed -n 's/^worst gap: .*(99.9% of intervals under \([0-9]*\) ns; \([0-9]*\) of.*/\1/p' "$dir/calibrate")"
    note calibrate:over "$(sed -n 's/^worst gap: .*; \([0-9]*\) of [0-9]* over twice.*/\1/p' "$dir/calibrate")"
    note calibrate:fastest-mhz "$(sed -n 's/^fastest clock it can follow: \([0-9.]*\) MHz.*/\1/p' "$dir/calibrate")"
  fi
  if [ -x "$build/lptrec-record-sim" ]; then
    (cd "$dir" && measure record "$build/lptrec-record-sim" --raw rec.raw rec.sr \
      <"$src/examples/hello.bin")
    cp "$work/record.out" "$dir/record"
    note record:period "$(sed -n 's/.*period \([0-9.]*\) ns.*/\1/p' "$dir/record")"
    note record:longest-gap "$(sed -n 's/.*longest gap \([0-9]*\) ns.*/\1/p' "$dir/record")"
    note record:over-twice "$(sed -n 's/.* \([0-9]*\) intervals over twice.*/\1/p' "$dir/record")"
  fi
}

group_benchtime() {
  have_bench benchtime || return
  (cd "$work" && measure bench-all "$bench")
  (cd "$work" && measure bench-no-longwait "$bench" --benchmark_filter=-LongWait)
  (cd "$work" && measure bench-session "$bench" --benchmark_filter=Session)
  (cd "$work" && measure bench-analysis "$bench" --benchmark_filter=Analysis)
}

group_fresh() {
  if ! command -v debootstrap >/dev/null; then
    skip_group fresh "not measured: debootstrap missing (apt-get install debootstrap lintian)"
    return
  fi
  (cd "$src" && measure fresh bash tests/fresh-machine.sh) || {
    skip_group fresh "tests/fresh-machine.sh failed (see $log)"
    return
  }
}

# --- the machine, then each group -----------------------------------------

[ -n "$docs_only$from" ] || say "figures.sh: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r)," \
  "sched_rt_runtime_us $(cat /proc/sys/kernel/sched_rt_runtime_us) of $(cat /proc/sys/kernel/sched_rt_period_us)," \
  "clock source $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource)," \
  "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null) build," \
  "$("$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)" --version 2>/dev/null | head -n 1)," \
  "/tmp on $(df -T /tmp | awk 'NR == 2 { print $2 }'), uid $(id -u)," \
  "soft-lockup watchdog $(cat /proc/sys/kernel/soft_watchdog 2>/dev/null || echo '?') on CPUs $(cat /proc/sys/kernel/watchdog_cpumask 2>/dev/null || echo '?')"
for group in $all_groups fresh; do
  if [ -n "$from" ] || ! wanted "$group"; then
    continue
  fi
  say "figures.sh: $group"
  "group_$group"
done

# --- the registry -----------------------------------------------------------
# One line a figure: GROUP | NAME | DOC | TEXT | KEY | SCALE | CHECK
# TEXT is the doc's own words around the figure, the stated value in braces,
# or for a table's cell "ROW: LABEL; LABEL @N {VALUE} UNIT" (see stated_in);
# the doc must hold it.
# KEY names the measurement (PREFIX/BENCHMARK:FIELD for the benchmarks' own
# JSON; min:, max:, sum: or zeros: before a glob of keys for those of all it
# matches), SCALE turns it into the stated unit. CHECK: exact (counts, sizes),
# time (times, memory peaks and ratios, within the tolerance row's
# factor), few (an instruction count within 100), under (a bound met),
# atmost, text (a name, such as a clock source), shown (moves
# with the load). KEY "-": no command measures it, and SCALE says why.
registry() {
  cat <<'REGISTRY'
tolerance | tolerance of times | docs/performance.md | hold within a factor of {1.5} either way | - | - | tolerance
pacing | SCHED_FIFO after the trigger, pacing median | docs/performance.md | into force some {30} to 40 us later | pacing/BM_CapturePacing/steadied:1/iterations:40_median:trigger_to_fifo_ns | 0.001 | time
longwait | SCHED_FIFO after the trigger, long wait median | docs/performance.md | into force some 30 to {40} us later | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:trigger_to_fifo_ns | 0.001 | time
benchtime | lptrec-bench, whole run | docs/performance.md | A run of `time build/lptrec-bench` takes {200} s | bench-all:seconds | 1 | time
benchtime | lptrec-bench without LongWait | docs/performance.md | `--benchmark_filter=-LongWait` leaves {37} s | bench-no-longwait:seconds | 1 | time
benchtime | lptrec-bench, Session | docs/performance.md | `--benchmark_filter=Session` takes {11} s | bench-session:seconds | 1 | time
benchtime | lptrec-bench, Analysis | docs/performance.md | `--benchmark_filter=Analysis` {10} s | bench-analysis:seconds | 1 | time
pacing | clock read (3 repetitions) | docs/performance.md | a clock read {23.4} ns (`BM_ClockRead`) | clock/BM_ClockRead_median:cpu_time | 1 | time
pacing | paced sample on the benchmark port | docs/performance.md | of {80.4} ns (`ns_per_sample_240`) | clock/BM_PacingFidelity/iterations:40_median:ns_per_sample_240 | 1 | time
pacing | its port read and store | docs/performance.md | the port read and store are {24.8} ns (`ns_per_sample_0`) | clock/BM_PacingFidelity/iterations:40_median:ns_per_sample_0 | 1 | time
pacing | clock read (5 repetitions) | docs/performance.md | port's clock read, {23} ns by `BM_ClockRead` | pacing/BM_ClockRead_median:cpu_time | 1 | time
pacing | faults from the wait on, every repetition | docs/performance.md | (`minor_faults`, {0} in every repetition) | max:pacing/BM_CapturePacing/steadied:*/iterations:40#*:minor_faults | 1 | exact
pacing | steadying faults, first repetition | docs/performance.md | (`steadying_faults`, {1} in the first repetition of the steadied captures | pacing/BM_CapturePacing/steadied:1/iterations:40#1:steadying_faults | 1 | exact
pacing | steadying faults, the others | docs/performance.md | the steadied captures, {0} in the other 4) | sum:pacing/BM_CapturePacing/steadied:1/iterations:40#[2-5]:steadying_faults | 1 | exact
longwait | count-down of a long capture, least | docs/performance.md | (counter `pacing`) of {20190} to 21883 steps | min:longwait/BM_CaptureAfterLongWait/entry:*/iterations:10#*:pacing | 1 | shown
longwait | count-down of a long capture, most | docs/performance.md | (counter `pacing`) of 20190 to {21883} steps | max:longwait/BM_CaptureAfterLongWait/entry:*/iterations:10#*:pacing | 1 | shown
longwait | long capture, shortest | docs/performance.md | (`capture_ms` {277} to 311) | min:longwait/BM_CaptureAfterLongWait/entry:*/iterations:10#*:capture_ms | 1 | time
longwait | long capture, longest | docs/performance.md | (`capture_ms` 277 to {311}) | max:longwait/BM_CaptureAfterLongWait/entry:*/iterations:10#*:capture_ms | 1 | time
longwait | SCHED_FIFO at the end of every capture | docs/performance.md | `realtime` was {1} (SCHED_FIFO in force at the end of every capture) | min:longwait/BM_CaptureAfterLongWait/entry:[0-3]/iterations:10#*:realtime | 1 | exact
longwait | guest stops under SCHED_FIFO, 120 captures | docs/performance.md | involuntary switches, {9} in the 120 captures of the first four rows | sum:longwait/BM_CaptureAfterLongWait/entry:[0-3]/iterations:10#*:guest_stops | 1 | shown
longwait | captures stopped under SCHED_FIFO | docs/performance.md | of the first four rows (in {9} captures) | sum:longwait/BM_CaptureAfterLongWait/entry:[0-3]/iterations:10#*:captures_stopped | 1 | shown
longwait | longest interval under SCHED_FIFO | docs/performance.md | (the longest interval of any run is {286} us) | max:longwait/BM_CaptureAfterLongWait/entry:[0-3]/iterations:10#*:max_ns | 0.001 | shown
longwait | runs of 10 with no guest stop | docs/performance.md | so the goal of none in a run of 10 held in {4} of the 12 runs | zeros:longwait/BM_CaptureAfterLongWait/entry:[0-3]/iterations:10#*:guest_stops | 1 | shown
longwait | guest stops without SCHED_FIFO, 30 captures | docs/performance.md | Without SCHED_FIFO the captures met {13} in 30. | sum:longwait/BM_CaptureAfterLongWait/entry:4/iterations:10#*:guest_stops | 1 | shown
longwait | the soft-lockup watchdog's period | docs/performance.md | on every CPU every {4} s (two fifths | watchdog:period | 1 | exact
longwait | the soft-lockup watchdog's threshold | docs/performance.md | `/proc/sys/kernel/watchdog_thresh`, {10} s) | watchdog:thresh | 1 | exact
longwait | a watchdog stop, as traced | docs/performance.md | each held the sampling thread off for {6} to 7 us | - | the trace: the tracefs commands in docs/performance.md, as root | shown
longwait | guest stops with the watchdog off the capture's CPUs | docs/performance.md | met no guest stop in {5} runs of 10 | - | it changes kernel.watchdog_cpumask: the commands in docs/performance.md, by hand | shown
longwait | loaded run's time | docs/performance.md | steal 6 ticks over all CPUs in the {97} s | loaded:seconds | 1 | time
longwait | loaded capture, shortest | docs/performance.md | so each capture lasted {143} to 290 ms | min:loaded/BM_CaptureAfterLongWait/entry:*/iterations:10:capture_ms | 1 | shown
longwait | loaded capture, longest | docs/performance.md | so each capture lasted 143 to {290} ms | max:loaded/BM_CaptureAfterLongWait/entry:*/iterations:10:capture_ms | 1 | shown
longwait | loaded, napping helper: trigger to first sample | docs/performance.md | napping helper, trigger to first sample {0.96} us (median) | loaded/BM_CaptureAfterLongWait/entry:0/iterations:10:trigger_to_first_ns | 0.001 | time
longwait | loaded, napping helper: trigger to SCHED_FIFO | docs/performance.md | SCHED_FIFO from {65} us on (median; | loaded/BM_CaptureAfterLongWait/entry:0/iterations:10:trigger_to_fifo_ns | 0.001 | time
longwait | loaded, napping helper: its longest | docs/performance.md | (median; at most {109} us) | loaded/BM_CaptureAfterLongWait/entry:0/iterations:10:trigger_to_fifo_max_ns | 0.001 | shown
longwait | loaded, napping helper: guest stops | docs/performance.md | at most 109 us), {0} guest stops, longest interval 161 us | loaded/BM_CaptureAfterLongWait/entry:0/iterations:10:guest_stops | 1 | shown
longwait | loaded, napping helper: longest interval | docs/performance.md | 0 guest stops, longest interval {161} us | loaded/BM_CaptureAfterLongWait/entry:0/iterations:10:max_ns | 0.001 | shown
longwait | loaded, own call: trigger to first sample | docs/performance.md | own call, {114} us to the first sample | loaded/BM_CaptureAfterLongWait/entry:3/iterations:10:trigger_to_first_ns | 0.001 | time
longwait | loaded, own call: guest stops | docs/performance.md | to the first sample, {1} guest stop (the watchdog's) | loaded/BM_CaptureAfterLongWait/entry:3/iterations:10:guest_stops | 1 | shown
longwait | loaded, own call: longest interval | docs/performance.md | (the watchdog's), longest {148} us | loaded/BM_CaptureAfterLongWait/entry:3/iterations:10:max_ns | 0.001 | shown
longwait | loaded, no SCHED_FIFO: guest stops | docs/performance.md | without SCHED_FIFO {361} guest stops in all 10 captures | loaded/BM_CaptureAfterLongWait/entry:4/iterations:10:guest_stops | 1 | shown
longwait | loaded, no SCHED_FIFO: captures stopped | docs/performance.md | guest stops in all {10} captures | loaded/BM_CaptureAfterLongWait/entry:4/iterations:10:captures_stopped | 1 | shown
longwait | loaded, no SCHED_FIFO: longest interval | docs/performance.md | in all 10 captures, the longest interval {4.3} ms | loaded/BM_CaptureAfterLongWait/entry:4/iterations:10:max_ns | 0.000001 | shown
longwait | spin under SCHED_FIFO: stops over 10 ms, fewest | docs/performance.md | in each of the three runs `stops_over_10ms` {2}, the longest 54 ms | min:longwait/BM_FifoSpinMeetsTheBudget/iterations:1#*:stops_over_10ms | 1 | shown
longwait | spin under SCHED_FIFO: stops over 10 ms, most | docs/performance.md | in each of the three runs `stops_over_10ms` {2}, the longest 54 ms | max:longwait/BM_FifoSpinMeetsTheBudget/iterations:1#*:stops_over_10ms | 1 | shown
longwait | spin under SCHED_FIFO: longest stop | docs/performance.md | `stops_over_10ms` 2, the longest {54} ms | longwait/BM_FifoSpinMeetsTheBudget/iterations:1_median:longest_ms | 1 | time
longwait | spin under SCHED_FIFO: guest stops, fewest | docs/performance.md | the longest 54 ms, {2} or 3 guest stops | min:longwait/BM_FifoSpinMeetsTheBudget/iterations:1#*:guest_stops | 1 | shown
longwait | spin under SCHED_FIFO: guest stops, most | docs/performance.md | the longest 54 ms, 2 or {3} guest stops | max:longwait/BM_FifoSpinMeetsTheBudget/iterations:1#*:guest_stops | 1 | shown
longwait | spin under SCHED_FIFO: steal | docs/performance.md | 2 or 3 guest stops and no steal time | max:longwait/BM_FifoSpinMeetsTheBudget/iterations:1#*:steal_ms | 1 | shown
pacing | paced loop, 240 steps | docs/performance.md | alternately in one run: {80.2} ns against 24.8 ns per sample | pacing/BM_PacingFidelity/iterations:40_median:ns_per_sample_240 | 1 | time
pacing | paced loop, no steps | docs/performance.md | alternately in one run: 80.2 ns against {24.8} ns per sample | pacing/BM_PacingFidelity/iterations:40_median:ns_per_sample_0 | 1 | time
pacing | the count-down a sample | docs/performance.md | the count-down costs {55.4} ns per sample | pacing/BM_PacingFidelity/iterations:40_median:countdown_ns_per_sample | 1 | time
pacing | the count-down a step | docs/performance.md | 55.4 ns per sample, {0.23} ns per step | pacing/BM_PacingFidelity/iterations:40_median:countdown_ns_per_sample | 0.0041666667 | time
callgrind | callgrind, the capture's instructions | docs/performance.md | It prints `summary: {26703491}` | callgrind:summary | 1 | few
callgrind | callgrind, a sample | docs/performance.md | `summary: 26703491`, {534} instructions per sample | callgrind:summary | 0.0000200004 | exact
callgrind | callgrind, the sampling loop's own | docs/performance.md | `acquisition/capture.h`, is `{24,399,518}` | callgrind:loop | 1 | exact
callgrind | callgrind, the loop's own a sample | docs/performance.md | is `24,399,518`: {488} instructions a sample | callgrind:loop | 0.0000200004 | exact
callgrind | callgrind, the simulated port's reads | docs/performance.md | which that loop calls, are `{2,303,042}` | callgrind:port | 1 | exact
callgrind | callgrind, the port's reads a sample | docs/performance.md | line): {46} a sample (51 before | callgrind:port | 0.0000200004 | exact
callgrind | callgrind, set-up and trigger wait | docs/performance.md | The rest, some {900}, is | callgrind:rest | 1 | few
callgrind | callgrind, before the port held each register | docs/performance.md | The {26118723} stated here before | - | counted before the simulated port held a level for each register | shown
analysis | change log lines, a change at every sample | docs/performance.md | a change at every sample: {49998} lines | analysis/BM_Analysis/every_sample/tmp/manual_time_median:log_bytes | 0.0769230769 | exact
analysis | change log lines, framed traffic | docs/performance.md | framed traffic: {8571} lines | analysis/BM_Analysis/framed/tmp/manual_time_median:log_bytes | 0.0769230769 | exact
analysis | change log lines, real capture | docs/performance.md | recorded by the program's own capture, {4284} lines | analysis/BM_Analysis/real_spi/tmp/manual_time_median:log_bytes | 0.0769230769 | exact
analysis | whole analysis, longest, tmpfs | docs/performance.md | whole analysis takes {0.69} ms on tmpfs | analysis/BM_Analysis/every_sample/tmp/manual_time_median:real_time | 0.001 | time
analysis | whole analysis, longest, ext4 | docs/performance.md | ms on tmpfs and {1.35} ms on ext4 | analysis/BM_Analysis/every_sample/cwd/manual_time_median:real_time | 0.001 | shown
analysis | the log's buffer | docs/performance.md | one static buffer of the longest log's size ({650} KB) | analysis/BM_Analysis/every_sample/tmp/manual_time_median:log_bytes | 0.001 | exact
analysis | lptrec-vcd's work (check's run) | docs/performance.md | `BM_VcdOfLongestLog` {2.85} ms; `BM_Check` | check/BM_VcdOfLongestLog/manual_time_median:real_time | 0.001 | time
analysis | lptrec-check's work | docs/performance.md | `BM_Check` {5.74} ms, against | check/BM_Check/manual_time_median:real_time | 0.001 | time
analysis | lptrec-vcd's in the same turns | docs/performance.md | against {2.87} ms for `lptrec-vcd`'s work in the same turns | check/BM_Check/manual_time_median:vcd_us | 0.001 | time
analysis | check's ratio to lptrec-vcd | docs/performance.md | a ratio of {2.00} (`ratio_to_vcd`) | check/BM_Check/manual_time_median:ratio_to_vcd | 1 | time
analysis | lptrec-plot's work, first frames | docs/performance.md | `BM_PlotOfLongestLog/whole:0` {5.34} ms | plot/BM_PlotOfLongestLog/whole:0/manual_time_median:real_time | 0.001 | time
analysis | its ratio to lptrec-vcd | docs/performance.md | 5.34 ms, a ratio of {1.84} to `lptrec-vcd`'s | plot/BM_PlotOfLongestLog/whole:0/manual_time_median:ratio_to_vcd | 1 | time
analysis | lptrec-plot's work, whole log | docs/performance.md | and `whole:1` {6.58} ms | plot/BM_PlotOfLongestLog/whole:1/manual_time_median:real_time | 0.001 | time
analysis | its ratio to lptrec-vcd | docs/performance.md | `whole:1` 6.58 ms, a ratio of {1.94} (2.30 | plot/BM_PlotOfLongestLog/whole:1/manual_time_median:ratio_to_vcd | 1 | time
analysis | picture of the whole log, bytes | docs/performance.md | small: {256096} bytes | plot-size:whole | 1 | exact
analysis | picture of its first frames, bytes | docs/performance.md | against {24239} for its first frames | plot-size:first | 1 | exact
vm | guest's kernel | docs/performance.md | in a guest of Debian's kernel {6.1} whose clock source | vm:guest-kernel | - | text
vm | guest's clock source | docs/performance.md | whose clock source is `{hpet}`, | vm:clock-source | - | text
vm | guest's clock read | docs/performance.md | so a clock read took {800} ns in this run | vm:clock-read | 1 | shown
vm | emulated port, status inputs by ioctl | docs/performance.md | ROW: record-none @5 {2460} ns | vm:record-none | 1 | time
vm | emulated port, 13 lines by ioctl | docs/performance.md | ROW: record-data-user @5 {3760} ns | vm:record-data-user | 1 | time
vm | emulated port, 17 lines by direct I/O | docs/performance.md | ROW: record-all-direct @5 {1470} ns | vm:record-all-direct | 1 | time
vm | emulated port, 17 lines beside ppdev | docs/performance.md | ROW: record-all @5 {1470} ns | vm:record-all | 1 | time
session | write's ratio on ext4, fewest | docs/performance.md | follows the disk: {0.18} to 0.20 for a change at every sample | min:session/BM_SessionWrite/every_sample/*/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | write's ratio on ext4, most | docs/performance.md | follows the disk: 0.18 to {0.20} for a change at every sample | max:session/BM_SessionWrite/every_sample/*/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | write's ratio on tmpfs at level 1, bound | docs/performance.md | (`ratio_to_sim` under {0.1}: | max:session-tmpfs/BM_SessionWrite/*/1/iterations:20/manual_time_median:ratio_to_sim | 1 | under
session | write's ratio on tmpfs at level 1, least | docs/performance.md | under 0.1: {0.071} to 0.089 | min:session-tmpfs/BM_SessionWrite/*/1/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | write's ratio on tmpfs at level 1, most | docs/performance.md | under 0.1: 0.071 to {0.089} | max:session-tmpfs/BM_SessionWrite/*/1/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | write's ratio on tmpfs, levels 0 to 7, bound | docs/performance.md | (under {0.25}: at most | max:session-tmpfs/BM_SessionWrite/*/[0-7]/iterations:20/manual_time_median:ratio_to_sim | 1 | under
session | write's ratio on tmpfs, levels 0 to 7, most | docs/performance.md | at most {0.15} at levels 0 to 7 | max:session-tmpfs/BM_SessionWrite/*/[0-7]/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | deflated noise a sample | docs/performance.md | one of the archive {0.68} bytes for noise | session/BM_SessionMemory/1/1/iterations:3/manual_time_median:session_bytes | 0.0000001 | exact
tools | simulated port's period | README.md | on this machine's simulated port about {70} ns, so 3.5 ms | calibrate:period | 1 | time
tools | a recording on it | README.md | simulated port about 70 ns, so {3.5} ms | calibrate:period | 0.049999 | time
tools | lptrec-calibrate-sim's run | README.md | `lptrec-calibrate-sim` about {8}, as | calibrate:seconds | 1 | time
tools | calibrate: sample period | README.md | sample period: {70} ns (median of | calibrate:period | 1 | time
tools | calibrate: intervals watched | README.md | (median of {37798488} intervals less one clock read | calibrate:intervals | 1 | shown
tools | calibrate: clock read | README.md | less one clock read of {20} ns; spread | calibrate:clock | 1 | time
tools | calibrate: spread from | README.md | spread {60} to 141 ns, 1st to 99th percentile | calibrate:spread-low | 1 | time
tools | calibrate: spread to | README.md | spread 60 to {141} ns, 1st to 99th percentile | calibrate:spread-high | 1 | time
tools | calibrate: worst gap | README.md | worst gap: {899} us in 4 s | calibrate:worst-gap-us | 1 | shown
tools | calibrate: 99.9% under | README.md | (99.9% of intervals under {162} ns; | calibrate:p999 | 1 | time
tools | calibrate: over twice the median | README.md | ns; {936118} of 37798488 over twice the median | calibrate:over | 1 | shown
tools | calibrate: fastest clock | README.md | fastest clock it can follow: {3.6} MHz | calibrate:fastest-mhz | 1 | time
tools | lptrec-record-sim: period | README.md | 49999 samples, period {80.0} ns (12500000 Hz) | record:period | 1 | time
tools | lptrec-record-sim: longest gap | README.md | longest gap {35793} ns at sample | record:longest-gap | 1 | shown
tools | lptrec-record-sim: intervals over twice | README.md | at sample 6546, {60} intervals over twice the period | record:over-twice | 1 | shown
vm | boot of the one-port machine | docs/testing.md | Each boot takes {8} to 22 seconds | vm:vm-ports-seconds | 1 | time
vm | boot of the two-CPU machine | docs/testing.md | Each boot takes 8 to {22} seconds | vm:vm-seconds | 1 | time
vm | the vm label | docs/testing.md | the whole label about {25} seconds | vm:label-seconds | 1 | time
fresh | fresh machine, in all | docs/testing.md | reusing its root, took {198} s in all | fresh:seconds | 1 | time
fresh | fresh machine, first command | docs/testing.md | (the first command {24} s, | - | tests/fresh-machine.sh does not time its stages | shown
fresh | fresh machine, second command | docs/testing.md | the second {151} s, building | - | tests/fresh-machine.sh does not time its stages | shown
fresh | fresh machine, the package | docs/testing.md | building the package {4} s, | - | tests/fresh-machine.sh does not time its stages | shown
fresh | fresh machine, installing it | docs/testing.md | installing it and running the example {2} s) | - | tests/fresh-machine.sh does not time its stages | shown
fresh | fresh machine, debootstrap | docs/testing.md | with `--clean`, debootstrap took {32} s more | - | tests/fresh-machine.sh does not time its stages | shown
pacing | pacing, normal: median | docs/performance.md | ROW: normal @2 {80} ns | pacing/BM_CapturePacing/steadied:0/iterations:40_median:median_ns | 1 | time
pacing | pacing, normal: 99th percentile | docs/performance.md | ROW: normal @3 {91} ns | pacing/BM_CapturePacing/steadied:0/iterations:40_median:p99_ns | 1 | time
pacing | pacing, normal: 99.9th percentile | docs/performance.md | ROW: normal @4 {140} ns | pacing/BM_CapturePacing/steadied:0/iterations:40_median:p999_ns | 1 | shown
pacing | pacing, normal: longest interval | docs/performance.md | ROW: normal @5 {69} us | pacing/BM_CapturePacing/steadied:0/iterations:40_median:max_ns | 0.001 | shown
pacing | pacing, normal: intervals over twice the median | docs/performance.md | ROW: normal @6 {337} | pacing/BM_CapturePacing/steadied:0/iterations:40_median:over_2x_median | 1 | shown
pacing | pacing, normal: minor faults from the wait on | docs/performance.md | ROW: normal @7 {0} | pacing/BM_CapturePacing/steadied:0/iterations:40_median:minor_faults | 1 | exact
pacing | pacing, normal: trigger to first sample | docs/performance.md | ROW: normal @8 {30} ns | pacing/BM_CapturePacing/steadied:0/iterations:40_median:trigger_to_first_ns | 1 | time
pacing | pacing, steadied: median | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @2 {80} ns | pacing/BM_CapturePacing/steadied:1/iterations:40_median:median_ns | 1 | time
pacing | pacing, steadied: 99th percentile | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @3 {91} ns | pacing/BM_CapturePacing/steadied:1/iterations:40_median:p99_ns | 1 | time
pacing | pacing, steadied: 99.9th percentile | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @4 {101} ns | pacing/BM_CapturePacing/steadied:1/iterations:40_median:p999_ns | 1 | shown
pacing | pacing, steadied: longest interval | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @5 {48} us | pacing/BM_CapturePacing/steadied:1/iterations:40_median:max_ns | 0.001 | shown
pacing | pacing, steadied: intervals over twice the median | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @6 {226} | pacing/BM_CapturePacing/steadied:1/iterations:40_median:over_2x_median | 1 | shown
pacing | pacing, steadied: minor faults from the wait on | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @7 {0} | pacing/BM_CapturePacing/steadied:1/iterations:40_median:minor_faults | 1 | exact
pacing | pacing, steadied: trigger to first sample | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @8 {30} ns | pacing/BM_CapturePacing/steadied:1/iterations:40_median:trigger_to_first_ns | 1 | time
pacing | pacing, steadied: trigger to SCHED_FIFO | docs/performance.md | ROW: memory locked, pinned, SCHED_FIFO from the trigger @9 {28} us | pacing/BM_CapturePacing/steadied:1/iterations:40_median:trigger_to_fifo_ns | 0.001 | time
longwait | long wait, entry 0: trigger to first sample | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @2 {0.66} us, 1.0 us | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:trigger_to_first_ns | 0.001 | time
longwait | long wait, entry 0: trigger to first sample, longest | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @2 0.66 us, {1.0} us | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:trigger_to_first_max_ns | 0.001 | shown
longwait | long wait, entry 0: trigger to SCHED_FIFO | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @3 {39} us, 80 us | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:trigger_to_fifo_ns | 0.001 | time
longwait | long wait, entry 0: trigger to SCHED_FIFO, longest | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @3 39 us, {80} us | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:trigger_to_fifo_max_ns | 0.001 | shown
longwait | long wait, entry 0: first sample under SCHED_FIFO | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @4 {8} | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:fifo_from_sample | 1 | shown
longwait | long wait, entry 0: guest stops | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @5 {1} (1, 1, 0) | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:guest_stops | 1 | shown
longwait | long wait, entry 0: steal on its CPU | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @6 {0} ms | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:steal_ms | 1 | shown
longwait | long wait, entry 0: pauses over 10 ms | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @7 {0} | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:pauses_over_10ms | 1 | atmost
longwait | long wait, entry 0: longest interval | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @8 {127} us | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:max_ns | 0.001 | shown
longwait | long wait, entry 0: the helper's CPU | docs/performance.md | ROW: 0: helper napping 50 us at a time (the program's) @9 {18}% | longwait/BM_CaptureAfterLongWait/entry:0/iterations:10_median:helper_cpu_pct | 1 | time
longwait | long wait, entry 1: trigger to first sample | docs/performance.md | ROW: 1: helper spinning @2 {0.66} us, 1.0 us | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:trigger_to_first_ns | 0.001 | time
longwait | long wait, entry 1: trigger to first sample, longest | docs/performance.md | ROW: 1: helper spinning @2 0.66 us, {1.0} us | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:trigger_to_first_max_ns | 0.001 | shown
longwait | long wait, entry 1: trigger to SCHED_FIFO | docs/performance.md | ROW: 1: helper spinning @3 {34} us, 45 us | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:trigger_to_fifo_ns | 0.001 | time
longwait | long wait, entry 1: trigger to SCHED_FIFO, longest | docs/performance.md | ROW: 1: helper spinning @3 34 us, {45} us | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:trigger_to_fifo_max_ns | 0.001 | shown
longwait | long wait, entry 1: first sample under SCHED_FIFO | docs/performance.md | ROW: 1: helper spinning @4 {7} | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:fifo_from_sample | 1 | shown
longwait | long wait, entry 1: guest stops | docs/performance.md | ROW: 1: helper spinning @5 {0} (1, 0, 0) | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:guest_stops | 1 | shown
longwait | long wait, entry 1: steal on its CPU | docs/performance.md | ROW: 1: helper spinning @6 {0} ms | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:steal_ms | 1 | shown
longwait | long wait, entry 1: pauses over 10 ms | docs/performance.md | ROW: 1: helper spinning @7 {0} | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:pauses_over_10ms | 1 | atmost
longwait | long wait, entry 1: longest interval | docs/performance.md | ROW: 1: helper spinning @8 {70} us | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:max_ns | 0.001 | shown
longwait | long wait, entry 1: the helper's CPU | docs/performance.md | ROW: 1: helper spinning @9 {91}% | longwait/BM_CaptureAfterLongWait/entry:1/iterations:10_median:helper_cpu_pct | 1 | time
longwait | long wait, entry 2: trigger to first sample | docs/performance.md | ROW: 2: helper woken by futex @2 {24} us, 49 us | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:trigger_to_first_ns | 0.001 | time
longwait | long wait, entry 2: trigger to first sample, longest | docs/performance.md | ROW: 2: helper woken by futex @2 24 us, {49} us | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:trigger_to_first_max_ns | 0.001 | shown
longwait | long wait, entry 2: trigger to SCHED_FIFO | docs/performance.md | ROW: 2: helper woken by futex @3 {136} us, 178 us | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:trigger_to_fifo_ns | 0.001 | time
longwait | long wait, entry 2: trigger to SCHED_FIFO, longest | docs/performance.md | ROW: 2: helper woken by futex @3 136 us, {178} us | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:trigger_to_fifo_max_ns | 0.001 | shown
longwait | long wait, entry 2: first sample under SCHED_FIFO | docs/performance.md | ROW: 2: helper woken by futex @4 {20} | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:fifo_from_sample | 1 | shown
longwait | long wait, entry 2: guest stops | docs/performance.md | ROW: 2: helper woken by futex @5 {1} (0, 1, 1) | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:guest_stops | 1 | shown
longwait | long wait, entry 2: steal on its CPU | docs/performance.md | ROW: 2: helper woken by futex @6 {0} ms | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:steal_ms | 1 | shown
longwait | long wait, entry 2: pauses over 10 ms | docs/performance.md | ROW: 2: helper woken by futex @7 {0} | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:pauses_over_10ms | 1 | atmost
longwait | long wait, entry 2: longest interval | docs/performance.md | ROW: 2: helper woken by futex @8 {158} us | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:max_ns | 0.001 | shown
longwait | long wait, entry 2: the helper's CPU | docs/performance.md | ROW: 2: helper woken by futex @9 {0.004}% | longwait/BM_CaptureAfterLongWait/entry:2/iterations:10_median:helper_cpu_pct | 1 | shown
longwait | long wait, entry 3: trigger to first sample | docs/performance.md | ROW: 3: the sampling thread's own call @2 {32} us, 37 us | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:trigger_to_first_ns | 0.001 | time
longwait | long wait, entry 3: trigger to first sample, longest | docs/performance.md | ROW: 3: the sampling thread's own call @2 32 us, {37} us | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:trigger_to_first_max_ns | 0.001 | shown
longwait | long wait, entry 3: trigger to SCHED_FIFO | docs/performance.md | ROW: 3: the sampling thread's own call @3 {32} us, 37 us | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:trigger_to_fifo_ns | 0.001 | time
longwait | long wait, entry 3: trigger to SCHED_FIFO, longest | docs/performance.md | ROW: 3: the sampling thread's own call @3 32 us, {37} us | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:trigger_to_fifo_max_ns | 0.001 | shown
longwait | long wait, entry 3: first sample under SCHED_FIFO | docs/performance.md | ROW: 3: the sampling thread's own call @4 {1} | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:fifo_from_sample | 1 | shown
longwait | long wait, entry 3: guest stops | docs/performance.md | ROW: 3: the sampling thread's own call @5 {1} (1, 2, 1) | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:guest_stops | 1 | shown
longwait | long wait, entry 3: steal on its CPU | docs/performance.md | ROW: 3: the sampling thread's own call @6 {0} ms | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:steal_ms | 1 | shown
longwait | long wait, entry 3: pauses over 10 ms | docs/performance.md | ROW: 3: the sampling thread's own call @7 {0} | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:pauses_over_10ms | 1 | atmost
longwait | long wait, entry 3: longest interval | docs/performance.md | ROW: 3: the sampling thread's own call @8 {149} us | longwait/BM_CaptureAfterLongWait/entry:3/iterations:10_median:max_ns | 0.001 | shown
longwait | long wait, entry 4: trigger to first sample | docs/performance.md | ROW: 4: no SCHED_FIFO @2 {0.87} us, 1.7 us | longwait/BM_CaptureAfterLongWait/entry:4/iterations:10_median:trigger_to_first_ns | 0.001 | time
longwait | long wait, entry 4: trigger to first sample, longest | docs/performance.md | ROW: 4: no SCHED_FIFO @2 0.87 us, {1.7} us | longwait/BM_CaptureAfterLongWait/entry:4/iterations:10_median:trigger_to_first_max_ns | 0.001 | shown
longwait | long wait, entry 4: guest stops | docs/performance.md | ROW: 4: no SCHED_FIFO @5 {3} (9, 1, 3) | longwait/BM_CaptureAfterLongWait/entry:4/iterations:10_median:guest_stops | 1 | shown
longwait | long wait, entry 4: steal on its CPU | docs/performance.md | ROW: 4: no SCHED_FIFO @6 {0} ms | longwait/BM_CaptureAfterLongWait/entry:4/iterations:10_median:steal_ms | 1 | shown
longwait | long wait, entry 4: pauses over 10 ms | docs/performance.md | ROW: 4: no SCHED_FIFO @7 {0} | longwait/BM_CaptureAfterLongWait/entry:4/iterations:10_median:pauses_over_10ms | 1 | atmost
longwait | long wait, entry 4: longest interval | docs/performance.md | ROW: 4: no SCHED_FIFO @8 {261} us | longwait/BM_CaptureAfterLongWait/entry:4/iterations:10_median:max_ns | 0.001 | shown
analysis | analysis, a change at every sample, tmpfs: log size | docs/performance.md | ROW: a change at every sample; tmpfs @2 {650} KB | analysis/BM_Analysis/every_sample/tmp/manual_time_median:log_bytes | 0.001 | exact
analysis | analysis, a change at every sample, tmpfs: analysis a sample | docs/performance.md | ROW: a change at every sample; tmpfs @4 {13.88} ns | analysis/BM_Analysis/every_sample/tmp/manual_time_median:ns_per_sample | 1 | time
analysis | analysis, a change at every sample, tmpfs: listing a sample | docs/performance.md | ROW: a change at every sample; tmpfs @5 {2.61} ns | analysis/BM_Analysis/every_sample/tmp/manual_time_median:listing_ns_per_sample | 1 | time
analysis | analysis, a change at every sample, tmpfs: floor a sample | docs/performance.md | ROW: a change at every sample; tmpfs @6 {6.22} ns | analysis/BM_Analysis/every_sample/tmp/manual_time_median:floor_ns_per_sample | 1 | time
analysis | analysis, a change at every sample, tmpfs: ratio to the floor | docs/performance.md | ROW: a change at every sample; tmpfs @7 {2.20}x | analysis/BM_Analysis/every_sample/tmp/manual_time_median:ratio_to_floor | 1 | time
analysis | analysis, framed traffic, tmpfs: log size | docs/performance.md | ROW: framed traffic; tmpfs @2 {111} KB | analysis/BM_Analysis/framed/tmp/manual_time_median:log_bytes | 0.001 | exact
analysis | analysis, framed traffic, tmpfs: analysis a sample | docs/performance.md | ROW: framed traffic; tmpfs @4 {3.62} ns | analysis/BM_Analysis/framed/tmp/manual_time_median:ns_per_sample | 1 | time
analysis | analysis, framed traffic, tmpfs: listing a sample | docs/performance.md | ROW: framed traffic; tmpfs @5 {0.56} ns | analysis/BM_Analysis/framed/tmp/manual_time_median:listing_ns_per_sample | 1 | time
analysis | analysis, framed traffic, tmpfs: floor a sample | docs/performance.md | ROW: framed traffic; tmpfs @6 {1.77} ns | analysis/BM_Analysis/framed/tmp/manual_time_median:floor_ns_per_sample | 1 | time
analysis | analysis, framed traffic, tmpfs: ratio to the floor | docs/performance.md | ROW: framed traffic; tmpfs @7 {2.03}x | analysis/BM_Analysis/framed/tmp/manual_time_median:ratio_to_floor | 1 | time
analysis | analysis, real capture, tmpfs: log size | docs/performance.md | ROW: real capture; tmpfs @2 {56} KB | analysis/BM_Analysis/real_spi/tmp/manual_time_median:log_bytes | 0.001 | exact
analysis | analysis, real capture, tmpfs: analysis a sample | docs/performance.md | ROW: real capture; tmpfs @4 {3.01} ns | analysis/BM_Analysis/real_spi/tmp/manual_time_median:ns_per_sample | 1 | time
analysis | analysis, real capture, tmpfs: listing a sample | docs/performance.md | ROW: real capture; tmpfs @5 {0.73} ns | analysis/BM_Analysis/real_spi/tmp/manual_time_median:listing_ns_per_sample | 1 | time
analysis | analysis, real capture, tmpfs: floor a sample | docs/performance.md | ROW: real capture; tmpfs @6 {1.33} ns | analysis/BM_Analysis/real_spi/tmp/manual_time_median:floor_ns_per_sample | 1 | time
analysis | analysis, real capture, tmpfs: ratio to the floor | docs/performance.md | ROW: real capture; tmpfs @7 {2.31}x | analysis/BM_Analysis/real_spi/tmp/manual_time_median:ratio_to_floor | 1 | time
analysis | analysis, a change at every sample, ext4: log size | docs/performance.md | ROW: a change at every sample; ext4 @2 {650} KB | analysis/BM_Analysis/every_sample/cwd/manual_time_median:log_bytes | 0.001 | exact
analysis | analysis, a change at every sample, ext4: analysis a sample | docs/performance.md | ROW: a change at every sample; ext4 @4 {26.93} ns | analysis/BM_Analysis/every_sample/cwd/manual_time_median:ns_per_sample | 1 | shown
analysis | analysis, a change at every sample, ext4: listing a sample | docs/performance.md | ROW: a change at every sample; ext4 @5 {2.66} ns | analysis/BM_Analysis/every_sample/cwd/manual_time_median:listing_ns_per_sample | 1 | time
analysis | analysis, a change at every sample, ext4: floor a sample | docs/performance.md | ROW: a change at every sample; ext4 @6 {19.44} ns | analysis/BM_Analysis/every_sample/cwd/manual_time_median:floor_ns_per_sample | 1 | shown
analysis | analysis, a change at every sample, ext4: ratio to the floor | docs/performance.md | ROW: a change at every sample; ext4 @7 {1.38}x | analysis/BM_Analysis/every_sample/cwd/manual_time_median:ratio_to_floor | 1 | shown
analysis | analysis, framed traffic, ext4: log size | docs/performance.md | ROW: framed traffic; ext4 @2 {111} KB | analysis/BM_Analysis/framed/cwd/manual_time_median:log_bytes | 0.001 | exact
analysis | analysis, framed traffic, ext4: analysis a sample | docs/performance.md | ROW: framed traffic; ext4 @4 {12.82} ns | analysis/BM_Analysis/framed/cwd/manual_time_median:ns_per_sample | 1 | shown
analysis | analysis, framed traffic, ext4: listing a sample | docs/performance.md | ROW: framed traffic; ext4 @5 {0.59} ns | analysis/BM_Analysis/framed/cwd/manual_time_median:listing_ns_per_sample | 1 | time
analysis | analysis, framed traffic, ext4: floor a sample | docs/performance.md | ROW: framed traffic; ext4 @6 {10.86} ns | analysis/BM_Analysis/framed/cwd/manual_time_median:floor_ns_per_sample | 1 | shown
analysis | analysis, framed traffic, ext4: ratio to the floor | docs/performance.md | ROW: framed traffic; ext4 @7 {1.17}x | analysis/BM_Analysis/framed/cwd/manual_time_median:ratio_to_floor | 1 | shown
analysis | analysis, real capture, ext4: log size | docs/performance.md | ROW: real capture; ext4 @2 {56} KB | analysis/BM_Analysis/real_spi/cwd/manual_time_median:log_bytes | 0.001 | exact
analysis | analysis, real capture, ext4: analysis a sample | docs/performance.md | ROW: real capture; ext4 @4 {16.28} ns | analysis/BM_Analysis/real_spi/cwd/manual_time_median:ns_per_sample | 1 | shown
analysis | analysis, real capture, ext4: listing a sample | docs/performance.md | ROW: real capture; ext4 @5 {0.84} ns | analysis/BM_Analysis/real_spi/cwd/manual_time_median:listing_ns_per_sample | 1 | time
analysis | analysis, real capture, ext4: floor a sample | docs/performance.md | ROW: real capture; ext4 @6 {14.11} ns | analysis/BM_Analysis/real_spi/cwd/manual_time_median:floor_ns_per_sample | 1 | shown
analysis | analysis, real capture, ext4: ratio to the floor | docs/performance.md | ROW: real capture; ext4 @7 {1.15}x | analysis/BM_Analysis/real_spi/cwd/manual_time_median:ratio_to_floor | 1 | shown
session | session, every_sample, level 0: build | docs/performance.md | ROW: 0 @2 {0.46} ms, 50439 B | session/BM_SessionWrite/every_sample/0/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, every_sample, level 0: size | docs/performance.md | ROW: 0 @2 0.46 ms, {50439} B | session/BM_SessionWrite/every_sample/0/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, framed, level 0: build | docs/performance.md | ROW: 0 @3 {0.45} ms, 50439 B | session/BM_SessionWrite/framed/0/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, framed, level 0: size | docs/performance.md | ROW: 0 @3 0.45 ms, {50439} B | session/BM_SessionWrite/framed/0/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, real_spi, level 0: build | docs/performance.md | ROW: 0 @4 {0.44} ms, 50439 B | session/BM_SessionWrite/real_spi/0/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, real_spi, level 0: size | docs/performance.md | ROW: 0 @4 0.44 ms, {50439} B | session/BM_SessionWrite/real_spi/0/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, level 0: write | docs/performance.md | ROW: 0 @5 {1.28} ms, 6.45 ms, 0.20 | session/BM_SessionWrite/every_sample/0/iterations:20/manual_time_median:write_us | 0.001 | shown
session | session, level 0: lptrec-sim's run | docs/performance.md | ROW: 0 @5 1.28 ms, {6.45} ms, 0.20 | session/BM_SessionWrite/every_sample/0/iterations:20/manual_time_median:sim_run_us | 0.001 | shown
session | session, level 0: ratio | docs/performance.md | ROW: 0 @5 1.28 ms, 6.45 ms, {0.20} | session/BM_SessionWrite/every_sample/0/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | session, every_sample, level 1: build | docs/performance.md | ROW: 1 (chosen) @2 {0.45} ms, 677 B | session/BM_SessionWrite/every_sample/1/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, every_sample, level 1: size | docs/performance.md | ROW: 1 (chosen) @2 0.45 ms, {677} B | session/BM_SessionWrite/every_sample/1/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, framed, level 1: build | docs/performance.md | ROW: 1 (chosen) @3 {0.48} ms, 3251 B | session/BM_SessionWrite/framed/1/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, framed, level 1: size | docs/performance.md | ROW: 1 (chosen) @3 0.48 ms, {3251} B | session/BM_SessionWrite/framed/1/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, real_spi, level 1: build | docs/performance.md | ROW: 1 (chosen) @4 {0.45} ms, 1725 B | session/BM_SessionWrite/real_spi/1/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, real_spi, level 1: size | docs/performance.md | ROW: 1 (chosen) @4 0.45 ms, {1725} B | session/BM_SessionWrite/real_spi/1/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, level 1: write | docs/performance.md | ROW: 1 (chosen) @5 {1.32} ms, 6.78 ms, 0.19 | session/BM_SessionWrite/every_sample/1/iterations:20/manual_time_median:write_us | 0.001 | shown
session | session, level 1: lptrec-sim's run | docs/performance.md | ROW: 1 (chosen) @5 1.32 ms, {6.78} ms, 0.19 | session/BM_SessionWrite/every_sample/1/iterations:20/manual_time_median:sim_run_us | 0.001 | shown
session | session, level 1: ratio | docs/performance.md | ROW: 1 (chosen) @5 1.32 ms, 6.78 ms, {0.19} | session/BM_SessionWrite/every_sample/1/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | session, every_sample, level 3: build | docs/performance.md | ROW: 3 @2 {0.43} ms, 677 B | session/BM_SessionWrite/every_sample/3/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, every_sample, level 3: size | docs/performance.md | ROW: 3 @2 0.43 ms, {677} B | session/BM_SessionWrite/every_sample/3/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, framed, level 3: build | docs/performance.md | ROW: 3 @3 {0.48} ms, 2472 B | session/BM_SessionWrite/framed/3/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, framed, level 3: size | docs/performance.md | ROW: 3 @3 0.48 ms, {2472} B | session/BM_SessionWrite/framed/3/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, real_spi, level 3: build | docs/performance.md | ROW: 3 @4 {0.44} ms, 1254 B | session/BM_SessionWrite/real_spi/3/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, real_spi, level 3: size | docs/performance.md | ROW: 3 @4 0.44 ms, {1254} B | session/BM_SessionWrite/real_spi/3/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, level 3: write | docs/performance.md | ROW: 3 @5 {1.26} ms, 6.73 ms, 0.19 | session/BM_SessionWrite/every_sample/3/iterations:20/manual_time_median:write_us | 0.001 | shown
session | session, level 3: lptrec-sim's run | docs/performance.md | ROW: 3 @5 1.26 ms, {6.73} ms, 0.19 | session/BM_SessionWrite/every_sample/3/iterations:20/manual_time_median:sim_run_us | 0.001 | shown
session | session, level 3: ratio | docs/performance.md | ROW: 3 @5 1.26 ms, 6.73 ms, {0.19} | session/BM_SessionWrite/every_sample/3/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | session, every_sample, level 6: build | docs/performance.md | ROW: 6 @2 {0.53} ms, 507 B | session/BM_SessionWrite/every_sample/6/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, every_sample, level 6: size | docs/performance.md | ROW: 6 @2 0.53 ms, {507} B | session/BM_SessionWrite/every_sample/6/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, framed, level 6: build | docs/performance.md | ROW: 6 @3 {0.80} ms, 1903 B | session/BM_SessionWrite/framed/6/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, framed, level 6: size | docs/performance.md | ROW: 6 @3 0.80 ms, {1903} B | session/BM_SessionWrite/framed/6/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, real_spi, level 6: build | docs/performance.md | ROW: 6 @4 {0.54} ms, 891 B | session/BM_SessionWrite/real_spi/6/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, real_spi, level 6: size | docs/performance.md | ROW: 6 @4 0.54 ms, {891} B | session/BM_SessionWrite/real_spi/6/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, level 6: write | docs/performance.md | ROW: 6 @5 {1.38} ms, 6.57 ms, 0.21 | session/BM_SessionWrite/every_sample/6/iterations:20/manual_time_median:write_us | 0.001 | shown
session | session, level 6: lptrec-sim's run | docs/performance.md | ROW: 6 @5 1.38 ms, {6.57} ms, 0.21 | session/BM_SessionWrite/every_sample/6/iterations:20/manual_time_median:sim_run_us | 0.001 | shown
session | session, level 6: ratio | docs/performance.md | ROW: 6 @5 1.38 ms, 6.57 ms, {0.21} | session/BM_SessionWrite/every_sample/6/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | session, every_sample, level 9: build | docs/performance.md | ROW: 9 @2 {0.51} ms, 507 B | session/BM_SessionWrite/every_sample/9/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, every_sample, level 9: size | docs/performance.md | ROW: 9 @2 0.51 ms, {507} B | session/BM_SessionWrite/every_sample/9/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, framed, level 9: build | docs/performance.md | ROW: 9 @3 {2.62} ms, 1307 B | session/BM_SessionWrite/framed/9/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, framed, level 9: size | docs/performance.md | ROW: 9 @3 2.62 ms, {1307} B | session/BM_SessionWrite/framed/9/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, real_spi, level 9: build | docs/performance.md | ROW: 9 @4 {0.64} ms, 879 B | session/BM_SessionWrite/real_spi/9/iterations:20/manual_time_median:build_us | 0.001 | time
session | session, real_spi, level 9: size | docs/performance.md | ROW: 9 @4 0.64 ms, {879} B | session/BM_SessionWrite/real_spi/9/iterations:20/manual_time_median:session_bytes | 1 | exact
session | session, level 9: write | docs/performance.md | ROW: 9 @5 {1.37} ms, 7.11 ms, 0.20 | session/BM_SessionWrite/every_sample/9/iterations:20/manual_time_median:write_us | 0.001 | shown
session | session, level 9: lptrec-sim's run | docs/performance.md | ROW: 9 @5 1.37 ms, {7.11} ms, 0.20 | session/BM_SessionWrite/every_sample/9/iterations:20/manual_time_median:sim_run_us | 0.001 | shown
session | session, level 9: ratio | docs/performance.md | ROW: 9 @5 1.37 ms, 7.11 ms, {0.20} | session/BM_SessionWrite/every_sample/9/iterations:20/manual_time_median:ratio_to_sim | 1 | shown
session | 10M framed traffic, level 1: write | docs/performance.md | ROW: framed traffic; 1 (chosen) @3 {72} ms | session/BM_SessionMemory/0/1/iterations:3/manual_time_median:write_ms | 1 | time
session | 10M framed traffic, level 1: session | docs/performance.md | ROW: framed traffic; 1 (chosen) @4 {551552} B | session/BM_SessionMemory/0/1/iterations:3/manual_time_median:session_bytes | 1 | exact
session | 10M framed traffic, level 1: peak a sample | docs/performance.md | ROW: framed traffic; 1 (chosen) @5 {0.21} B | session/BM_SessionMemory/0/1/iterations:3/manual_time_median:peak_bytes_per_sample | 1 | time
session | 10M framed traffic, level 6: write | docs/performance.md | ROW: framed traffic; 6 @3 {112} ms | session/BM_SessionMemory/0/6/iterations:3/manual_time_median:write_ms | 1 | time
session | 10M framed traffic, level 6: session | docs/performance.md | ROW: framed traffic; 6 @4 {282959} B | session/BM_SessionMemory/0/6/iterations:3/manual_time_median:session_bytes | 1 | exact
session | 10M framed traffic, level 6: peak a sample | docs/performance.md | ROW: framed traffic; 6 @5 {0.24} B | session/BM_SessionMemory/0/6/iterations:3/manual_time_median:peak_bytes_per_sample | 1 | time
session | 10M framed traffic, level 9: write | docs/performance.md | ROW: framed traffic; 9 @3 {328} ms | session/BM_SessionMemory/0/9/iterations:3/manual_time_median:write_ms | 1 | time
session | 10M framed traffic, level 9: session | docs/performance.md | ROW: framed traffic; 9 @4 {75908} B | session/BM_SessionMemory/0/9/iterations:3/manual_time_median:session_bytes | 1 | exact
session | 10M framed traffic, level 9: peak a sample | docs/performance.md | ROW: framed traffic; 9 @5 {0.21} B | session/BM_SessionMemory/0/9/iterations:3/manual_time_median:peak_bytes_per_sample | 1 | time
session | 10M noise, level 1: write | docs/performance.md | ROW: noise; 1 (chosen) @3 {229} ms | session/BM_SessionMemory/1/1/iterations:3/manual_time_median:write_ms | 1 | time
session | 10M noise, level 1: session | docs/performance.md | ROW: noise; 1 (chosen) @4 {6813870} B | session/BM_SessionMemory/1/1/iterations:3/manual_time_median:session_bytes | 1 | exact
session | 10M noise, level 1: peak a sample | docs/performance.md | ROW: noise; 1 (chosen) @5 {0.22} B | session/BM_SessionMemory/1/1/iterations:3/manual_time_median:peak_bytes_per_sample | 1 | time
session | 10M noise, level 6: write | docs/performance.md | ROW: noise; 6 @3 {334} ms | session/BM_SessionMemory/1/6/iterations:3/manual_time_median:write_ms | 1 | time
session | 10M noise, level 6: session | docs/performance.md | ROW: noise; 6 @4 {6614880} B | session/BM_SessionMemory/1/6/iterations:3/manual_time_median:session_bytes | 1 | exact
session | 10M noise, level 6: peak a sample | docs/performance.md | ROW: noise; 6 @5 {0.22} B | session/BM_SessionMemory/1/6/iterations:3/manual_time_median:peak_bytes_per_sample | 1 | time
session | 10M noise, level 9: write | docs/performance.md | ROW: noise; 9 @3 {333} ms | session/BM_SessionMemory/1/9/iterations:3/manual_time_median:write_ms | 1 | time
session | 10M noise, level 9: session | docs/performance.md | ROW: noise; 9 @4 {6614880} B | session/BM_SessionMemory/1/9/iterations:3/manual_time_median:session_bytes | 1 | exact
session | 10M noise, level 9: peak a sample | docs/performance.md | ROW: noise; 9 @5 {0.22} B | session/BM_SessionMemory/1/9/iterations:3/manual_time_median:peak_bytes_per_sample | 1 | time
REGISTRY
}

# --- the table --------------------------------------------------------------
# stated_in DOC TEXT: whether DOC states TEXT. "ROW: A; B @N CELL" is a
# table's: a row with the cells A and B whose Nth cell is CELL; any other
# TEXT is prose, found with line breaks and runs of spaces as one space.
stated_in() {
  case $2 in
    ROW:*)
      awk -v spec="${2#ROW: }" '
        function trim(s) { gsub(/^ +| +$/, "", s); return s }
        BEGIN {
          at = index(spec, " @"); labels = substr(spec, 1, at - 1); rest = substr(spec, at + 2)
          column = rest + 0; cell = trim(substr(rest, index(rest, " ") + 1))
          wanted = split(labels, label, ";")
          for (i = 1; i <= wanted; i++) label[i] = trim(label[i])
        }
        /^\|/ {
          n = split($0, field, "|")
          found = 0
          for (i = 1; i <= wanted; i++)
            for (j = 2; j < n; j++) if (trim(field[j]) == label[i]) { found++; break }
          if (found == wanted && trim(field[column + 1]) == cell) { hit = 1; exit }
        }
        END { exit hit ? 0 : 1 }' "$src/$1"
      ;;
    *)
      local flat=$work/flat-${1//\//-}
      [ -f "$flat" ] || tr '\n' ' ' <"$src/$1" | tr -s ' ' >"$flat"
      grep -qF -- "$2" "$flat"
      ;;
  esac
}

trim() {
  local t=${1#"${1%%[! ]*}"}
  printf '%s' "${t%"${t##*[! ]}"}"
}

status=0
mismatches=0
failed=0
printf '%-58s %12s %12s %7s  %s\n' figure stated measured ratio holds
tolerance=
while IFS='|' read -r group name doc text key scale check; do
  group=$(trim "$group")
  [ -z "$group" ] && continue
  name=$(trim "$name")
  doc=$(trim "$doc")
  text=$(trim "$text")
  key=$(trim "$key")
  scale=$(trim "$scale")
  check=$(trim "$check")
  stated=
  if [[ $text == *\{* ]]; then
    stated=${text#*\{}
    stated=${stated%%\}*}
  fi
  plain=${text//[\{\}]/}
  if ! stated_in "$doc" "$plain"; then
    printf '%-58s %12s %12s %7s  %s\n' "$name" "$stated" - - "DOC CHANGED: $doc no longer says \"$plain\""
    mismatches=$((mismatches + 1))
    continue
  fi
  if [ "$check" = tolerance ]; then
    tolerance=$stated
    continue
  fi
  if [ -n "$docs_only" ]; then
    printf '%-58s %12s %12s %7s  %s\n' "$name" "$stated" - - "stated in $doc"
    continue
  fi
  if [ "$key" = - ]; then
    printf '%-58s %12s %12s %7s  %s\n' "$name" "$stated" - - "not measured: $scale"
    continue
  fi
  value=$(lookup "$key")
  if [ -z "$value" ]; then
    why=$(awk -F '\t' -v g="$group" '$1 == g { print $2; exit }' "$skipped")
    if [ -z "$why" ] && ! wanted "$group"; then
      why="not measured: group $group not asked for"
    elif [ -z "$why" ] && [[ $key == *real_spi* ]] && [ ! -d "$src/../shared/data/real-spi" ]; then
      why="not measured: no ../shared/data/real-spi"
    elif [ -z "$why" ]; then
      why="NOT MEASURED: no measurement $key"
      mismatches=$((mismatches + 1))
    fi
    printf '%-58s %12s %12s %7s  %s\n' "$name" "$stated" - - "$why"
    continue
  fi
  echo "$name|$stated|$value|$scale|$check|$tolerance" | awk -F '|' '
    function decimals(s) { return index(s, ".") ? length(s) - index(s, ".") : 0 }
    {
      figure = $2; gsub(",", "", figure)
      stated = figure + 0; value = $3 * $4; d = decimals(figure); tol = $6 + 0
      shown = sprintf("%." d "f", value)
      if ((shown + 0 == 0 && value != 0) || $5 == "under" || $5 == "atmost") shown = sprintf("%.3g", value)
      ratio = stated != 0 ? sprintf("%.2f", value / stated) : "-"
      if ($5 == "text") {
        printf "%-58s %12s %12s %7s  %s\n", $1, $2, $3, "-", $2 == $3 ? "yes" : "NO"
        exit $2 == $3 ? 0 : 1
      }
      if ($5 == "exact") holds = (sprintf("%." d "f", value) + 0 == stated)
      else if ($5 == "time") holds = tol > 0 && value >= stated / tol && value <= stated * tol
      else if ($5 == "few") holds = value - stated <= 100 && stated - value <= 100
      else if ($5 == "under") holds = value < stated
      else if ($5 == "atmost") holds = value <= stated
      else holds = -1
      verdict = holds == 1 ? "yes" : holds == 0 ? "NO" : "shown (moves with the load)"
      printf "%-58s %12s %12s %7s  %s\n", $1, $2, shown, ratio, verdict
      exit holds == 0 ? 1 : 0
    }' || failed=$((failed + 1))
done < <(registry)

if [ "$mismatches" -gt 0 ]; then
  say "figures.sh: $mismatches figures of the registry are no longer as the docs state them, or were not measured: fix the registry in bench/figures.sh with the doc"
  status=2
elif [ "$failed" -gt 0 ]; then
  say "figures.sh: $failed figures do not hold"
  status=1
fi
exit $status
