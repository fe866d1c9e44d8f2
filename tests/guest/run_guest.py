#!/usr/bin/python3
"""Runs romwell-run inside a QEMU guest, on the guest kernel's own serial drivers, against
romwell-unit on this machine, and checks what happened.

    run_guest.py BUILD_DIR SOURCE_DIR SCENARIO

The guest (tests/guest/make-image.sh) has two serial lines besides its console, both joined to
a romwell-unit here through QEMU's pipe chardev on the unit's pseudo-terminal:

  /dev/ttyUSB0  an FTDI adapter (qemu-xhci, usb-serial; the guest's ftdi_sio driver)
  /dev/ttyS1    a 16550 UART (the guest's 8250 driver)

Its /init runs romwell-run once (-v, with a record) against the port the kernel command line
names and prints standard error, record, kernel log and exit status between "@@" markers on the
console. Scenarios:

  upload-usb        a whole upload through ttyUSB0, byte for byte
  upload-uart       a whole upload through ttyS1, byte for byte
  unplug-usb        the adapter removed (device_del on QMP) mid-upload: port_lost, exit 1
  drain-uart        the unit reads at the line's rate: the drain waits see the 8250's queue
  unit-killed-uart  the unit killed mid-upload behind ttyS1: no prompt after the upload, exit 1

Exit status: 0 passed, 1 failed (what failed on standard error), 77 skipped (the reason printed:
no QEMU, no kernel package, no image). ROMWELL_GUEST_QEMU names another qemu-system-x86_64.
"""

import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
BAUD = 115200
# The line rate at 115200 baud, 8 data bits, no parity, 1 stop bit: 10 bits a byte.
LINE_BYTES_PER_SECOND = BAUD // 10
# A unit that reads at this rate keeps an upload of 150 KiB going for about 4 s: time enough to
# pull the adapter or kill the unit in its middle.
SLOW_UNIT_RATE = 40000
# The cut comes once the unit has this much of the image.
CUT_AFTER_BYTES = 40 * 1024
BOOT_AND_RUN_LIMIT_S = 150

SCENARIOS = {
    "upload-usb": {"port": "/dev/ttyUSB0"},
    "upload-uart": {"port": "/dev/ttyS1"},
    "unplug-usb": {"port": "/dev/ttyUSB0", "rate": SLOW_UNIT_RATE, "cut": "unplug"},
    "drain-uart": {"port": "/dev/ttyS1", "rate": LINE_BYTES_PER_SECOND},
    "unit-killed-uart": {"port": "/dev/ttyS1", "rate": SLOW_UNIT_RATE, "cut": "kill"},
}


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


