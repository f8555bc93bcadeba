#!/usr/bin/env bash
# The README's quoted outputs are what the programs print. A quote is the
# fenced block after a comment that names its command:
#   <!-- output of: COMMAND -->            the block is COMMAND's standard
#                                          output and error, line for line
#   <!-- output of (status N): COMMAND --> and COMMAND exits with N
#   <!-- shape of: COMMAND -->             the same lines, every number in
#                                          them any number and every time any
#                                          time in any unit (what the machine
#                                          decides), a counted word singular
#                                          or plural
# Each command runs with bash in a fresh directory that has build/ and
# examples/ of this tree and, beside it, ../shared as the README assumes.
# CR is dropped (the programs end their lines in CR LF), and so are blank
# lines at the end.
#
# usage: readme_quotes.sh SOURCE-DIR BUILD-DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd) build_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
ln -s "$build_dir" "$work/project/build"
ln -s "$source_dir/examples" "$work/project/examples"
[ -d "$source_dir/../shared" ] && ln -s "$source_dir/../shared" "$work/shared"

quotes=0 failures=0 missing=""
kind="" status="" command="" in_block=0 block=""
# Every number stands for any number, every time for any time, and a counted
# word for itself in the singular or the plural.
shape() {
  sed -E -e 's/[0-9]+(\.[0-9]+)? ?(ns|us|ms|s|MHz|kHz|Hz)\b/T/g' -e 's/[0-9]+(\.[0-9]+)?/N/g' \
    -e 's/\b(N [a-z]+)s\b/\1/g'
}

check() {
  local run="$work/run.$quotes" out expected actual got_status
  mkdir -p "$run/project"
  cp -P "$work/project/build" "$work/project/examples" "$run/project/"
  [ -e "$work/shared" ] && cp -P "$work/shared" "$run/shared"
  out=$(cd "$run/project" && bash -c "$command" 2>&1 </dev/null)
  got_status=$?
  actual=$(printf '%s\n' "$out" | tr -d '\r' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
  expected=$(printf '%s' "$block" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
  if [ "$kind" = shape ]; then
    expected=$(printf '%s\n' "$expected" | shape)
    actual=$(printf '%s\n' "$actual" | shape)
  fi
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: the README quotes for \"$command\":"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^/  /'
    failures=$((failures + 1))
  elif [ -n "$status" ] && [ "$got_status" != "$status" ]; then
    echo "FAIL: \"$command\" exits with $got_status, the README says $status"
    failures=$((failures + 1))
  fi
}

while IFS= read -r line || [ -n "$line" ]; do
  if ((in_block)); then
    if [ "$line" = '```' ]; then
      in_block=0
      quotes=$((quotes + 1))
      # What a quote's command needs, and this machine may lack.
      need=""
      case $command in *../shared/*) [ -e "$work/shared" ] || need="../shared/data/real-spi" ;; esac
      case $command in *sigrok-cli*) command -v sigrok-cli >/dev/null || need="sigrok-cli (apt-get install sigrok-cli)" ;; esac
      case $command in *lptrec-record*) [ -x "$build_dir/lptrec-record-sim" ] || need="lptrec-record (apt-get install libzip-dev)" ;; esac
      if [ -n "$need" ]; then
        missing=$need kind=""
        continue
      fi
      check
      kind=""
    else
      block+="$line"$'\n'
    fi
  elif [[ $line =~ ^\<!--\ (output|shape)\ of(\ \(status\ ([0-9]+)\))?:\ (.*)\ --\>$ ]]; then
    kind=${BASH_REMATCH[1]} status=${BASH_REMATCH[3]} command=${BASH_REMATCH[4]}
  elif [ -n "$kind" ] && [ "${line:0:3}" = '```' ]; then
    in_block=1 block=""
  fi
done <"$source_dir/README.md"

((quotes > 0)) || { echo "FAIL: no quoted output is marked in README.md"; exit 1; }
((failures == 0)) || exit 1
[ -z "$missing" ] || skip "a quote needs $missing"
echo "$quotes quoted outputs are what the programs print"
