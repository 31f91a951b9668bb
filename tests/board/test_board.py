#!/usr/bin/env python3
"""Black-box tests of serial_web on the simulated board.

Run: test_board.py --binary build/serial_web [--emulator "qemu-arm -L ..."]
                   [--fail-fopencookie libfail_fopencookie.so] [--fail-close libfail_close.so]
                   [--plant-after-rename libplant_after_rename.so] [--no-renameat2 libno_renameat2.so]
                   [--no-name-exchange libno_name_exchange.so]
                   [--no-rename-flags libno_rename_flags.so]
                   [--race-free-path librace_free_path.so]
                   [--predictable-random libpredictable_random.so]
                   [--position-publisher-tests position_publisher_tests] [unittest args]
The expected position bytes are worked out here from the sentences, by the
receiver's ddmm.mmmm layout, independently of the program.

Where a hostile user of the board is the point and the tests run as root,
that user is a real unprivileged one (nobody, through setpriv). Tests of
random moments print their seed; BOARD_SEED=N replays one.
"""

import contextlib
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import board_support as support  # noqa: E402
from board_support import SimBoardError, board, nmea, read  # noqa: E402

FAIL_FOPENCOOKIE = None  # a library that makes fopencookie fail, for LD_PRELOAD
PLANT_AFTER_RENAME = None  # one that plants at the name a rename frees, then interrupts
NO_RENAMEAT2 = None  # one that takes renameat2 away, as an old kernel has none
NO_NAME_EXCHANGE = None  # one whose renameat2 refuses RENAME_EXCHANGE with EINVAL
NO_RENAME_FLAGS = None  # one whose file system refuses every rename flag with EINVAL
RACE_FREE_PATH = None  # one where a user races the program for the free pos_actu
FAIL_CLOSE = None  # a library that makes the close of a new position file fail
PREDICTABLE_RANDOM = None  # a library whose getrandom gives a known sequence
POSITION_PUBLISHER_TESTS = None  # the publisher's GoogleTest program
NOBODY = 65534
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def rmc(status, lat="", ns="", lon="", ew=""):
    return nmea("GPRMC,094107.00,%s,%s,%s,%s,%s,0.50,54.70,140326,,,A" % (status, lat, ns, lon, ew))


def gga(lat, ns, lon, ew, tail=""):
    return nmea("GPGGA,094108.00,%s,%s,%s,%s,1,08,0.9,545.4,M,46.9,M,,%s" % (lat, ns, lon, ew, tail))


def degrees_e7(field, degree_digits):
    """A ddmm.mmmm (or dddmm.mmmm) field in units of 1e-7 degree."""
    degrees = int(field[:degree_digits])
    minutes_e4 = int(field[degree_digits:degree_digits + 2] + field[degree_digits + 3:degree_digits + 7])
    return degrees * 10000000 + 50 * minutes_e4 // 3


def position(lat, lon):
    """The exact bytes of a position file for these fields."""
    return ("%f %f" % (degrees_e7(lat, 2) * 1e-7, degrees_e7(lon, 3) * 1e-7)).encode()


P1 = ("4807.0380", "N", "01131.0000", "E")
P2 = ("4807.0412", "N", "01131.0057", "E")
P3 = ("0012.3456", "S", "00001.2345", "W")
P4 = ("3355.4812", "S", "15112.1234", "E")
P5 = ("0000.0000", "N", "17959.9999", "W")


def feed(b, *lines):
    """Sends lines and waits until the program has handled them all."""
    b.send(b"".join(lines))
    b.wait_reading()


def new_file_name(base, n):
    """The program's n-th new-file name under the predictable getrandom."""
    return "%s.%016x" % (base, n)


def hostile(*cmd):
    """Runs a command as an unprivileged user of the board (nobody) when the
    tests run as root; otherwise as this user, the only one there is."""
    if os.geteuid() == 0:
        cmd = ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups") + cmd
    subprocess.run(cmd, check=True)


def open_to_others(b):
    """Lets other users reach the board's /tmp (1777), as on a board."""
    os.chmod(b.work, 0o711)


def need_another_user(test):
    if os.geteuid() != 0:
        test.skipTest("needs root, to act as another user of the board")


# What a user can put at a name in /tmp; `target` is what a link points at.
PLANTS = {
    "folder": lambda path, target: ("mkdir", path),
    "folder holding a file": lambda path, target: (
        "sh", "-c", 'mkdir "$1" && printf planted > "$1/kept"', "sh", path),
    "FIFO": lambda path, target: ("mkfifo", path),
    "socket": lambda path, target: (
        sys.executable, "-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", path),
    "file": lambda path, target: ("sh", "-c", 'printf planted > "$1"', "sh", path),
    "symlink": lambda path, target: ("ln", "-s", target, path),
}


def snapshot(path):
    """Type, owner, inode and content of what is at `path`, never followed;
    for a folder, the snapshots of what it holds."""
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode):
        content = {name: snapshot(os.path.join(path, name)) for name in os.listdir(path)}
    else:
        content = read(path) if stat.S_ISREG(st.st_mode) else None
    return stat.S_IFMT(st.st_mode), st.st_uid, st.st_ino, content


class BoardTest(unittest.TestCase):
    """A running board per test, with its line configured."""

    options = {}

    def setUp(self):
        self.board = board(**self.options).start()
        self.addCleanup(self.board.close)
        self.board.wait_configured()

    def feed(self, *lines):
        self.board.send(b"".join(lines))
        self.board.wait_reading()

    def file(self, name):
        return read(self.board.tmp_path(name))

    def inode(self, name):
        try:
            return os.lstat(self.board.tmp_path(name)).st_ino
        except FileNotFoundError:
            return None

    def tmp_names(self):
        return sorted(os.listdir(self.board.tmp_path()))

    def stop(self):
        stopped_cleanly(self, self.board)


def stopped_cleanly(test, b, stderr=""):
    """Interrupts the program: status 0, line restored, nothing printed but `stderr`."""
    b.interrupt()
    test.assertEqual(b.wait(), 0, b.stderr())
    test.assertEqual(b.settings(), b.initial_settings)
    test.assertEqual(b.stderr(), stderr)
    test.assertEqual(b.stdout(), "")