class Unit:
    """romwell-unit on a pseudo-terminal of this machine, storing what it receives."""

    def __init__(self, exe, folder, name, rate):
        self.link = os.path.join(folder, name)
        self.store = os.path.join(folder, "store-" + name)
        os.mkdir(self.store)
        self.out = open(os.path.join(folder, name + ".out"), "w+")
        self.err = open(os.path.join(folder, name + ".err"), "w+")
        args = [exe, "--link", self.link, "--store", self.store]
        if rate:
            args += ["--rate", str(rate)]
        self.process = subprocess.Popen(args, stdout=self.out, stderr=self.err,
                                        stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.lexists(self.link):
            check(self.process.poll() is None, "romwell-unit ended at its start: " + self.text_err())
            check(time.monotonic() < deadline, "romwell-unit made no link in 10 s")
            time.sleep(0.02)

    def received(self):
        """Bytes of the image now arriving (its .part file), or of the first one stored."""
        names = sorted(os.listdir(self.store))
        for name in names:
            if name.endswith(".part") or name.endswith(".bin"):
                try:
                    return os.path.getsize(os.path.join(self.store, name))
                except FileNotFoundError:
                    return 0
        return 0

    def stored(self):
        return sorted(n for n in os.listdir(self.store) if n.endswith(".bin"))

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def text_out(self):
        self.out.seek(0)
        return self.out.read()

    def text_err(self):
        self.err.seek(0)
        return self.err.read()


class Qmp:
    """QEMU's machine protocol on a Unix socket: one command at a time."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                check(time.monotonic() < deadline, "QEMU's QMP socket did not open in 10 s")
                time.sleep(0.05)
        self.sock.settimeout(10)
        self.buffer = b""
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(4096)
            check(data, "QEMU closed its QMP socket")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **arguments):
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            answer = self.read()
            if "return" in answer:
                return answer["return"]
            check("error" not in answer, "QMP %s: %s" % (name, answer.get("error")))


def sections(console):
    """The guest's "@@ NAME begin" ... "@@ NAME end" sections, and its "@@ exit N"."""
    lines = console.replace("\r", "").split("\n")
    found = {}
    current = None
    status = None
    for line in lines:
        marker = re.fullmatch(r"@@ (\w+) (begin|end)", line)
        if marker:
            current = marker.group(1) if marker.group(2) == "begin" else None
            found.setdefault(marker.group(1), [])
            continue
        mark = re.fullmatch(r"@@ mark (.*)", line)
        if mark:
            found["mark"] = [mark.group(1)]
            continue
        exit_line = re.fullmatch(r"@@ exit (\d+)", line)
        if exit_line:
            status = int(exit_line.group(1))
        elif current:
            found[current].append(line)
    return found, status


def kernel_time(dmesg, pattern):
    """The kernel's time stamp (seconds since boot) of the first log line matching pattern."""
    for line in dmesg:
        m = re.match(r"\[\s*(\d+\.\d+)\] (.*)", line)
        if m and re.search(pattern, m.group(2)):
            return float(m.group(1))
    return None


def record_lines(record, event):
    return [line for line in record if line["event"] == event]


def run(build, source, name):
    scenario = SCENARIOS[name]
    guest = os.path.join(build, "guest")
    reason_file = os.path.join(guest, "skip-reason")
    if os.path.exists(reason_file):
        with open(reason_file) as f:
            print("SKIP: " + f.read().strip())
        return SKIP
    image = os.path.join(guest, "initramfs.cpio.gz")
    kernel = os.path.join(guest, "vmlinuz")
    payload_path = os.path.join(guest, "payload.bin")
    for needed in (image, kernel, payload_path):
        if not os.path.exists(needed):
            print("SKIP: no guest image (%s is missing; the test guest_image makes it)" % needed)
            return SKIP
    qemu_name = os.environ.get("ROMWELL_GUEST_QEMU", "qemu-system-x86_64")
    qemu = shutil.which(qemu_name)
    if not qemu:
        print("SKIP: %s is not installed (scripts/ensure-packages.sh qemu-system-x86)" % qemu_name)
        return SKIP
    with open(payload_path, "rb") as f:
        payload = f.read()

    # A short folder of its own: a Unix socket's path is limited to about 100 bytes.
    folder = tempfile.mkdtemp(prefix="romwell-guest-")
    keep = os.path.join(guest, "runs", name)
    shutil.rmtree(keep, ignore_errors=True)
    units = []
    qemu_process = None
    console_path = os.path.join(folder, "console.log")
    try:
        exe = os.path.join(build, "bin", "romwell-unit")
        usb_rate = scenario.get("rate") if scenario["port"] == "/dev/ttyUSB0" else None
        uart_rate = scenario.get("rate") if scenario["port"] == "/dev/ttyS1" else None
        usb = Unit(exe, folder, "usb", usb_rate)
        uart = Unit(exe, folder, "uart", uart_rate)
        units = [usb, uart]
        unit = usb if scenario["port"] == "/dev/ttyUSB0" else uart
        qmp_path = os.path.join(folder, "qmp.sock")
        # QEMU's pipe chardev opens PATH.in and PATH.out when both exist, else PATH itself for
        # both directions: here the unit's pseudo-terminal. It has no modem lines to ask, so
        # the guest's CTS stays asserted (a serial or tty chardev would ask, and read it low).
        args = [qemu, "-accel", "tcg", "-cpu", "max", "-m", "512", "-nodefaults",
                "-display", "none", "-no-reboot", "-nic", "none",
                "-kernel", kernel, "-initrd", image,
                "-append", "console=ttyS0 quiet panic=-1 romwell.port=%s romwell.baud=%d"
                % (scenario["port"], BAUD),
                "-serial", "file:" + console_path,
                "-chardev", "pipe,id=uart,path=" + uart.link, "-serial", "chardev:uart",
                "-device", "qemu-xhci,id=xhci",
                "-chardev", "pipe,id=usb,path=" + usb.link,
                "-device", "usb-serial,chardev=usb,id=ftdi",
                "-qmp", "unix:%s,server=on,wait=off" % qmp_path]
        started = time.monotonic()
        with open(os.path.join(folder, "qemu.log"), "w") as qemu_log:
            qemu_process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=qemu_log,
                                            stderr=subprocess.STDOUT)
        qmp = Qmp(qmp_path)
        cut_at = None
        deadline = started + BOOT_AND_RUN_LIMIT_S
        while qemu_process.poll() is None:
            if time.monotonic() > deadline:
                raise Failed("the guest did not power off within %d s" % BOOT_AND_RUN_LIMIT_S)
            if scenario.get("cut") and cut_at is None and unit.received() >= CUT_AFTER_BYTES:
                cut_at = unit.received()
                if scenario["cut"] == "unplug":
                    qmp.command("device_del", id="ftdi")
                else:
                    unit.kill()
                print("%s after the unit had %d bytes" %
                      ("adapter removed" if scenario["cut"] == "unplug" else "unit killed", cut_at))
            time.sleep(0.02)
        print("guest ran %.1f s (boot, run, power-off)" % (time.monotonic() - started))
        with open(console_path, errors="replace") as f:
            console = f.read()
        found, status = sections(console)
        for needed in ("stderr", "record", "dmesg"):
            check(needed in found, "the guest printed no %s section; its console:\n%s"
                  % (needed, console[-3000:]))
        check(status is not None, "the guest printed no exit status")
        stderr = "\n".join(found["stderr"])
        print("romwell-run in the guest, exit %d:\n  %s" % (status, stderr.replace("\n", "\n  ")))
        record_text = "\n".join(found["record"]) + "\n"
        record_path = os.path.join(folder, "record.jsonl")
        with open(record_path, "w") as f:
            f.write(record_text)
        record = [json.loads(line) for line in found["record"] if line.strip()]
        checker = os.path.join(source, "testing", "harness", "check_record.py")
        schema = os.path.join(source, "docs", "record.schema.json")
        checked = subprocess.run([sys.executable, checker, schema, record_path],
                                 capture_output=True, text=True)
        check(checked.returncode == 0, "the record breaks its schema:\n" + checked.stdout +
              checked.stderr)
        dmesg = found["dmesg"]
        uploads = record_lines(record, "upload")
        check(len(uploads) == 1, "the record has %d upload lines, not 1" % len(uploads))
        upload = uploads[0]
        ends = record_lines(record, "end")
        check(len(ends) == 1, "the record has no end line")
        print("upload: %d of %d blocks, %.0f bytes/s (%.0f%% of the line rate), ok %s" % (
            upload["blocks_sent"], upload["blocks"], upload["bytes_per_second"],
            100 * upload["line_rate_fraction"], upload["ok"]))

        if name in ("upload-usb", "upload-uart", "drain-uart"):
            check_whole_upload(status, record, upload, unit, payload)
        if name == "drain-uart":
            check_drain(stderr, upload)
        if name == "unplug-usb":
            check_unplug(status, record, upload, stderr, dmesg, found.get("mark"), cut_at)
        if name == "unit-killed-uart":
            check_unit_killed(status, record, upload, stderr, dmesg, cut_at)
        print("PASSED: " + name)
        return 0
    except Failed as failure:
        print("FAILED: %s: %s" % (name, failure), file=sys.stderr)
        for u in units:
            print("romwell-unit %s: %s%s" % (os.path.basename(u.link), u.text_out(), u.text_err()),
                  file=sys.stderr)
        qemu_output = os.path.join(folder, "qemu.log")
        if os.path.exists(qemu_output):
            with open(qemu_output, errors="replace") as f:
                print("QEMU said: " + f.read()[-2000:], file=sys.stderr)
        if os.path.exists(console_path):
            with open(console_path, errors="replace") as f:
                print("guest console (last lines):\n" + f.read()[-4000:], file=sys.stderr)
        return 1
    finally:
        if qemu_process and qemu_process.poll() is None:
            qemu_process.kill()
            qemu_process.wait()
        for u in units:
            u.stop()
        # What the run left, for a look afterwards.
        shutil.copytree(folder, keep, ignore=shutil.ignore_patterns("*.sock", "usb", "uart"),
                        dirs_exist_ok=True)
        shutil.rmtree(folder, ignore_errors=True)


