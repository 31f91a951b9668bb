#!/usr/bin/env python3
"""Black-box tests of serial_web on the simulated board.

Run: test_board.py --binary build/serial_web [--emulator "qemu-arm -L ..."]
                   [--fail-fdopen libfail_fdopen.so] [unittest args]
The expected position bytes are worked out here from the sentences, by the
receiver's ddmm.mmmm layout, independently of the program.
"""

import functools
import os
import random
import struct
import sys
import termios
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from simboard import SimBoard, board_test_arguments  # noqa: E402

BINARY = None
EMULATOR = None
FAIL_FDOPEN = None  # a library that makes fdopen fail, for LD_PRELOAD


def nmea(body):
    """A sentence with its checksum and CR LF."""
    checksum = functools.reduce(lambda a, c: a ^ ord(c), body, 0)
    return ("$%s*%02X\r\n" % (body, checksum)).encode()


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


def board(**options):
    return SimBoard(BINARY, emulator=EMULATOR, **options)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return None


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
        self.board.interrupt()
        self.assertEqual(self.board.wait(), 0, self.board.stderr())
        self.assertEqual(self.board.settings(), self.board.initial_settings)
        self.assertEqual(self.board.stderr(), "")
        self.assertEqual(self.board.stdout(), "")


class StartUpFailures(unittest.TestCase):
    """Each way the set-up can fail: its message, its status, and what it left."""

    CASES = [
        # options, expected stderr, gpio0 and gpio1 contents afterwards
        (dict(pins=("missing", "file")), "gpio0: No such file or directory\n", None, b""),
        (dict(pins=("unopenable", "file")), "gpio0: Is a directory\n", None, b""),
        (dict(pins=("file", "missing")), "gpio1: No such file or directory\n", b"3", None),
        (dict(pins=("file", "unopenable")), "gpio1: Is a directory\n", b"3", None),
        (dict(serial=None), "/dev/ttyS1: No such file or directory\n", b"3", b"3"),
    ]

    def test_cases(self):
        for options, message, gpio0, gpio1 in self.CASES:
            with self.subTest(**options), board(**options) as b:
                self.assertEqual(b.wait(), 255)
                self.assertEqual(b.stderr(), message)
                self.assertEqual(b.stdout(), "")
                self.assertEqual(read(b.pin_path("gpio0")), gpio0)
                self.assertEqual(read(b.pin_path("gpio1")), gpio1)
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


