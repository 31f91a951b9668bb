#!/usr/bin/env python3
"""Once the receiver says it has lost its fix, no position is published.

Run: test_fix_loss.py --binary build/serial_web --accept-gn 0|1 [--emulator CMD] [unittest args]

Readers judge a position's freshness by the age of /tmp/pos_actu. After a
sound RMC with status V or GGA with quality 0 of any talker, whatever
placeholder the receiver puts in its position fields, the file must not be
written again until a sentence of a talker the program decodes (GP, and GN
when it is built with GPS_ACCEPT_GN) brings a position with a fix: an RMC
with status A or a GGA with quality above 0. The lines are fed one at a
time; after each, once the program has handled it, the file's identity is
read: it is replaced whole, so a write shows as a new inode or time.
"""

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from board_support import board, board_test_arguments, checksum_sound, nmea, read  # noqa: E402

RECEIVER_LOG = os.path.join(ROOT, "tools", "receiver.nmea")
TALKERS = (b"GP",)  # with --accept-gn 1 also GN


def coordinate(field, degree_digits):
    return len(field) > degree_digits + 1 and int(field[degree_digits:degree_digits + 2]) < 60


def fix_word(line):
    """"lost" for a sound RMC V or GGA quality 0 of any talker, "found" for
    a sound RMC A or GGA quality above 0 of a decoded talker that carries a
    position, None otherwise."""
    if not checksum_sound(line):
        return None
    fields = line.partition(b"*")[0].split(b",")
    talker, kind = fields[0][1:3], fields[0][3:]
    if kind == b"RMC":
        word, position = fields[2], fields[3:7]
        lost, has_fix = word == b"V", word == b"A"
    elif kind == b"GGA":
        word, position = fields[6], fields[2:6]
        lost, has_fix = word.isdigit() and int(word) == 0, word.isdigit() and int(word) > 0
    else:
        return None
    if lost:
        return "lost"
    if has_fix and talker in TALKERS and coordinate(position[0], 2) and coordinate(position[2], 3):
        return "found"
    return None


def fix_loss_and_return(talker):
    """A receiver of one talker losing its fix with each placeholder that
    receivers send, saying A with no position, losing it in a talker the
    program may pass over, then finding it again somewhere else."""
    t = talker
    return [nmea(line) for line in (
        t + "RMC,101500.000,A,5433.123456,N,01025.654321,E,11.50,65.0,211226,,,A",
        t + "GGA,101501.000,5433.124000,N,01025.655000,E,1,08,0.9,15.2,M,39.4,M,,",
        t + "GGA,101502.000,8960.000000,N,00000.000000,E,0,0,,,M,,M,,",  # MTK: minutes of 60
        "GPGSV,1,1,00",
        t + "RMC,101502.000,V,8960.000000,N,00000.000000,E,0.00,0.00,211226,,,N",
        t + "GGA,101503.000,0000.0000,N,00000.0000,E,0,00,99.99,,M,,M,,",
        "GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99",
        t + "RMC,101503.000,V,,,,,,,211226,,,N",
        # the last position repeated, as some receivers keep sending it
        t + "GGA,101504.000,5433.124000,N,01025.655000,E,0,00,99.99,,M,,M,,",
        t + "RMC,101504.000,V,5433.124000,N,01025.655000,E,,,211226,,,N",
        "GPVTG,,,,,,,,,N",
        t + "RMC,101505.000,A,,,,,,,211226,,,A",  # status A, no position
        "GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99",
        t + "RMC,101506.000,A,,,,,,,211226,,,A",
        t + "RMC,101507.000,A,5433.150000,N,01025.700000,E,11.50,65.0,211226,,,A",
        t + "GGA,101508.000,5433.151000,N,01025.701000,E,1,08,0.9,15.2,M,39.4,M,,",
        "GNRMC,101508.000,V,,,,,,,211226,,,N",  # lost in the combined talker
        t + "GGA,101509.000,5433.151000,N,01025.701000,E,0,00,99.99,,M,,M,,",
        "GPGSV,1,1,00",
        "GLRMC,101510.000,V,,,,,,,211226,,,N",  # or in GLONASS's
        t + "RMC,101511.000,A,,,,,,,211226,,,A",
        t + "RMC,101530.000,A,5433.200000,N,01025.900000,E,11.50,65.0,211226,,,A",
        t + "GGA,101531.000,5433.201000,N,01025.901000,E,1,08,0.9,15.2,M,39.4,M,,",
    )]


def file_identity(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_mtime_ns, st.st_ctime_ns


class FixLoss(unittest.TestCase):
    def replay(self, lines):
        """Feeds the lines one at a time; returns, for each, whether it came
        while the fix was lost, whether pos_actu was written while it was
        handled, and pos_actu's content after it."""
        sim = board().start()
        try:
            sim.wait_configured()
            path = sim.tmp_path("pos_actu")
            seen = []
            lost = False
            before = file_identity(path)
            for line in lines:
                word = fix_word(line)
                lost = word == "lost" or (lost and word != "found")
                sim.send(line)
                sim.wait_reading()
                now = file_identity(path)
                seen.append((lost, now != before, read(path)))
                before = now
            sim.interrupt()
            self.assertEqual(sim.wait(), 0, sim.stderr())
            return seen
        finally:
            sim.close()

    def check_silent_while_lost(self, lines, legend):
        seen = self.replay(lines)
        written_while_lost = [(n, lines[n]) for n, (lost, written, _) in enumerate(seen) if lost and written]
        self.assertEqual(written_while_lost, [], "%s: pos_actu written after the receiver's lost fix" % legend)
        # Not silent for want of anything to publish: the file is written
        # while the fix lasts.
        self.assertGreater(sum(written for lost, written, _ in seen if not lost), 0, legend)
        self.assertGreater(sum(lost for lost, _, _ in seen), 0, legend)
        return seen

    def test_bundled_log(self):
        with open(RECEIVER_LOG, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        seen = self.check_silent_while_lost(lines, "tools/receiver.nmea")
        # Both of the log's losses, the MTK placeholder's (followed by an A
        # without a position) and the one of the mixed-talker part, told in
        # GN RMC and GP GGA alone, are there to be judged.
        losses = sum(1 for n in range(1, len(seen)) if seen[n][0] and not seen[n - 1][0])
        self.assertGreaterEqual(losses, 2)

    def test_each_talker_and_placeholder(self):
        for talker in TALKERS:
            with self.subTest(talker=talker):
                lines = fix_loss_and_return(talker.decode())
                seen = self.check_silent_while_lost(lines, talker.decode())
                # Kept through the losses: the last real position before each.
                self.assertEqual(seen[13][2], seen[1][2])
                self.assertEqual(seen[-3][2], b"54.552517 10.428350")  # 33151000 / 6, 25701000 / 6
                self.assertEqual(seen[-1][2], b"54.553350 10.431683")  # 33201000 / 6, 25901000 / 6


def main():
    global TALKERS
    options, argv = board_test_arguments(sys.argv, ("--accept-gn",))
    if options["--accept-gn"] not in ("0", "1"):
        sys.exit("--accept-gn 0 or 1: whether the program was built with GPS_ACCEPT_GN")
    if options["--accept-gn"] == "1":
        TALKERS = (b"GP", b"GN")
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