class StartUpFailures(unittest.TestCase):
    """Each way the set-up can fail: its message, its status, and what it left."""

    NOT_A_TERMINAL = "/dev/ttyS1: Inappropriate ioctl for device\n"
    CASES = [
        # options, expected stderr, gpio0 and gpio1 contents afterwards
        # (... for /dev/full, which is not read back)
        (dict(run_readonly=True), "/run/serial_web: Read-only file system\n", b"", b""),
        (dict(pins=("missing", "file")), "gpio0: No such file or directory\n", None, b""),
        (dict(pins=("unopenable", "file")), "gpio0: Is a directory\n", None, b""),
        (dict(pins=("full", "file")), "gpio0: No space left on device\n", ..., b""),
        (dict(pins=("file", "missing")), "gpio1: No such file or directory\n", b"3", None),
        (dict(pins=("file", "unopenable")), "gpio1: Is a directory\n", b"3", None),
        (dict(pins=("file", "full")), "gpio1: No space left on device\n", b"3", ...),
        (dict(serial=None), "/dev/ttyS1: No such file or directory\n", b"3", b"3"),
        (dict(serial=rmc("A", *P1)), NOT_A_TERMINAL, b"3", b"3"),
        (dict(serial="/dev/null"), NOT_A_TERMINAL, b"3", b"3"),
    ]

    def test_cases(self):
        for options, message, gpio0, gpio1 in self.CASES:
            with self.subTest(**options), board(**options) as b:
                self.assertEqual(b.wait(), 255)
                self.assertEqual(b.stderr(), message)
                self.assertEqual(b.stdout(), "")
                for pin, content in (("gpio0", gpio0), ("gpio1", gpio1)):
                    if content is not ...:
                        self.assertEqual(read(b.pin_path(pin)), content, pin)
                self.assertEqual(os.listdir(b.tmp_path()), [])

    def test_interrupt_before_the_line_is_open_touches_no_descriptor(self):
        # The program waits in the opening of gpio0 (a FIFO); its standard
        # input is a terminal whose settings must survive the interrupt.
        stdin_master, stdin_slave = os.openpty()
        self.addCleanup(os.close, stdin_master)
        self.addCleanup(os.close, stdin_slave)
        before = termios.tcgetattr(stdin_slave)
        with board(pins=("blocking", "file"), stdin=stdin_slave) as b:
            b.wait_blocked(("open",))
            b.interrupt()
            self.assertEqual(b.wait(), 0)
            self.assertEqual(b.stderr(), "")
            self.assertEqual(b.settings(), b.initial_settings)
            self.assertEqual(termios.tcgetattr(stdin_slave), before)


def vmin_vtime(settings):
    """VMIN and VTIME of termios settings, as numbers in either mode."""
    cc = settings[6]
    return tuple(c if isinstance(c, int) else c[0] for c in (cc[termios.VMIN], cc[termios.VTIME]))


class LineSettings(BoardTest):

    # The line as another program may have left it: non-blocking, a read
    # returning after half a second without a byte. The program must set
    # its own VMIN 1 and VTIME 0 whatever it finds, and put these back.
    options = dict(line_cc={termios.VMIN: 0, termios.VTIME: 5})

    def test_raw_9600_8n1_while_running_and_restored_on_interrupt(self):
        self.assertEqual(vmin_vtime(self.board.initial_settings), (0, 5))
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = self.board.settings()
        initial_cc = self.board.initial_settings[6]
        self.assertEqual((iflag, oflag, lflag), (0, 0, 0))
        self.assertEqual(cflag, termios.B9600 | termios.CS8 | termios.CLOCAL | termios.CREAD)
        self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
        self.assertEqual(vmin_vtime(self.board.settings()), (1, 0))
        others = [i for i in range(len(cc)) if i not in (termios.VMIN, termios.VTIME)]
        self.assertEqual([cc[i] for i in others], [initial_cc[i] for i in others])
        self.stop()
        self.assertEqual(vmin_vtime(self.board.settings()), (0, 5))

    def test_end_of_input_restores_the_settings(self):
        # A raw line with VMIN 1 never ends its input. Set behind the
        # program's back to VMIN 0, the read after the next byte finds
        # nothing to return: end of input.
        self.feed(rmc("A", *P1))
        nonblocking = self.board.settings()
        nonblocking[6][termios.VMIN] = 0
        termios.tcsetattr(self.board.line, termios.TCSANOW, nonblocking)
        self.board.send(b"\n")
        self.assertEqual(self.board.wait(), 0)
        self.assertEqual(self.board.stderr(), "")
        self.assertEqual(self.board.settings(), self.board.initial_settings)
        self.assertEqual(self.file("pos_init"), position(P1[0], P1[2]))

    def test_unplugged_line_is_a_read_error(self):
        self.feed(rmc("A", *P1))
        self.board.unplug()
        self.assertEqual(self.board.wait(), 255)
        self.assertEqual(self.board.stderr(), "/dev/ttyS1: Input/output error\n")
        self.assertEqual(self.file("pos_init"), position(P1[0], P1[2]))


def padded_gga(total, p):
    """A sound GGA padded in a field that nobody reads to `total` characters with its CR LF."""
    return gga(*p, tail="0" * (total - len(gga(*p))))


class Publication(BoardTest):

    # Each step: lines sent, then pos_init and pos_actu as expected
    # afterwards, and whether pos_actu was replaced by the step.
    STEPS = [
        ("GGA before any fix", [gga(*P1)], None, None, False),
        ("RMC without fix", [rmc("V", *P1)], None, None, False),
        ("first fix", [rmc("A", *P1)], P1, None, False),
        ("GGA with the fix", [gga(*P2)], P1, P2, True),
        ("unknown '$' line", [nmea("GPGSV,3,1,12,01,40,083,46")], P1, P2, True),
        ("lines without '$'", [gga(*P3)[1:], b"x" + gga(*P3), b"\r\n", b"\n"], P1, P2, False),
        ("south and west", [rmc("A", *P3)], P1, P3, True),
        ("fix lost", [rmc("V", *P4)], P1, P3, False),
        ("no fix, GGA", [gga(*P4)], P1, P3, False),
        ("fix back", [rmc("A", *P5)], P1, P5, True),
        ("125 characters", [padded_gga(125, P4)], P1, P4, True),
        ("126 characters", [padded_gga(126, P3)], P1, P4, False),
        ("glued sentences", [gga(*P2)[:-2] + gga(*P3)], P1, P4, False),
        ("after the glued line", [nmea("GPVTG,54.70,T,,M,0.50,N,0.93,K,A")], P1, P4, True),
        ("rest of an over-long line", [b"x" * 125 + gga(*P2)], P1, P4, False),
        ("NUL before CR LF", [gga(*P2)[:-2] + b"\0\r\n"], P1, P4, False),
        ("sound checksum, LF-only end", [gga(*P2)[:-2] + b"\n"], P1, P2, True),
        ("cut sentence, LF-only end", [gga(*P3)[:40] + b"\n"], P1, P2, False),
    ]

    def test_steps(self):
        # The lengths the framing steps are about.
        self.assertEqual([len(padded_gga(125, P4)), len(padded_gga(126, P3))], [125, 126])
        self.assertGreater(len(gga(*P2)[:-2] + gga(*P3)), 125)
        for name, lines, init, actu, replaced in self.STEPS:
            with self.subTest(name):
                before = self.inode("pos_actu")
                self.feed(*lines)
                expect = [position(p[0], p[2]) if p else None for p in (init, actu)]
                self.assertEqual([self.file("pos_init"), self.file("pos_actu")], expect)
                self.assertEqual(self.inode("pos_actu") != before, replaced)
                self.assertEqual(self.tmp_names(), [n for n, p in (("pos_actu", actu), ("pos_init", init)) if p])
        self.stop()



