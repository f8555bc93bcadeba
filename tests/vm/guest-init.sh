#!/bin/busybox sh
# /init of the test machine: runs each case in a fresh directory and reports
# one "LPTREC-VM" line per case on the serial console, then powers off.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /cases
chmod 1777 /tmp

report() { echo "LPTREC-VM $*"; }

# run_case NAME DIR-MODE COMMAND...: runs COMMAND in a new directory.
run_case() {
  name=$1 mode=$2
  shift 2
  dir=/cases/$name
  mkdir -m "$mode" "$dir"
  [ -n "$PLANT" ] && ln -s "$PLANT" "$dir/aaaaaaaa.zkv"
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
  report "case=$name status=$status out=[$out] zkv=$zkv err=[$(tr '\n' '|' </tmp/err)]"
  cd /
}

probe() { report "probe=$1 $(/bin/lptrec-vm-probe 2>&1)"; }

report "start kernel=$(uname -r)"
probe reset
run_case direct-io-root 755 /bin/lptrec
probe after-direct-io

M=/lib/modules
insmod $M/parport.ko && insmod $M/parport_pc.ko io=0x278 irq=none && insmod $M/ppdev.ko
report "base-addr=[$(tr '\t' ' ' </proc/sys/dev/parport/parport0/base-addr)] dev=$(ls /dev/parport0)"
chown root:lp /dev/parport0
chmod 660 /dev/parport0

run_case ppdev-root 755 /bin/lptrec
probe after-ppdev
run_case ppdev-group 777 su -s /bin/sh alice -c /bin/lptrec
run_case no-access 777 su -s /bin/sh bob -c /bin/lptrec
run_case sudo 1777 env SUDO_UID=1000 SUDO_GID=1000 /bin/lptrec

echo keep >/etc/secret
chmod 644 /etc/secret
PLANT=/etc/secret
run_case sudo-planted-symlink 1777 env SUDO_UID=1000 SUDO_GID=1000 /bin/lptrec
PLANT=
report "secret=[$(cat /etc/secret)] secret-uid=$(stat -c %u /etc/secret)"

report "done"
poweroff -f
