#!/bin/busybox sh
# /init of a test machine: sets up, then runs the machine's cases from
# /cases.sh, each in a fresh directory, and reports one "LPTREC-VM" line per
# case on the serial console; then powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /cases /run/lock
chmod 1777 /tmp /run/lock

report() { echo "LPTREC-VM $*"; }

# The I/O bases whose registers every case shows, set by the cases.
PORTS=

# run_case NAME DIR-MODE COMMAND...: runs COMMAND in a new directory, after
# setting every port's control register to its reset value and its data
# register to a mark, and reports what it did and left in the registers.
# PLANT=TARGET plants aaaaaaaa.zkv there as a symlink to TARGET, made by
# the user PLANT_AS (root when unset). KEEP=1 leaves the registers as they
# are, as an earlier run left them.
run_case() {
  name=$1 mode=$2
  shift 2
  dir=/cases/$name
  mkdir -m "$mode" "$dir"
  if [ -n "$PLANT" ]; then
    su -s /bin/sh "${PLANT_AS:-root}" -c "ln -s $PLANT $dir/aaaaaaaa.zkv"
  fi
  [ -n "$KEEP" ] || /bin/lptrec-vm-probe reset $PORTS
  cd "$dir" || return
  "$@" >/tmp/out 2>/tmp/err
  status=$?
  out=$(od -An -tx1 /tmp/out | tr -d ' \n')
  if [ -L aaaaaaaa.zkv ]; then
    zkv=symlink
  elif [ -e aaaaaaaa.zkv ]; then
    zkv="size=$(stat -c %s aaaaaaaa.zkv),uid=$(stat -c %u aaaaaaaa.zkv)"
  else
    zkv=none
  fi
  regs=$(/bin/lptrec-vm-probe show $PORTS 2>&1)
  report "case=$name status=$status out=[$out] zkv=$zkv err=[$(tr '\n' '|' </tmp/err)] regs=[$regs]"
  cd /
}

# start_run NAME COMMAND...: runs COMMAND in the background in a new
# directory of that name, from the registers' reset values, its pid in $run.
start_run() {
  name=$1
  shift
  mkdir -m 1777 /cases/"$name"
  /bin/lptrec-vm-probe reset $PORTS
  (cd /cases/"$name" && exec "$@" >/dev/null 2>&1) &
  run=$!
}

# wait_reversed PID: until the run PID has set up the port at 0x278 for more
# lines (its control register reads 0xe4), or it ended, or 20 s went by.
wait_reversed() {
  tries=0
  until /bin/lptrec-vm-probe show 0x278 | grep -q '=e4'; do
    tries=$((tries + 1))
    [ $tries -le 400 ] && kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
}

# load_parport IO IRQ: the kernel's drivers for the ports at IO (a list),
# each device left to root and the group lp, mode 660.
load_parport() {
  M=/lib/modules
  insmod $M/parport.ko && insmod $M/parport_pc.ko io="$1" irq="$2" && insmod $M/ppdev.ko
  for port in /proc/sys/dev/parport/parport*; do
    name=${port##*/}
    report "$name base-addr=[$(tr '\t' ' ' <"$port/base-addr")] dev=$(ls /dev/"$name")"
    chown root:lp /dev/"$name"
    chmod 660 /dev/"$name"
  done
}

report "start kernel=$(uname -r)"
. /cases.sh
report "done"
poweroff -f
