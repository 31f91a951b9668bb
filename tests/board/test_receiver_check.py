#!/usr/bin/env python3
"""serial_web --check on the simulated board: for each kind of receiver a
person may find on a new board, the verdict that names its cause, the next
step, and the exit status that says whether the service would publish. The
check sets the pins and the line as the service does, gives the line back
and never touches /tmp; it ends in time whatever the line sends, and on
every signal that would end it, with the report.

Run: test_receiver_check.py --binary build/serial_web --accept-gn 0|1
                            [--fail-fopencookie libfail_fopencookie.so]
                            [--emulator CMD] [unittest args]
"""

import fcntl
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import board_support as support  # noqa: E402
from board_support import board, nmea, read  # noqa: E402

ACCEPT_GN = False
FAIL_FOPENCOOKIE = None  # a library that makes fopencookie fail, for LD_PRELOAD
SECONDS = "2"
TIOCEXCL = getattr(termios, "TIOCEXCL", 0x540C)
# Root without any capability, as the service's unit runs it.
NO_CAPABILITIES = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"]


def rmc(talker, status, lat="4807.0380", lon="01131.0000", ns="N"):
    return nmea("%sRMC,094107.00,%s,%s,%s,%s,E,0.50,54.70,140326,,,A" % (talker, status, lat, ns, lon))


def gga(talker, quality, lat="4807.0412", lon="01131.0057"):
    return nmea("%sGGA,094108.00,%s,N,%s,E,%d,08,0.9,545.4,M,46.9,M,," % (talker, lat, lon, quality))


def lower_case_checksum(sentence):
    return sentence[:-4] + sentence[-4:-2].lower() + b"\r\n"


FIX = rmc("GP", "A") + gga("GP", 1)
# What the service would publish from GGA's position, worked out from its
# ddmm.mmmm fields: 48 + 7.0412 / 60 and 11 + 31.0057 / 60 degrees.
GGA_POSITION = "48.117353 11.516762"


def sky(best_snr):
    """A receiver's sky without a fix: 11 satellites in view, none used."""
    return (nmea("GPGSV,3,1,11,03,03,111,00,04,15,270,%02d,06,01,010,,13,06,292," % best_snr)
            + nmea("GPGSV,3,2,11,14,25,170,,16,57,208,,18,67,296,,19,40,246,")
            + nmea("GPGSV,3,3,11,22,42,067,,24,14,311,,27,05,244,")
            + nmea("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9"))


NO_FIX = rmc("GP", "V", "", "") + gga("GP", 0, "", "")
GSA_3D = nmea("GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1")


def ubx(message_class, message_id, payload):
    body = bytes([message_class, message_id, len(payload) & 0xFF, len(payload) >> 8]) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def sirf(payload):
    total = sum(payload) & 0x7FFF
    return b"\xa0\xa2" + bytes([len(payload) >> 8, len(payload) & 0xFF]) + payload + bytes(
        [total >> 8, total & 0xFF]) + b"\xb0\xb3"


# A u-blox receiver with its NMEA output off: NAV-PVT and NAV-SAT frames.
UBX = (ubx(0x01, 0x07, bytes(range(92))) + ubx(0x01, 0x35, bytes(range(8, 80)))) * 3
# A SiRF receiver in its binary mode: Measured Navigation Data Out.
SIRF = sirf(bytes([0x02]) + bytes(range(40))) * 4
# Bytes with no sentence, at any speed.
NOISE = bytes(random.Random(29).randrange(256) for _ in range(900))


def damaged_line(sent_lines, damaged):
    """A publishing receiver's lines of which `damaged` have a checksum
    that does not fit."""
    good = [FIX[:FIX.index(b"\n") + 1], FIX[FIX.index(b"\n") + 1:]]
    lines = [good[n % 2] for n in range(sent_lines - damaged)] + [b"$GPGGA,094108.00,4807*00\r\n"] * damaged
    return b"".join(lines)


def by_build(default, multi_gnss):
    """What a case gives in the default build, and in the one that decodes GN."""
    return multi_gnss if ACCEPT_GN else default


PUBLISHING = ("publishing: the service would publish", "start the service: systemctl start serial_web", 0)
OTHER_TALKER_ADVICE = by_build("set the receiver's talker to GP (or to GN, and install the package serial-web-gnss)",
                               "set the receiver's talker to GP or GN, which this build decodes")


