#!/usr/bin/env python3
"""The program's command line on the simulated board: it takes no argument,
and whatever it is given but a sound --check (tests/board/test_receiver_check.py)
is answered before anything of the board is touched (the pins, /dev/ttyS1, /tmp), so that trying `serial_web --help` on
a board never takes the receiver's line from the running service; each
form of --check that reads, for the time it asks.

Run: test_command_line.py --binary build/serial_web [--emulator "qemu-arm -L ..."]
                          [unittest args]
"""

import os
import re
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import board_support as support  # noqa: E402
from board_support import board, read  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def package_version():
    """The version of the changelog's latest entry: what --version must say."""
    with open(os.path.join(ROOT, "dist", "changelog")) as f:
        return re.match(r"serial-web \(([^)]+)\)", f.readline()).group(1)


# A line state that the program's start would change (it sets VMIN 1 and
# VTIME 0, raw, 9600 baud): found unchanged after the run, it was not set.
UNUSUAL_LINE = {termios.VMIN: 0, termios.VTIME: 7}

USAGE, ERROR = "usage on stdout", "usage on stderr"
CASES = [
    # arguments, status, what is printed
    (["--help"], 0, USAGE),
    (["--version"], 0, "serial_web %s\n" % package_version()),
    (["/dev/ttyUSB0", "4800"], 2, ERROR),
    (["-h"], 2, ERROR),
    (["--helpme"], 2, ERROR),
    (["--versions"], 2, ERROR),
    (["--help", "--version"], 2, ERROR),
    (["--version", "extra"], 2, ERROR),
    ([""], 2, ERROR),
    (["--"], 2, ERROR),
    # --check reads the receiver for SECONDS: a whole number from 1 to 3600
    (["--check", "0"], 2, ERROR),
    (["--check", "ten"], 2, ERROR),
    (["--check", "-1"], 2, ERROR),
    (["--check", "+5"], 2, ERROR),
    (["--check", "3601"], 2, ERROR),
    (["--check", "5", "6"], 2, ERROR),
    (["--check", "1", "2"], 2, ERROR),
    (["--check", "5s"], 2, ERROR),
    (["--check", ""], 2, ERROR),
    (["--check5"], 2, ERROR),
]


class CommandLine(unittest.TestCase):

    def run_program(self, arguments, **options):
        """Runs the program with these arguments on a new board; returns
        its status, stdout and stderr, and checks that the pins, the line
        and /tmp are as they were before."""
        b = board(arguments=arguments, line_cc=UNUSUAL_LINE, **options)
        tmp_before = os.stat(b.tmp_path())
        with b:
            status = b.wait()
            for pin in ("gpio0", "gpio1"):
                self.assertEqual(read(b.pin_path(pin)), b"", "%s written" % pin)
            self.assertEqual(b.settings(), b.initial_settings, "the line's settings changed")
            self.assertEqual(os.listdir(b.tmp_path()), [])
            self.assertEqual(os.stat(b.tmp_path()).st_mtime_ns, tmp_before.st_mtime_ns, "/tmp written")
            return status, b.stdout(), b.stderr()

    def test_usage(self):
        status, out, err = self.run_program(["--help"])
        self.assertEqual((status, err), (0, ""))
        # Short, and pointing at the manual page for the rest.
        self.assertTrue(out.startswith("usage: serial_web"), out)
        self.assertIn("serial_web(8)", out)
        self.assertLessEqual(len(out.splitlines()), 10, out)

    def test_text_that_cannot_be_written_is_a_failure(self):
        # Standard output the board's /dev/full: the text is lost, and the
        # program says so instead of ending with status 0.
        to_full = ["sh", "-c", 'exec "$@" >/dev/full', "sh"] + support.emulator()
        for argument in ("--help", "--version"):
            with self.subTest(argument):
                self.assertEqual(self.run_program([argument], emulator=to_full),
                                 (255, "", "stdout: No space left on device\n"))

    def test_each_argument_form(self):
        usage = self.run_program(["--help"])[1]
        for arguments, status, printed in CASES:
            with self.subTest(arguments=arguments):
                out, err = {USAGE: (usage, ""), ERROR: ("", usage)}.get(printed, (printed, ""))
                self.assertEqual(self.run_program(arguments), (status, out, err))


# The forms of --check that read the receiver, and the time each asks for.
CHECK_FORMS = [
    (["--check"], 10),
    (["--check", "1"], 1),
    (["--check", "3600"], 3600),
]


class CheckArguments(unittest.TestCase):

    def test_each_reading_form_reads_for_its_time(self):
        for arguments, seconds in CHECK_FORMS:
            with self.subTest(arguments=arguments), board(arguments=arguments) as b:
                b.wait_configured()
                if seconds > 1:
                    b.interrupt()
                self.assertEqual(b.wait(timeout=60), 1, b.stdout() + b.stderr())
                first = b.stdout().splitlines()[0]
                self.assertIn(" (of %d asked) at 9600 baud 8N1" % seconds, first)
                self.assertEqual("ended by signal" in first, seconds > 1, first)
                self.assertEqual(b.stderr(), "")
                self.assertEqual(b.settings(), b.initial_settings, "the line not given back")


if __name__ == "__main__":
    _, argv = support.board_test_arguments(sys.argv)
    unittest.main(argv=argv)
