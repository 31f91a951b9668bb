#!/usr/bin/env python3
"""The published position is the receiver's latest, or none.

Run: test_fix_loss.py --binary build/serial_web --accept-gn 0|1 [--emulator CMD] [unittest args]

Readers judge a position's freshness by the age of /tmp/pos_actu. The file
is written only while the position the program holds is the one the
receiver sent last: from a sound GGA with quality above 0 or RMC with
status A of a talker the program decodes (GP, and GN when it is built with
GPS_ACCEPT_GN) that brings a latitude and a longitude, until a sound
report of a lost fix of any talker (RMC V, GGA quality 0, whatever
placeholder fills its position fields), another position from a talker
the program passes over (another place, one axis alone, a coordinate that
is none; the same position again is none), or a coordinate of a decoded
talker that does not make the position current (one axis alone, a GGA
whose quality is empty). The lines are fed one at a time; after each, once
the program has handled it, the file's identity is read: it is replaced
whole, so a write shows as a new inode or time.
"""

import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from board_support import board, board_test_arguments, checksum_sound, nmea, read  # noqa: E402

RECEIVER_LOG = os.path.join(ROOT, "tools", "receiver.nmea")
TALKERS = (b"GP",)  # with --accept-gn 1 also GN


def fixed(field, degree_digits, max_degrees):
    """A coordinate field in units of 1e-7 degree, as the program holds it;
    None when it is no coordinate."""
    whole, point, decimals = field.partition(b".")
    if len(whole) != degree_digits + 2 or not whole.isdigit() or (decimals and not decimals.isdigit()):
        return None
    degrees, minutes = int(whole[:degree_digits]), int(whole[degree_digits:])
    millionths = int((decimals + b"000000")[:6])
    if minutes >= 60 or degrees > max_degrees or (degrees == max_degrees and (minutes or int(decimals or b"0"))):
        return None
    return degrees * 10000000 + (minutes * 1000000 + millionths) // 6


def published(place):
    """The content of a position file for a place (latitude, its letter,
    longitude, its letter), as the program writes it."""
    return b"%f %f" % (place[0] * 1e-7, place[2] * 1e-7)


def what_it_says(line, held):
    """What a line says of the position held (a place, or None): ("found",
    place) when it makes its own position current, "ended" when it ends
    the currency, None when it changes nothing."""
    if not checksum_sound(line):
        return None
    fields = line.partition(b"*")[0].split(b",")
    talker, kind = fields[0][1:3], fields[0][3:]
    if kind == b"RMC" and len(fields) > 6:
        word, position = fields[2], fields[3:7]
        lost, has_fix = word == b"V", word == b"A"
    elif kind == b"GGA" and len(fields) > 6:
        word, position = fields[6], fields[2:6]
        lost, has_fix = word.isdigit() and int(word) == 0, word.isdigit() and int(word) > 0
    else:
        return None
    if lost:
        return "ended"
    latitude, north, longitude, east = position
    if not latitude and not longitude:
        return None
    place = (fixed(latitude, 2, 90), north, fixed(longitude, 3, 180), east)
    whole = latitude and longitude and None not in (place[0], place[2])
    if talker in TALKERS:
        if has_fix and whole:
            return "found", (place[0], north or (held or place)[1], place[2], east or (held or place)[3])
        return "ended"
    same = (whole and held is not None and (place[0], place[2]) == (held[0], held[2]) and
            north in (b"", held[1]) and east in (b"", held[3]))
    return None if same else "ended"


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
        """Feeds the lines one at a time; returns, for each, whether the
        position held after it is the receiver's latest, pos_actu's identity
        and its content after it."""
        sim = board().start()
        try:
            sim.wait_configured()
            path = sim.tmp_path("pos_actu")
            seen = []
            current, held = False, None
            for line in lines:
                said = what_it_says(line, held if current else None)
                if said == "ended":
                    current = False
                elif said is not None:
                    current, held = True, said[1]
                sim.send(line)
                sim.wait_reading()
                seen.append((current, file_identity(path), read(path)))
            sim.interrupt()
            self.assertEqual(sim.wait(), 0, sim.stderr())
            return seen
        finally:
            sim.close()

    def check_silent_while_lost(self, lines, legend):
        """Replays the lines and checks that pos_actu is not written while
        the position held is not the receiver's latest; returns, for each
        line, whether it was not, whether pos_actu was written, and its
        content."""
        seen = self.replay(lines)
        self.identities = [identity for _, identity, _ in seen]
        before = None
        written_while_lost = []
        for n, (current, identity, _) in enumerate(seen):
            if not current and identity != before:
                written_while_lost.append((n, lines[n]))
            before = identity
        self.assertEqual(written_while_lost, [], "%s: pos_actu written while the position held is not the "
                                                 "receiver's latest" % legend)
        # Not silent for want of anything to publish: the file is written
        # while the position is current.
        self.assertGreater(sum(1 for n in range(1, len(seen)) if seen[n][0] and seen[n][1] != seen[n - 1][1]), 0,
                           legend)
        self.assertGreater(sum(not current for current, _, _ in seen), 0, legend)
        return [(not current, n > 0 and identity != seen[n - 1][1], content)
                for n, (current, identity, content) in enumerate(seen)]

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

    def check_unwritten_from(self, lines, first_offending, legend):
        """pos_actu, written before the receiver's first offending sentence,
        keeps its inode and time stamps from that sentence on."""
        self.check_silent_while_lost(lines, legend)
        identities = self.identities
        self.assertIsNotNone(identities[first_offending - 1], legend)
        self.assertEqual(identities[first_offending:], [identities[first_offending - 1]] * (len(lines) - first_offending),
                         "%s: pos_actu written after %r" % (legend, lines[first_offending]))

    def test_receivers_whose_latest_position_is_not_published(self):
        for legend, (lines, first_offending) in (("half a position", half_position()),
                                                 ("a GGA with an empty fix quality", empty_quality())):
            with self.subTest(receiver=legend):
                self.check_unwritten_from(lines, first_offending, legend)

    def test_talker_switch(self):
        # Built without GN, its last GP position is no longer the receiver's
        # from the first GN sentence on; built with it, each GN position is.
        lines, first_gn = talker_switch()
        if b"GN" not in TALKERS:
            self.check_unwritten_from(lines, first_gn, "a switch to the GN talker")
            return
        seen = self.replay(lines)
        held = None
        for n, line in enumerate(lines):
            said = what_it_says(line, held)
            if said is not None and said != "ended":
                held = said[1]
            if n >= first_gn and said is not None:
                self.assertNotEqual(seen[n][1], seen[n - 1][1], "pos_actu not written for %r" % line)
                self.assertEqual(seen[n][2], published(held))


