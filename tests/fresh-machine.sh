#!/usr/bin/env bash
# A newcomer's first hour: makes a minimal Debian 12 root (debootstrap
# minbase, plus git) from the mirror this machine's apt sources name, and runs
# each of the two commands of the README's "Set-up" section, taken from the
# README itself, as root in a fresh copy of that root that holds only a clone
# of this checkout's commit. The first must print the example's listing; the
# second must pass, and skip no test for want of a package or of the kernel
# that the command should have fetched. Then the Debian package, built where
# the second ran, must pass lintian without errors, install with apt-get on
# another fresh copy and print the example's listing there.
#
# usage: tests/fresh-machine.sh [--clean] [WORK-DIR]
# WORK-DIR (default build/fresh-machine) keeps the logs and the finished base
# root, which later runs reuse: it is only ever copied, never entered or
# mounted on. --clean makes it anew. Needs root, debootstrap, lintian and the
# network.
set -euo pipefail

project=$(cd "$(dirname "$0")/.." && pwd)
clean=0
if [ "${1:-}" = --clean ]; then
  clean=1
  shift
fi
work=${1:-$project/build/fresh-machine}
suite=bookworm
listing=$'48,  65,  6c,  6c,  6f,  2c,  20,  6c,  70,  74,  72,  65,  63,  21,  \r\n\r\n'

die() {
  echo "fresh-machine: FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || die "needs root (debootstrap, chroot and mount)"
for tool in debootstrap chroot mount umount git taskset timeout lintian dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
# Mount points are matched by path below; keep them plain.
[[ $work != *[[:space:]]* ]] || die "the work directory's path must not hold white space: $work"

# The first http(s) URI that this machine's apt sources give for the suite.
apt_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$suite" '
      function stanza_end() {
        if (uri != "" && deb && has && !off && !done) { print uri; done = 1 }
        uri = ""; deb = 0; has = 0; off = 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { stanza_end(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) has = 1 }
      tolower($1) == "enabled:" && tolower($2) == "no" { off = 1 }
      END { stanza_end() }
    ' "$f"
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v suite="$suite" '
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      if ($(i + 1) == suite) print $i
    }'
}
mirror=$(apt_mirror | grep -E '^https?://' | head -n 1 || true)
[ -n "$mirror" ] || die "no http(s) mirror for $suite in /etc/apt/sources.list or sources.list.d"

commit=$(git -C "$project" rev-parse HEAD)
if [ -n "$(git -C "$project" status --porcelain --untracked-files=no)" ]; then
  echo "note: the working tree has uncommitted changes; they are not part of what is tested"
fi
echo "commit $commit, $suite from $mirror, in $work"

# Every mount point at or below $1, deepest first.
mounts_under() {
  awk -v d="$1" '$2 == d || index($2, d "/") == 1 { print $2 }' /proc/self/mounts | sort -r
}

