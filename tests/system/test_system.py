#!/usr/bin/env python3
"""The full-system test: the armhf package on a real ARMv7 Debian system.

qemu-system-arm's virt machine (Cortex-A15, no KVM needed) boots the Debian
12 armhf image of tests/system/build_image. The receiver line is the second
port of a PCI 16550 card, so the program meets the real 8250 driver and its
termios as /dev/ttyS1; the host end of that port is a socket into which the
bundled receiver log is fed at the receiver's pace. The package comes in
over a 9p share and is installed with dpkg, then upgraded to the same
version rebuilt; the guest is rebooted once. Everything is checked inside
it, through the QEMU guest agent: the start at installation, the restart at
the upgrade, the start at boot, the pins, the line's settings, the
positions, the stop, a receiver that goes away, a line that goes away,
removal and purge.

Run (as root; tools/run_tests --system builds what it needs and runs it):
    tests/system/test_system.py --deb build-armhf/serial-web_1.0.0_armhf-static.deb
        --reference build/serial_web [--dynamic-deb DEB] [--log tools/receiver.nmea]
        [--cache DIR] [--work build-system]
--reference is a host build of serial_web: run on the simulated board over
the same log, it gives the positions the board must publish. The guest image
is kept in --cache (default $XDG_CACHE_HOME/serial_web, or ~/.cache/serial_web),
outside the clone, so that every clone and CI run on the machine reuses it;
a failed run keeps its console and qemu logs in --work.
Exit status: 0 when every check passed, 1 when one failed, 77 when the test
board cannot be built or started here (the message says why).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from simboard import receiver_seconds  # noqa: E402

SKIP_STATUS = 77
BAUD = 9600
BITS_PER_BYTE = 10  # start bit, 8 data bits, stop bit
UNIT = "serial_web.service"
PACKAGE = "serial-web"
PIN_FILES = ("/sys/devices/virtual/misc/gpio/mode/gpio0", "/sys/devices/virtual/misc/gpio/mode/gpio1")
LINE = "/dev/ttyS1"
# The card's other port: same driver, never opened by the program, so its
# settings are what the kernel gives a port before anybody sets it.
SPARE_LINE = "/dev/ttyS0"
READ_SYSCALL = 3  # read on 32-bit ARM (EABI)
FIONREAD = 0x541B
# Settings of another kind than the kernel's and the program's, so that
# their return after a stop proves the program saved and restored them.
ODD_SETTINGS = "4800 cs7 parenb parodd cstopb igncr -echo"
# stty's delay styles, which it shows without a '-' even when they are zero.
STTY_DELAYS = {"nl0", "cr0", "tab0", "bs0", "vt0", "ff0"}
BOOT_TIMEOUT = 600
FEED_SLACK = 120  # how long the board may lag the feed before it counts as lost
FIX_SECONDS_FED = 11  # seconds of the log fed from its first fix on, that one included


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


# --- the test board ----------------------------------------------------------

class Agent:
    """The QEMU guest agent's JSON protocol over the virtio port's socket."""

    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""
        self.sync_id = int(time.time()) % 100000 * 1000

    def _connect(self):
        if self.sock is None:
            self.sock = socket.socket(socket.AF_UNIX)
            self.sock.connect(self.path)
            self.buffer = b""

    def _reply(self, deadline, delimited=False):
        """The next reply (after a 0xFF when the request was delimited)."""
        while True:
            if delimited:
                start = self.buffer.find(b"\xff")
                if start >= 0:
                    self.buffer = self.buffer[start + 1:]
                    delimited = False
                    continue
            elif b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    return json.loads(line)
                except ValueError:
                    continue  # left over from a guest that went down mid-reply
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the guest agent")
            self.sock.settimeout(min(left, 5))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise ConnectionError("guest agent socket closed")
            self.buffer += data

    def sync(self, timeout):
        """Waits until the agent answers; returns False on time-out. The 0xFF
        resets the agent's parser after a guest that went down mid-request."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sync_id += 1
            try:
                self._connect()
                self.sock.sendall(b"\xff" + json.dumps(
                    {"execute": "guest-sync-delimited", "arguments": {"id": self.sync_id}}).encode() + b"\n")
                attempt = min(deadline, time.monotonic() + 10)
                while True:
                    reply = self._reply(attempt, delimited=True)
                    if reply.get("return") == self.sync_id:
                        return True
            except (TimeoutError, OSError):
                time.sleep(1)
        return False

    def call(self, command, arguments=None, timeout=60):
        message = {"execute": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        reply = self._reply(time.monotonic() + timeout)
        if "error" in reply:
            raise RuntimeError("guest agent: %s: %s" % (command, reply["error"].get("desc")))
        return reply.get("return")

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


class Guest:
    """The test board under qemu-system-arm."""

    def __init__(self, image, share, work, sockets, smp):
        self.work = work
        self.console = os.path.join(work, "console.log")
        self.agent = Agent(os.path.join(sockets, "agent.sock"))
        self.receiver_socket = os.path.join(sockets, "receiver.sock")
        command = [
            "qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15",
            "-smp", str(smp), "-m", "512", "-nodefaults", "-display", "none",
            # Writes go to a scratch file: the cached image stays as built.
            "-snapshot",
            "-kernel", os.path.join(image, "vmlinuz"), "-initrd", os.path.join(image, "initrd.img"),
            "-append", "root=/dev/vda rw console=ttyAMA0",
            "-drive", "file=%s,format=raw,if=none,id=root" % os.path.join(image, "root.img"),
            "-device", "virtio-blk-device,drive=root",
            "-chardev", "file,id=console,path=%s" % self.console, "-serial", "chardev:console",
            "-device", "virtio-serial-device",
            "-chardev", "socket,id=agent,path=%s,server=on,wait=off" % self.agent.path,
            "-device", "virtserialport,chardev=agent,name=org.qemu.guest_agent.0",
            # The receiver on the card's second port, /dev/ttyS1.
            "-chardev", "null,id=spare",
            "-chardev", "socket,id=receiver,path=%s,server=on,wait=off" % self.receiver_socket,
            "-device", "pci-serial-2x,chardev1=spare,chardev2=receiver",
            "-fsdev", "local,id=debs,path=%s,security_model=none,readonly=on" % share,
            "-device", "virtio-9p-device,fsdev=debs,mount_tag=debs",
        ]
        self.qemu_log = open(os.path.join(work, "qemu.log"), "wb")
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.qemu_log,
                                     stderr=subprocess.STDOUT)

    def wait_up(self, timeout=BOOT_TIMEOUT):
        """Waits for the agent, then for the end of the boot."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.agent.path):
            check(self.qemu.poll() is None, "qemu-system-arm ended: %s" % self.qemu_tail())
            check(time.monotonic() < deadline, "qemu-system-arm made no agent socket")
            time.sleep(0.2)
        check(self.agent.sync(deadline - time.monotonic()),
              "the guest agent did not answer within %d s; console:\n%s" % (timeout, self.console_tail()))
        state = self.sh("systemctl is-system-running --wait", check_status=False,
                        timeout=deadline - time.monotonic()).strip()
        if state != "running":
            failed = self.sh("systemctl --failed --no-legend --plain", check_status=False)
            print("      system state after boot: %s; failed units: %s" % (state, failed.strip() or "none"))

    def run(self, command, timeout=120, stdin=None):
        """Runs a shell command in the guest: (status, stdout, stderr)."""
        arguments = {"path": "/bin/sh", "arg": ["-c", command], "capture-output": True}
        if stdin is not None:
            arguments["input-data"] = base64.b64encode(stdin).decode()
        pid = self.agent.call("guest-exec", arguments)["pid"]
        deadline = time.monotonic() + timeout
        delay = 0.05
        while True:
            status = self.agent.call("guest-exec-status", {"pid": pid})
            if status["exited"]:
                break
            check(time.monotonic() < deadline, "guest command timed out after %d s: %s" % (timeout, command))
            time.sleep(delay)
            delay = min(delay * 2, 0.5)
        out = base64.b64decode(status.get("out-data", "")).decode(errors="replace")
        err = base64.b64decode(status.get("err-data", "")).decode(errors="replace")
        code = status.get("exitcode", -status.get("signal", 0) or -1)
        return code, out, err

    def sh(self, command, check_status=True, timeout=120):
        """stdout of a guest command that must succeed (unless check_status is off)."""
        code, out, err = self.run(command, timeout=timeout)
        if check_status:
            check(code == 0, "guest command failed (status %s): %s\n%s%s" % (code, command, out, err))
        return out

    def boot_id(self):
        return self.sh("cat /proc/sys/kernel/random/boot_id").strip()

    def reboot(self, timeout=BOOT_TIMEOUT):
        """Reboots and waits for the end of the new boot; returns the
        seconds until the new system's agent answered, and its uptime then."""
        old = self.boot_id()
        began = time.monotonic()
        try:
            self.run("systemctl reboot", timeout=30)
        except (TimeoutError, OSError, CheckFailed, RuntimeError):
            # The agent went down with the system; the status of the command
            # may be asked of the new system's agent, which never ran it.
            pass
        deadline = began + timeout
        while True:
            check(time.monotonic() < deadline, "no new boot within %d s" % timeout)
            check(self.qemu.poll() is None, "qemu-system-arm ended: %s" % self.qemu_tail())
            if self.agent.sync(min(30, deadline - time.monotonic())):
                try:
                    if self.boot_id() != old:
                        break
                except (TimeoutError, OSError, CheckFailed, RuntimeError):
                    # An agent may answer the sync and be gone, or started
                    # again, before the command's status: the new one does
                    # not know its pid.
                    pass
            time.sleep(1)
        back = time.monotonic() - began
        # The new system's agent may itself be started again during the boot
        # (the command in progress is then unknown to it): asked again.
        for attempt in range(5):
            try:
                uptime = self.uptime_usec() / 1e6
                self.wait_up(deadline - time.monotonic())
                return back, uptime
            except RuntimeError as e:
                if "Invalid parameter 'pid'" not in str(e) or attempt == 4:
                    raise
                self.agent.sync(min(30, deadline - time.monotonic()))

    def unit(self, *properties):
        out = self.sh("systemctl show %s -p %s" % (UNIT, ",".join(properties)))
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def manager(self, *properties):
        out = self.sh("systemctl show -p %s" % ",".join(properties))
        return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def unit_events(self, since_usec=0):
        """systemd's messages about the unit in this boot, from the journal:
        (monotonic µs, message, fields), after since_usec."""
        out = self.sh("journalctl -b -o json _PID=1 UNIT=%s" % UNIT)
        events = []
        for line in out.splitlines():
            entry = json.loads(line)
            usec = int(entry["__MONOTONIC_TIMESTAMP"])
            if usec > since_usec:
                events.append((usec, entry.get("MESSAGE", ""), entry))
        return events

    def program_messages(self):
        """What the program wrote (its perror lines) in this boot."""
        return self.sh("journalctl -b -o cat _SYSTEMD_UNIT=%s _TRANSPORT=stdout" % UNIT, check_status=False)

    def mount_share(self):
        """The host's packages, at /mnt/debs."""
        self.sh("mountpoint -q /mnt/debs || { mkdir -p /mnt/debs && "
                "mount -t 9p -o trans=virtio,version=9p2000.L,ro debs /mnt/debs; }")

    def uptime_usec(self):
        return int(float(self.sh("cut -d' ' -f1 /proc/uptime")) * 1e6)

    def line_counters(self, line=1):
        """The UART's counters from /proc/tty/driver/serial: rx, oe (overruns)..."""
        out = self.sh("cat /proc/tty/driver/serial")
        for row in out.splitlines():
            if row.startswith("%d:" % line):
                return {k: int(v) for k, v in re.findall(r"\b(tx|rx|fe|pe|brk|oe|bo):(\d+)", row)}
        raise CheckFailed("no port %d in /proc/tty/driver/serial:\n%s" % (line, out))

    def settings(self, line=LINE, all_flags=False):
        return self.sh("stty -F %s %s" % (line, "-a" if all_flags else "-g")).strip()

    def reading_line(self):
        """The program's pid when it waits in read on the line with nothing
        left unread there, else None. Lines are handled one after the other,
        so everything that came before has been handled."""
        code, out, _ = self.run(
            "pid=$(systemctl show -p MainPID --value %s); [ \"$pid\" -gt 0 ] || exit 1; "
            "read nr fd rest </proc/$pid/syscall; [ \"$nr\" = %d ] || exit 1; "
            "[ \"$(readlink /proc/$pid/fd/$(($fd)))\" = %s ] || exit 1; "
            "perl -e 'use Fcntl; sysopen(my $f, \"%s\", O_RDONLY|O_NONBLOCK|O_NOCTTY) or die \"$!\"; "
            "my $n = pack(\"L\", 0); ioctl($f, %d, $n) or die \"$!\"; exit(unpack(\"L\", $n) ? 1 : 0)' && echo $pid"
            % (UNIT, READ_SYSCALL, LINE, LINE, FIONREAD))
        return int(out) if code == 0 and out.strip() else None

    def wait_reading(self, timeout=120, what="the program to wait on the line"):
        deadline = time.monotonic() + timeout
        while True:
            pid = self.reading_line()
            if pid:
                return pid
            check(time.monotonic() < deadline, "timed out waiting for %s; its messages:\n%s"
                  % (what, self.program_messages()))
            time.sleep(0.5)

    def read_file(self, path):
        code, out, _ = self.run("cat %s" % path)
        return out if code == 0 else None

    def mtime(self, path):
        code, out, _ = self.run("stat -c %%.9Y %s" % path)
        return float(out) if code == 0 else None

    def qemu_tail(self):
        self.qemu_log.flush()
        with open(self.qemu_log.name, "rb") as f:
            return f.read()[-2000:].decode(errors="replace")

    def console_tail(self, size=4000):
        try:
            with open(self.console, "rb") as f:
                return f.read()[-size:].decode(errors="replace")
        except OSError:
            return ""

    def close(self):
        self.agent.close()
        if self.qemu.poll() is None:
            self.qemu.terminate()
            try:
                self.qemu.wait(30)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()
        self.qemu_log.close()