def talker_switch():
    """A receiver with a GPS-only fix that goes on as GN alone, once a second
    constellation joins, still with its fix while the vessel moves; and the
    index of its first GN sentence."""
    lines = ["GPRMC,101500.000,A,5433.123456,N,01025.654321,E,11.50,65.0,211226,,,A",
             "GPGGA,101500.000,5433.123456,N,01025.654321,E,1,08,0.9,15.2,M,39.4,M,,"]
    for n in range(1, 6):
        time, latitude, longitude = "1015%02d.000" % n, "5433.%06d" % (123456 + 1400 * n), "01025.%06d" % (
            654321 + 5000 * n)
        lines += ["GNGGA,%s,%s,N,%s,E,1,14,0.7,15.2,M,39.4,M,," % (time, latitude, longitude), "GPGSV,1,1,00",
                  "GNRMC,%s,A,%s,N,%s,E,11.50,65.0,211226,,,A" % (time, latitude, longitude)]
    return [nmea(line) for line in lines], 2


def half_position():
    """A receiver that, after a whole position, sends its latitude alone."""
    lines = ["GPRMC,101500.000,A,5433.123456,N,01025.654321,E,11.50,65.0,211226,,,A",
             "GPGGA,101500.000,5433.123456,N,01025.654321,E,1,08,0.9,15.2,M,39.4,M,,"]
    for n in range(1, 5):
        time = "1015%02d.000" % n
        lines += ["GPRMC,%s,A,4900.0000,N,,,11.50,65.0,211226,,,A" % time, "GPGSV,1,1,00",
                  "GPGGA,%s,4900.0000,N,,,1,08,0.9,15.2,M,39.4,M,," % time]
    return [nmea(line) for line in lines], 2


def empty_quality():
    """A receiver whose GGA, after a whole position, leaves the fix quality
    empty beside a placeholder position."""
    lines = ["GPRMC,101500.000,A,5433.123456,N,01025.654321,E,11.50,65.0,211226,,,A",
             "GPGGA,101500.000,5433.123456,N,01025.654321,E,1,08,0.9,15.2,M,39.4,M,,"]
    for n in range(1, 5):
        lines += ["GPGGA,1015%02d.000,0000.0000,N,00000.0000,E,,00,,,M,,M,," % n, "GPGSV,1,1,00"]
    return [nmea(line) for line in lines], 2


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