# Ends what still runs inside root $1, unmounts all below it, and deletes it;
# deletes nothing while anything is still mounted there.
remove_root() {
  local root=$1 p m
  [ -e "$root" ] || return 0
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "${p#/proc/}" 2>/dev/null || true
    fi
  done
  for m in $(mounts_under "$root"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if [ -n "$(mounts_under "$root")" ]; then
    echo "fresh-machine: still mounted below $root, not deleting it:" >&2
    mounts_under "$root" >&2
    return 1
  fi
  rm -rf --one-file-system "$root"
}

cleanup() {
  local status=$? root
  for root in "$work"/run-* "$work"/base.new; do
    remove_root "$root" || status=1
  done
  exit $status
}
trap cleanup EXIT
trap 'echo "fresh-machine: interrupted" >&2; exit 130' INT
trap 'echo "fresh-machine: terminated" >&2; exit 143' TERM

# The README's set-up commands: the shell blocks of its "## Set-up" section.
setup_blocks() {
  awk '
    /^## / { in_setup = ($0 == "## Set-up"); next }
    !in_setup { next }
    inside && /^```[ \t]*$/ { inside = 0; next }
    !inside && /^```sh[ \t]*$/ { inside = 1; n++; print "#block " n; next }
    inside { print }
  ' "$1"
}
setup_block() {  # setup_block README N
  setup_blocks "$1" | awk -v want="#block $2" '/^#block / { on = ($0 == want); next } on'
}

blocks=$(git -C "$project" show "$commit:README.md" | setup_blocks - | grep -c '^#block ' || true)
[ "$blocks" = 2 ] || die "README.md's Set-up section holds $blocks shell blocks, not 2"

started=$SECONDS
if [ $clean = 1 ] || [ "$(cat "$work/base.key" 2>/dev/null)" != "$suite minbase git $mirror" ]; then
  echo "== debootstrap $suite (minbase, git)"
  remove_root "$work/base.new"
  remove_root "$work/base"
  rm -f "$work/base.key"
  t=$SECONDS
  if ! debootstrap --variant=minbase --include=git "$suite" "$work/base.new" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log"
    die "debootstrap failed (log: $work/debootstrap.log)"
  fi
  # Only a finished root is ever reused.
  mv "$work/base.new" "$work/base"
  echo "$suite minbase git $mirror" >"$work/base.key"
  echo "debootstrap: $((SECONDS - t)) s, $(du -sh "$work/base" | cut -f1)"
else
  echo "== reusing the $suite root made earlier ($work/base; --clean makes it anew)"
fi

# Far longer than either command takes, even on a slow machine.
limit=1200
# The commands build with one job per CPU: at most 8 on a shared machine.
pin=()
if [ "$(nproc)" -gt 8 ]; then
  pin=(taskset -c 0-7)
fi

# new_root NAME: a fresh copy of the base root at $work/NAME, with its own
# proc, shm and terminals, and the host's name servers.
new_root() {
  local root=$work/$1
  remove_root "$root"
  cp -a "$work/base" "$root"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  # A terminal of its own, for apt's log; the host's /dev is never mounted in.
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  ln -sf pts/ptmx "$root/dev/ptmx"
}

# in_root NAME DIR SCRIPT LOG: runs the root's /root/SCRIPT with bash -e, in
# DIR, as root, stdin closed, nothing but HOME and PATH in the environment;
# its output goes to $work/LOG.{out,err}. On failure it shows their ends.
in_root() {
  local root=$work/$1 dir=$2 script=$3 log=$4 status=0 t=$SECONDS
  # In the background, so that a signal's trap runs at once and ends it; and
  # bounded, so that a command that waits for ever fails (the recorder waits
  # for a trigger as long as it takes).
  # shellcheck disable=SC2016 # expanded by the root's shell
  timeout -k 10 "$limit" "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd "$1" && exec /bin/bash -e "/root/$2"' bash "$dir" "$script" \
    </dev/null >"$work/$log.out" 2>"$work/$log.err" &
  wait $! || status=$?
  echo "-- exit status $status after $((SECONDS - t)) s; output in $work/$log.out and .err"
  if [ $status -ne 0 ]; then
    [ $status -ne 124 ] || echo "-- timed out: still running after $limit s"
    echo "-- last lines of standard output:"
    tail -n 30 "$work/$log.out"
    echo "-- last lines of standard error:"
    tail -n 30 "$work/$log.err"
  fi
  return $status
}

# run_setup N: the README's Nth set-up command, in the project's clone in a
# fresh root, run-N, which stays for what follows; output in $work/setup-N.*.
run_setup() {
  local n=$1 root=$work/run-$1 status=0
  new_root "run-$n"
  git clone -q --no-local "$project" "$root/root/lptrec"
  git -C "$root/root/lptrec" checkout -q --detach "$commit"
  setup_block "$root/root/lptrec/README.md" "$n" >"$root/root/setup.sh"
  echo "-- the command, from README.md:"
  sed 's/^/   /' "$root/root/setup.sh"
  in_root "run-$n" /root/lptrec setup.sh "setup-$n" || status=$?
  [ $status -eq 0 ] || die "set-up command $n ended with status $status"
}

# ends_with_listing FILE: FILE ends with the example's listing, on a line of its own.
ends_with_listing() {
  echo "-- last lines of its output, with line ends shown:"
  tail -n 3 "$1" | sed -n 'l 0'
  cmp -s <(printf '\n%s' "$listing") <(tail -c $((${#listing} + 1)) "$1")
}

echo "== set-up command 1: build and run the example"
run_setup 1
remove_root "$work/run-1"
ends_with_listing "$work/setup-1.out" ||
  die "command 1 did not end by printing the example's listing on a line of its own"
echo "ok: the example's listing, then CR LF CR LF"

echo "== set-up command 2: build and run the tests"
run_setup 2
out=$work/setup-2.out
echo "-- last lines of its output:"
tail -n 25 "$out"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$out" ||
  die "command 2 ran no test, or not all passed"
# A test that lacks a package or the kernel says what to install or fetch
# (the real SPI recordings, which a clone alone lacks, are no package).
lacking=$(awk '/^Skipped, and why:$/ { on = 1; next } on && /^  / { print; next } { on = 0 }' "$out" |
  grep -E 'apt-get install|fetch-kernel' || true)
[ -z "$lacking" ] || die "command 2 left tests skipped for want of what it should install:
$lacking"
echo "ok: all tests passed, none skipped for want of a package or the kernel"

echo "== the Debian package: built from command 2's build, checked, installed on a fresh root"
# The package from the build the tests just passed on, as README tells.
printf '%s\n' 'apt-get install -y --no-install-recommends dpkg-dev file' \
  'cmake --build build --target package' >"$work/run-2/root/package.sh"
in_root run-2 /root/lptrec package.sh package-build || die "building the package failed"
rm -f "$work"/lptrec_*.deb
debs=("$work"/run-2/root/lptrec/build/lptrec_*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
  die "the build made no lptrec_*.deb, or more than one"
fi
deb=$work/$(basename "${debs[0]}")
cp "${debs[0]}" "$deb"
remove_root "$work/run-2"
echo "-- $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
# The port stays ppdev's and the lp group's: nothing setuid or setgid.
special=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-.*[sS]/' || true)
[ -z "$special" ] || die "the package installs a setuid or setgid file:
$special"
# Nothing above pedantic: no error, warning or note, but for the overrides
# the package ships with their reasons.
lintian --fail-on error,warning,info --display-info "$deb" >"$work/lintian.out" 2>&1 || {
  cat "$work/lintian.out"
  die "lintian reports more than pedantic tags on $(basename "$deb")"
}
sed 's/^/   /' "$work/lintian.out"
echo "ok: lintian reports no error, warning or note"

new_root run-package
cp "$deb" "$work/run-package/root/"
# shellcheck disable=SC2016 # expanded by the root's shell
printf '%s\n' 'apt-get update' "apt-get install -y ./$(basename "$deb")" \
  'cd "$(mktemp -d)" && lptrec-sim < /usr/share/doc/lptrec/examples/hello.bin' \
  >"$work/run-package/root/install.sh"
status=0
in_root run-package /root install.sh package-install || status=$?
remove_root "$work/run-package"
[ $status = 0 ] || die "installing the package or running the example failed"
ends_with_listing "$work/package-install.out" ||
  die "the installed lptrec-sim did not print the example's listing"
echo "ok: installed with apt-get, the installed example's listing"

echo "== fresh machine: both set-up commands and the package work ($((SECONDS - started)) s in all)"