def check_whole_upload(status, record, upload, unit, payload):
    check(status == 0, "romwell-run exited %d, not 0" % status)
    check(record_lines(record, "end")[0]["outcome"] == "completed", "the run did not complete")
    check(upload["ok"] is True, "the upload line says ok false")
    check(upload["sha256"] == hashlib.sha256(payload).hexdigest(),
          "the record's sha256 is not the image's")
    stored = unit.stored()
    check(stored == ["image-0001.bin"], "the unit stored %s" % stored)
    with open(os.path.join(unit.store, stored[0]), "rb") as f:
        received = f.read()
    check(len(received) == len(payload), "the unit received %d bytes of %d" %
          (len(received), len(payload)))
    first_difference = next((i for i, (a, b) in enumerate(zip(received, payload)) if a != b), None)
    check(first_difference is None, "the unit's image differs from the one sent at byte %s"
          % first_difference)
    check(" OK" in unit.text_out(), "the unit's line: " + unit.text_out())


def check_drain(stderr, upload):
    m = re.search(r"drain: (\d+) of the (\d+) blocks (?:was|were) still queued for the line when handed "
                  r"over \(at most (\d+) bytes", stderr)
    check(m, "no drain line of a queue the driver reported (-v):\n" + stderr)
    queued, blocks, most = (int(g) for g in m.groups())
    check(blocks == upload["blocks"], "the drain line counts %d blocks, the upload %d" %
          (blocks, upload["blocks"]))
    # The 8250 driver takes a whole block (its queue holds 4 KiB): what stays pending after the
    # hand-over is its queue, as TIOCOUTQ tells it, and a block's worth at most.
    check(queued > 0 and 0 < most <= 2000, "the drain waits saw no driver queue: " + m.group(0))
    check("never empties" not in stderr, "a drain wait timed out")
    print("drain: %d of %d blocks were queued in the 8250 driver after their hand-over, up to %d"
          " bytes" % (queued, blocks, most))


