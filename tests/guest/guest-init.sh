#!/bin/sh
# /init of the guest-test initramfs: loads the USB serial drivers, runs romwell-run once against
# the port the kernel command line names (romwell.port=/dev/ttyUSB0 or /dev/ttyS1) and prints,
# between "@@" markers on the console, its standard error, its exit status, its record and the
# kernel's log, then powers the machine off. The kernel log gets a line of its own just before
# romwell-run starts and just after it ends, so that the host can put the record's times (from
# the run's start) beside the kernel's (from boot).
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
for module in $(cat /lib/modules/order); do
  insmod "/lib/modules/$module" || echo "@@ insmod $module failed"
done

port=""
baud=115200
for word in $(cat /proc/cmdline); do
  case "$word" in
    romwell.port=*) port="${word#romwell.port=}" ;;
    romwell.baud=*) baud="${word#romwell.baud=}" ;;
  esac
done

# The adapter's device appears once the USB bus has been walked.
tries=0
while [ -n "$port" ] && [ ! -e "$port" ] && [ "$tries" -lt 200 ]; do
  sleep 0.1
  tries=$((tries + 1))
done

cd /data
cat >load.sld <<'SCRIPT'
_TC "^M"
_LF fw.bin
_LA 0x8000
_LV guest
_LD
SCRIPT

if [ -z "$port" ] || [ ! -e "$port" ]; then
  echo "@@ no port ${port:-named on the kernel command line}"
  ls -l /dev/tty[SU]* 2>&1
  status=2
else
  echo "@@ run on $port at $baud"
  # The mark's wall-clock time (the file's, to the clock tick) beside its kernel log time.
  touch /tmp/mark
  echo "romwell-guest: romwell-run starts on $port" >/dev/kmsg
  HOME=/tmp LANG=C.UTF-8 romwell-run --yes -v --port "$port" --baud "$baud" \
    --record /tmp/record.jsonl load.sld >/tmp/stdout.txt 2>/tmp/stderr.txt
  status=$?
  echo "romwell-guest: romwell-run ended with $status" >/dev/kmsg
fi

echo "@@ stderr begin"
cat /tmp/stderr.txt 2>/dev/null
echo "@@ stderr end"
echo "@@ record begin"
cat /tmp/record.jsonl 2>/dev/null
echo "@@ record end"
echo "@@ dmesg begin"
dmesg
echo "@@ dmesg end"
[ -e /tmp/mark ] && echo "@@ mark $(stat -c %y /tmp/mark)"
echo "@@ exit $status"
sync
poweroff -f