class FirstPosition(unittest.TestCase):

    CASES = [
        ("no position decoded yet: nothing published", rmc("A"), None),
        ("south and west", rmc("A", *P3), position(P3[0], P3[2])),
        ("near 180 degrees", rmc("A", *P5), b"0.000000 179.999998"),
    ]

    def test_cases(self):
        for name, line, expected in self.CASES:
            with self.subTest(name), board() as b:
                b.wait_configured()
                feed(b, line)
                stopped_cleanly(self, b)
                self.assertEqual(read(b.tmp_path("pos_init")), expected)
                self.assertIsNone(read(b.tmp_path("pos_actu")))

    def test_what_the_line_holds_before_the_start_is_dropped(self):
        # A sentence the receiver sent before the program set the line up
        # may be any age: held in its start-up (on gpio0, a FIFO), the
        # program finds one queued, and the position after it goes first.
        with board(pins=("blocking", "file")) as b:
            b.wait_blocked(("open",))
            os.write(b.master, rmc("A", *P1))
            with open(b.pin_path("gpio0"), "rb") as pin:  # lets the program on
                b.wait_configured()
                self.assertEqual(pin.read(), b"3")
            feed(b, gga(*P2), rmc("A", *P3))
            self.assertEqual(read(b.tmp_path("pos_init")), position(P3[0], P3[2]))
            stopped_cleanly(self, b)

    def test_files_are_0644_whatever_the_umask(self):
        # A umask of 000 would let any user rewrite the files in place.
        for umask in (0o000, 0o022, 0o077):
            old = os.umask(umask)  # the program inherits it
            try:
                b = board().start()
            finally:
                os.umask(old)
            with self.subTest(umask=oct(umask)), b:
                b.wait_configured()
                feed(b, rmc("A", *P1), gga(*P2))
                stopped_cleanly(self, b)
                for name in ("pos_init", "pos_actu"):
                    mode = os.stat(b.tmp_path(name)).st_mode & 0o7777
                    self.assertEqual(mode, 0o644, name)


def set_aside_line(name, kept):
    """The one line the program writes when what stood at a position file's
    path is kept under another name."""
    return "/tmp/%s: what stood there is kept as /tmp/%s\n" % (name, kept)


