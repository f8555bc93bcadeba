#!/usr/bin/env bash
# Boots Debian's kernel under QEMU with an emulated ISA parallel port at
# 0x278, runs build/lptrec inside (see guest-init.sh) and checks what the
# guest reports on its serial console.
#
# usage: vm_test.sh LPTREC PROBE KERNEL-DIR
# Exits 77 (skipped) when QEMU, busybox or the kernel are missing, unless
# LPTREC_VM_REQUIRED=1, when that is a failure.
set -uo pipefail
lptrec=$1 probe=$2 kernel_dir=$3
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIPPED: $*"
  [ "${LPTREC_VM_REQUIRED:-0}" = 1 ] && exit 1
  exit 77
}
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
[ -x /bin/busybox ] && /bin/busybox --list | grep -qx su || skip "busybox-static is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
vmlinuz=$(ls "$kernel_dir"/root/boot/vmlinuz-* 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] || skip "no kernel in $kernel_dir (tests/vm/fetch-kernel.sh $kernel_dir fetches one)"
modules=$(dirname "$(find "$kernel_dir/root/lib/modules" -name parport_pc.ko | head -n 1)")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,etc,lib/modules,proc,sys,dev}
cp /bin/busybox "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
cp "$lptrec" "$root/bin/lptrec"
cp "$probe" "$root/bin/lptrec-vm-probe"
cp "$modules/parport.ko" "$modules/parport_pc.ko" "$kernel_dir"/root/lib/modules/*/kernel/drivers/char/ppdev.ko \
  "$root/lib/modules/"
# The programs' shared libraries, at the paths the loader expects.
for lib in $( (ldd "$lptrec"; ldd "$probe") | awk '/=> \//{print $3} /^\t\//{print $1}' | sort -u); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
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
timeout 150 qemu-system-x86_64 -accel tcg -m 512 -nodefaults -no-reboot \
  -display none -serial "file:$console" -nic none \
  -kernel "$vmlinuz" -initrd "$work/initrd" \
  -append "console=ttyS0 panic=-1 quiet" \
  -chardev null,id=p0 -device isa-parallel,iobase=0x278,chardev=p0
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
listing='out=\[0d0a0d0a\]'
expect "direct I/O as root: exit 0, the closing line ends, an empty log" \
  "^LPTREC-VM case=direct-io-root status=0 $listing zkv=size=0,uid=0 err=\[\]$"
expect "the kernel lists the port at 0x278" "^LPTREC-VM base-addr=\[632 1656\] dev=/dev/parport0$"
expect "ppdev as root: the same" \
  "^LPTREC-VM case=ppdev-root status=0 $listing zkv=size=0,uid=0 err=\[\]$"
expect "ppdev as a member of the device's group, without root" \
  "^LPTREC-VM case=ppdev-group status=0 $listing zkv=size=0,uid=1000 err=\[\]$"
expect "no access: exit 1, one line on stderr, nothing on stdout, no log" \
  "^LPTREC-VM case=no-access status=1 out=\[\] zkv=none err=\[lptrec: cannot reach the parallel port at 0x278: through ppdev: /dev/parport0: Permission denied; by direct I/O: ioperm: Operation not permitted .*\|\]$"
expect "through sudo: the log belongs to the invoking user" \
  "^LPTREC-VM case=sudo status=0 $listing zkv=size=0,uid=1000 err=\[\]$"
expect "through sudo with a planted symlink: refused, reported, listing still printed" \
  "^LPTREC-VM case=sudo-planted-symlink status=1 $listing zkv=symlink err=\[lptrec: cannot write aaaaaaaa.zkv: Permission denied\|\]$"
expect "the root-owned target of the symlink is unchanged" "^LPTREC-VM secret=\[keep\] secret-uid=0$"
# QEMU's port reads bits 7 and 6 of the control register as 1: 0xc0 is 0x00.
expect "the control register starts at its reset value" "^LPTREC-VM probe=reset control=0xcc "
expect "direct I/O left 0x00 in the control register" \
  "^LPTREC-VM probe=after-direct-io control=0xc0 status=0xd8$"
expect "ppdev left 0x00 in the control register" \
  "^LPTREC-VM probe=after-ppdev control=0xc0 status=0xd8$"
[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
