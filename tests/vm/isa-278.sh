# The first test machine: one ISA port at 0x278, the base of a default build.
# Sourced by vm_test.sh, which passes lptrec (a default build), the probe and
# lptrec-vm-stop.so, lptrec-vm-sched.so, and lptrec-record where it was built.

# Two CPUs: the helper that enters SCHED_FIFO for the capture runs on the
# one the capture is not pinned to.
qemu_ports=(-smp 2 -chardev null,id=p0 -device isa-parallel,iobase=0x278,chardev=p0)

guest_cases() {
  cat <<'CASES'
PORTS=0x278
run_case direct-io-root 755 /bin/lptrec
# All lines by direct I/O alone: the direction and control register put back.
if [ -x /bin/lptrec-record ]; then
  run_case record-all-direct 1777 /bin/lptrec-record --lines all --trigger none --samples 1000 --raw r.raw r.sr
  d=/cases/record-all-direct
  report "record-all-direct-files raw=$(stat -c %s $d/r.raw) sr=$(test -s $d/r.sr && echo yes) first=$(od -An -tx1 -j1 -N2 $d/r.raw | tr -d ' ')"
fi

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
kill $holder

# lptrec-record on the same port, through sudo: its files are the user's.
if [ -x /bin/lptrec-record ]; then
  run_case record-sudo 1777 env SUDO_UID=1000 SUDO_GID=1000 /bin/lptrec-record --raw rec.raw rec.sr
  d=/cases/record-sudo
  report "record-files raw=$(stat -c %s,%u $d/rec.raw) sr=$(stat -c %u $d/rec.sr) first=$(od -An -tx1 -N1 $d/rec.raw | tr -d ' ')"
  # What each timed sample's clock read costs here, for the periods below.
  report "clock source=$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource) $(/bin/lptrec-vm-probe clock)"
  # A logic analyser's run: no trigger wait, four times the recorder's length.
  run_case record-none 1777 /bin/lptrec-record --trigger none --samples 200000 --raw rec.raw rec.sr
  d=/cases/record-none
  report "record-none-files raw=$(stat -c %s $d/rec.raw) pvs=$(stat -c %s $d/rec.pvs) tail=$(tail -c 30 $d/rec.raw | tr '\n' '/')"
  # All 17 lines through ppdev, the control lines by direct I/O beside it; the
  # port goes back to the claim's control register and a forward direction.
  run_case record-all 1777 /bin/lptrec-record --lines all --trigger none --samples 200000 --raw r.raw r.sr
  d=/cases/record-all
  report "record-all-files raw=$(stat -c %s $d/r.raw) sr=$(test -s $d/r.sr && echo yes) trailer=[$(tail -n 1 $d/r.raw)] first=$(od -An -tx1 -j1 -N2 $d/r.raw | tr -d ' ')"
  # Without root, ppdev reads the data lines; the control lines need direct I/O.
  # (QEMU's port has no SPP mode: reversed, it always reads its lines, so the
  # refusal of a port that drives them is shown on the fake in port_linux_test.)
  run_case record-data-user 777 su -s /bin/sh alice -c '/bin/lptrec-record --lines data --trigger none --samples 1000 --raw r.raw r.sr'
  d=/cases/record-data-user
  report "record-data-user-files raw=$(stat -c %s $d/r.raw) first=$(od -An -tx1 -j1 -N1 $d/r.raw | tr -d ' ')"
  run_case record-all-user 777 su -s /bin/sh alice -c '/bin/lptrec-record --lines all --trigger none --samples 1000 --raw r.raw r.sr'
fi

run_case stops-reading 755 env LD_PRELOAD=/lib/lptrec-vm-stop.so LPTREC_VM_STOP=status /bin/lptrec
run_case stops-writing 755 env LD_PRELOAD=/lib/lptrec-vm-stop.so LPTREC_VM_STOP=control /bin/lptrec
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

check_reports() {
  local listing=0d0a0d0a used='0x278=c0,5a' untouched='0x278=cc,5a'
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
    expect "its raw file is 1000 readings of three bytes and its last line, the data lines reversed" \
      "^LPTREC-VM record-all-direct-files raw=3041 sr=yes first=ffe4$"
  fi
  expect_case ppdev-root "ppdev as root: the same" 0 $listing size=0,uid=0 '' $used
  expect_case ppdev-group "ppdev as a member of the device's group, without root" \
    0 $listing size=0,uid=1000 '' $used
  expect_case no-access "no access: exit 1, one line on stderr, nothing on stdout, no log" \
    1 '' none "$(lit 'lptrec: cannot reach the parallel port at 0x278: through ppdev: /dev/parport0: Permission denied; by direct I/O: ioperm: Operation not permitted (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down). Join the group that owns /dev/parport0 (usually lp), or run as root.')\|" \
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
  if [ -n "$record_built" ]; then
    # Its line begins "49999 samples, period ".
    expect_case record-sudo "lptrec-record through sudo: exit 0, its line, no change log" \
      0 '34393939392073616d706c65732c20706572696f6420[0-9a-f]+' none '' $used
    expect "lptrec-record's files belong to the invoking user; the raw file is the trigger reading and 49999 samples" \
      "^LPTREC-VM record-files raw=50000,1000 sr=1000 first=[89a-f][0-9a-f]$"
    expect "the guest names its clock source and the cost of one clock read" \
      "^LPTREC-VM clock source=[a-z0-9_-]+ read_ns=[0-9]+$"
    # Its line begins "200000 samples, period ".
    expect_case record-none "lptrec-record --trigger none --samples 200000 on the real port: exit 0, its line" \
      0 '3230303030302073616d706c65732c20706572696f6420[0-9a-f]+' none '' $used
    expect "its raw file is the 200000 readings and the line that says how they were made, a setup beside the session" \
      "^LPTREC-VM record-none-files raw=200031 pvs=[1-9][0-9]* tail=lptrec-raw trigger=none pre=0/$"
    # Its line begins "200000 samples of 17 lines, period ".
    expect_case record-all "lptrec-record --lines all through ppdev as root: exit 0, the port as the claim left it" \
      0 '3230303030302073616d706c6573206f66203137206c696e65732c20706572696f6420[0-9a-f]+' none '' \
      $untouched
    # The control register read by direct I/O: ppdev's copy would be 0x04.
    expect "its raw file is 200000 readings of three bytes and its last line, the control register as the port reads it" \
      "^LPTREC-VM record-all-files raw=600041 sr=yes trailer=\[lptrec-raw lines=all trigger=none pre=0\] first=ffe4$"
    # Its line begins "1000 samples of 13 lines, period ".
    expect_case record-data-user "lptrec-record --lines data through ppdev without root: exit 0, the port put back" \
      0 '313030302073616d706c6573206f66203133206c696e65732c20706572696f6420[0-9a-f]+' none '' \
      $untouched
    expect "its raw file is 1000 readings of two bytes and its last line, the data lines reversed" \
      "^LPTREC-VM record-data-user-files raw=2042 first=ff$"
    expect_case record-all-user "lptrec-record --lines all through ppdev without root: refused, the control lines unreadable" \
      1 '' none "$(lit 'lptrec-record: cannot read the control lines of the parallel port at 0x278: through ppdev the kernel'"'"'s driver gives back what was last written, not the lines; by direct I/O: ioperm: Operation not permitted (needs root or CAP_SYS_RAWIO, and a kernel that is not locked down). Run as root (or with CAP_SYS_RAWIO), or use --lines data for the data and status lines alone.')\|" \
      $untouched
  fi
  expect_case stops-reading "status reads fail part way: reported after the log and listing of what was read" \
    1 $listing size=0,uid=0 "$(lit 'lptrec: the port stopped answering: Input/output error')\|" $used
  expect_case stops-writing "the control write fails: reported the same way, the register untouched" \
    1 $listing size=0,uid=0 "$(lit 'lptrec: the port stopped answering: Input/output error')\|" $untouched
}
