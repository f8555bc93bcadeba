# The first test machine: one ISA port at 0x278, the base of a default build.
# Sourced by vm_test.sh, which passes lptrec and lptrec-calibrate (a default
# build), the probe and lptrec-vm-stop.so, lptrec-vm-sched.so, and
# lptrec-record where it was built.

# Two CPUs: the helper that enters SCHED_FIFO for the capture runs on the
# one the capture is not pinned to.
qemu_ports=(-smp 2 -chardev null,id=p0 -device isa-parallel,iobase=0x278,chardev=p0)

guest_cases() {
  cat <<'CASES'
PORTS=0x278
# A raw file's bytes before its last line: its readings and their times.
before_last_line() { echo $(($(stat -c %s $1) - $(tail -n 1 $1 | wc -c) - 1)); }
run_case direct-io-root 755 /bin/lptrec
# All lines by direct I/O alone: the direction and control register put back.
if [ -x /bin/lptrec-record ]; then
  run_case record-all-direct 1777 /bin/lptrec-record --lines all --trigger none --samples 1000 --raw r.raw r.sr
  d=/cases/record-all-direct
  report "record-all-direct-files raw=$(before_last_line $d/r.raw) sr=$(test -s $d/r.sr && echo yes) first=$(od -An -tx1 -j1 -N2 $d/r.raw | tr -d ' ')"
  # Killed mid-capture, where nothing can put the port back: the next run does.
  start_run killed-direct /bin/lptrec-record --lines all --trigger none --samples 10000000 r.sr
  wait_reversed $run
  kill -KILL $run
  wait $run
  report "killed-direct pid=$run regs=[$(/bin/lptrec-vm-probe show $PORTS)] lock=[$(cat /run/lock/lptrec-0x278.lock)]"
  KEEP=1 run_case after-kill-direct 1777 /bin/lptrec-record --lines data --trigger none --samples 1000 r.sr
fi
# A second run by direct I/O waits for the first, which ends 1 s later, and
# takes the port as the first put it back; the mark shows it ended after.
start_run waited-for /bin/lptrec-calibrate --lines all --seconds 3600
wait_reversed $run
(sleep 1; echo ended >/tmp/ended; kill -TERM $run) &
KEEP=1 run_case waiting 755 sh -c '/bin/lptrec && cat /tmp/ended'
wait
report "lock-files-direct=[$(ls /run/lock)]"

# plip holds the port once its interface is up; without ppdev only direct
# I/O is left, which would take the port from under it.
M=/lib/modules
insmod $M/parport.ko && insmod $M/parport_pc.ko io=0x278 irq=none && insmod $M/plip.ko &&
  ip link set plip0 up
report "plip active=[$(cat /proc/sys/dev/parport/parport0/devices/active)]"
run_case plip-lptrec 755 /bin/lptrec
run_case plip-calibrate 755 /bin/lptrec-calibrate --lines all
[ -x /bin/lptrec-record ] && run_case plip-record 1777 /bin/lptrec-record --lines all --trigger none --samples 1000 r.sr
ip link set plip0 down
rmmod plip parport_pc parport

load_parport 0x278 none

run_case ppdev-root 755 /bin/lptrec
run_case ppdev-group 777 su -s /bin/sh alice -c /bin/lptrec
run_case no-access 777 su -s /bin/sh bob -c /bin/lptrec
run_case sudo 1777 env SUDO_UID=1000 SUDO_GID=1000 /bin/lptrec
# Through sudo root's CAP_SYS_NICE is gone by the trigger: SCHED_FIFO comes
# from the RLIMIT_RTPRIO root raised.
for start in root sudo; do
  [ $start = sudo ] && as="env SUDO_UID=1000 SUDO_GID=1000" || as=env
  run_case scheduling-$start 1777 $as LD_PRELOAD=/lib/lptrec-vm-sched.so LPTREC_VM_SCHED=/tmp/sched /bin/lptrec
  report "scheduling-$start $(cat /tmp/sched)"
  rm -f /tmp/sched
done
run_case sudo-uid-malformed 755 env SUDO_UID=abc SUDO_GID=1000 /bin/lptrec
# With standard output closed, the next file opened takes its number.
run_case closed-stdout 755 sh -c 'exec /bin/lptrec >&-'

echo keep >/etc/secret
chmod 644 /etc/secret
PLANT=/etc/secret
run_case sudo-planted-symlink 1777 env SUDO_UID=1000 SUDO_GID=1000 /bin/lptrec
PLANT_AS=alice
run_case root-planted-symlink 777 /bin/lptrec
PLANT= PLANT_AS=
report "secret=[$(cat /etc/secret)] secret-uid=$(stat -c %u /etc/secret)"

/bin/lptrec-vm-probe hold /dev/parport0 >/tmp/hold &
holder=$!
while ! grep -q held /tmp/hold; do
  kill -0 $holder 2>/dev/null || break
  sleep 0.1
done
run_case busy 755 /bin/lptrec
# The holder's node gone, ppdev cannot be asked; the kernel still says who holds it.
mv /dev/parport0 /dev/parport0.away
run_case busy-no-node 755 /bin/lptrec
mv /dev/parport0.away /dev/parport0
kill $holder

# What to do, named for the real cause: a mode that denies the group to its
# member, a node missing though ppdev is loaded.
chmod 600 /dev/parport0
run_case denied-by-mode 777 su -s /bin/sh alice -c /bin/lptrec
chmod 660 /dev/parport0
mv /dev/parport0 /dev/parport0.away
run_case no-node 777 su -s /bin/sh alice -c /bin/lptrec
mv /dev/parport0.away /dev/parport0

# Another run holds the lock, through ppdev: refused after 3 s, naming it,
# without waiting for the claim as well; the first's set-up untouched.
start_run holding /bin/lptrec-calibrate --lines all --seconds 3600
holding=$run
wait_reversed $holding
KEEP=1 run_case in-use 755 /bin/lptrec
kill -TERM $holding
wait $holding
report "holding pid=$holding regs=[$(/bin/lptrec-vm-probe show $PORTS)]"

# lptrec-record on the same port, through sudo: its files are the user's.
if [ -x /bin/lptrec-record ]; then
  run_case record-sudo 1777 env SUDO_UID=1000 SUDO_GID=1000 /bin/lptrec-record --raw rec.raw rec.sr
  d=/cases/record-sudo
  report "record-files raw=$(before_last_line $d/rec.raw),$(stat -c %u $d/rec.raw) sr=$(stat -c %u $d/rec.sr) first=$(od -An -tx1 -N1 $d/rec.raw | tr -d ' ') trailer=[$(tail -n 1 $d/rec.raw)]"
  # What each timed sample's clock read costs here, for the periods below.
  report "clock source=$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource) $(/bin/lptrec-vm-probe clock)"
  # A logic analyser's run: no trigger wait, four times the recorder's length.
  run_case record-none 1777 /bin/lptrec-record --trigger none --samples 200000 --raw rec.raw rec.sr
  d=/cases/record-none
  report "record-none-files raw=$(before_last_line $d/rec.raw) pvs=$(stat -c %s $d/rec.pvs) trailer=[$(tail -n 1 $d/rec.raw)]"
  # All 17 lines through ppdev, the control lines by direct I/O beside it; the
  # port goes back to the claim's control register and a forward direction.
  run_case record-all 1777 /bin/lptrec-record --lines all --trigger none --samples 200000 --raw r.raw r.sr
  d=/cases/record-all
  report "record-all-files raw=$(before_last_line $d/r.raw) sr=$(test -s $d/r.sr && echo yes) trailer=[$(tail -n 1 $d/r.raw)] first=$(od -An -tx1 -j1 -N2 $d/r.raw | tr -d ' ')"
  # Without root, ppdev reads the data lines; the control lines need direct I/O.
  # (QEMU's port has no SPP mode: reversed, it always reads its lines, so the
  # refusal of a port that drives them is shown on the fake in port_linux_test.)
  run_case record-data-user 777 su -s /bin/sh alice -c '/bin/lptrec-record --lines data --trigger none --samples 1000 --raw r.raw r.sr'
  d=/cases/record-data-user
  report "record-data-user-files raw=$(before_last_line $d/r.raw) first=$(od -An -tx1 -j1 -N1 $d/r.raw | tr -d ' ')"
  run_case record-all-user 777 su -s /bin/sh alice -c '/bin/lptrec-record --lines all --trigger none --samples 1000 --raw r.raw r.sr'
  # Killed through ppdev: the claim resets the control register, the test
  # pattern stays in the data latch until the next run puts it back.
  start_run killed-ppdev /bin/lptrec-record --lines all --trigger none --samples 10000000 r.sr
  wait_reversed $run
  kill -KILL $run
  wait $run
  report "killed-ppdev pid=$run regs=[$(/bin/lptrec-vm-probe show $PORTS)]"
  KEEP=1 run_case after-kill-ppdev 755 /bin/lptrec
fi

run_case stops-reading 755 env LD_PRELOAD=/lib/lptrec-vm-stop.so LPTREC_VM_STOP=status /bin/lptrec
run_case stops-writing 755 env LD_PRELOAD=/lib/lptrec-vm-stop.so LPTREC_VM_STOP=control /bin/lptrec
report "lock-files=[$(ls /run/lock)]"
CASES
}