def cases():
    gn_only = by_build(("GGA and RMC come only from talker GN (several systems combined), which this build "
                        "passes over", "install the package serial-web-gnss, which decodes GN; or set the "
                        "receiver's talker to GP", 1), PUBLISHING)
    gn_rmc = by_build(("mixed talkers: RMC comes only from talker GN (several systems combined)",
                       "install the package serial-web-gnss, which decodes GN", 1), PUBLISHING)
    gn_after_gp = by_build(("mixed talkers: the position goes on in talker GN", "install the package "
                            "serial-web-gnss", 1), PUBLISHING)
    wrong_status = rmc("GP", "X")
    return [
        # legend, what the receiver sends, (verdict's start, next step's start, exit status)
        ("silent receiver", b"", ("nothing received, at 9600 baud nor at the other speeds tried",
                                  "check the wiring", 1)),
        ("noise at every speed", NOISE, ("bytes but no sentences, at 9600 baud", "check that the receiver sends "
                                         "NMEA 0183", 1)),
        ("u-blox binary only", UBX, ("bytes but no sentences: the receiver speaks u-blox binary (6 UBX frames, "
                                     "B5 62)", "turn the receiver's NMEA output on", 1)),
        ("SiRF binary only", SIRF, ("bytes but no sentences: the receiver speaks SiRF binary (4 frames, A0 A2)",
                                    "switch the receiver to NMEA", 1)),
        ("sentences, no GGA or RMC", sky(40) + nmea("GPVTG,,T,,M,0.1,N,0.2,K,A"),
         ("sentences, but no GGA or RMC", "turn GGA and RMC on", 1)),
        # GN sentences of other types are no GN position.
        ("GN sky only", nmea("GNGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1,1") + nmea("GPGSV,1,1,01,05,40,083,46"),
         ("sentences, but no GGA or RMC", "turn GGA and RMC on", 1)),
        # A damaged GN position is none either.
        ("GN position damaged only", rmc("GN", "A")[:-5] + b"*00\r\n" + gga("GN", 1)[:-5] + b"*00\r\n"
         + nmea("GPGSV,1,1,01,05,40,083,46"), ("GGA and RMC come, but every one damaged (2)", "check the wiring",
                                               1)),
        ("GP GGA with GN RMC, a fix", gga("GP", 1) + rmc("GN", "A"), gn_rmc),
        ("GN talker only", rmc("GN", "A") + gga("GN", 1), gn_only),
        ("BeiDou only", rmc("BD", "A") + gga("BD", 1),
         ("GGA and RMC come only from talker BD (BeiDou)", OTHER_TALKER_ADVICE, 1)),
        ("GP, then GN with the fix, moving", FIX + rmc("GN", "A", "4808.0000") + gga("GN", 1, "4808.0000"),
         gn_after_gp),
        ("RMC with a status neither A nor V", wrong_status + gga("GP", 1),
         ("RMC refused: its status is neither A nor V; such as " + wrong_status.decode().strip(),
          "set the receiver's output to standard NMEA 0183", 1)),
        ("RMC with a lower-case hemisphere", rmc("GP", "A", ns="n") + gga("GP", 1),
         ("RMC refused: a hemisphere letter is none of N, S, E, W", "set the receiver's output to standard", 1)),
        ("RMC with decimal degrees, the receiver with a fix", rmc("GP", "A", "48.117300") + GSA_3D,
         ("RMC refused: a coordinate is not ddmm.mmmm", "set the receiver's output to standard", 1)),
        ("GGA with a fix, no RMC", gga("GP", 1) + sky(40), ("a fix in GGA but no RMC", "turn RMC on", 1)),
        ("GGA without a fix, no RMC", gga("GP", 0, "", "") + sky(40), ("GGA without a fix but no RMC",
                                                                         "turn RMC on", 1)),
        ("no fix yet, a clear sky", NO_FIX + sky(46), ("no fix yet: 11 satellites in view, 0 used, best SNR 46 "
                                                       "dB-Hz", "wait, with the antenna under the open sky", 1)),
        ("no fix yet, weak signals", NO_FIX + sky(21), ("no fix yet: 11 satellites in view, 0 used, best SNR 21 "
                                                        "dB-Hz", "move the antenna under the open sky", 1)),
        ("no fix yet, a placeholder position", rmc("GP", "V", "8960.000000", "00000.000000") + sky(46),
         ("no fix yet: 11 satellites", "wait", 1)),
        ("publishing", FIX + sky(46), PUBLISHING),
        # The line's first bytes: a stray one keeps the sentence after it,
        # the end of a sentence begun before the check is no damage.
        ("a stray byte before the first sentence", b"\x00" + FIX, PUBLISHING),
        ("the end of a sentence begun before", b"545.4,M,46.9,M,,*47\r\n" + damaged_line(50, 0), PUBLISHING),
        ("publishing with another talker's copy of the fix", rmc("GP", "A") + rmc("GA", "A") + gga("GP", 1),
         PUBLISHING),
        ("publishing, 1 % damaged", damaged_line(100, 1), PUBLISHING),
        ("publishing, 3 % damaged", damaged_line(100, 3),
         ("publishing, but the line loses data: 3 of 100 lines damaged (3.0 %, more than 1 %)",
          "check the wiring and the ground", 0)),
        # Planted faults: lines some firmware sends, which must count as the
        # service counts them.
        ("a doubled '$'", b"$" + rmc("GP", "A") + b"$" + gga("GP", 1), PUBLISHING),
        ("lower-case checksums", lower_case_checksum(rmc("GP", "A")) + lower_case_checksum(gga("GP", 1)),
         PUBLISHING),
    ]


