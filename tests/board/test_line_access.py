#!/usr/bin/env python3
"""Who can have the receiver's line, on the simulated board: the program,
as root, and nobody else, across restarts and after a killed run.

Run: test_line_access.py --binary build/serial_web [--emulator "qemu-arm -L ..."]
                         [unittest args]
The line is given the owner and mode that the package's udev rule sets
(root:root 0600); the other user is a real unprivileged one, nobody in the
group dialout, through setpriv (the tests need root). Where the unit's
capability set matters, the program runs as the unit runs it: root with
no capability at all.
"""

import fcntl
import grp
import os
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import board_support as support  # noqa: E402
from board_support import board, nmea, read  # noqa: E402

NOBODY = 65534
TIOCEXCL = getattr(termios, "TIOCEXCL", 0x540C)
RMC = nmea("GPRMC,094107.00,A,4807.0380,N,01131.0000,E,0.50,54.70,140326,,,A")
GGA = nmea("GPGGA,094108.00,4807.0412,N,01131.0057,E,1,08,0.9,545.4,M,46.9,M,,")
RMC_TEXT, GGA_TEXT = b"48.117300 11.516667", b"48.117353 11.516762"

# Root without any capability: a start that cannot take the line back.
NO_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"]
# As the unit starts the program: root with CAP_SYS_ADMIN alone.
UNIT_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all,+sys_admin"]
TIOCNXCL = getattr(termios, "TIOCNXCL", 0x540D)

# Run as a user of the group dialout, on a line that was 0660 when it
# opened it: takes the line in one way (argv[2]: "lock", "exclusive",
# "read" or "retune" to 4800 baud), says "held", then waits for a line on
# its standard input before each look: what a read, making the line
# exclusive and retuning it give now.
EARLIER_HOLDER = """
import errno, fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
way = sys.argv[2]
if way == "lock":
    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
elif way == "exclusive":
    fcntl.ioctl(fd, %d)
elif way == "retune":
    settings = termios.tcgetattr(fd)
    settings[4] = settings[5] = termios.B4800
    termios.tcsetattr(fd, termios.TCSANOW, settings)
print("held", flush=True)

def outcome(call):
    try:
        result = call()
    except OSError as e:
        return errno.errorcode[e.errno]
    except termios.error as e:
        return errno.errorcode[e.args[0]]
    return "%%d bytes" %% len(result) if isinstance(result, bytes) else "done"

def retune():
    settings = termios.tcgetattr(fd)
    settings[4] = settings[5] = termios.B4800
    termios.tcsetattr(fd, termios.TCSANOW, settings)

for _ in sys.stdin:
    print("read %%s, exclusive %%s, retune %%s" %% (
        outcome(lambda: os.read(fd, 4096)), outcome(lambda: fcntl.ioctl(fd, %d)), outcome(retune)), flush=True)
""" % (TIOCEXCL, TIOCEXCL)

# Run as the other user: for SECONDS, opens the line and locks it whenever
# it can, and holds it once it has it; prints what its opens gave, as
# "opened N" and the error names with their counts.
THIEF = """
import collections, errno, fcntl, os, sys, time
end, seen, held = time.monotonic() + float(sys.argv[1]), collections.Counter(), None
while time.monotonic() < end:
    if held is not None:
        time.sleep(0.01)
        continue
    try:
        fd = os.open(sys.argv[2], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as e:
        seen[errno.errorcode[e.errno]] += 1
        continue
    seen["opened"] += 1
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held = fd
    except OSError:
        os.close(fd)
print(" ".join("%s %d" % item for item in sorted(seen.items())), flush=True)
"""