def wall_seconds(text):
    """Seconds since the epoch of "2027-01-03T05:04:30.354Z" (a record's) or
    "2027-01-03 05:08:41.351088623 +0000" (busybox stat's, always UTC in the guest)."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\d)[T ](\d\d:\d\d:\d\d)(?:\.(\d+))?(?:Z| \+0000)", text)
    check(m, "not a UTC time: " + text)
    whole = datetime.datetime.strptime(m.group(1) + " " + m.group(2), "%Y-%m-%d %H:%M:%S")
    whole = whole.replace(tzinfo=datetime.timezone.utc).timestamp()
    return whole + (float("0." + m.group(3)) if m.group(3) else 0.0)


def check_unplug(status, record, upload, stderr, dmesg, mark, cut_at):
    check(cut_at is not None, "the upload ended before the adapter could be removed")
    check(status == 1, "romwell-run exited %d, not 1" % status)
    lost = record_lines(record, "port_lost")
    check(len(lost) == 1, "the record has %d port_lost lines, not 1" % len(lost))
    end = record_lines(record, "end")[0]
    check(record.index(lost[0]) < record.index(end), "port_lost comes after the end line")
    check(upload["ok"] is False and upload["blocks_sent"] < upload["blocks"],
          "the upload went on past the removal: %s" % upload)
    check("RS232 connection failure" in stderr and "has gone away" in stderr,
          "romwell-run did not say that the device went away:\n" + stderr)
    started = kernel_time(dmesg, r"romwell-guest: romwell-run starts")
    gone = kernel_time(dmesg, r"usb \S+: USB disconnect")
    ended = kernel_time(dmesg, r"romwell-guest: romwell-run ended")
    check(None not in (started, gone, ended), "the kernel log lacks the run's marks or the "
          "disconnect:\n" + "\n".join(dmesg[-20:]))
    check(started < gone < ended, "the disconnect (%.3f s) is not inside the run (%.3f to %.3f s)"
          % (gone, started, ended))
    # The disconnect's wall-clock time: the mark's (a file's time, written just before the
    # mark went to the kernel log, to the clock tick) and the kernel's time from the mark on.
    # Beside the record's wall-clock time of port_lost it bounds from above how long the loss
    # took to reach the record (by the moment between the file and the log line).
    check(mark, "the guest printed no mark time")
    gone_wall = wall_seconds(mark[0]) + (gone - started)
    after = wall_seconds(lost[0]["time"]) - gone_wall
    print("port_lost %.3f s after the guest kernel's \"USB disconnect\" (at most, +-0.005 s of "
          "clock ticks; %.3f s into the run); reason: %s" % (after, lost[0]["t"],
                                                             lost[0]["reason"]))
    if after > 1.0:
        print("NOTE: more than a second between the disconnect and port_lost")


def check_unit_killed(status, record, upload, stderr, dmesg, cut_at):
    check(cut_at is not None, "the upload ended before the unit could be killed")
    check(status == 1, "romwell-run exited %d, not 1" % status)
    check(not record_lines(record, "port_lost"), "a port_lost line, though the UART stayed")
    check(upload["ok"] is False, "the upload line says ok true")
    check("Unable to receive prompt after upload" in stderr,
          "romwell-run did not miss the prompt after the upload:\n" + stderr)
    check(record_lines(record, "end")[0]["outcome"] == "upload failed",
          "the outcome is %s" % record_lines(record, "end")[0]["outcome"])
    check(kernel_time(dmesg, r"USB disconnect") is None, "a USB disconnect in the guest")


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
