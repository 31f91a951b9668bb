"""What the board tests and the fault tests share: their command line, the
program on the simulated board (tools/simboard.py) with its files, and
the sentences they send.

A test script starts with

    options, argv = board_support.board_test_arguments(sys.argv, ("--extra",))
    unittest.main(argv=argv)

and then makes its boards with board(); BINARY and EMULATOR hold the
program and the emulator prefix given.
"""

import functools
import os
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from simboard import SimBoard, SimBoardError, emulator_command  # noqa: E402

# Exit status that tells CTest a board test was skipped.
SKIP_STATUS = 77

BINARY = None
EMULATOR = None  # a command prefix (a list), or None for the environment's


def board_test_arguments(argv, extra_options=()):
    """Entry of a board test script run as
        SCRIPT --binary PATH [--emulator CMD] [EXTRA VALUE ...] [unittest args]
    Sets BINARY and EMULATOR; returns the values of the extra options by
    name and the argv left for unittest. Exits with SKIP_STATUS when no
    simulated board can be made here."""
    global BINARY, EMULATOR
    values = dict.fromkeys(("--binary", "--emulator") + tuple(extra_options))
    args = argv[1:]
    while args and args[0] in values:
        values[args[0]], args = args[1], args[2:]
    if values["--binary"] is None:
        sys.exit("usage: %s --binary PATH [--emulator CMD] [unittest args]"
                 % os.path.basename(argv[0]))
    BINARY = values["--binary"]
    EMULATOR = shlex.split(values["--emulator"]) if values["--emulator"] is not None else None
    try:
        with board(serial=b""):
            pass
    except SimBoardError as e:
        print("skipped: %s" % e)
        sys.exit(SKIP_STATUS)
    return {name: values[name] for name in extra_options}, [argv[0]] + args


def board(binary=None, **options):
    """The program under test (or `binary`) on a new simulated board (not
    started yet; `with` starts it). `emulator` replaces the one given to
    the script."""
    options.setdefault("emulator", EMULATOR)
    return SimBoard(binary or BINARY, **options)


def read(path):
    """Content of a file, or None when there is no file there."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return None


def emulator():
    """The command prefix that runs the program under test, as board() runs
    it: the script's --emulator, or the environment's."""
    return emulator_command(EMULATOR)


def nmea(body):
    """A sentence with its checksum and CR LF."""
    checksum = functools.reduce(lambda a, c: a ^ ord(c), body, 0)
    return ("$%s*%02X\r\n" % (body, checksum)).encode()


def checksum_sound(line):
    """Whether `line` is a sentence whose checksum matches what it holds."""
    body, star, tail = line.rstrip(b"\r\n").partition(b"*")
    return bool(star) and body.startswith(b"$") and tail == b"%02X" % functools.reduce(
        lambda a, b: a ^ b, body[1:], 0)
