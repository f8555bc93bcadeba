# The second test machine: an onboard-style ISA port at 0x378 and one at
# 0xd010 where a PCI card's would be, none at 0x278. Sourced by vm_test.sh,
# which passes lptrec (a default build), lptrec-0x378, lptrec-0xd010,
# lptrec-i386 (a 32-bit build for 0x378) and the probe.

qemu_ports=(-chardev null,id=p0 -device isa-parallel,index=0,iobase=0x378,irq=7,chardev=p0
  -chardev null,id=p1 -device isa-parallel,index=1,iobase=0xd010,irq=5,chardev=p1)

guest_cases() {
  cat <<'CASES'
PORTS="0x278 0x378 0xd010"
run_case direct-io-no-port 755 /bin/lptrec
run_case no-port-user 777 su -s /bin/sh alice -c /bin/lptrec
run_case direct-io-0x378 755 /bin/lptrec-0x378
run_case direct-io-0xd010 755 /bin/lptrec-0xd010
run_case direct-io-i386 755 /bin/lptrec-i386

load_parport 0x378,0xd010 none,none

run_case default-lists-ports 755 /bin/lptrec
run_case ppdev-0x378-root 755 /bin/lptrec-0x378
# Without root, ppdev is the only way in: these cannot fall back on direct I/O.
run_case ppdev-0x378-group 777 su -s /bin/sh alice -c /bin/lptrec-0x378
run_case ppdev-0xd010-group 777 su -s /bin/sh alice -c /bin/lptrec-0xd010
run_case ppdev-i386-group 777 su -s /bin/sh alice -c /bin/lptrec-i386
CASES
}

lit() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }

check_reports() {
  local listing=0d0a0d0a
  # Nothing answers at 0x278 (0xff); the port a case used reads 0xc0 in
  # its control register, the others their reset value (0xcc), and every
  # data register keeps the probe's mark 0x5a.
  local none='0x278=ff,ff 0x378=cc,5a 0xd010=cc,5a'
  local at378='0x278=ff,ff 0x378=c0,5a 0xd010=cc,5a'
  local atd010='0x278=ff,ff 0x378=cc,5a 0xd010=c0,5a'
  local no_answer='by direct I/O: no port answers at 0x278 (its status and control registers read 0xff).'
  local no_ports='This PC may have no parallel port (a USB printer adapter, usblp, cannot be read this way). If it has one,'
  local sim='Without a port, lptrec-sim and the other -sim programs run on a recording from standard input (lptrec-sim < FILE).'
  expect_case direct-io-no-port "a default build as root where no port answers: refused before anything" \
    1 '' none "$(lit "lptrec: cannot reach the parallel port at 0x278: the kernel lists none; $no_answer $no_ports load its drivers (modprobe parport_pc ppdev) and build for the base the kernel then lists in /proc/sys/dev/parport/*/base-addr. $sim")\|" \
    "$none"
  expect_case no-port-user "a user where the kernel lists no port: the drivers and the group" \
    1 '' none "$(lit "lptrec: cannot reach the parallel port at 0x278: the kernel lists none; by direct I/O: ioperm: Operation not permitted (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down). $no_ports have its drivers loaded (sudo modprobe parport_pc ppdev) and join the group that owns /dev/parport* (usually lp), or run as root. $sim")\|" \
    "$none"
  expect_case direct-io-0x378 "a 0x378 build by direct I/O" 0 $listing size=0,uid=0 '' "$at378"
  expect_case direct-io-0xd010 "a 0xd010 build by direct I/O, above the first 0x400 ports" \
    0 $listing size=0,uid=0 '' "$atd010"
  expect_case direct-io-i386 "a 32-bit 0x378 build by direct I/O" 0 $listing size=0,uid=0 '' "$at378"
  expect "the kernel lists the port at 0x378" "^LPTREC-VM parport0 base-addr=\[888 [0-9]+\] dev=/dev/parport0$"
  expect "the kernel lists the port at 0xd010" "^LPTREC-VM parport1 base-addr=\[53264 [0-9]+\] dev=/dev/parport1$"
  expect_case default-lists-ports "a default build lists the kernel's ports with their configure lines" \
    1 '' none "$(lit "lptrec: cannot reach the parallel port at 0x278: through ppdev: no parallel port at 0x278 (the kernel lists parport0 at 0x378, parport1 at 0xd010); $no_answer To use a port the kernel lists, build for its base: cmake -B build -DLPTREC_PORT_BASE=0x378 (parport0), cmake -B build -DLPTREC_PORT_BASE=0xd010 (parport1).")\|" \
    "$none"
  expect_case ppdev-0x378-root "a 0x378 build through ppdev as root" 0 $listing size=0,uid=0 '' "$at378"
  expect_case ppdev-0x378-group "a 0x378 build through ppdev in the group lp" \
    0 $listing size=0,uid=1000 '' "$at378"
  expect_case ppdev-0xd010-group "a 0xd010 build through ppdev in the group lp" \
    0 $listing size=0,uid=1000 '' "$atd010"
  expect_case ppdev-i386-group "a 32-bit 0x378 build through ppdev's compat ioctls" \
    0 $listing size=0,uid=1000 '' "$at378"
}