# Run as root without capabilities: opens the line exclusive (TIOCEXCL),
# as a program such as gpsd does, says so, and holds it until killed.
EXCLUSIVE_HOLDER = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, %d)
print("held", flush=True)
time.sleep(600)
""" % TIOCEXCL


def wait_locked(line, timeout=10):
    """Waits until somebody holds the lock on the line."""
    deadline = time.monotonic() + timeout
    fd = os.open(line, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        while time.monotonic() < deadline:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(fd, fcntl.LOCK_UN)
            except BlockingIOError:
                return
            time.sleep(0.01)
    finally:
        os.close(fd)
    raise TimeoutError("nobody locked %s within %s s" % (line, timeout))


def raw_9600(settings):
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = settings
    return (iflag, oflag, lflag, cflag & ~termios.CBAUD, cflag & termios.CBAUD, ispeed, ospeed,
            cc[termios.VMIN], cc[termios.VTIME]) == (
        0, 0, 0, termios.CS8 | termios.CLOCAL | termios.CREAD, termios.B9600, termios.B9600, termios.B9600, 1, 0)


def capabilities(pid):
    """The permitted and effective capability sets of a process."""
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["CapPrm"], 16), int(fields["CapEff"], 16)


def stopped_cleanly(test, b):
    b.interrupt()
    test.assertEqual(b.wait(), 0, b.stderr())
    test.assertEqual(b.stderr(), "")


def published(test, b, *expected):
    """Feeds the fix and a GGA; pos_init and pos_actu must then hold them."""
    b.send(RMC + GGA)
    b.wait_reading()
    test.assertEqual([read(b.tmp_path(name)) for name in ("pos_init", "pos_actu")], list(expected))


class LineAccess(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to act as another user of the board")

    def give_line(self, b, group, mode):
        """Gives the board's line an owner and a mode, as udev does."""
        line = os.ttyname(b.line)
        os.chown(line, 0, grp.getgrnam(group).gr_gid)
        os.chmod(line, mode)
        return line

    def thief(self, line, seconds):
        dialout = grp.getgrnam("dialout").gr_gid
        return subprocess.Popen(
            ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--groups=%d" % dialout,
             sys.executable, "-c", THIEF, str(seconds), line), stdout=subprocess.PIPE, text=True)

    def test_looping_thief_never_gets_the_line_across_restarts(self):
        # The line as the package's rule makes it: the thief's every open
        # is refused, and each restart of the program gets the line.
        with board() as b:
            b.wait_configured()
            thief = self.thief(self.give_line(b, "root", 0o600), 6)
            self.addCleanup(thief.kill)
            starts = 0
            while thief.poll() is None:
                published(self, b, RMC_TEXT, GGA_TEXT)
                stopped_cleanly(self, b)
                for name in ("pos_init", "pos_actu"):
                    os.unlink(b.tmp_path(name))
                b.restart().wait_configured()
                starts += 1
            seen = thief.communicate()[0].split()
            self.assertGreater(starts, 3)
            self.assertEqual(seen[0], "EACCES", seen)
            self.assertGreater(int(seen[1]), 100, seen)
            self.assertEqual(len(seen), 2, seen)
            published(self, b, RMC_TEXT, GGA_TEXT)
            stopped_cleanly(self, b)

    def earlier_holder(self, line, way):
        dialout = grp.getgrnam("dialout").gr_gid
        holder = subprocess.Popen(
            ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--groups=%d" % dialout,
             sys.executable, "-c", EARLIER_HOLDER, line, way),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    @staticmethod
    def look(holder):
        holder.stdin.write("look\n")
        holder.stdin.flush()
        return holder.stdout.readline().strip()

    def test_start_takes_the_line_back_from_a_descriptor_opened_before_it(self):
        # A user of the group dialout opened the line while it was 0660
        # (before the package's rule), and keeps it when the rule makes it
        # 0600. The start, with the unit's one capability, hangs that
        # descriptor up: the program publishes every position, the user
        # reads nothing and can neither make the line exclusive nor retune
        # it, and the line is raw 9600 all along.
        if support.emulator():
            self.skipTest("qemu-user does not pass TIOCVHANGUP on to the kernel; "
                          "the full-system test shows it on the emulated ARMv7 board")
        for way in ("lock", "exclusive", "read", "retune"):
            with self.subTest(way), board(emulator=UNIT_CAPABILITIES) as b:
                b.wait_configured()
                stopped_cleanly(self, b)
                line = self.give_line(b, "dialout", 0o660)
                holder = self.earlier_holder(line, way)
                self.assertEqual(self.look(holder), "read EAGAIN, exclusive done, retune done")
                fcntl.ioctl(b.line, TIOCNXCL)  # what the look made exclusive
                found = b.settings()
                os.chmod(line, 0o600)
                os.chown(line, 0, 0)
                b.restart().wait_configured()
                self.assertEqual(capabilities(b.proc.pid), (0, 0), "kept after the start")
                self.assertTrue(raw_9600(b.settings()), b.settings())
                self.assertEqual(self.look(holder), "read 0 bytes, exclusive EIO, retune EIO")
                published(self, b, RMC_TEXT, GGA_TEXT)
                self.assertTrue(raw_9600(b.settings()), b.settings())
                self.assertEqual(self.look(holder), "read 0 bytes, exclusive EIO, retune EIO")
                stopped_cleanly(self, b)
                self.assertEqual(b.settings(), found)

    def test_killed_run_leaves_nothing_that_keeps_the_next_one_out(self):
        # As under the unit. The board's own second descriptor holds the
        # tty all along, so what a killed run left on it stays.
        with board(emulator=UNIT_CAPABILITIES + support.emulator()) as b:
            b.wait_configured()
            published(self, b, RMC_TEXT, GGA_TEXT)
            b.interrupt(signal.SIGKILL)
            self.assertEqual(b.wait(), -signal.SIGKILL)
            os.unlink(b.tmp_path("pos_init"))
            os.unlink(b.tmp_path("pos_actu"))
            b.restart().wait_configured()
            published(self, b, RMC_TEXT, GGA_TEXT)
            stopped_cleanly(self, b)
            self.assertEqual(b.settings(), b.initial_settings)

    def test_line_opened_exclusive_by_another_is_reported_with_its_holder(self):
        # A start without CAP_SYS_ADMIN cannot take the line back.
        with board(emulator=NO_CAPABILITIES + support.emulator()) as b:
            b.wait_configured()
            stopped_cleanly(self, b)
            holder = subprocess.Popen(NO_CAPABILITIES + [sys.executable, "-c", EXCLUSIVE_HOLDER, os.ttyname(b.line)],
                                      stdout=subprocess.PIPE, text=True)
            self.addCleanup(holder.wait)
            self.addCleanup(holder.kill)
            self.assertEqual(holder.stdout.readline(), "held\n")
            b.restart()
            self.assertEqual(b.wait(), 255)
            with open("/proc/%d/comm" % holder.pid) as f:
                name = f.read().strip()
            self.assertEqual(b.stderr(), "/dev/ttyS1: Device or resource busy\n"
                                         "/dev/ttyS1: held by %d (%s)\n" % (holder.pid, name))

    # Holders with names no journal line should carry: control bytes, a
    # line end, DEL, bytes from 0x80 up (raw on a build whose char is
    # unsigned), a backslash. Twelve of them, more than a short list holds.
    NAMES = [b"a\x01b", b"esc\x1b[2J", b"two\nlines", b"del\x7f", b"hi\x80", b"top\xff\xfe",
             b"back\\slash", b"tab\there", b"plain", b"\xc3\xa9t\xc3\xa9", b"cr\rx", b"last\x1f"]
    # name, how each holder holds the line (the last also makes it
    # exclusive, the last to open): the holders of the lock are named, else every opener.
    HOLDINGS = [("shared locks", "lock"), ("open only", "open")]

    def test_every_holder_named_with_odd_bytes_escaped(self):
        for name, holding in self.HOLDINGS:
            with self.subTest(name), board(emulator=NO_CAPABILITIES + support.emulator()) as b:
                b.wait_configured()
                stopped_cleanly(self, b)
                holders = [self.named_holder(os.ttyname(b.line), comm, holding, exclusive=i == len(self.NAMES) - 1)
                           for i, comm in enumerate(self.NAMES)]
                b.restart()
                self.assertEqual(b.wait(), 255)
                expected = ", ".join("%d (%s)" % (pid, escaped(comm)) for pid, comm in sorted(holders))
                self.assertEqual(b.stderr(), "/dev/ttyS1: Device or resource busy\n"
                                             "/dev/ttyS1: held by %s\n" % expected)

    def named_holder(self, line, comm, holding, exclusive):
        holder = subprocess.Popen(
            NO_CAPABILITIES + [sys.executable, "-c", NAMED_HOLDER, line, holding, "1" if exclusive else "0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        holder.stdin.write(comm)
        holder.stdin.close()
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder.pid, comm


# Takes the command name it reads on its standard input, opens the line,
# with a shared lock if asked ("lock"), exclusive if asked ("1"), says
# "held" and holds it until killed.
NAMED_HOLDER = """
import fcntl, os, sys, time
name = sys.stdin.buffer.read()
with open("/proc/self/comm", "wb") as f:
    f.write(name)
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
if sys.argv[2] == "lock":
    fcntl.flock(fd, fcntl.LOCK_SH)
if sys.argv[3] == "1":
    fcntl.ioctl(fd, %d)
print("held", flush=True)
time.sleep(600)
""" % TIOCEXCL


def escaped(name):
    """A command name as the program must show it: printable ASCII but the
    backslash as it is, every other byte as \\xHH."""
    return "".join(chr(c) if 0x20 <= c < 0x7f and c != 0x5c else "\\x%02x" % c for c in name)


if __name__ == "__main__":
    _, argv = support.board_test_arguments(sys.argv)
    unittest.main(argv=argv)