# An exact text as an extended regular expression.
lit() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g'; }

# Whether vm_test.sh was given lptrec-record to put into the guest.
record_built=
for file in "$@"; do
  case $file in lptrec-record=*) record_built=1 ;; esac
done

# expect_samples DESCRIPTION CASE COUNT: the case's normal and SCHED_FIFO
# samples add up to COUNT.
expect_samples() {
  local counts
  counts=$(sed -n "s/^LPTREC-VM $2 .*samples=normal:\([0-9]*\),fifo:\([0-9]*\).*/\1 + \2/p" "$work/report")
  if [ -n "$counts" ] && [ $((counts)) -eq "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1 (samples: ${counts:-none})"
    failures=$((failures + 1))
  fi
}

# pid_of NAME: the pid the report line "NAME pid=N ..." gives.
pid_of() { sed -n "s/^LPTREC-VM $1 pid=\([0-9]*\).*/\1/p" "$work/report"; }

check_reports() {
  local listing=0d0a0d0a used='0x278=c0,5a' untouched='0x278=cc,5a' reversed='0x278=e4,ff'
  local lock=/run/lock/lptrec-0x278.lock pid
  local left='was left set up by a run that ended without putting it back'
  # QEMU's port reads bits 7 and 6 of the control register as 1: 0xc0 is
  # the 0x00 a capture writes, 0xcc the reset value 0x0c.
  expect_case direct-io-root "direct I/O as root: exit 0, the closing line ends, an empty log" \
    0 $listing size=0,uid=0 '' $used
  expect "the kernel lists the port at 0x278" \
    "^LPTREC-VM parport0 base-addr=\[632 1656\] dev=/dev/parport0$"
  if [ -n "$record_built" ]; then
    expect_case record-all-direct "lptrec-record --lines all by direct I/O: exit 0, the port as it was found" \
      0 '313030302073616d706c6573206f66203137206c696e65732c20706572696f6420[0-9a-f]+' none '' \
      $untouched
    # Reversed, QEMU's data register reads 0xff; the control register 0xe4,
    # the 0x24 written and its top bits.
    expect "its raw file is 1000 readings of three bytes with their times and its last line, the data lines reversed" \
      "^LPTREC-VM record-all-direct-files raw=7000 sr=yes first=ffe4$"
    pid=$(pid_of killed-direct)
    expect "lptrec-record --lines all by direct I/O killed mid-capture: the port left reversed, what it found beside the lock" \
      "^LPTREC-VM killed-direct pid=$pid regs=\[$reversed\] lock=\[lptrec-lock base=0x278 pid=$pid data=0x5a control=0xcc\]$"
    expect_case after-kill-direct "the next run puts the port back as the killed run found it, says so, and takes that as found" \
      0 '313030302073616d706c6573206f66203133206c696e65732c20706572696f6420[0-9a-f]+' none \
      "$(lit "lptrec-record: the parallel port at 0x278 $left (pid $pid); put back as that run found it (data 0x5a, control 0xcc)")\|" \
      $untouched
  fi
  expect_case waiting "a second run by direct I/O waits for the first, ends after it, and takes the port as the first put it back" \
    0 ${listing}656e6465640a size=0,uid=0 '' $used
  expect "no lock file left by the runs by direct I/O" "^LPTREC-VM lock-files-direct=\[\]$"
  expect "plip holds the port" "^LPTREC-VM plip active=\[plip0\]$"
  # plip may clear the data register itself (in most runs it does, during
  # the first case): the mark or plip's 0x00, never a run's test pattern 0x55.
  local plips='0x278=cc,(5a|00)'
  local plip='the parallel port at 0x278 is held by plip0 (parport0 in /proc/sys/dev/parport); direct I/O not tried while a driver holds the port, as it would take the port from under its holder. Try again once the program or driver that holds it is done (a driver until it is unloaded: modprobe -r plip).'
  expect_case plip-lptrec "plip holding the port: lptrec refused, nothing written, the port untouched" \
    1 '' none "$(lit "lptrec: $plip")\|" "$plips"
  expect_case plip-calibrate "plip holding the port: lptrec-calibrate --lines all refused the same way" \
    1 '' none "$(lit "lptrec-calibrate: $plip")\|" "$plips"
  if [ -n "$record_built" ]; then
    expect_case plip-record "plip holding the port: lptrec-record --lines all refused the same way" \
      1 '' none "$(lit "lptrec-record: $plip")\|" "$plips"
  fi
  expect_case ppdev-root "ppdev as root: the same" 0 $listing size=0,uid=0 '' $used
  expect_case ppdev-group "ppdev as a member of the device's group, without root" \
    0 $listing size=0,uid=1000 '' $used
  expect_case no-access "no access: exit 1, one line on stderr, nothing on stdout, no log" \
    1 '' none "$(lit 'lptrec: cannot reach the parallel port at 0x278: through ppdev: /dev/parport0: Permission denied; by direct I/O: ioperm: Operation not permitted (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down). Join the group that owns /dev/parport0 (lp), or run as root.')\|" \
    $untouched
  expect_case sudo "through sudo: the log belongs to the invoking user" \
    0 $listing size=0,uid=1000 '' $used
  # The helper on the other CPU enters SCHED_FIFO while the first samples are
  # read: from some sample on, every one is under it.
  for start in root sudo; do
    expect "scheduling as $start: the trigger wait under normal scheduling, the samples under SCHED_FIFO from the first few on" \
      "^LPTREC-VM scheduling-$start wait=normal:[1-9][0-9]*,fifo:0 samples=normal:[0-9]+,fifo:[1-9][0-9]* late=0$"
    expect_samples "scheduling as $start: 49999 samples in all" scheduling-$start 49999
  done
  expect_case sudo-uid-malformed "a SUDO_UID that is no user id: refused before the capture" \
    1 '' none "$(lit 'lptrec: cannot give up root rights: SUDO_UID is not a valid user id; not capturing as root')\|" \
    '0x278=cc,5a'
  expect_case closed-stdout "closed standard output: reported, the log written, nothing sent to the port" \
    1 '' size=0,uid=0 "$(lit 'lptrec: cannot write standard output: Bad file descriptor')\|" $used
  expect_case sudo-planted-symlink "through sudo with a planted symlink: refused, reported, listing still printed" \
    1 $listing symlink "$(lit 'lptrec: cannot write aaaaaaaa.zkv: Permission denied (a symbolic link of another user)')\|" \
    $used
  expect_case root-planted-symlink "root with another user's symlink in a shared directory: refused the same way" \
    1 $listing symlink "$(lit 'lptrec: cannot write aaaaaaaa.zkv: Permission denied (a symbolic link of another user)')\|" \
    $used
  expect "the root-owned target of the symlinks is unchanged" "^LPTREC-VM secret=\[keep\] secret-uid=0$"
  expect_case busy "a port another program has claimed: given up, the holder named, direct I/O not tried" \
    1 '' none "$(lit 'lptrec: cannot reach the parallel port at 0x278: through ppdev: /dev/parport0: the port is busy, held by ppdev0 (waited 3 s); direct I/O not tried while a driver holds the port. Try again once the program or driver that holds it is done.')\|" \
    '0x278=cc,5a'
  expect_case busy-no-node "the holder's device node removed: refused by the kernel's word, direct I/O not tried" \
    1 '' none "$(lit 'lptrec: the parallel port at 0x278 is held by ppdev0 (parport0 in /proc/sys/dev/parport); direct I/O not tried while a driver holds the port, as it would take the port from under its holder. Try again once the program or driver that holds it is done.')\|" \
    $untouched
  local no_ioperm='by direct I/O: ioperm: Operation not permitted (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down).'
  expect_case denied-by-mode "a member of the group denied by the node's mode: the mode and owner named, not the group to join" \
    1 '' none "$(lit "lptrec: cannot reach the parallel port at 0x278: through ppdev: /dev/parport0: Permission denied; $no_ioperm /dev/parport0 has mode 600 (owner root, group lp), which denies its group: have it made 660 (chmod 660 /dev/parport0 for now, a udev rule with MODE=\"0660\" for good), or run as root.")\|" \
    $untouched
  expect_case no-node "ppdev loaded, the node missing: how udev or mknod makes it, not to load ppdev" \
    1 '' none "$(lit "lptrec: cannot reach the parallel port at 0x278: through ppdev: /dev/parport0: No such file or directory; $no_ioperm ppdev is loaded, but /dev/parport0 is missing: udev makes it as ppdev loads (udevadm trigger makes it now), or make it by hand: mknod -m 660 /dev/parport0 c 99 0 && chgrp lp /dev/parport0, or run as root.")\|" \
    $untouched
  pid=$(pid_of holding)
  expect_case in-use "another run holds the port through ppdev: refused after 3 s naming its pid, its set-up untouched" \
    1 '' none "$(lit "lptrec: the parallel port at 0x278 is in use by another run, pid $pid (waited 3 s for its lock $lock). Try again once it is done.")\|" \
    $reversed
  expect "the run holding it puts the port back as found when it ends" \
    "^LPTREC-VM holding pid=$pid regs=\[$untouched\]$"
  if [ -n "$record_built" ]; then
    # Its line begins "49999 samples, period ".
    expect_case record-sudo "lptrec-record through sudo: exit 0, its line, no change log" \
      0 '34393939392073616d706c65732c20706572696f6420[0-9a-f]+' none '' $used
    expect "lptrec-record's files belong to the invoking user; the raw file is the trigger reading and 49999 samples, their times and its period" \
      "^LPTREC-VM record-files raw=250000,1000 sr=1000 first=[89a-f][0-9a-f] trailer=\[lptrec-raw trigger=BUSY=low pre=0 period=[0-9.]+ times=le32\]$"
    expect "the guest names its clock source and the cost of one clock read" \
      "^LPTREC-VM clock source=[a-z0-9_-]+ read_ns=[0-9]+$"
    # Its line begins "200000 samples, period ".
    expect_case record-none "lptrec-record --trigger none --samples 200000 on the real port: exit 0, its line" \
      0 '3230303030302073616d706c65732c20706572696f6420[0-9a-f]+' none '' $used
    expect "its raw file is the 200000 readings, their times and the line that says how they were made, a setup beside the session" \
      "^LPTREC-VM record-none-files raw=1000000 pvs=[1-9][0-9]* trailer=\[lptrec-raw trigger=none pre=0 period=[0-9.]+ times=le32\]$"
    # Its line begins "200000 samples of 17 lines, period ".
    expect_case record-all "lptrec-record --lines all through ppdev as root: exit 0, the port as the claim left it" \
      0 '3230303030302073616d706c6573206f66203137206c696e65732c20706572696f6420[0-9a-f]+' none '' \
      $untouched
    # The control register read by direct I/O: ppdev's copy would be 0x04.
    expect "its raw file is 200000 readings of three bytes with their times and its last line, the control register as the port reads it" \
      "^LPTREC-VM record-all-files raw=1400000 sr=yes trailer=\[lptrec-raw lines=all trigger=none pre=0 period=[0-9.]+ times=le32\] first=ffe4$"
    # Its line begins "1000 samples of 13 lines, period ".
    expect_case record-data-user "lptrec-record --lines data through ppdev without root: exit 0, the port put back" \
      0 '313030302073616d706c6573206f66203133206c696e65732c20706572696f6420[0-9a-f]+' none '' \
      $untouched
    expect "its raw file is 1000 readings of two bytes with their times and its last line, the data lines reversed" \
      "^LPTREC-VM record-data-user-files raw=6000 first=ff$"
    expect_case record-all-user "lptrec-record --lines all through ppdev without root: refused, the control lines unreadable" \
      1 '' none "$(lit 'lptrec-record: cannot read the control lines of the parallel port at 0x278: through ppdev the kernel'"'"'s driver gives back what was last written, not the lines; by direct I/O: ioperm: Operation not permitted (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down). Run as root (or with CAP_SYS_RAWIO), or use --lines data for the data and status lines alone.')\|" \
      $untouched
    pid=$(pid_of killed-ppdev)
    expect "lptrec-record --lines all through ppdev killed mid-capture: the port left reversed" \
      "^LPTREC-VM killed-ppdev pid=$pid regs=\[$reversed\]$"
    expect_case after-kill-ppdev "then the recorder puts the data latch back as the killed run found it, and says so" \
      0 $listing size=0,uid=0 \
      "$(lit "lptrec: the parallel port at 0x278 $left (pid $pid); put back as that run found it (data 0x5a, control 0x0c)")\|" \
      $used
  fi
  expect "no lock file left" "^LPTREC-VM lock-files=\[\]$"
  expect_case stops-reading "status reads fail part way: reported after the log and listing of what was read" \
    1 $listing size=0,uid=0 "$(lit 'lptrec: the port stopped answering: Input/output error')\|" $used
  expect_case stops-writing "the control write fails: reported the same way, the register untouched" \
    1 $listing size=0,uid=0 "$(lit 'lptrec: the port stopped answering: Input/output error')\|" $untouched
}