def report_line(report, label):
    lines = [line for line in report.splitlines() if line.startswith(label + ": ")]
    return lines[0][len(label) + 2:] if len(lines) == 1 else None


def process_name(pid):
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


class CheckCase(unittest.TestCase):

    def assert_board_as_found(self, b):
        """The line given back, the pins set as the service sets them, and
        nothing in /tmp."""
        self.assertEqual(b.settings(), b.initial_settings, "the line not given back")
        for pin in ("gpio0", "gpio1"):
            self.assertEqual(read(b.pin_path(pin)), b"3", pin)
        self.assertEqual(os.listdir(b.tmp_path()), [], "/tmp written")

    def assert_verdict(self, report, verdict, next_step):
        self.assertTrue((report_line(report, "verdict") or "").startswith(verdict), report)
        self.assertTrue((report_line(report, "next step") or "").startswith(next_step), report)


class Verdicts(CheckCase):

    def test_verdict_for_each_receiver(self):
        for legend, sent, (verdict, next_step, status) in cases():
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
                self.assert_verdict(report, verdict, next_step)
                self.assertEqual(report_line(report, "received"),
                                 "%d bytes, %d lines" % (len(sent), sent.count(b"\n")), report)
                self.assertEqual(report_line(report, "UART errors"),
                                 "none: the line is a pseudo-terminal, with no UART behind it")
                self.assertEqual(b.stderr(), "")
                self.assert_board_as_found(b)

    def test_receiver_at_another_speed_is_found(self):
        # Read at 9600 baud, a receiver at 38400 gives bytes but no
        # sentences; the check finds it at its speed and gives the line back
        # as it was found.
        for baud in (4800, 38400, 115200):
            with self.subTest(baud=baud), board(arguments=["--check", "6"]) as b:
                b.wait_configured()
                b.start_receiver(FIX + sky(46), baud)
                self.assertEqual(b.wait(timeout=60), 1, b.stdout() + b.stderr())
                b.stop_receiver()
                report = b.stdout()
                self.assert_verdict(report, "bytes but no sentences at 9600 baud: the receiver sends NMEA at %d baud"
                                    % baud, "the service reads at 9600 baud: set the receiver to 9600 baud 8N1")
                self.assertEqual(report_line(report, "sentences"), "none; other lines 0", report)
                self.assertEqual(report_line(report, "the service would publish"), "nothing")
                self.assertEqual(b.stderr(), "")
                self.assert_board_as_found(b)

    def test_report_tells_what_came_by_talker_and_type(self):
        with board(arguments=["--check", SECONDS]) as b:
            b.wait_configured()
            b.send(rmc("BD", "V", "", "") + FIX + gga("GP", 1) + sky(46) + b"$GPRMC,torn*7F\r\n"
                   + b"$not a sentence*00\r\n" + b"no dollar\r\n")
            self.assertEqual(b.wait(), 0, b.stdout())
            report = b.stdout()
            self.assertEqual(report_line(report, "sentences"),
                             "BDRMC 1, GPGGA 2, GPGSA 1, GPGSV 3, GPRMC 1; other lines 1")
            self.assertEqual(report_line(report, "decoded by this build (%s)" % (
                "GP and GN talkers" if ACCEPT_GN else "GP talker only")),
                "BDRMC 1 another talker's lost fix; GPRMC 1 decoded, 1 checksum; GPGGA 2 decoded")
            self.assertEqual(report_line(report, "line quality"),
                             "3 of 11 lines damaged (27.3 %; more than 1 % loses positions)")
            self.assertEqual(report_line(report, "receiver"), "fix status A (valid), GGA quality 1")
            self.assertEqual(report_line(report, "sky"), "11 in view, 0 used, best SNR 46 dB-Hz, GSA fix none")
            self.assertEqual(report_line(report, "position"), "48.117353 N 11.516762 E, 09:41:08 UTC on 2026-03-14")
            self.assertEqual(report_line(report, "the service would publish"), GGA_POSITION)

    def test_more_kinds_of_sentence_than_counted(self):
        kinds = [nmea("PXYZ%02d,1" % n) for n in range(40)]
        with board(arguments=["--check", SECONDS]) as b:
            b.wait_configured()
            b.send(b"".join(kinds) + FIX + b"".join(kinds))
            self.assertEqual(b.wait(), 0, b.stdout() + b.stderr())
            sentences = report_line(b.stdout(), "sentences")
            self.assertTrue(sentences.endswith(", PXYZ31 2, 16 of other kinds; other lines 0"), sentences)
            self.assertIn("GPGGA 1, GPRMC 1, PXYZ00 2, ", sentences)
            self.assert_verdict(b.stdout(), *PUBLISHING[:2])

    def test_report_that_cannot_be_written_is_a_failure(self):
        to_full = ["sh", "-c", 'exec "$@" >/dev/full', "sh"] + support.emulator()
        with board(arguments=["--check", SECONDS], emulator=to_full) as b:
            b.wait_configured()
            b.send(FIX)
            self.assertEqual(b.wait(), 255)
            self.assertEqual(b.stderr(), "stdout: No space left on device\n")
            self.assertEqual(b.settings(), b.initial_settings, "the line not given back")


