#!/usr/bin/env bash
# Boots Debian's kernel under QEMU on one of the test machines, with
# emulated parallel ports, runs the programs inside (guest-init.sh and the
# machine's cases) and checks what the guest reports on its serial console.
#
# usage: vm_test.sh MACHINE KERNEL-DIR NAME=FILE...
# MACHINE is a file beside this script (isa-278.sh, two-ports.sh) giving the
# machine's ports, its guest cases and the checks. Each FILE goes into the
# guest as /bin/NAME (/lib/NAME for a .so) with the shared libraries it needs.
# Exits 77 (skipped) when QEMU, busybox, the kernel or a FILE are missing,
# unless LPTREC_REQUIRE_ALL=1 or LPTREC_VM_REQUIRED=1, when that is a failure.
set -uo pipefail
machine=$1 kernel_dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../skip.sh
. "$here/../skip.sh"
[ "${LPTREC_VM_REQUIRED:-0}" = 1 ] && LPTREC_REQUIRE_ALL=1
command -v qemu-system-x86_64 >/dev/null ||
  skip "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
# grep reads the whole list: with pipefail, grep -q's early exit could fail busybox on SIGPIPE.
[ -x /bin/busybox ] && /bin/busybox --list | grep -x su >/dev/null ||
  skip "busybox-static is not installed (apt-get install busybox-static)"
command -v cpio >/dev/null || skip "cpio is not installed (apt-get install cpio)"
vmlinuz=$(ls "$kernel_dir"/root/boot/vmlinuz-* 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] || skip "no kernel in $kernel_dir (tests/vm/fetch-kernel.sh $kernel_dir fetches one)"
modules=$(dirname "$(find "$kernel_dir/root/lib/modules" -name parport_pc.ko | head -n 1)")
for file in "$@"; do
  [ -f "${file#*=}" ] || skip "${file#*=} is not built"
done

# shellcheck source=isa-278.sh
. "$here/$machine.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,etc,lib/modules,proc,sys,dev}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
guest_cases >"$root/cases.sh"
cp "$modules/parport.ko" "$modules/parport_pc.ko" "$kernel_dir"/root/lib/modules/*/kernel/drivers/char/ppdev.ko \
  "$kernel_dir"/root/lib/modules/*/kernel/drivers/net/plip/plip.ko "$root/lib/modules/"

# A 32-bit program's libraries come from the cross toolchain's tree, where
# the i386 loader looks for them.
i386_libs() {
  local file=$1 lib
  for lib in $(readelf -d "$file" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    [ -e "$root/lib/i386-linux-gnu/$lib" ] && continue
    cp -L "/usr/i686-linux-gnu/lib/$lib" "$root/lib/i386-linux-gnu/$lib" || return 1
    i386_libs "/usr/i686-linux-gnu/lib/$lib" || return 1
  done
}
for entry in "$@"; do
  name=${entry%%=*} file=${entry#*=}
  case $name in
    *.so) cp "$file" "$root/lib/$name" ;;
    *) cp "$file" "$root/bin/$name" ;;
  esac
  if readelf -h "$file" | grep -q 'Class: *ELF32'; then
    mkdir -p "$root/lib/i386-linux-gnu"
    cp -L /usr/i686-linux-gnu/lib/ld-linux.so.2 "$root/lib/ld-linux.so.2"
    i386_libs "$file" || skip "the i386 libraries of $file are not in /usr/i686-linux-gnu/lib"
  else
    # The program's shared libraries, at the paths the loader expects.
    for lib in $(ldd "$file" | awk '/=> \//{print $3} /^\t\//{print $1}'); do
      mkdir -p "$root$(dirname "$lib")"
      cp -L "$lib" "$root$lib"
    done
  fi
done
cat >"$root/etc/passwd" <<'USERS'
root:x:0:0:root:/:/bin/sh
alice:x:1000:1000:in group lp:/:/bin/sh
bob:x:1001:1001:no port access:/:/bin/sh
USERS
cat >"$root/etc/group" <<'GROUPS'
root:x:0:
lp:x:7:alice
alice:x:1000:
bob:x:1001:
GROUPS
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd"

console=$work/console
timeout 200 qemu-system-x86_64 -accel tcg -m 512 -nodefaults -no-reboot \
  -display none -serial "file:$console" -nic none \
  -kernel "$vmlinuz" -initrd "$work/initrd" \
  -append "console=ttyS0 panic=-1 quiet" "${qemu_ports[@]}"
qemu_status=$?
tr -d '\r' <"$console" | grep '^LPTREC-VM' >"$work/report"
cat "$work/report"
[ $qemu_status -eq 0 ] || { echo "FAIL: QEMU ended with status $qemu_status"; tr -d '\r' <"$console" | tail -n 30; exit 1; }
grep -q '^LPTREC-VM done' "$work/report" || { echo "FAIL: the guest did not finish"; tr -d '\r' <"$console" | tail -n 30; exit 1; }

failures=0
expect() {  # expect DESCRIPTION PATTERN: some report line must match
  if grep -Eq -- "$2" "$work/report"; then
    echo "ok: $1"
  else
    echo "FAIL: $1 (no report line matches: $2)"
    failures=$((failures + 1))
  fi
}
# Every case's report line: expect_case NAME DESCRIPTION STATUS OUT ZKV ERR REGS,
# each an extended regular expression for its field.
expect_case() {
  expect "$1: $2" "^LPTREC-VM case=$1 status=$3 out=\[$4\] zkv=$5 err=\[$6\] regs=\[$7\]$"
}
check_reports
[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
