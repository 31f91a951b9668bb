#!/usr/bin/env python3
"""The position readers of examples/ on the simulated board, against what
another user can put at /tmp/pos_actu before the program has published
there: each fake is refused, the program's own file accepted while fresh.

Run: test_readers.py --binary build/serial_web --c-reader build/examples/read_position
                     --shell-reader examples/read_position.sh [--emulator "qemu-arm -L ..."]
                     [unittest args]
The readers run in the board's mount namespace, so that their /tmp is the
board's, as root (the reader that a link would fool most). The other user
is nobody, through setpriv (the tests need root).
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import board_support as support  # noqa: E402
from board_support import board, nmea  # noqa: E402

NOBODY = 65534
C_READER = SHELL_READER = None
# A position of the user's choosing, in the file's own format.
CHOSEN = "48.858370 2.294481"
REFUSED = (1, "no current fix\n")
RMC = nmea("GPRMC,094107.00,A,4807.0380,N,01131.0000,E,0.50,54.70,140326,,,A")
GGA = nmea("GPGGA,094108.00,4807.0412,N,01131.0057,E,1,08,0.9,545.4,M,46.9,M,,")
ACCEPTED = (0, "latitude 48.117353, longitude 11.516762\n")  # the GGA's


def as_nobody(*cmd):
    subprocess.run(("setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups") + cmd,
                   check=True)


def write(path, text, age=0):
    with open(path, "w") as f:
        f.write(text)
    if age:
        then = time.time() - age
        os.utime(path, (then, then))


# What stands at /tmp/pos_actu: each is planted at host path `path`, with
# `board_tmp` the board's /tmp as seen from the host. A link's target is
# named as the readers, inside the board, see it.
FAKES = {
    "a user's file": lambda path, board_tmp: as_nobody("sh", "-c", 'printf %s "$1" > "$2"', "sh", CHOSEN, path),
    "a user's link to a fresh root file of the user's text": lambda path, board_tmp: (
        write(os.path.join(board_tmp, "chosen"), CHOSEN), as_nobody("ln", "-s", "/tmp/chosen", path)),
    "a user's folder": lambda path, board_tmp: as_nobody("mkdir", path),
    "a user's FIFO": lambda path, board_tmp: as_nobody("mkfifo", path),
    "a root file with a second name": lambda path, board_tmp: (
        write(os.path.join(board_tmp, "linked"), CHOSEN), os.link(os.path.join(board_tmp, "linked"), path)),
    "a stale root file": lambda path, board_tmp: write(path, CHOSEN, age=10),
}


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    else:
        os.unlink(path)


class ReaderExamples(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to act as another user of the board")
        self.board = board().start()
        self.addCleanup(self.board.close)
        os.chmod(self.board.work, 0o711)  # the board's /tmp open to its users
        self.board.wait_configured()

    def readers(self):
        """Each reader as a command in the board: the C one as the suite
        runs programs, the shell one by sh and bash, with and without -e."""
        yield "C", [self.board.board_path(arg) for arg in support.emulator() + [C_READER]]
        for shell in ("sh", "bash"):
            for options in ([], ["-e"]):
                yield " ".join([shell] + options), [shell] + options + [self.board.board_path(SHELL_READER)]

    def check_readers(self, expected, what):
        for name, command in self.readers():
            with self.subTest(what, reader=name):
                run = subprocess.run(self.board.inside(command), stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual((run.returncode, run.stdout), expected, run.stderr)
                self.assertEqual(run.stderr, "")

    def run_reader(self, command, env=None):
        run = subprocess.run(self.board.inside(command), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=30, env=env)
        self.assertEqual(run.stderr, "")
        return run.returncode, run.stdout

    def test_age_limit_is_inclusive(self):
        # The limit is 3 s: a file exactly 3 s old (by the clock's seconds,
        # as the readers count) is fresh, one 4 s old is not. A run that
        # crosses a second's edge would count one more: it is run again.
        path = self.board.tmp_path("pos_actu")
        self.board.send(RMC + GGA)
        self.board.wait_reading()
        for age, expected in ((3, ACCEPTED), (4, REFUSED)):
            for name, command in self.readers():
                with self.subTest(age=age, reader=name):
                    for _ in range(50):
                        second = int(time.time())
                        os.utime(path, (second - age, second - age))
                        outcome = self.run_reader(command)
                        if int(time.time()) == second:
                            break
                    else:
                        self.skipTest("no reader run stayed within one second of the clock")
                    self.assertEqual(outcome, expected)

    def test_file_replaced_between_the_look_and_the_read_is_refused(self):
        # Root removes the program's file and a user puts a file of the
        # user's text in its place, between the shell reader's look at the
        # path and its read (a dd of the board's that does both first).
        # What it read is not what it looked at: refused.
        path = self.board.tmp_path("pos_actu")
        wrapper_dir = os.path.join(self.board.work, "replacing-dd")
        os.makedirs(wrapper_dir)
        os.chmod(wrapper_dir, 0o755)
        dd = os.path.join(wrapper_dir, "dd")
        with open(dd, "w") as f:
            f.write('#!/bin/sh\nrm -f /tmp/pos_actu\n'
                    'setpriv --reuid=%d --regid=%d --clear-groups sh -c \'printf "%%s" "$1" > /tmp/pos_actu\' sh "%s"\n'
                    'exec %s "$@"\n' % (NOBODY, NOBODY, CHOSEN, shutil.which("dd")))
        os.chmod(dd, 0o755)
        env = dict(os.environ, PATH=wrapper_dir + os.pathsep + os.environ["PATH"])
        self.board.send(RMC)
        for name, command in self.readers():
            if name == "C":
                continue  # it checks the file it opened, with no other program between
            with self.subTest(reader=name):
                self.board.send(GGA)
                self.board.wait_reading()
                self.assertEqual(self.run_reader(command, env), REFUSED)
                with open(path) as f:
                    self.assertEqual(f.read(), CHOSEN)  # the user's file was there to be read
                remove(path)

    def test_fakes_are_refused_and_the_programs_file_accepted(self):
        path, board_tmp = self.board.tmp_path("pos_actu"), self.board.tmp_path()
        self.check_readers(REFUSED, "nothing at the path")
        for what, plant in FAKES.items():
            plant(path, board_tmp)
            self.check_readers(REFUSED, what)
            remove(path)

        self.board.send(RMC + GGA)
        self.board.wait_reading()
        self.check_readers(ACCEPTED, "the program's file")
        then = time.time() - 10
        os.utime(path, (then, then))
        self.check_readers(REFUSED, "the program's file, 10 s old")


if __name__ == "__main__":
    options, argv = support.board_test_arguments(sys.argv, ("--c-reader", "--shell-reader"))
    C_READER, SHELL_READER = (os.path.abspath(options[name]) for name in ("--c-reader", "--shell-reader"))
    unittest.main(argv=argv)