class Holders(CheckCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run another program on the board's line")

    def test_running_service_is_left_alone(self):
        with board() as service:
            service.wait_configured()
            service.send(rmc("GP", "A"))
            service.wait_reading()
            # Emptied behind the service's back: a check that sets them writes 3.
            for pin in ("gpio0", "gpio1"):
                open(service.pin_path(pin), "w").close()
            settings, names = service.settings(), sorted(os.listdir(service.tmp_path()))
            # The service's stop is the next step only when /proc names the
            # holder serial_web; under qemu-user it names the emulator.
            name = process_name(service.proc.pid)
            holder = "/run/serial_web/lock: held by %d (%s)" % (service.proc.pid, name)
            if name == "serial_web":
                status, error = (3, "serial_web --check: a running serial_web holds /dev/ttyS1; nothing was "
                                    "touched. Stop it first: systemctl stop serial_web\n")
                verdict = ("a running serial_web holds the line (%s); nothing was touched" % holder,
                           "stop it first: systemctl stop serial_web")
            else:
                status, error = (3, "serial_web --check: another program holds /run/serial_web/lock; nothing "
                                    "was touched\n" + holder + "\n")
                verdict = ("another program holds the one-instance lock (%s); nothing was touched" % holder,
                           "end that program, then run the check again")
            # The service is found with every capability, and with none, as under the unit.
            for way, prefix in [("with every capability", []), ("without capabilities", NO_CAPABILITIES)]:
                with self.subTest(way):
                    check = subprocess.run(service.inside(prefix + service.program + ["--check", "1"]),
                                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60, text=True)
                    self.assertEqual(check.returncode, status, check.stderr)
                    self.assertEqual(check.stderr, error)
                    self.assert_verdict(check.stdout, *verdict)
                    self.assertEqual("systemctl" in check.stdout, name == "serial_web", check.stdout)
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

    def test_another_program_with_the_lock_is_named_without_the_service_hint(self):
        b = board(arguments=["--check", SECONDS])
        os.makedirs(os.path.join(b.work, "run", "serial_web"))
        lock = os.open(os.path.join(b.work, "run", "serial_web", "lock"), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        with b:
            self.assertEqual(b.wait(), 3, b.stdout() + b.stderr())
            holder = "/run/serial_web/lock: held by %d (%s)" % (os.getpid(), process_name(os.getpid()))
            self.assertEqual(b.stderr(), "serial_web --check: another program holds /run/serial_web/lock; nothing "
                                         "was touched\n" + holder + "\n")
            self.assert_verdict(b.stdout(), "another program holds the one-instance lock (%s); nothing was "
                                "touched" % holder, "end that program, then run the check again")
            self.assertNotIn("systemctl", b.stdout())
            for pin in ("gpio0", "gpio1"):
                self.assertEqual(read(b.pin_path(pin)), b"", pin)
            self.assertEqual(b.settings(), b.initial_settings)

    def holder(self, b, script, name):
        """A program called `name` that opens the board's line and, by
        `script`, holds it; it says "held" once it does."""
        code = ("import ctypes, fcntl, os, sys, time\n"
                "ctypes.CDLL(None).prctl(15, sys.argv[2].encode(), 0, 0, 0)\n"
                "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)\n"
                + script + "\nprint('held', flush=True)\ntime.sleep(600)\n")
        holder = subprocess.Popen(NO_CAPABILITIES + [sys.executable, "-c", code, b.line_path, name],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def test_line_locked_by_another_is_taken_back_and_its_holder_named(self):
        with board(arguments=["--check", "1"]) as b:
            b.wait()
            holder = self.holder(b, "fcntl.flock(fd, fcntl.LOCK_EX)", "picocom")
            b.restart()
            b.wait_configured()
            b.send(FIX)
            self.assertEqual(b.wait(), 0, b.stdout() + b.stderr())
            self.assertEqual(report_line(b.stdout(), "taken back from"),
                             "/dev/ttyS1: held by %d (picocom)" % holder.pid)
            self.assert_verdict(b.stdout(), *PUBLISHING[:2])
            self.assertEqual(b.stderr(), "")

    def test_line_kept_exclusive_is_reported_as_held(self):
        # Without the capability that lifts another's exclusive mode, the
        # open fails with EBUSY: that is a holder, named.
        with board(arguments=["--check", "1"], emulator=NO_CAPABILITIES + support.emulator()) as b:
            b.wait()
            holder = self.holder(b, "fcntl.ioctl(fd, %d)" % TIOCEXCL, "gpsd")
            b.restart()
            self.assertEqual(b.wait(), 255, b.stdout() + b.stderr())
            err = b.stderr().splitlines()
            self.assertEqual(err[0], "/dev/ttyS1: Device or resource busy")
            self.assertRegex(err[1], r"^/dev/ttyS1: held by (.*, )?%d \(gpsd\)" % holder.pid)
            self.assert_verdict(b.stdout(), "another program keeps the line exclusive (%s)" % err[1],
                                "end that program, or run the check as root")
            self.assertEqual(b.settings(), b.initial_settings)


class StartUp(CheckCase):

    def test_start_up_errors_still_give_a_verdict(self):
        cases = [
            # legend, board, error line, verdict, next step
            ("no line", dict(serial=None), "/dev/ttyS1: No such file or directory",
             "the board could not be set up: the line: No such file or directory", "check that the board's kernel "
             "has the receiver's UART as /dev/ttyS1"),
            ("not a terminal", dict(serial="/dev/null"), "/dev/ttyS1: Inappropriate ioctl for device",
             "the board could not be set up: the line: Inappropriate ioctl for device",
             "check that /dev/ttyS1 is the receiver's serial line"),
            ("no pin-mode file", dict(pins=("missing", "file")), "gpio0: No such file or directory",
             "the board could not be set up: the pins: No such file or directory",
             "check that the board's kernel has the pin-mode files"),
        ]
        for legend, options, error, verdict, next_step in cases:
            with self.subTest(legend), board(arguments=["--check", SECONDS], **options) as b:
                self.assertEqual(b.wait(), 255, b.stdout() + b.stderr())
                self.assertEqual(b.stderr(), error + "\n")
                self.assert_verdict(b.stdout(), verdict, next_step)

    def test_read_stream_that_cannot_be_made_gives_a_verdict(self):
        if not FAIL_FOPENCOOKIE or support.emulator():
            self.skipTest("needs the fopencookie shim, preloaded into a program run natively")
        preloading = ["env", "LD_PRELOAD=" + os.path.abspath(FAIL_FOPENCOOKIE),
                      "ASAN_OPTIONS=%s:verify_asan_link_order=0" % os.environ.get("ASAN_OPTIONS", "")]
        with board(arguments=["--check", SECONDS], emulator=preloading) as b:
            self.assertEqual(b.wait(), 255, b.stdout() + b.stderr())
            self.assertEqual(b.stderr(), "/dev/ttyS1: Cannot allocate memory\n")
            self.assert_verdict(b.stdout(), "the board could not be set up: the line's read stream: Cannot allocate "
                                "memory", "check that /dev/ttyS1 is the receiver's serial line")
            self.assertEqual(b.stdout().count("verdict: "), 1, b.stdout())
            self.assertEqual(b.settings(), b.initial_settings)

    def test_no_permission_gives_a_verdict(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run the check as another user")
        nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        # A clone in a private folder (mktemp's 0700) keeps its build out of
        # another user's reach, and an emulator opens the program as that
        # user: the user runs a copy in a folder of its own.
        folder = tempfile.mkdtemp(prefix="serial_web-user-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        program = shutil.copy(support.BINARY, folder)
        with board(program, arguments=["--check", SECONDS], emulator=nobody + support.emulator()) as b:
            self.assertEqual(b.wait(), 255, b.stdout() + b.stderr())
            self.assertEqual(b.stderr(), "/run/serial_web: Permission denied\n")
            self.assert_verdict(b.stdout(), "the board could not be set up: the one-instance lock: Permission denied",
                                "run the check as root: sudo serial_web --check")


# Every signal whose default action ends a process, but SIGKILL and SIGSTOP.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
OTHER_FATAL_SIGNALS = (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGPIPE,
                       signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGIO, signal.SIGPWR)


def without_emulator_notes(text):
    """Standard error without qemu-user's note of its guest's end by a signal."""
    return re.sub(r"(?m)^qemu: uncaught target signal .*\n", "", text)


class Ending(CheckCase):

    def test_each_signal_ends_the_reading_with_the_report(self):
        for sig in STOP_SIGNALS + OTHER_FATAL_SIGNALS:
            with self.subTest(sig.name), board(arguments=["--check", "600"]) as b:
                b.wait_configured()
                b.send(FIX)
                b.wait_reading()
                b.interrupt(sig)
                # A stop ends the check as its verdict says; the others end
                # it as they would have, after the report.
                self.assertEqual(b.wait(timeout=60), 0 if sig in STOP_SIGNALS else -sig,
                                 b.stdout() + b.stderr())
                report = b.stdout()
                self.assertIn(", ended by signal %d (" % sig, report.splitlines()[0])
                self.assertIn("(of 600 asked)", report.splitlines()[0])
                self.assertEqual(report_line(report, "the service would publish"), GGA_POSITION)
                self.assert_verdict(report, *PUBLISHING[:2])
                self.assertEqual(without_emulator_notes(b.stderr()), "")
                self.assert_board_as_found(b)

    def test_ends_in_time_on_a_line_that_never_ends(self):
        # At full speed, and no line end ever: the check still stops at its
        # time, with its report.
        with board(arguments=["--check", SECONDS]) as b:
            b.wait_configured()
            stop = threading.Event()

            def flood():
                while not stop.is_set():
                    try:
                        b.send(b"$GPGGA," + b"7" * 4089, timeout=5)
                    except (TimeoutError, OSError):
                        return

            feeder = threading.Thread(target=flood)
            feeder.start()
            try:
                status = b.wait(timeout=int(SECONDS) + 1)
            finally:
                stop.set()
                feeder.join()
            self.assertEqual(status, 1, b.stdout() + b.stderr())
            self.assert_verdict(b.stdout(), "bytes but no sentences", "check that the receiver sends NMEA 0183")
            self.assert_board_as_found(b)

    def test_line_hanging_up_is_an_error(self):
        with board(arguments=["--check", "600"]) as b:
            b.wait_configured()
            b.send(FIX)
            b.wait_reading()
            b.unplug()
            self.assertEqual(b.wait(timeout=60), 255, b.stdout() + b.stderr())
            self.assertEqual(b.stderr(), "/dev/ttyS1: Input/output error\n")
            self.assert_verdict(b.stdout(), "reading /dev/ttyS1 failed: Input/output error",
                                "check the receiver's cable or adapter")


if __name__ == "__main__":
    options, argv = support.board_test_arguments(sys.argv, ("--accept-gn", "--fail-fopencookie"))
    ACCEPT_GN = options["--accept-gn"] in ("1", "ON", "TRUE")
    FAIL_FOPENCOOKIE = options["--fail-fopencookie"]
    unittest.main(argv=argv)