class LineSettings(BoardTest):

    def test_raw_9600_8n1_while_running_and_restored_on_interrupt(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = self.board.settings()
        initial_cc = self.board.initial_settings[6]
        self.assertEqual((iflag, oflag, lflag), (0, 0, 0))
        self.assertEqual(cflag, termios.B9600 | termios.CS8 | termios.CLOCAL | termios.CREAD)
        self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
        self.assertEqual((cc[termios.VMIN], cc[termios.VTIME]), (1, 0))
        others = [i for i in range(len(cc)) if i not in (termios.VMIN, termios.VTIME)]
        self.assertEqual([cc[i] for i in others], [initial_cc[i] for i in others])
        self.stop()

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


class EndOfInput(unittest.TestCase):

    def test_a_file_as_the_line_ends_with_status_0(self):
        with board(serial=rmc("A", *P1) + gga(*P2) + b"$GPGSV,1,1,00*79") as b:
            self.assertEqual(b.wait(), 0)
            self.assertEqual(b.stderr(), "")
            self.assertEqual(read(b.tmp_path("pos_init")), position(P1[0], P1[2]))
            self.assertEqual(read(b.tmp_path("pos_actu")), position(P2[0], P2[2]))
            self.assertEqual(sorted(os.listdir(b.tmp_path())), ["pos_actu", "pos_init"])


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
            with self.subTest(name), board(serial=line) as b:
                self.assertEqual(b.wait(), 0)
                self.assertEqual(read(b.tmp_path("pos_init")), expected)
                self.assertIsNone(read(b.tmp_path("pos_actu")))

    def test_files_have_the_mode_that_fopen_gives(self):
        for umask in (0o022, 0o027):
            old = os.umask(umask)  # the program inherits it
            try:
                b = board(serial=rmc("A", *P1) + gga(*P2)).start()
            finally:
                os.umask(old)
            with self.subTest(umask=oct(umask)), b:
                self.assertEqual(b.wait(), 0)
                for name in ("pos_init", "pos_actu"):
                    mode = os.stat(b.tmp_path(name)).st_mode & 0o7777
                    self.assertEqual(mode, 0o666 & ~umask, name)


class PlantedLinks(BoardTest):

    def test_symlink_is_replaced_and_its_target_untouched(self):
        for name in ("pos_init", "pos_actu"):
            target = self.board.tmp_path("target-" + name)
            with open(target, "wb") as f:
                f.write(b"precious")
            os.symlink(target, self.board.tmp_path(name))
        self.feed(rmc("A", *P1), gga(*P2))
        for name, p in (("pos_init", P1), ("pos_actu", P2)):
            self.assertFalse(os.path.islink(self.board.tmp_path(name)))
            self.assertEqual(self.file(name), position(p[0], p[2]))
            self.assertEqual(read(self.board.tmp_path("target-" + name)), b"precious")
        self.stop()


class PublicationFailures(unittest.TestCase):

    def test_fatal_cases(self):
        # The position file's name is taken by a folder (rename fails), or
        # /tmp is read-only (nothing can be created).
        cases = [
            ("pos_init is a folder", {}, "pos_init", [rmc("A", *P1)], "pos_init: Is a directory\n"),
            ("pos_actu is a folder", {}, "pos_actu", [rmc("A", *P1), gga(*P2)], "pos_actu: Is a directory\n"),
            ("read-only /tmp", dict(tmp_readonly=True), None, [rmc("A", *P1)],
             "pos_init: Read-only file system\n"),
        ]
        for name, options, folder, lines, message in cases:
            with self.subTest(name), board(**options) as b:
                if folder:
                    os.mkdir(b.tmp_path(folder))
                b.wait_configured()
                b.send(b"".join(lines))
                self.assertEqual(b.wait(), 255)
                self.assertEqual(b.stderr(), message)
                self.assertEqual(b.settings(), b.initial_settings)
                names = sorted(os.listdir(b.tmp_path()))
                expected = ([folder] if folder else []) + (["pos_init"] if folder == "pos_actu" else [])
                self.assertEqual(names, sorted(expected))

    def test_full_tmp_keeps_old_files_and_reports_once_per_run_of_failures(self):
        b = board(tmp_size="4k").start()
        self.addCleanup(b.close)
        b.wait_configured()
        filler = b.tmp_path("filler")
        with open(filler, "wb") as f:
            f.write(b"x")

        def feed(*lines):
            b.send(b"".join(lines))
            b.wait_reading()
            return read(b.tmp_path("pos_init")), read(b.tmp_path("pos_actu"))

        init, actu = position(P1[0], P1[2]), position(P2[0], P2[2])
        self.assertEqual(feed(rmc("A", *P1), gga(*P1), gga(*P1)), (None, None))
        os.unlink(filler)
        self.assertEqual(feed(rmc("A", *P1)), (init, None))      # retried: pos_init
        self.assertEqual(feed(gga(*P2), gga(*P2)), (init, None))  # no room for pos_actu
        os.unlink(b.tmp_path("pos_init"))
        self.assertEqual(feed(gga(*P2)), (None, actu))
        self.assertEqual(feed(gga(*P3)), (None, actu))           # old file stays whole
        self.assertEqual(sorted(os.listdir(b.tmp_path())), ["pos_actu"])
        b.interrupt()
        self.assertEqual(b.wait(), 0)
        self.assertEqual(b.stderr(), "pos_init: No space left on device\n"
                                     "pos_actu: No space left on device\n"
                                     "pos_actu: No space left on device\n")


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


class Interrupts(unittest.TestCase):

    def test_interrupt_at_random_moments_of_fast_publishing(self):
        seed = int(os.environ.get("BOARD_SEED", random.randrange(1 << 30)))
        rng = random.Random(seed)
        data = fast_updates(20000)
        for run in range(60):
            with self.subTest(run=run, seed=seed), board() as b:
                b.wait_configured()
                feeder = threading.Thread(target=self._send_quietly, args=(b, data))
                feeder.start()
                threading.Event().wait(rng.uniform(0, 0.15))
                b.interrupt()
                status = b.wait()
                feeder.join()
                self.assertEqual(status, 0, b.stderr())
                self.assertEqual(b.stderr(), "")
                self.assertEqual(b.settings(), b.initial_settings)
                names = os.listdir(b.tmp_path())
                self.assertLessEqual(set(names), {"pos_init", "pos_actu"})
                for name in names:
                    self.assertIn(read(b.tmp_path(name)), WHOLE)

    @staticmethod
    def _send_quietly(b, data):
        try:
            b.send(data, timeout=5)
        except (TimeoutError, OSError):
            pass  # the program was interrupted while lines were still going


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

    def test_stream_that_cannot_be_created_is_reported(self):
        if not FAIL_FDOPEN or EMULATOR or not dynamically_linked(BINARY):
            self.skipTest("needs a dynamically linked program run natively and the fdopen shim")
        # Preloaded into the program alone, not into the board's set-up.
        preload = ["env", "LD_PRELOAD=" + os.path.abspath(FAIL_FDOPEN),
                   "ASAN_OPTIONS=%s:verify_asan_link_order=0" % os.environ.get("ASAN_OPTIONS", "")]
        with SimBoard(BINARY, emulator=preload) as b:
            self.assertEqual(b.wait(), 255)
            self.assertEqual(b.stderr(), "/dev/ttyS1: Cannot allocate memory\n")
            self.assertEqual(b.stdout(), "")
            self.assertEqual(b.settings(), b.initial_settings)


def main():
    global BINARY, EMULATOR, FAIL_FDOPEN
    BINARY, EMULATOR, options, argv = board_test_arguments(sys.argv, ("--fail-fdopen",))
    FAIL_FDOPEN = options["--fail-fdopen"]
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