class Receiver:
    """The host end of the receiver line: bursts of sentences, one a second,
    each byte at the receiver's 9600 baud."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.sent = 0
        self.thread = None
        self.error = None

    def send_seconds(self, seconds):
        start = time.monotonic()
        for n, burst in enumerate(seconds):
            delay = start + n - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            data = b"".join(burst)
            begin = time.monotonic()
            for offset in range(0, len(data), 16):
                chunk = data[offset:offset + 16]
                self.sock.sendall(chunk)
                self.sent += len(chunk)
                due = begin + (offset + len(chunk)) * BITS_PER_BYTE / BAUD - time.monotonic()
                if due > 0:
                    time.sleep(due)

    def start(self, seconds):
        def feed():
            try:
                self.send_seconds(seconds)
            except OSError as e:
                self.error = e
        self.thread = threading.Thread(target=feed, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join()
        if self.error:
            raise CheckFailed("feeding the receiver line failed: %s" % self.error)

    def close(self):
        self.sock.close()


# --- what the board must publish ---------------------------------------------

def simulated_positions(reference, lines, work):
    """pos_init and pos_actu that the host build publishes on the simulated
    board for these receiver lines (None for a file it does not write)."""
    log = os.path.join(work, "log.nmea")
    with open(log, "wb") as f:
        f.write(b"".join(lines))
    tmp = tempfile.mkdtemp(dir=work)
    result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "simboard.py"), reference, log,
                             "--pace", "fast", "--tmp", tmp], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise CheckFailed("the simulated board failed (status %d):\n%s"
                          % (result.returncode, result.stdout.decode(errors="replace")))
    positions = []
    for name in ("pos_init", "pos_actu"):
        try:
            with open(os.path.join(tmp, name)) as f:
                positions.append(f.read())
        except FileNotFoundError:
            positions.append(None)
    shutil.rmtree(tmp)
    return tuple(positions)


def rebuild_package(deb, rebuilt, work):
    """The package of the same version as a rebuild makes it: the same
    files, but a program whose bytes differ (here by a zero byte appended,
    which the loader never reads). Returns the new program's sha256."""
    tree = tempfile.mkdtemp(dir=work)
    os.chmod(tree, 0o755)  # the package's "./", as the original has it
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    program = os.path.join(tree, "usr", "bin", "serial_web")
    with open(program, "ab") as f:
        f.write(b"\0")
    with open(os.path.join(tree, "DEBIAN", "md5sums"), "w") as sums:
        for folder, _, files in os.walk(tree):
            for name in sorted(files):
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, tree)
                if not relative.startswith("DEBIAN"):
                    with open(path, "rb") as f:
                        sums.write("%s  %s\n" % (hashlib.md5(f.read()).hexdigest(), relative))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, rebuilt], check=True, stdout=subprocess.DEVNULL)
    with open(program, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    shutil.rmtree(tree)
    return digest


def timespan(text):
    """Seconds in a systemd time span as systemctl show prints it ("5s", "100ms", "1min 30s")."""
    units = {"us": 1e-6, "ms": 1e-3, "s": 1, "min": 60, "h": 3600}
    parts = re.findall(r"([\d.]+)(us|ms|min|s|h)", text)
    check(parts, "not a time span: %r" % text)
    return sum(float(n) * units[u] for n, u in parts)


# --- The multi-GNSS package --------------------------------------------------

GNSS_PACKAGE = "serial-web-gnss"
CHECK_SLACK_SECONDS = 4  # --check reads this much longer than the stretch it is sent
# The pid of the serial_web --check started in the background, when it waits
# for the line's bytes: in poll, ppoll or read (32-bit ARM EABI numbers 168,
# 336, 414 for ppoll_time64, 3). Shell builtins alone: the check leaves 9600
# baud after 2 s without a sentence, so the look must be quick.
CHECK_WAITING = ("read pid </run/check.pid && read nr rest </proc/$pid/syscall && "
                 "case $nr in 168|336|414|3) echo $pid;; esac")


def gn_only(seconds):
    """The seconds of a receiver that talks as GNSS alone: its GP sentences
    sent as GN (checksums made anew), its own GN ones left out, so that the
    GN build publishes what the GP-only build does from the original."""
    converted = []
    for burst in seconds:
        lines = []
        for line in burst:
            if line.startswith(b"$GP"):
                body = b"GN" + line[3:].split(b"*", 1)[0].rstrip(b"\r\n")
                checksum = 0
                for byte in body:
                    checksum ^= byte
                lines.append(b"$%s*%02X\r\n" % (body, checksum))
        converted.append(lines)
    return converted

# --- end of the multi-GNSS package ---------------------------------------------


def has_fix(burst):
    # The default packages decode the GPS talker alone: the log's $GNRMC
    # brings them no fix.
    return any(re.match(rb"\$GPRMC,[^,]*,A,", line) for line in burst)


# --- the line is the service's alone, and the service always comes back ----

# Run in the guest: opens the line as the given user would, without making
# it a controlling terminal; prints "opened" or the error's name.
OPEN_LINE = ("perl -MFcntl -MErrno -e 'if (sysopen(my $f, \"%s\", O_RDWR|O_NOCTTY|O_NONBLOCK)) "
             "{ print \"opened\" } else { print((grep { $!{$_} } keys %%!)[0]) }'" % LINE)
# Run in the guest: holds the line open for SECONDS in the background,
# with its lock if asked ("lock"), as an administrator's terminal program
# may, never as its controlling terminal; prints the holder's pid once it
# holds the line.
HOLDER_PID = "/run/line-holder.pid"
HOLD_LINE = ("rm -f {pid}; setsid -f perl -MFcntl=:DEFAULT,:flock -e 'sysopen(my $f, \"{line}\", "
             "O_RDONLY|O_NOCTTY|O_NONBLOCK) or die; flock($f, LOCK_EX) or die if $ARGV[1] eq \"lock\"; "
             "open(my $p, \">\", \"{pid}\") or die; print $p $$; close $p; sleep $ARGV[0]' %d %s "
             "</dev/null >/dev/null 2>&1; for i in $(seq 100); do [ -s {pid} ] && break; sleep 0.1; done; "
             "cat {pid}").format(line=LINE, pid=HOLDER_PID)

# Run in the guest, as {user}: opens the line, takes its lock and makes it
# exclusive (TIOCEXCL), then reads it until it is hung up, and says how many
# bytes it read before; prints its pid once it holds the line.
HOLDER_STATE = "/tmp/line-holder.state"
HOLD_LINE_EXCLUSIVE = (
    "rm -f {pid} {state}; setsid -f {{user}} perl -MFcntl=:DEFAULT,:flock -e 'sysopen(my $f, \"{line}\", "
    "O_RDWR|O_NOCTTY|O_NONBLOCK) or die; flock($f, LOCK_EX|LOCK_NB) or die; ioctl($f, 0x540C, 0) or die; "
    "open(my $p, \">\", \"{pid}\") or die; print $p $$; close $p; my $n = 0; "
    "while (1) {{{{ my $r = sysread($f, my $b, 4096); if (defined $r && $r == 0) {{{{ last }}}} "
    "$n += $r if $r; select(undef, undef, undef, 0.05) }}}} "
    "open(my $s, \">\", \"{state}\") or die; print $s \"hung up after $n bytes\"; close $s; sleep 600' "
    "</dev/null >/dev/null 2>&1; for i in $(seq 100); do [ -s {pid} ] && break; sleep 0.1; done; "
    "cat {pid}").format(line=LINE, pid="/tmp/line-holder.pid", state=HOLDER_STATE)


class LineSteps:
    """The steps about who may have the line: the package's udev rule, a
    kill -9 of the service, a descriptor from before the rule taken back,
    the rule's removal."""

    def line_owner(self):
        return self.guest.sh("stat -c '%%U:%%G %%a' %s" % LINE).strip()

    def line_before_the_package(self):
        self.default_line = self.line_owner()
        return "%s is %s, as the board's udev rules make it" % (LINE, self.default_line)

    def line_is_the_services(self):
        guest = self.guest
        owner = self.line_owner()
        check(owner == "root:root 600", "%s is %s after dpkg -i, not root:root 600" % (LINE, owner))
        dialout = guest.sh("getent group dialout | cut -d: -f3").strip()
        seen = guest.sh("setpriv --reuid=nobody --regid=nogroup --groups=%s %s" % (dialout, OPEN_LINE)).strip()
        check(seen == "EACCES", "nobody in the group dialout opening %s: %s, not EACCES" % (LINE, seen))
        return "%s is %s (it was %s); nobody in the group dialout gets %s opening it" % (
            LINE, owner, self.default_line, seen)

    def line_still_the_services(self):
        self.guest.sh("udevadm settle")
        owner = self.line_owner()
        check(owner == "root:root 600", "%s is %s, not root:root 600" % (LINE, owner))
        return "%s is %s" % (LINE, owner)

    def restarted(self, old_pid, what):
        """Waits for systemd to run the program again after `old_pid` ended."""
        guest = self.guest
        deadline = time.monotonic() + 60
        while True:
            pid = guest.reading_line()
            if pid and pid != old_pid:
                return pid
            check(time.monotonic() < deadline, "no restart within 60 s of %s; state %s; messages:\n%s"
                  % (what, guest.unit("ActiveState", "SubState", "NRestarts"), guest.program_messages()))
            time.sleep(0.5)

    def killed(self):
        # Another root descriptor holds the tty meanwhile: what the killed
        # run left on it stays, and must not keep the next run out.
        guest = self.guest
        guest.sh("systemctl start %s" % UNIT)
        pid = guest.wait_reading()
        messages = guest.program_messages()
        holder = guest.sh(HOLD_LINE % (120, "open")).strip()
        restarts = int(guest.unit("NRestarts")["NRestarts"])
        guest.sh("kill -9 %d" % pid)
        new = self.restarted(pid, "kill -9")
        unit = guest.unit("NRestarts", "ExecMainStatus")
        self.feed_stretch(self.stretches[0], self.expected_stretches[0])
        guest.sh("kill %s" % holder)
        check(int(unit["NRestarts"]) == restarts + 1, "restarts %s, before the kill %d" % (unit, restarts))
        check(guest.program_messages() == messages, "the program's messages after the kill:\n%s"
              % guest.program_messages()[len(messages):])
        return ("pid %d killed while another process held %s open; systemd started pid %d (restarts %d to %s), "
                "which read the receiver: pos_actu %r; no message" % (
                    pid, LINE, new, restarts, unit["NRestarts"], self.expected_stretches[0]))

    def taken_back(self):
        # A user of the group dialout opened the line while it was 0660
        # (before the package's rule), took its lock and made it exclusive,
        # and keeps that descriptor once the rule has made the line 0600.
        # The service's start takes the line back: it runs, publishes, and
        # the holder's descriptor reads nothing more.
        guest = self.guest
        pid = guest.wait_reading()
        guest.sh("systemctl stop %s" % UNIT)
        messages = guest.program_messages()
        guest.sh("chown root:dialout %s && chmod 0660 %s" % (LINE, LINE))
        dialout = guest.sh("getent group dialout | cut -d: -f3").strip()
        holder = guest.sh(HOLD_LINE_EXCLUSIVE.format(
            user="setpriv --reuid=nobody --regid=nogroup --groups=%s" % dialout)).strip()
        check(holder.isdigit(), "the line's holder: %r" % holder)
        guest.sh("udevadm trigger --settle --action=change %s" % LINE)
        owner = self.line_owner()
        check(owner == "root:root 600", "%s is %s after the rule, not root:root 600" % (LINE, owner))
        guest.sh("systemctl start %s" % UNIT)
        new = self.restarted(pid, "the start")
        self.feed_stretch(self.stretches[1], self.expected_stretches[1])
        state = guest.unit("ActiveState", "NRestarts")
        seen = guest.sh("cat %s" % HOLDER_STATE).strip()
        guest.sh("kill %s" % holder)
        guest.sh("systemctl stop %s" % UNIT)
        check(state["ActiveState"] == "active", "the service after the start: %s" % state)
        check(seen == "hung up after 0 bytes", "the holder's descriptor: %r" % seen)
        added = guest.program_messages()[len(messages):]
        check(added == "", "the program's messages:\n%s" % added)
        return ("pid %s (nobody, group dialout) opened %s at 0660, locked it and made it exclusive; the rule "
                "made it %s; pid %d started, %s (restarts %s), published %r; the holder: %s; no message"
                % (holder, LINE, owner, new, state["ActiveState"], state["NRestarts"], self.expected_stretches[1],
                   seen))

    def line_default_again(self):
        owner = self.line_owner()
        check(owner == self.default_line, "%s is %s after dpkg -r, not %s as before the package"
              % (LINE, owner, self.default_line))
        return "%s is %s again" % (LINE, owner)


# --- end of the line's steps -------------------------------------------------


# --- the steps ---------------------------------------------------------------

def stty_flags(text):
    """The flags stty -a shows as set, and its speed, min and time."""
    words = re.split(r"[\s;]+", text)
    on = {w for w in words if re.fullmatch(r"[a-z0-9]+", w) and not w.isdigit()} - STTY_DELAYS
    # Names of fields, not flags.
    on -= {"speed", "baud", "rows", "columns", "line", "min", "time", "intr", "quit", "erase", "kill",
           "eof", "eol", "eol2", "swtch", "start", "stop", "susp", "rprnt", "werase", "lnext",
           "discard", "undef"}
    speed = re.search(r"speed (\d+) baud", text)
    vmin = re.search(r"\bmin = (\d+)", text)
    vtime = re.search(r"\btime = (\d+)", text)
    return on, speed and speed.group(1), vmin and vmin.group(1), vtime and vtime.group(1)


class SystemTest(LineSteps):
    """The steps, in order; each returns what it saw, or raises CheckFailed."""

    def __init__(self, args, image, work, sockets, share, rebuilt_digest):
        self.args = args
        self.rebuilt_digest = rebuilt_digest
        self.image = image
        self.work = work
        self.sockets = sockets
        self.share = share
        self.guest = None
        with open(args.log, "rb") as f:
            self.lines = f.read().splitlines(keepends=True)
        self.seconds = list(receiver_seconds(self.lines))
        fixes = [n for n, burst in enumerate(self.seconds) if has_fix(burst)]
        check(fixes, "%s has no RMC sentence with a fix" % args.log)
        self.first_fix = fixes[0]
        # The long run checks the UART path and what is published at the
        # receiver's pace: the log up to its first fix and a few seconds of
        # fix after it are enough for that, and for pos_init and pos_actu
        # both to be written. The decoding of the whole log is the host's
        # and qemu-user's tests' job.
        self.feed = self.seconds[:self.first_fix + FIX_SECONDS_FED]
        self.feed_lines = [line for burst in self.feed for line in burst]
        # Two short stretches that end with a fix, for the runs after the long one.
        last = fixes[-1]
        self.stretches = [self.seconds[max(0, last - 19):max(0, last - 9)], self.seconds[max(0, last - 9):last + 1]]
        self.first_position = None

    def steps(self):
        steps = [
            ("expected positions from the host build on the simulated board", self.expected_positions),
            ("boot the test board (qemu-system-arm -M virt, Cortex-A15)", self.boot),
            ("%s before the package" % LINE, self.line_before_the_package),  # line steps
            ("dpkg -i the armhf package: enabled, and running without a reboot", self.install),
            ("after dpkg -i %s is root's, 0600: another user's open is refused" % LINE,  # line steps
             self.line_is_the_services),
            ("dpkg -i of the same version rebuilt: the service restarted with the new program", self.upgrade),
            ("reboot", self.reboot),
            ("the service was started at boot by systemd", self.started_at_boot),
            ("after the reboot %s is still root's, 0600" % LINE, self.line_still_the_services),  # line steps
            ("the receiver starts sending (the bundled log, real pace)", self.receiver_starts),
            ("both pin-mode files hold 3", self.pins),
            ("%s is raw 9600 8N1 while the program runs" % LINE, self.raw_line),
            ("first position published", self.first_published),
            ("the log fed arrived whole and the positions are the simulated board's", self.whole_log),
            ("systemctl stop: status 0, the line's old settings back", self.stop_restores),
            ("from other settings (%s): raw 9600 8N1 while it runs, back after the stop" % ODD_SETTINGS,
             self.other_settings),
            ("a receiver that goes away (host end closed) and comes back: positions resume",
             self.receiver_goes_away),
            ("the line goes away under the program (port hung up, as an unplugged USB adapter): "
             "a restart after 5 s", self.line_goes_away),
            ("the port back: %s is root's, 0600 again" % LINE, self.line_still_the_services),  # line steps
            ("kill -9 of the service while another process holds the line: systemd restarts it, "
             "new positions", self.killed),  # line steps
            ("a user who opened the line at 0660, locked it and made it exclusive: the start takes it back, "
             "the service publishes and the user reads nothing", self.taken_back),  # line steps
            ("dpkg -r stops the program cleanly and removes it", self.remove),
            ("after dpkg -r %s has its owner and mode from before the package" % LINE,  # line steps
             self.line_default_again),
            ("dpkg -P purges it", self.purge),
        ]
        if self.args.dynamic_deb:
            steps.append(("the dynamic build's package: its Depends are met on the board, and it publishes",
                          self.dynamic_package))
        # --- The multi-GNSS package and --check on the real UART.
        if self.args.gnss_deb:
            steps += [
                ("the multi-GNSS package replaces serial-web and publishes from a GN receiver", self.gnss_package),
                ("serial_web --check on the real UART: the service left alone, then a report", self.check_on_uart),
                ("serial-web takes the multi-GNSS package's place back", self.gnss_replaced_back),
            ]
        # --- end of the multi-GNSS package.
        return steps

    # Before the board.

    def expected_positions(self):
        self.expected = simulated_positions(self.args.reference, self.feed_lines, self.work)
        check(None not in self.expected, "the simulated board published no position from %s" % self.args.log)
        self.expected_stretches = [
            simulated_positions(self.args.reference, [line for burst in stretch for line in burst], self.work)[1]
            for stretch in self.stretches]
        return "from the first %d s of %s (%d of its %d lines): pos_init %r, pos_actu %r" % (
            len(self.feed), os.path.relpath(self.args.log), len(self.feed_lines), len(self.lines), *self.expected)

    # Installation and boot.

    def boot(self):
        self.guest = Guest(self.image, self.share, self.work, self.sockets, self.args.smp)
        self.guest.wait_up()
        return "%s; console in %s" % (self.guest.sh("uname -srm").strip(), os.path.relpath(self.guest.console))

    def install(self):
        guest = self.guest
        guest.mount_share()
        out = guest.sh("dpkg -i /mnt/debs/static.deb 2>&1", timeout=300)
        enabled = guest.sh("systemctl is-enabled %s" % UNIT, check_status=False).strip()
        check(enabled == "enabled", "after dpkg -i the service is %r, not enabled:\n%s" % (enabled, out))
        unit = guest.unit("ActiveState", "SubState", "MainPID")
        check(unit["ActiveState"] == "active" and unit["SubState"] == "running",
              "after dpkg -i the service is %s/%s; its messages:\n%s%s"
              % (unit["ActiveState"], unit["SubState"], guest.program_messages(), out))
        pid = guest.wait_reading(what="the installed program to wait on the line")
        return "enabled; running, pid %d waits in read on %s" % (pid, LINE)

    def upgrade(self):
        guest = self.guest
        before = guest.wait_reading()
        old = guest.sh("sha256sum </proc/%d/exe" % before).split()[0]
        out = guest.sh("dpkg -i /mnt/debs/rebuilt.deb 2>&1", timeout=300)
        after = guest.wait_reading(what="the upgraded program to wait on the line")
        check(after != before, "after the upgrade the old program (pid %d) still runs:\n%s" % (before, out))
        running = guest.sh("sha256sum </proc/%d/exe" % after).split()[0]
        installed = guest.sh("sha256sum </usr/bin/serial_web").split()[0]
        check(running == installed == self.rebuilt_digest != old,
              "the program running after the upgrade (sha256 %s) is not the rebuilt one (%s; installed %s, "
              "old %s)" % (running, self.rebuilt_digest, installed, old))
        return "pid %d (the old program) gave way to pid %d, which runs the rebuilt /usr/bin/serial_web" % (
            before, after)

    def reboot(self):
        began = time.monotonic()
        back, uptime = self.guest.reboot()
        return "the new system's agent answered %.0f s after the reboot, %.0f s after its power-on; " \
               "boot finished after %.0f s" % (back, uptime, time.monotonic() - began)

    def started_at_boot(self):
        guest = self.guest
        unit = guest.unit("ActiveState", "SubState", "NRestarts", "MainPID", "WantedBy",
                          "ExecMainStartTimestampMonotonic")
        finish = int(guest.manager("FinishTimestampMonotonic")["FinishTimestampMonotonic"])
        self.program_start = int(unit["ExecMainStartTimestampMonotonic"])
        check(unit["ActiveState"] == "active" and unit["SubState"] == "running",
              "the service is %s/%s after the boot; its messages:\n%s"
              % (unit["ActiveState"], unit["SubState"], guest.program_messages()))
        check(0 < self.program_start <= finish, "the program started at %d µs, after the boot had finished at %d µs"
              % (self.program_start, finish))
        check(unit["NRestarts"] == "0", "the program was restarted %s times during the boot; messages:\n%s"
              % (unit["NRestarts"], guest.program_messages()))
        check("multi-user.target" in unit["WantedBy"].split(), "WantedBy is %r" % unit["WantedBy"])
        return "active since %.1f s after power-on (boot finished at %.1f s), pid %s, wanted by %s" % (
            self.program_start / 1e6, finish / 1e6, unit["MainPID"], unit["WantedBy"])

    # The long run: the whole log at the receiver's pace.

    def receiver_starts(self):
        pid = self.guest.wait_reading()
        self.counters_before = self.guest.line_counters()
        self.receiver = Receiver(self.guest.receiver_socket)
        self.feed_started = self.guest.uptime_usec()
        self.receiver.start(self.feed)
        return "pid %d waits in read on %s; %d s of log to go, first fix in second %d" % (
            pid, LINE, len(self.feed), self.first_fix + 1)

    def pins(self):
        values = [self.guest.read_file(path) for path in PIN_FILES]
        check(values == ["3", "3"], "pin-mode files hold %r" % values)
        return "gpio0 and gpio1 hold '3' (the test image set them to '0')"

    def raw_line(self):
        shown = self.guest.settings(all_flags=True)
        on, speed, vmin, vtime = stty_flags(shown)
        check(speed == "9600" and on == {"cs8", "cread", "clocal"} and vmin == "1" and vtime == "0",
              "%s is not raw 9600 8N1 (flags set: %s, speed %s, min %s, time %s):\n%s"
              % (LINE, " ".join(sorted(on)), speed, vmin, vtime, shown))
        return "stty -a: speed 9600, set: %s, all else off; min = 1, time = 0" % " ".join(sorted(on))

    def first_published(self):
        guest = self.guest
        deadline = time.monotonic() + self.first_fix + FEED_SLACK
        while guest.mtime("/tmp/pos_init") is None:
            check(time.monotonic() < deadline, "no /tmp/pos_init %d s after the first fix was sent" % FEED_SLACK)
            time.sleep(1)
        now = guest.uptime_usec() / 1e6
        age = float(guest.sh("echo $(( $(date +%s%N) / 1000 ))")) / 1e6 - guest.mtime("/tmp/pos_init")
        self.first_position = now - age
        return ("at %.1f s after power-on: the program started at %.1f s, the receiver at %.1f s, "
                "whose first fix came %d s later" % (self.first_position, self.program_start / 1e6,
                                                     self.feed_started / 1e6, self.first_fix))

    def wait_received(self, before, sent, what):
        """Waits until the UART has received `sent` bytes more than the
        counters `before`; returns the counters then."""
        deadline = time.monotonic() + FEED_SLACK
        while True:
            counters = self.guest.line_counters()
            if counters["rx"] >= before["rx"] + sent:
                return counters
            check(time.monotonic() < deadline, "the UART received %d of the %d bytes of %s"
                  % (counters["rx"] - before["rx"], sent, what))
            time.sleep(1)

    def whole_log(self):
        guest, receiver, before = self.guest, self.receiver, self.counters_before
        receiver.join()
        counters = self.wait_received(before, receiver.sent, "the log")
        errors = {k: counters.get(k, 0) - before.get(k, 0) for k in ("oe", "fe", "pe", "brk", "bo")}
        check(counters["rx"] == before["rx"] + receiver.sent and not any(errors.values()),
              "UART received %d bytes for %d sent, errors %s" % (counters["rx"] - before["rx"], receiver.sent, errors))
        guest.wait_reading(FEED_SLACK, "the program to handle the log fed")
        published = (guest.read_file("/tmp/pos_init"), guest.read_file("/tmp/pos_actu"))
        check(published == self.expected, "published %r, the simulated board %r" % (published, self.expected))
        # qemu drops what it has not read yet when the host end hangs up:
        # closed only now that every byte has arrived.
        receiver.close()
        return ("%d bytes sent, %d received by the UART, no overrun, framing, parity or break; "
                "pos_init %r, pos_actu %r" % (receiver.sent, counters["rx"] - before["rx"], *published))

    # Stops and the line's settings.

    def stop(self, settings_before, what):
        guest = self.guest
        guest.sh("systemctl stop %s" % UNIT)
        unit = guest.unit("ActiveState", "Result", "ExecMainCode", "ExecMainStatus")
        # ExecMainCode 1 is CLD_EXITED: the program ended by itself, not by the signal.
        check(unit["ActiveState"] == "inactive" and unit["Result"] == "success"
              and unit["ExecMainCode"] == "1" and unit["ExecMainStatus"] == "0",
              "after systemctl stop: %s; messages:\n%s" % (unit, guest.program_messages()))
        settings = guest.settings()
        check(settings == settings_before, "%s after the stop: %s, before the program: %s (%s)"
              % (LINE, settings, settings_before, what))
        return "exited with status 0; %s back to %s: %s" % (LINE, what, settings)

    def stop_restores(self):
        return self.stop(self.guest.settings(SPARE_LINE),
                         "the kernel's settings, as on the unopened %s" % SPARE_LINE)

    def start_from_odd_settings(self):
        """Starts the program on a line set to ODD_SETTINGS; returns them as stty -g shows them."""
        guest = self.guest
        guest.sh("stty -F %s %s" % (LINE, ODD_SETTINGS))
        odd = guest.settings()
        guest.sh("systemctl start %s" % UNIT)
        guest.wait_reading()
        return odd

    def other_settings(self):
        odd = self.start_from_odd_settings()
        return self.raw_line() + "\n" + self.stop(odd, "'stty %s'" % ODD_SETTINGS)

    # Receivers and lines that go away.

    def feed_stretch(self, stretch, expected_actu):
        """Connects a receiver, sends a stretch of the log and checks that
        pos_actu is rewritten with `expected_actu`; the receiver is closed."""
        guest = self.guest
        receiver = Receiver(guest.receiver_socket)
        before = guest.line_counters()
        was = guest.mtime("/tmp/pos_actu")
        receiver.send_seconds(stretch)
        self.wait_received(before, receiver.sent, "the stretch")
        guest.wait_reading(FEED_SLACK, "the program to handle the stretch")
        receiver.close()
        published, now = guest.read_file("/tmp/pos_actu"), guest.mtime("/tmp/pos_actu")
        check(now != was and published == expected_actu, "after %d s of log pos_actu is %r (expected %r), %s"
              % (len(stretch), published, expected_actu, "rewritten" if now != was else "not rewritten"))

    def receiver_goes_away(self):
        guest = self.guest
        guest.sh("systemctl start %s" % UNIT)
        pid = guest.wait_reading()
        self.feed_stretch(self.stretches[0], self.expected_stretches[0])
        wait = timespan(guest.unit("RestartUSec")["RestartUSec"]) + 5
        time.sleep(wait)
        after = guest.unit("MainPID", "NRestarts")
        self.feed_stretch(self.stretches[1], self.expected_stretches[1])
        if after["MainPID"] == str(pid):
            seen = "the same program still waits on the line (the UART sees no end: modem lines ignored)"
        else:
            seen = "the program was restarted (pid %s, restarts %s)" % (after["MainPID"], after["NRestarts"])
        return "%.0f s after the host end closed: %s; after the receiver came back pos_actu is %r" % (
            wait, seen, self.expected_stretches[1])

    def line_goes_away(self):
        guest = self.guest
        address = os.path.basename(guest.sh("readlink -f /sys/class/tty/ttyS1/device").strip())
        driver = "/sys/bus/pci/drivers/serial"
        # At debug level systemd logs every end of the program with its status.
        guest.sh("systemd-analyze set-log-level debug")
        mark = guest.uptime_usec()
        # The card leaves its driver as a USB adapter leaves the bus: the
        # kernel hangs the line up under the program.
        guest.sh("echo -n %s > %s/unbind" % (address, driver))
        deadline = time.monotonic() + 120
        while True:
            events = guest.unit_events(mark)
            ended = [e for e in events if "EXIT_CODE" in e[2]]
            started = [e for e in events if e[1].startswith("Started ") and ended and e[0] > ended[0][0]]
            if started:
                break
            check(time.monotonic() < deadline, "no restart within 120 s of the hang-up; events:\n%s"
                  % "\n".join(e[1] for e in events))
            time.sleep(1)
        guest.sh("echo -n %s > %s/bind" % (address, driver))
        guest.sh("systemd-analyze set-log-level info")
        end = ended[0]
        gap = (started[0][0] - end[0]) / 1e6
        restart_sec = timespan(guest.unit("RestartUSec")["RestartUSec"])
        check(gap >= restart_sec, "restarted %.1f s after the end, before RestartSec=%gs" % (gap, restart_sec))
        guest.wait_reading(120, "the program to run again once the line was back")
        messages = sorted(set(guest.program_messages().splitlines()))
        restarts = guest.unit("NRestarts")["NRestarts"]
        # What the program found on the port that came back, and so gives
        # back at its stop: the kernel keeps a port's last settings.
        guest.sh("systemctl stop %s" % UNIT)
        found = guest.settings()
        found = "the kernel's" if found == guest.settings(SPARE_LINE) else "not the kernel's: %s" % found
        return ("the program ended (%s, status %s) %.1f s after the hang-up; systemd started it again %.1f s "
                "later (RestartSec=%gs); its messages while the port was gone: %s; with the port back it waits "
                "on the line again (restarts: %s); the settings it found there: %s"
                % (end[2]["EXIT_CODE"], end[2].get("EXIT_STATUS"), (end[0] - mark) / 1e6, gap, restart_sec,
                   ", ".join(messages) or "none", restarts, found))

    # Removal.

    def remove(self):
        guest = self.guest
        odd = self.start_from_odd_settings()
        guest.sh("systemd-analyze set-log-level debug")
        mark = guest.uptime_usec()
        out = guest.sh("dpkg -r %s 2>&1" % PACKAGE, timeout=300)
        guest.sh("systemd-analyze set-log-level info")
        ended = [e[2] for e in guest.unit_events(mark) if "EXIT_CODE" in e[2]]
        check([(e["EXIT_CODE"], e.get("EXIT_STATUS")) for e in ended] == [("exited", "0")],
              "the program's ends during dpkg -r: %s\n%s"
              % ([(e["EXIT_CODE"], e.get("EXIT_STATUS")) for e in ended], out))
        settings = guest.settings()
        check(settings == odd, "%s after dpkg -r: %s, before: %s" % (LINE, settings, odd))
        # The guest has no pgrep: the processes' names, from /proc.
        running = guest.sh('for f in /proc/[0-9]*/comm; do [ "$(cat "$f" 2>/dev/null)" = serial_web ] && '
                           'echo "${f%/comm}"; done; true').split()
        check(not running, "serial_web still runs after dpkg -r: pid %s" % running)
        files = guest.sh("ls /usr/bin/serial_web /usr/lib/systemd/system/%s 2>/dev/null" % UNIT,
                         check_status=False).split()
        check(not files, "left after dpkg -r: %s" % files)
        status = guest.sh("dpkg-query -W -f '${db:Status-Status}' %s" % PACKAGE).strip()
        return "the program exited with status 0, %s back to 'stty %s'; program and unit gone; package %s" % (
            LINE, ODD_SETTINGS, status)

    def purge(self):
        guest = self.guest
        guest.sh("dpkg -P %s 2>&1" % PACKAGE, timeout=300)
        code, out, _ = guest.run("dpkg-query -W -f '${db:Status-Status}' %s" % PACKAGE)
        check(code != 0 or out.strip() == "not-installed", "package state after dpkg -P: %r" % out)
        left = guest.sh("find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled "
                        "/var/lib/systemd/deb-systemd-user-helper-enabled -name '%s*' 2>/dev/null" % UNIT,
                        check_status=False).split()
        check(not left, "left after dpkg -P: %s" % left)
        return "no package state, no enablement link, no deb-systemd-helper state left"

    def dynamic_package(self):
        guest = self.guest
        guest.mount_share()
        depends = guest.sh("dpkg-deb -f /mnt/debs/dynamic.deb Depends").strip()
        guest.sh("dpkg -i /mnt/debs/dynamic.deb 2>&1", timeout=300)
        guest.sh("systemctl start %s" % UNIT)
        guest.wait_reading()
        self.feed_stretch(self.stretches[1], self.expected_stretches[1])
        libraries = [l.strip() for l in guest.sh("ldd /usr/bin/serial_web").splitlines() if l.strip()]
        guest.sh("dpkg -P %s 2>&1" % PACKAGE, timeout=300)
        return "Depends: %s; installed, ran and published; the program's libraries:\n%s" % (
            depends, "\n".join(libraries))


    # --- The multi-GNSS package and --check on the real UART ----------------

    def installed_packages(self):
        """Which of the two packages are installed: a replaced one is left
        removed, its state config-files until it is purged."""
        return [package for package in (PACKAGE, GNSS_PACKAGE)
                if self.guest.run("dpkg-query -W -f '${db:Status-Status}' %s" % package)[1].strip() == "installed"]

    def gnss_package(self):
        guest = self.guest
        guest.mount_share()
        guest.sh("dpkg -i /mnt/debs/static.deb 2>&1", timeout=300)
        guest.wait_reading()
        out = guest.sh("dpkg -i /mnt/debs/gnss.deb 2>&1", timeout=300)
        installed = self.installed_packages()
        check(installed == [GNSS_PACKAGE], "after dpkg -i of %s installed: %s\n%s" % (GNSS_PACKAGE, installed, out))
        guest.wait_reading(what="the multi-GNSS package's program to wait on the line")
        self.feed_stretch(gn_only(self.stretches[1]), self.expected_stretches[1])
        return "%s removed by the install; from the log's GP sentences sent as GN alone, pos_actu %r" % (
            PACKAGE, self.expected_stretches[1])

    def check_on_uart(self):
        guest = self.guest
        code, out, err = guest.run("serial_web --check 1")
        check(code == 3 and out.startswith("verdict: a running serial_web holds the line") and "holds %s" % LINE in err,
              "--check while the service runs: status %s, stdout %r, stderr %r" % (code, out, err))
        guest.sh("systemctl stop %s" % UNIT)
        guest.sh("rm -f /run/check.out /run/check.status /run/check.pid; "
                 "(serial_web --check %d >/run/check.out 2>&1 & echo $! >/run/check.pid; wait $!; "
                 "echo $? >/run/check.status) >/dev/null 2>&1 </dev/null &" % (
                     len(self.stretches[0]) + CHECK_SLACK_SECONDS))
        # Sent only once the check waits for the line's bytes: before that,
        # its start flushes what came. The line's settings alone cannot
        # tell, as an earlier step may have left it raw already.
        deadline = time.monotonic() + 60
        while not guest.run(CHECK_WAITING)[1].strip():
            check(time.monotonic() < deadline, "--check did not come to wait on the line")
            time.sleep(0.2)
        receiver = Receiver(guest.receiver_socket)
        receiver.send_seconds(gn_only(self.stretches[0]))
        deadline = time.monotonic() + 120
        while not (guest.read_file("/run/check.status") or "").strip():
            check(time.monotonic() < deadline, "--check did not end")
            time.sleep(1)
        receiver.close()
        status, report = guest.read_file("/run/check.status").strip(), guest.read_file("/run/check.out")
        lines = dict(line.split(": ", 1) for line in report.splitlines() if ": " in line)
        check(status == "0" and lines.get("verdict", "").startswith("publishing")
              and lines.get("the service would publish") == self.expected_stretches[0]
              and lines.get("UART errors") == "framing 0, parity 0, overrun 0, buffer overrun 0"
              and lines.get("received", "").startswith("%d bytes" % receiver.sent),
              "--check (status %s) after %d bytes sent, expected %r:\n%s"
              % (status, receiver.sent, self.expected_stretches[0], report))
        return "with the service running: status 3, %s" % err.strip() + "\nstopped:\n" + report.strip()

    def gnss_replaced_back(self):
        guest = self.guest
        out = guest.sh("dpkg -i /mnt/debs/static.deb 2>&1", timeout=300)
        installed = self.installed_packages()
        check(installed == [PACKAGE], "after dpkg -i of %s installed: %s\n%s" % (PACKAGE, installed, out))
        guest.wait_reading()
        # Purging the replaced package leaves the installed one's service enabled.
        guest.sh("dpkg -P %s 2>&1" % GNSS_PACKAGE, timeout=300)
        enabled = guest.sh("systemctl is-enabled %s" % UNIT, check_status=False).strip()
        check(enabled == "enabled", "after dpkg -P %s the service of %s is %r" % (GNSS_PACKAGE, PACKAGE, enabled))
        guest.sh("dpkg -P %s 2>&1" % PACKAGE, timeout=300)
        left = guest.sh("find /etc/systemd -name '%s*' 2>/dev/null" % UNIT, check_status=False).split()
        check(not left, "left after dpkg -P of both packages: %s" % left)
        return ("%s removed by the install of %s, which runs; the replaced one purged, the service still enabled; "
                "both purged, no enablement left" % (GNSS_PACKAGE, PACKAGE))

    # --- end of the multi-GNSS package ---------------------------------------


class Steps:
    """Runs steps in order, each reported with its start and its length; stops at the first failure."""

    def __init__(self):
        self.start = time.monotonic()
        self.passed = 0
        self.failed = 0

    def run(self, name, action):
        began = time.monotonic()
        try:
            result = action()
        except Exception as e:  # a board that breaks down fails the step too
            self.failed += 1
            if not isinstance(e, CheckFailed):
                e = CheckFailed("%s: %s" % (type(e).__name__, e))
            print("[%6.1f s] FAIL %s (%.1f s)\n      %s" % (began - self.start, name, time.monotonic() - began,
                                                       str(e).replace("\n", "\n      ")), flush=True)
            raise e
        self.passed += 1
        print("[%6.1f s] ok   %s (%.1f s)" % (began - self.start, name, time.monotonic() - began), flush=True)
        if result:
            print("      " + result.replace("\n", "\n      "), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="serial_web's package on an emulated ARMv7 Debian board.")
    parser.add_argument("--deb", required=True, help="the armhf package (static board build)")
    parser.add_argument("--dynamic-deb", help="the armhf package of the dynamic build, installed last")
    parser.add_argument("--gnss-deb", help="the armhf package of the multi-GNSS build, installed after the others")
    parser.add_argument("--reference", required=True, help="host build of serial_web, for the expected positions")
    parser.add_argument("--log", default=os.path.join(ROOT, "tools", "receiver.nmea"))
    cache_home = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    parser.add_argument("--cache", default=os.path.join(cache_home, "serial_web"),
                        help="where the guest image is kept between runs")
    parser.add_argument("--work", default=os.path.join(ROOT, "build-system"),
                        help="where a failed run keeps its logs")
    parser.add_argument("--smp", type=int, default=2, help="guest processors (default 2)")
    args = parser.parse_args(argv)

    if shutil.which("qemu-system-arm") is None:
        print("skipped: qemu-system-arm is missing (tools/install_deps --system installs what the system test needs)")
        return SKIP_STATUS
    build = subprocess.run([os.path.join(HERE, "build_image"), args.cache], stdout=subprocess.PIPE)
    if build.returncode == SKIP_STATUS:
        return SKIP_STATUS  # build_image said why
    if build.returncode != 0:
        print("FAIL: the guest image could not be built (build_image status %d)" % build.returncode)
        return 1
    image = build.stdout.decode().strip().splitlines()[-1]

    os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="system-", dir=args.work)
    # Socket paths must stay short (108 bytes), wherever the build folder is.
    sockets = tempfile.mkdtemp(prefix="serial_web-system-")
    share = os.path.join(work, "share")
    os.mkdir(share)
    for kind, deb in (("static", args.deb), ("dynamic", args.dynamic_deb), ("gnss", args.gnss_deb)):
        if deb:
            shutil.copy(deb, os.path.join(share, "%s.deb" % kind))
    rebuilt_digest = rebuild_package(args.deb, os.path.join(share, "rebuilt.deb"), work)

    steps = Steps()
    test = None
    try:
        test = SystemTest(args, image, work, sockets, share, rebuilt_digest)
        for name, action in test.steps():
            steps.run(name, action)
    except CheckFailed as e:
        if test is None:
            steps.failed += 1
            print("FAIL: %s" % e)
        elif test.guest is not None:
            print("      console (end):\n      " + test.guest.console_tail(1500).replace("\n", "\n      "))
    finally:
        if test is not None and test.guest is not None:
            test.guest.close()  # nothing to keep: the image is run with -snapshot
        shutil.rmtree(share, ignore_errors=True)
        shutil.rmtree(sockets, ignore_errors=True)

    total = time.monotonic() - steps.start
    if test is not None and test.first_position is not None:
        print("time from power-on to the first position: %.1f s" % test.first_position)
    print("system test took %.0f s (%.1f min)" % (total, total / 60))
    print("system: %d passed, %d failed" % (steps.passed, steps.failed))
    if steps.failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("console and qemu logs kept in %s" % os.path.relpath(work))
    return 0 if steps.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
