#!/usr/bin/env python3
"""serial_web --check on the simulated board: for each kind of receiver a
person may find on a new board, the verdict that names its cause, and the
exit status that says whether the service would publish. The check sets the
pins and the line as the service does, gives the line back and never
touches /tmp; with a running serial_web on the line it touches nothing.

Run: test_receiver_check.py --binary build/serial_web --accept-gn 0|1
                            [--emulator CMD] [unittest args]
"""

import os
import random
import signal
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import board_support as support  # noqa: E402
from board_support import board, nmea, read  # noqa: E402

ACCEPT_GN = False
SECONDS = "2"


def rmc(talker, status, lat="4807.0380", lon="01131.0000"):
    return nmea("%sRMC,094107.00,%s,%s,N,%s,E,0.50,54.70,140326,,,A" % (talker, status, lat, lon))


def gga(talker, quality, lat="4807.0412", lon="01131.0057"):
    return nmea("%sGGA,094108.00,%s,N,%s,E,%d,08,0.9,545.4,M,46.9,M,," % (talker, lat, lon, quality))


OTHERS = [nmea("GPGSV,3,1,12,01,40,083,46"), nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1")]
# What the service would publish from GGA's position, worked out from its
# ddmm.mmmm fields: 48 + 7.0412 / 60 and 11 + 31.0057 / 60 degrees.
GGA_POSITION = "48.117353 11.516762"
# A receiver at another speed: at 9600 baud its bytes arrive as noise.
NOISE = bytes(random.Random(23).randrange(256) for _ in range(900))


def gn_case():
    if ACCEPT_GN:
        return 0, "publishing", GGA_POSITION
    return 1, "sentences, but none this build decodes", "nothing"


def cases():
    gn_status, gn_verdict, gn_published = gn_case()
    return [
        # legend, what the receiver sends, exit status, verdict's start, what would be published
        ("silent receiver", b"", 1, "nothing received", "nothing"),
        ("another speed than 9600: noise", NOISE, 1, "bytes but no sentences", "nothing"),
        ("GN talker only", rmc("GN", "A") + gga("GN", 1) + nmea("GNGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1"),
         gn_status, gn_verdict, gn_published),
        ("GGA with a fix, no RMC", gga("GP", 1) + b"".join(OTHERS), 1, "a fix in GGA but no RMC", "nothing"),
        ("GGA without a fix, no RMC", gga("GP", 0, "", "") + OTHERS[0], 1, "no RMC,", "nothing"),
        ("no fix yet", rmc("GP", "V", "", "") + gga("GP", 0, "", "") + b"".join(OTHERS), 1, "no fix yet",
         "nothing"),
        ("publishing", rmc("GP", "A") + gga("GP", 1) + b"".join(OTHERS) + b"$GPGGA,damaged*00\r\n", 0,
         "publishing", GGA_POSITION),
    ]


def report_line(report, label):
    lines = [line for line in report.splitlines() if line.startswith(label + ": ")]
    return lines[0][len(label) + 2:] if len(lines) == 1 else None


class ReceiverCheck(unittest.TestCase):

    def test_verdict_for_each_receiver(self):
        for legend, sent, status, verdict, published in cases():
            with self.subTest(legend), board(arguments=["--check", SECONDS]) as b:
                b.wait_configured()
                # The line is set as the service sets it while the check reads.
                iflag, oflag, cflag, lflag, ispeed, _, _ = b.settings()
                self.assertEqual((iflag, oflag, lflag, ispeed), (0, 0, 0, termios.B9600))
                self.assertEqual(cflag, termios.B9600 | termios.CS8 | termios.CLOCAL | termios.CREAD)
                if sent:
                    b.send(sent)
                self.assertEqual(b.wait(), status, b.stdout() + b.stderr())
                report = b.stdout()
                self.assertTrue(report_line(report, "verdict").startswith(verdict), report)
                self.assertEqual(report_line(report, "the service would publish"), published, report)
                self.assertEqual(report_line(report, "received"),
                                 "%d bytes, %d lines" % (len(sent), sent.count(b"\n")), report)
                self.assertEqual(report_line(report, "UART errors"),
                                 "not available from this driver (none on a pseudo-terminal)")
                self.assertEqual(b.stderr(), "")
                self.assertEqual(b.settings(), b.initial_settings, "the line not given back")
                for pin in ("gpio0", "gpio1"):
                    self.assertEqual(read(b.pin_path(pin)), b"3", pin)
                self.assertEqual(os.listdir(b.tmp_path()), [], "/tmp written")

    def test_report_counts_sentences_by_talker_and_type(self):
        with board(arguments=["--check", SECONDS]) as b:
            b.wait_configured()
            b.send(rmc("GP", "A") + gga("GP", 1) * 2 + OTHERS[0] * 3 + b"$GPRMC,torn*7F\r\n"
                   + b"$not a sentence*00\r\n" + b"no dollar\r\n")
            self.assertEqual(b.wait(), 0, b.stdout())
            self.assertEqual(report_line(b.stdout(), "sentences"),
                             "GPGGA 2, GPGSV 3, GPRMC 1; checksum failures 1; other lines 1")
            self.assertEqual(report_line(b.stdout(), "decoded by this build (%s)" % (
                "GP and GN talkers" if ACCEPT_GN else "GP talker only")), "GGA 2, RMC 1")
            self.assertEqual(report_line(b.stdout(), "receiver"), "fix status A (valid), GGA quality 1")

    def test_report_that_cannot_be_written_is_a_failure(self):
        to_full = ["sh", "-c", 'exec "$@" >/dev/full', "sh"] + support.emulator()
        with board(arguments=["--check", SECONDS], emulator=to_full) as b:
            b.wait_configured()
            b.send(rmc("GP", "A") + gga("GP", 1))
            self.assertEqual(b.wait(), 255)
            self.assertEqual(b.stderr(), "stdout: No space left on device\n")
            self.assertEqual(b.settings(), b.initial_settings, "the line not given back")

    def test_interrupt_ends_the_reading_early_with_the_report(self):
        with board(arguments=["--check", "600"]) as b:
            b.wait_configured()
            b.send(rmc("GP", "A") + gga("GP", 1))
            b.wait_reading()
            b.interrupt(signal.SIGINT)
            self.assertEqual(b.wait(timeout=30), 0, b.stdout() + b.stderr())
            self.assertEqual(report_line(b.stdout(), "the service would publish"), GGA_POSITION)
            self.assertEqual(b.settings(), b.initial_settings)

    def test_running_service_on_the_line_is_left_alone(self):
        with board() as service:
            service.wait_configured()
            service.send(rmc("GP", "A"))
            service.wait_reading()
            # Emptied behind the service's back: a check that sets them writes 3.
            for pin in ("gpio0", "gpio1"):
                open(service.pin_path(pin), "w").close()
            settings, names = service.settings(), sorted(os.listdir(service.tmp_path()))
            # The service's lock is found with every capability, and without
            # CAP_SYS_ADMIN, as under the unit.
            ways = [("with every capability", [])]
            if os.geteuid() == 0:
                ways.append(("without CAP_SYS_ADMIN", ["setpriv", "--bounding-set=-sys_admin"]))
            for way, prefix in ways:
                with self.subTest(way):
                    check = subprocess.run(service.inside(prefix + service.program + ["--check", "1"]),
                                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                    self.assertEqual(check.returncode, 3, check.stderr)
                    self.assertEqual(check.stderr.decode(),
                                     "serial_web --check: a running serial_web holds /dev/ttyS1; nothing was "
                                     "touched. Stop it first: systemctl stop serial_web\n")
                    self.assertEqual(check.stdout, b"")
                    for pin in ("gpio0", "gpio1"):
                        self.assertEqual(read(service.pin_path(pin)), b"", pin)
                    self.assertEqual(service.settings(), settings)
                    self.assertEqual(sorted(os.listdir(service.tmp_path())), names)
            # The service still has every byte of the receiver.
            service.send(gga("GP", 1))
            service.wait_reading()
            self.assertEqual(read(service.tmp_path("pos_actu")), GGA_POSITION.encode())
            service.interrupt()
            self.assertEqual(service.wait(), 0)


if __name__ == "__main__":
    options, argv = support.board_test_arguments(sys.argv, ("--accept-gn",))
    ACCEPT_GN = options["--accept-gn"] in ("1", "ON", "TRUE")
    unittest.main(argv=argv)