class PlantedFiles(unittest.TestCase):
    """What a user of the board may put at the position files' paths, before
    the start or between two publications: the first publication that meets
    it replaces it whole with the program's own file, and what the user put
    there is kept in /tmp as it was, named in one line; a link is not
    followed."""

    MOMENTS = {
        # where the user plants, and when: before the start, or once
        # pos_init is published and pos_actu not yet
        "before the start": ("pos_init", "pos_actu"),
        "between two publications": ("pos_actu",),
    }

    def test_kinds_and_moments(self):
        for kind in PLANTS:
            for moment, names in self.MOMENTS.items():
                with self.subTest(kind=kind, moment=moment):
                    self.check_planted(kind, moment, names)

    def check_planted(self, kind, moment, names):
        with contextlib.closing(board()) as b:  # started once the plants are there
            open_to_others(b)
            target = b.tmp_path("precious")
            with open(target, "wb") as f:
                f.write(b"precious")

            def plant():
                for name in names:
                    hostile(*PLANTS[kind](b.tmp_path(name), target))
                return {name: snapshot(b.tmp_path(name)) for name in names}

            planted = plant() if moment == "before the start" else None
            b.start()
            b.wait_configured()
            feed(b, rmc("A", *P1))
            if planted is None:
                planted = plant()
            feed(b, gga(*P2), gga(*P3))
            for name, p in (("pos_init", P1), ("pos_actu", P3)):
                kind_now, owner, _, content = snapshot(b.tmp_path(name))
                self.assertEqual((kind_now, owner), (stat.S_IFREG, os.geteuid()), name)
                self.assertEqual(content, position(p[0], p[2]), name)
            self.assertEqual(read(target), b"precious")
            # Each planted thing, with what it holds, under a new-file name.
            kept = {name: [n for n in os.listdir(b.tmp_path()) if n.startswith(name + ".")]
                    for name in names}
            self.assertEqual({name: len(k) for name, k in kept.items()}, dict.fromkeys(names, 1))
            self.assertEqual({name: snapshot(b.tmp_path(k[0])) for name, k in kept.items()}, planted)
            self.assertEqual(sorted(os.listdir(b.tmp_path())),
                             sorted(["pos_actu", "pos_init", "precious"] + [k[0] for k in kept.values()]))
            stopped_cleanly(self, b, "".join(set_aside_line(name, kept[name][0]) for name in names))

    # Kernels and file systems that cannot exchange names, and what stands
    # at each path before the start: anything but the program's own file is
    # moved aside and kept, and both files publish.
    WITHOUT_EXCHANGE = {
        "RENAME_EXCHANGE refused with EINVAL": lambda: NO_NAME_EXCHANGE,
        "no renameat2 (a kernel before 3.15)": lambda: NO_RENAMEAT2,
        "no rename flag at all, refused with EINVAL": lambda: NO_RENAME_FLAGS,
    }
    AT_THE_PATHS = [
        {},
        {"pos_init": "user folder holding a file", "pos_actu": "user file"},
        {"pos_actu": "root file with a second name"},
    ]

    def test_where_names_cannot_be_exchanged_what_stood_there_is_kept(self):
        need_another_user(self)
        for legend, library in self.WITHOUT_EXCHANGE.items():
            for planted in self.AT_THE_PATHS:
                with self.subTest(legend, planted=planted):
                    self.check_kept(preloaded_options(self, library(), legend)["emulator"], planted)

    def test_new_file_replaced_before_its_link_is_not_put_in_place(self):
        # Where a free path is taken by a link, the file linked must be the
        # one written: one put at its name just before the link, root's
        # with one name as the program's own look, is not put in place, and
        # the next line publishes.
        need_preloading(self, NO_RENAME_FLAGS, "no rename flags")
        with tempfile.TemporaryDirectory(dir="/var/tmp") as tmp:
            os.chmod(tmp, 0o1777)
            replacement = os.path.join(tmp, "replacement")
            with open(replacement, "wb") as f:
                f.write(b"99.000000 99.000000")
            # Named from the program's folder, /: a setting that names the
            # host's /tmp would be taken for one of the host's.
            with board(tmp_dir=tmp, emulator=preloading(NO_RENAME_FLAGS, "REPLACE_BEFORE_LINK=tmp/replacement")) as b:
                b.wait_configured()
                feed(b, rmc("A", *P1))  # pos_init fails; the line goes to pos_actu
                self.assertEqual(sorted(os.listdir(tmp)), ["pos_actu"])
                self.assertEqual(read(b.tmp_path("pos_actu")), position(P1[0], P1[2]))
                feed(b, rmc("A", *P2), gga(*P3))
                self.assertEqual([read(b.tmp_path(name)) for name in ("pos_init", "pos_actu")],
                                 [position(P2[0], P2[2]), position(P3[0], P3[2])])
                stopped_cleanly(self, b, "pos_init: No such file or directory\n")

    def test_root_file_with_a_second_name_is_exchanged_and_kept(self):
        self.check_kept(None, self.AT_THE_PATHS[1])

    def check_kept(self, emulator, planted):
        """Plants before the start, with the program's renameat2 through
        `emulator` (None: as the suite runs it), then publishes both files."""
        options = {} if emulator is None else dict(emulator=emulator)
        with contextlib.closing(board(**options)) as b:
            open_to_others(b)
            target = b.tmp_path("precious")
            with open(target, "wb") as f:
                f.write(b"precious")
            for name, kind in planted.items():
                path = b.tmp_path(name)
                if kind == "user folder holding a file":
                    hostile(*PLANTS["folder holding a file"](path, target))
                elif kind == "user file":
                    hostile(*PLANTS["file"](path, target))
                else:
                    os.link(target, path)
            before = {name: snapshot(b.tmp_path(name)) for name in planted}
            b.start()
            b.wait_configured()
            feed(b, rmc("A", *P1), gga(*P2), gga(*P3))
            for name, p in (("pos_init", P1), ("pos_actu", P3)):
                kind_now, owner, _, content = snapshot(b.tmp_path(name))
                self.assertEqual((kind_now, owner), (stat.S_IFREG, os.geteuid()), name)
                self.assertEqual(content, position(p[0], p[2]), name)
                self.assertEqual(os.lstat(b.tmp_path(name)).st_nlink, 1, name)
            kept = {name: [n for n in os.listdir(b.tmp_path()) if n.startswith(name + ".")] for name in planted}
            self.assertEqual({name: len(k) for name, k in kept.items()}, dict.fromkeys(planted, 1))
            self.assertEqual({name: snapshot(b.tmp_path(k[0])) for name, k in kept.items()}, before)
            self.assertEqual(read(target), b"precious")
            self.assertEqual(sorted(os.listdir(b.tmp_path())),
                             sorted(["pos_actu", "pos_init", "precious"] + [k[0] for k in kept.values()]))
            stopped_cleanly(self, b, "".join(set_aside_line(name, kept[name][0])
                                             for name in ("pos_init", "pos_actu") if name in planted))

    def test_watcher_that_plants_again_at_once_does_not_win(self):
        # A user's watcher keeps making a folder (with a file in it) at each
        # path as soon as the path is free, for 10 s, while the receiver
        # sends ten lines a second.
        need_another_user(self)
        with board() as b:
            open_to_others(b)
            b.wait_configured()
            paths = [b.tmp_path(name) for name in ("pos_init", "pos_actu")]
            watcher = subprocess.Popen(
                ("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                 sys.executable, "-c", WATCHER, "10") + tuple(paths),
                stdout=subprocess.PIPE, text=True)
            self.addCleanup(watcher.kill)
            while not all(os.path.isdir(path) for path in paths):
                time.sleep(0.001)
            bad = []
            done = threading.Event()

            def reader():
                published = set()
                while not done.is_set():
                    for path in paths:
                        content = read(path)
                        if content in WHOLE:
                            published.add(path)
                        elif path in published:
                            bad.append((path, content))

            thread = threading.Thread(target=reader)
            thread.start()
            try:
                lines = 0
                feed(b, rmc("A", *P1))
                self.assertEqual(read(paths[0]), position(P1[0], P1[2]))
                while watcher.poll() is None:
                    p = (P2, P3)[lines % 2]
                    feed(b, gga(*p))
                    self.assertEqual(read(paths[1]), position(p[0], p[2]), "line %d" % lines)
                    lines += 1
                    time.sleep(0.1)
            finally:
                done.set()
                thread.join()
            made = int(watcher.communicate()[0])
            self.assertGreater(lines, 50)
            self.assertEqual(bad, [])
            # Every folder the watcher made is still in /tmp, file and all.
            folders = [n for n in os.listdir(b.tmp_path()) if os.path.isdir(b.tmp_path(n))]
            self.assertEqual(len(folders), made)
            for name in folders:
                self.assertEqual(os.lstat(b.tmp_path(name)).st_uid, NOBODY)
                self.assertEqual(read(os.path.join(b.tmp_path(name), "kept")), b"planted")
            reports = b.stderr().splitlines(keepends=True)
            self.assertEqual(len(reports), 2, reports)
            for name, report in zip(("pos_init", "pos_actu"), reports):
                kept = report.rsplit("/", 1)[1].strip()
                self.assertIn(kept, folders)
                self.assertEqual(report, set_aside_line(name, kept))
            stopped_cleanly(self, b, b.stderr())

    def test_user_racing_for_the_free_path_is_kept_out(self):
        # The exchange finds pos_actu free; a user plants there before the
        # program takes it, and takes it away before each exchange. The
        # program never renames over what the user planted, and tries as
        # often as it says: 16 times a publication.
        need_preloading(self, RACE_FREE_PATH, "the race")
        for rounds, first_fails in ((15, False), (16, True)):
            with self.subTest(rounds=rounds), \
                    board(emulator=preloading(RACE_FREE_PATH, "RACE_ROUNDS=%d" % rounds)) as b:
                b.wait_configured()
                feed(b, rmc("A", *P1), gga(*P2))
                self.assertEqual(read(b.tmp_path("pos_actu")), b"planted" if first_fails else position(P2[0], P2[2]))
                feed(b, gga(*P3))
                self.assertEqual([read(b.tmp_path("pos_init")), read(b.tmp_path("pos_actu"))],
                                 [position(P1[0], P1[2]), position(P3[0], P3[2])])
                kept = [n for n in os.listdir(b.tmp_path()) if n.startswith("pos_actu.")]
                self.assertEqual(len(kept), 1)
                self.assertEqual(os.lstat(b.tmp_path(kept[0])).st_uid, NOBODY)
                self.assertEqual(read(b.tmp_path(kept[0])), b"planted")
                stopped_cleanly(self, b, ("pos_actu: File exists\n" if first_fails else "") +
                                set_aside_line("pos_actu", kept[0]))

    def test_second_obstacle_of_a_run_is_kept_but_not_reported_again(self):
        # The line that names what stood at a path comes once a run. Root
        # frees the path after the first obstacle was set aside, and a user
        # plants again: the second is kept too, with no second line.
        with board() as b:
            open_to_others(b)
            b.wait_configured()
            hostile(*PLANTS["folder holding a file"](b.tmp_path("pos_actu"), None))
            feed(b, rmc("A", *P1), gga(*P2))
            first = [n for n in os.listdir(b.tmp_path()) if n.startswith("pos_actu.")]
            self.assertEqual(len(first), 1)
            os.unlink(b.tmp_path("pos_actu"))
            hostile(*PLANTS["folder holding a file"](b.tmp_path("pos_actu"), None))
            planted = snapshot(b.tmp_path("pos_actu"))
            feed(b, gga(*P3))
            self.assertEqual(read(b.tmp_path("pos_actu")), position(P3[0], P3[2]))
            second = [n for n in os.listdir(b.tmp_path()) if n.startswith("pos_actu.") and n not in first]
            self.assertEqual(len(second), 1)
            self.assertEqual(snapshot(b.tmp_path(second[0])), planted)
            stopped_cleanly(self, b, set_aside_line("pos_actu", first[0]))


# Run as the user: for SECONDS, puts a folder holding a file at each PATH
# whenever the path is free (made aside and renamed there whole); prints
# how many it put.
WATCHER = """
import os, sys, time
end, made = time.monotonic() + float(sys.argv[1]), 0
staging = os.path.join(os.path.dirname(sys.argv[2]), "watcher")
while time.monotonic() < end:
    for path in sys.argv[2:]:
        if os.path.lexists(path):
            continue
        os.mkdir(staging)
        with open(os.path.join(staging, "kept"), "w") as f:
            f.write("planted")
        try:
            os.rename(staging, path)
            made += 1
        except OSError:
            os.unlink(os.path.join(staging, "kept"))
            os.rmdir(staging)
print(made)
"""


def fill_inodes(b):
    """Takes every free inode of the board's /tmp with empty files."""
    for n in range(100000):
        try:
            open(b.tmp_path("filler%d" % n), "wb").close()
        except OSError:
            return


def remove_fillers(b):
    for name in os.listdir(b.tmp_path()):
        if name.startswith("filler"):
            os.unlink(b.tmp_path(name))


def mount_point_at_pos_init(b):
    """Makes /tmp/pos_init a mount point, which no rename can replace."""
    open(b.tmp_path("pos_init"), "w").close()
    subprocess.run(b.inside(["mount", "--bind", "/tmp/pos_init", "/tmp/pos_init"]), check=True)


class PublicationFailures(unittest.TestCase):

    # Obstacles to a position file that no replacement mends: while one
    # lasts, the held file stays as it was, no new file is left, one line
    # per file is reported and the program runs on; pos_actu is not held
    # back by pos_init. Once the obstacle is gone, the next line publishes.
    OBSTACLES = [
        # name, board options, file held up, obstacle, its removal, error,
        # and whether pos_actu is published meanwhile
        ("read-only /tmp", dict(tmp_readonly=True), "pos_init", lambda b: None,
         lambda b: subprocess.run(b.inside(["mount", "-o", "remount,bind,rw", "/tmp"]), check=True),
         "Read-only file system", False),
        ("pos_init a mount point", {}, "pos_init", mount_point_at_pos_init,
         lambda b: subprocess.run(b.inside(["umount", "/tmp/pos_init"]), check=True),
         "Device or resource busy", True),
        ("no free inode", dict(tmp_size="64k", tmp_inodes=16), "pos_actu", fill_inodes, remove_fillers,
         "No space left on device", False),
        # The close brings the news of a write that failed.
        ("close of the new file fails", lambda test: preloaded_options(test, FAIL_CLOSE, "close"), "pos_actu",
         lambda b: open(b.tmp_path("close-fails"), "w").close(),
         lambda b: os.unlink(b.tmp_path("close-fails")), "Input/output error", False),
    ]

    def test_obstacles(self):
        for name, options, held, obstacle, removal, error, actu_meanwhile in self.OBSTACLES:
            with self.subTest(name):
                if callable(options):
                    options = options(self)
                self.check_obstacle(options, held, obstacle, removal, error, actu_meanwhile)

    def check_obstacle(self, options, held, obstacle, removal, error, actu_meanwhile):
        with board(**options) as b:
            if not b.tmp_size:
                open_to_others(b)
            b.wait_configured()
            if held == "pos_actu":
                feed(b, rmc("A", *P1))
            obstacle(b)
            init = read(b.tmp_path("pos_init"))
            names = sorted(os.listdir(b.tmp_path()))
            feed(b, rmc("A", *P2), gga(*P2), gga(*P2))
            messages = "%s: %s\n" % (held, error)
            if held == "pos_init" and not actu_meanwhile:
                messages += "pos_actu: %s\n" % error
            actu = position(P2[0], P2[2]) if actu_meanwhile else None
            self.assertTrue(b.running())
            self.assertEqual(b.stderr(), messages)
            self.assertEqual(sorted(os.listdir(b.tmp_path())), sorted(names + ["pos_actu"] * actu_meanwhile))
            self.assertEqual([read(b.tmp_path("pos_init")), read(b.tmp_path("pos_actu"))], [init, actu])
            removal(b)
            feed(b, gga(*P3))
            self.assertEqual(read(b.tmp_path(held)), position(P3[0], P3[2]))
            if held == "pos_init":  # that line went to pos_init alone
                self.assertEqual(read(b.tmp_path("pos_actu")), actu)
            stopped_cleanly(self, b, messages)

    def test_full_tmp_keeps_old_files_and_is_reported_once(self):
        # A user fills /tmp and empties it again: what fits is published,
        # the old files stay whole, and that /tmp is full is said once, for
        # the first file that met it, however often it fills again.
        b = board(tmp_size="4k").start()
        self.addCleanup(b.close)
        b.wait_configured()
        filler = b.tmp_path("filler")
        with open(filler, "wb") as f:
            f.write(b"x")

        def feed_files(*lines):
            feed(b, *lines)
            return read(b.tmp_path("pos_init")), read(b.tmp_path("pos_actu"))

        init, actu = position(P1[0], P1[2]), position(P2[0], P2[2])
        self.assertEqual(feed_files(rmc("A", *P1), gga(*P1), gga(*P1)), (None, None))
        os.unlink(filler)
        self.assertEqual(feed_files(rmc("A", *P1)), (init, None))      # retried: pos_init
        self.assertEqual(feed_files(gga(*P2), gga(*P2)), (init, None))  # no room for pos_actu
        os.unlink(b.tmp_path("pos_init"))
        self.assertEqual(feed_files(gga(*P2)), (None, actu))
        self.assertEqual(feed_files(gga(*P3)), (None, actu))           # old file stays whole
        for p in (P4, P5, P1):  # room, then none again, over and over
            os.unlink(b.tmp_path("pos_actu"))
            self.assertEqual(feed_files(gga(*p)), (None, position(p[0], p[2])))
            self.assertEqual(feed_files(gga(*P3)), (None, position(p[0], p[2])))
        self.assertEqual(sorted(os.listdir(b.tmp_path())), ["pos_actu"])
        b.interrupt()
        self.assertEqual(b.wait(), 0)
        self.assertEqual(b.stderr(), "pos_init: No space left on device\n")


class TakenNames(unittest.TestCase):
    """New-file names taken beforehand, as by a user who could guess them."""

    def setUp(self):
        need_preloading(self, PREDICTABLE_RANDOM, "getrandom")

    @staticmethod
    def preloaded(*settings):
        return board(emulator=preloading(PREDICTABLE_RANDOM, *settings))

    def plant_precious(self, b):
        target = b.tmp_path("precious")
        with open(target, "wb") as f:
            f.write(b"precious")
        return target

    def test_what_is_at_the_next_name_is_passed_over_and_left_alone(self):
        # The name pos_init's first new file would get, taken by a user: a
        # link there is never written through, a file never reused.
        for kind in ("symlink", "file", "FIFO", "folder"):
            with self.subTest(kind), self.preloaded() as b:
                open_to_others(b)
                b.wait_configured()
                target = self.plant_precious(b)
                planted = new_file_name("pos_init", 0)
                hostile(*PLANTS[kind](b.tmp_path(planted), target))
                before = {name: snapshot(b.tmp_path(name)) for name in (planted, "precious")}
                feed(b, rmc("A", *P1))
                self.assertEqual(read(b.tmp_path("pos_init")), position(P1[0], P1[2]))
                self.assertEqual(os.lstat(b.tmp_path("pos_init")).st_uid, os.geteuid())
                stopped_cleanly(self, b)
                self.assertEqual({name: snapshot(b.tmp_path(name)) for name in before}, before)
                self.assertEqual(sorted(os.listdir(b.tmp_path())), sorted(list(before) + ["pos_init"]))

    def test_all_names_of_a_publication_taken_is_reported_and_the_next_line_tries_new_ones(self):
        with self.preloaded() as b:
            open_to_others(b)
            b.wait_configured()
            target = self.plant_precious(b)
            # The first pos_init takes name 0; pos_actu then tries 1 to 16.
            planted = [new_file_name("pos_actu", n) for n in range(1, 17)]
            for name in planted:
                hostile(*PLANTS["folder"](b.tmp_path(name), target))
            before = {name: snapshot(b.tmp_path(name)) for name in planted + ["precious"]}

            feed(b, rmc("A", *P1))
            self.assertEqual(read(b.tmp_path("pos_init")), position(P1[0], P1[2]))
            feed(b, gga(*P2))
            self.assertIsNone(read(b.tmp_path("pos_actu")))
            self.assertEqual(b.stderr(), "pos_actu: File exists\n")
            feed(b, gga(*P3))
            self.assertEqual(read(b.tmp_path("pos_actu")), position(P3[0], P3[2]))
            stopped_cleanly(self, b, "pos_actu: File exists\n")
            self.assertEqual({name: snapshot(b.tmp_path(name)) for name in before}, before)
            self.assertEqual(sorted(os.listdir(b.tmp_path())), sorted(list(before) + ["pos_actu", "pos_init"]))

    def test_names_come_from_urandom_where_getrandom_cannot_give_them(self):
        for kernel, setting in (("without getrandom", "GETRANDOM_FAILS=1"),
                                ("generator not ready, as at boot", "GETRANDOM_NOT_READY=1")):
            with self.subTest(kernel), self.preloaded(setting) as b:
                b.wait_configured()
                feed(b, rmc("A", *P1), gga(*P2))
                self.assertEqual(read(b.tmp_path("pos_init")), position(P1[0], P1[2]))
                self.assertEqual(read(b.tmp_path("pos_actu")), position(P2[0], P2[2]))
                stopped_cleanly(self, b)
                self.assertEqual(sorted(os.listdir(b.tmp_path())), ["pos_actu", "pos_init"])


def need_preloading(test, library, what):
    """Skips `test` unless `library` (the `what` shim) can be preloaded into
    the program: one that is dynamically linked and run natively."""
    if not library or support.EMULATOR or not dynamically_linked(support.BINARY):
        test.skipTest("needs a dynamically linked program run natively and the %s shim" % what)


def preloaded_options(test, library, what):
    """Board options that preload `library` (the `what` shim), or skips `test`."""
    need_preloading(test, library, what)
    return dict(emulator=preloading(library))


def preloading(library, *settings):
    """An emulator prefix that preloads `library` into the program alone, not
    into the board's set-up, with extra environment `settings`."""
    return ["env", "LD_PRELOAD=" + os.path.abspath(library),
            "ASAN_OPTIONS=%s:verify_asan_link_order=0" % os.environ.get("ASAN_OPTIONS", "")] + list(settings)

def fast_updates(count):
    """Alternating positions, each line an update of pos_actu."""
    lines = [rmc("A", *P1)]
    for i in range(count):
        lines.append(gga(*(P2 if i % 2 else P3)))
    return b"".join(lines)


WHOLE = {position(p[0], p[2]) for p in (P1, P2, P3)}


class Readers(BoardTest):

    def test_reader_never_sees_an_empty_or_partial_file(self):
        seen = set()
        done = threading.Event()

        def reader():
            path = self.board.tmp_path("pos_actu")
            for _ in range(200000):
                if done.is_set():
                    break
                content = read(path)
                if content is not None:
                    seen.add(content)

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            self.feed(fast_updates(5000))
        finally:
            done.set()
            thread.join()
        self.assertTrue(seen)
        self.assertLessEqual(seen, WHOLE)
        self.stop()


def send_quietly(b, data):
    try:
        b.send(data, timeout=5)
    except (TimeoutError, OSError, SimBoardError):
        pass  # the program was ended while lines were still going


def publishing_fast(b):
    """Starts a thread that keeps the program publishing as fast as it can."""
    b.wait_configured()
    feeder = threading.Thread(target=send_quietly, args=(b, fast_updates(20000)))
    feeder.start()
    return feeder


def seeded_random(test):
    """The random moments of a test's signals: the seed is printed with every
    run, and BOARD_SEED=N replays the run with seed N."""
    seed = int(os.environ.get("BOARD_SEED", random.randrange(1 << 30)))
    print("%s: BOARD_SEED=%d" % (test.id(), seed), file=sys.stderr, flush=True)
    return random.Random(seed)


class Interrupts(unittest.TestCase):

    def check_ended(self, b, feeder, status):
        ended = b.wait()
        feeder.join()
        self.assertEqual(ended, status, b.stderr())
        self.assertEqual(b.settings(), b.initial_settings)
        names = os.listdir(b.tmp_path())
        self.assertLessEqual(set(names), {"pos_init", "pos_actu"})
        for name in names:
            self.assertIn(read(b.tmp_path(name)), WHOLE)

    def test_stops_at_random_moments_of_fast_publishing(self):
        rng = seeded_random(self)
        for run in range(60):
            sig = rng.choice(STOP_SIGNALS)
            with self.subTest(run=run, signal=sig.name), board() as b:
                feeder = publishing_fast(b)
                time.sleep(rng.uniform(0, 0.15))
                b.interrupt(sig)
                self.check_ended(b, feeder, 0)
                self.assertEqual(b.stderr(), "")

    def test_stop_signals_end_a_wait_for_the_rest_of_a_line(self):
        # Inside a line the program pauses for the rest of it to arrive on
        # the line; a stop that comes then must end it all the same.
        for sig in STOP_SIGNALS:
            with self.subTest(sig.name), board() as b:
                b.wait_configured()
                b.send(b"$GPGGA,123519.00,48")
                for attempt in range(20):  # each byte more is read, then paused after
                    try:
                        b.wait_blocked(("sleep",), timeout=1)
                        break
                    except TimeoutError:
                        b.send(b"0")
                else:
                    self.fail("the program never paused inside the line")
                b.interrupt(sig)
                self.assertEqual(b.wait(), 0, b.stderr())
                self.assertEqual(b.settings(), b.initial_settings)
                self.assertEqual(b.stderr(), "")

    # Every signal whose default action ends the process, but the stop
    # signals and SIGKILL and SIGSTOP, which no handler can catch.
    OTHER_FATAL_SIGNALS = (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE,
                           signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGIO,
                           signal.SIGPWR)

    def test_other_fatal_signals_end_it_by_the_signal_after_restoring(self):
        # Four of them dump core by default: no core file, here.
        limits = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, limits[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, limits)
        for sig in self.OTHER_FATAL_SIGNALS:
            with self.subTest(sig.name), board() as b:
                feeder = publishing_fast(b)
                time.sleep(0.05)
                b.interrupt(sig)
                self.check_ended(b, feeder, -sig)
                # qemu-user reports the end of its guest by such a signal
                # itself, on the program's standard error.
                self.assertEqual(re.sub(r"(?m)^qemu: uncaught target signal .*\n", "", b.stderr()), "")

    def test_stop_right_after_the_rename_leaves_another_users_file_at_the_freed_name(self):
        # The new file's name is free again once it is renamed, and another
        # user may take it before the program notes the new file in place.
        need_another_user(self)
        with board(**preloaded_options(self, PLANT_AFTER_RENAME, "rename")) as b:
            open_to_others(b)
            b.wait_configured()
            b.send(rmc("A", *P1))
            self.assertEqual(b.wait(), 0, b.stderr())
            self.assertEqual(b.stderr(), "")
            self.assertEqual(b.settings(), b.initial_settings)
            self.assertEqual(read(b.tmp_path("pos_init")), position(P1[0], P1[2]))
            planted = new_files(b.tmp_path())
            self.assertEqual(len(planted), 1, planted)
            self.assertEqual(os.lstat(b.tmp_path(planted[0])).st_uid, NOBODY)
            self.assertEqual(read(b.tmp_path(planted[0])), b"planted")


def new_files(folder):
    return [n for n in os.listdir(folder) if n not in ("pos_init", "pos_actu")]


def stopped_process(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class Leftovers(unittest.TestCase):

    # Put in /tmp before the next start, beside the killed run's leftovers:
    # name, owner ("user" is another user of the board), kind. None of them
    # is a new file of the program, and each must stay as it is.
    PLANTED = [
        (new_file_name("pos_init", 1), "user", "file"),
        (new_file_name("pos_actu", 2), "user", "symlink"),
        (new_file_name("pos_init", 3), "root", "symlink"),
        (new_file_name("pos_actu", 4), "root", "folder"),
        (new_file_name("pos_init", 5), "root", "second name of another file"),
        ("pos_init.%016X" % 0xabcdef, "root", "file"),
        ("pos_init.%015x" % 6, "root", "file"),
        ("pos_init.12345.0", "root", "file"),
        ("xpos_actu.%016x" % 7, "root", "file"),
        ("pos_init-%016x" % 8, "root", "file"),
        ("pos_actux%016x" % 9, "root", "file"),
    ]

    def test_killed_runs_leftovers_go_at_the_next_start_and_nothing_else(self):
        need_another_user(self)
        tmp = tempfile.mkdtemp(prefix="board-tmp-", dir="/var/tmp" if os.access("/var/tmp", os.W_OK) else None)
        self.addCleanup(shutil.rmtree, tmp, True)
        os.chmod(tmp, 0o1777)

        # SIGKILL while a new file is there: stopped at random moments of
        # fast publishing until one is.
        rng = seeded_random(self)
        leftovers = []
        with board(tmp_dir=tmp) as b:
            feeder = publishing_fast(b)
            for _ in range(2000):
                b.interrupt(signal.SIGSTOP)
                while not stopped_process(b.proc.pid):
                    time.sleep(0.001)
                leftovers = new_files(tmp)
                if leftovers:
                    b.interrupt(signal.SIGKILL)
                    break
                b.interrupt(signal.SIGCONT)
                time.sleep(rng.uniform(0, 0.003))
            status = b.wait()
            feeder.join()
            self.assertEqual(status, -signal.SIGKILL)
        self.assertEqual(len(leftovers), 1, leftovers)

        # The links point at a root file with one name, as a leftover has:
        # followed, each would look like one.
        target, linked = os.path.join(tmp, "precious"), os.path.join(tmp, "linked")
        for path in (target, linked):
            with open(path, "wb") as f:
                f.write(b"precious")
        for name, owner, kind in self.PLANTED:
            path = os.path.join(tmp, name)
            if kind == "second name of another file":
                os.link(linked, path)
            elif owner == "user":
                hostile(*PLANTS[kind](path, target))
            else:
                subprocess.run(PLANTS[kind](path, target), check=True)
        before = {name: snapshot(os.path.join(tmp, name)) for name, _, _ in self.PLANTED}
        self.assertEqual(os.lstat(target).st_nlink, 1)

        with board(tmp_dir=tmp) as b:
            b.wait_configured()
            b.wait_reading()
            self.assertFalse(os.path.lexists(os.path.join(tmp, leftovers[0])))
            self.assertEqual({name: snapshot(os.path.join(tmp, name)) for name in before}, before)
            self.assertEqual(read(target), b"precious")
            stopped_cleanly(self, b)


class TwoInstances(BoardTest):

    def test_second_program_on_the_line_ends_before_it_takes_anything(self):
        self.feed(rmc("A", *P1))
        # A leftover of a killed run to all appearances: only the instance
        # that holds the line may sweep it.
        planted = self.board.tmp_path(new_file_name("pos_actu", 0xabc))
        with open(planted, "wb") as f:
            f.write(b"not yours")
        settings, names, inode = self.board.settings(), self.tmp_names(), self.inode("pos_init")
        # The first program held still, a sentence waits on the line: the
        # second would flush or read it if it went past its start.
        self.board.interrupt(signal.SIGSTOP)
        while not stopped_process(self.board.proc.pid):
            time.sleep(0.001)
        self.board.send(gga(*P2))
        second = subprocess.run(self.board.inside(self.board.program),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 255)
        # The error, then the holder of the one-instance lock as /proc
        # shows it.
        with open("/proc/%d/comm" % self.board.proc.pid) as f:
            holder = "%d (%s)" % (self.board.proc.pid, f.read().strip())
        self.assertEqual(second.stderr.decode(), "/run/serial_web/lock: Resource temporarily unavailable\n"
                                                 "/run/serial_web/lock: held by %s\n" % holder)
        self.assertEqual(second.stdout, b"")
        self.assertEqual(self.board.settings(), settings)
        self.assertEqual((self.tmp_names(), self.inode("pos_init")), (names, inode))
        self.assertEqual(read(planted), b"not yours")
        self.board.interrupt(signal.SIGCONT)
        self.board.wait_reading()
        self.assertEqual(self.file("pos_actu"), position(P2[0], P2[2]))
        # The first one still has every byte: the second took none.
        self.feed(gga(*P3))
        self.assertEqual(self.file("pos_actu"), position(P3[0], P3[2]))
        self.stop()


def dynamically_linked(path):
    """Whether an ELF file asks for a program interpreter (PT_INTERP)."""
    with open(path, "rb") as f:
        header = f.read(64)
        order = "<" if header[5] == 1 else ">"
        if header[4] == 2:
            (phoff,), (phentsize, phnum) = struct.unpack_from(order + "Q", header, 0x20), \
                struct.unpack_from(order + "HH", header, 0x36)
        else:
            (phoff,), (phentsize, phnum) = struct.unpack_from(order + "I", header, 0x1C), \
                struct.unpack_from(order + "HH", header, 0x2A)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            if struct.unpack(order + "I", f.read(4))[0] == 3:
                return True
    return False


class ReadStream(unittest.TestCase):

    def test_stream_that_cannot_be_made_is_reported(self):
        need_preloading(self, FAIL_FOPENCOOKIE, "fopencookie")
        with board(emulator=preloading(FAIL_FOPENCOOKIE)) as b:
            self.assertEqual(b.wait(), 255)
            self.assertEqual(b.stderr(), "/dev/ttyS1: Cannot allocate memory\n")
            self.assertEqual(b.stdout(), "")
            self.assertEqual(b.settings(), b.initial_settings)


class PositionPublisher(unittest.TestCase):

    def test_unit_tests_pass_on_the_board(self):
        if not POSITION_PUBLISHER_TESTS:
            self.skipTest("needs --position-publisher-tests")
        with board(binary=POSITION_PUBLISHER_TESTS,
                   emulator=["env", "ON_SIMULATED_BOARD=1"] + support.emulator()) as b:
            status = b.wait(timeout=120)
            self.assertEqual(status, 0, b.stdout() + b.stderr())
            self.assertIn("[  PASSED  ] 1 test", b.stdout())


def main():
    global FAIL_FOPENCOOKIE, FAIL_CLOSE, PREDICTABLE_RANDOM, PLANT_AFTER_RENAME, NO_RENAMEAT2, NO_NAME_EXCHANGE
    global NO_RENAME_FLAGS, RACE_FREE_PATH, POSITION_PUBLISHER_TESTS
    options, argv = support.board_test_arguments(
        sys.argv, ("--fail-fopencookie", "--fail-close", "--predictable-random", "--plant-after-rename",
                   "--no-renameat2", "--no-name-exchange", "--no-rename-flags", "--race-free-path", "--position-publisher-tests"))
    NO_RENAMEAT2 = options["--no-renameat2"]
    NO_NAME_EXCHANGE = options["--no-name-exchange"]
    NO_RENAME_FLAGS = options["--no-rename-flags"]
    RACE_FREE_PATH = options["--race-free-path"]
    FAIL_FOPENCOOKIE = options["--fail-fopencookie"]
    PLANT_AFTER_RENAME = options["--plant-after-rename"]
    FAIL_CLOSE = options["--fail-close"]
    PREDICTABLE_RANDOM = options["--predictable-random"]
    POSITION_PUBLISHER_TESTS = options["--position-publisher-tests"]
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
