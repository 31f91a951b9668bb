#!/usr/bin/env python3
"""Generate the bundled receiver log, tools/receiver.nmea.

The log is eight minutes of the 1 Hz NMEA 0183 output of a GPS receiver on a
vessel steaming east-north-east at about 11.5 knots across the Kiel Bight
in the western Baltic, near 54.5 N 10.4 E: one hemisphere pair throughout,
far from the equator and the Greenwich meridian, so that a watcher of the
unsigned position files sees a steady track. Every second the receiver
sends GGA, GSA, three GSV, RMC and VTG, in that order, as many receivers do
(CR LF line ends, checksums correct, at most 82 characters). Receivers
differ in how many minute decimals they send, so the receiver's precision
is set to each in turn.

The story, in seconds from the start of the log:
  0       the reader starts mid-sentence: the first line is the tail of one
  0-3     cold start, no time yet: empty time fields, no satellites
  4-29    time and date known, satellites being acquired, still no fix
          (RMC status V, GGA quality 0, empty position fields)
  30-31   first fix, 2D (GSA mode 2, few satellites, poor HDOP)
  32-     3D fix, the vessel moving
  0-89    four minute decimals (ddmm.mmmm)
  90-149  five, as u-blox receivers send them (ddmm.mmmmm)
  150-209 six, as MTK ones do (ddmm.mmmmmm)
  170-181 the fix is lost (status V, no signal) and comes back; as MTK
          receivers do, GGA (quality 0) and RMC fill their position fields
          with a placeholder that is no coordinate, minutes of 60
          (8960.000000,N,00000.000000,E)
  182-185 still no position, yet the RMC says A with its position fields
          empty, as some receivers do while they reacquire (GGA quality 0)
  210-249 three (ddmm.mmm)
  250-299 two (ddmm.mm)
  300-    five, and the receiver talks as a multi-constellation one that
          mixes talkers: its GGA as $GPGGA, its RMC as $GNRMC
  340-349 the fix is lost again, told only by $GNRMC with status V and
          empty position fields and $GPGGA with quality 0 and the
          placeholder 0000.0000,N,00000.0000,E; from 350 the fix is back
          (a build without the GN talker hears only the GGA's quality 1)
  360-419 a second constellation has joined: GGA and RMC come as $GNGGA
          and $GNRMC alone, with the fix, while the vessel moves on (a
          build without the GN talker publishes nothing from the first of
          them, its last GP position being no longer the receiver's; a
          build with it follows)
  420-    GPS alone again, each GGA and RMC followed by a $GAGGA and a
          $GARMC copy of the same position, as receivers that also send
          Galileo's view do (both builds publish on)
  damaged lines, all while the fix is valid:
  70      an RMC with a flipped digit in its latitude (bad checksum)
  100     a GGA cut short inside its longitude field
  140     a GGA whose line end was lost, glued to the GSA after it
  200     an RMC that lost its tail, checksum included, inside its
          longitude; its CR LF still arrived
  240     the VTG whose line end was lost, glued to the next GGA (short
          enough to reach a reader as one line)
  270     an RMC that lost its leading '$'

The output is fully determined by the seed below. Regenerate with
    python3 tools/make_receiver_log.py > tools/receiver.nmea
"""

import math
import random
import sys
from datetime import datetime, timedelta, timezone

SEED = 20260314
START = datetime(2026, 3, 14, 9, 41, 7, tzinfo=timezone.utc)
DURATION = 480          # seconds of log
TIME_KNOWN_AT = 4       # first second with a time and date
FIRST_FIX_AT = 30       # first second with a (2D) fix
FIX_3D_AT = 32
LOSS = range(170, 182)  # seconds without a fix in mid-track, MTK's placeholder
STATUS_A_WITHOUT_POSITION = range(182, 186)
GN_LOSS = range(340, 350)  # seconds without a fix in the mixed-talker part
BAD_CHECKSUM_AT = 70
TRUNCATED_AT = 100
GLUED_GGA_AT = 140
TORN_RMC_AT = 200
GLUED_VTG_AT = 240
LOST_DOLLAR_AT = 270


def minute_decimals(second):
    for end, decimals in ((90, 4), (150, 5), (210, 6), (250, 3), (300, 2)):
        if second < end:
            return decimals
    return 5


MIXED_TALKERS_FROM = 300
GN_ONLY = range(360, 420)  # GGA and RMC as GN alone
GALILEO_COPIES_FROM = 420
MTK_PLACEHOLDER = ["8960.000000", "N", "00000.000000", "E"]
ZERO_PLACEHOLDER = ["0000.0000", "N", "00000.0000", "E"]

START_LAT = 54 + 33.0 / 60   # degrees north: the Kiel Bight
START_LON = 10 + 25.0 / 60   # degrees east
KNOTS = 11.5
COURSE = 65.0           # degrees true, towards the Fehmarn Belt
MAGNETIC_VARIATION = 4.3  # east, so magnetic course = true - 4.3
ANTENNA_HEIGHT = 15.2   # metres above mean sea level
GEOID_SEPARATION = 39.4  # metres, in the western Baltic
EARTH_RADIUS = 6371000.0

# Satellites in view: PRN, elevation, azimuth, signal strength in dB-Hz.
SKY = [(2, 67, 312, 45), (5, 41, 48, 42), (7, 12, 171, 31), (9, 24, 253, 37),
       (13, 55, 119, 44), (15, 8, 204, 27), (18, 33, 80, 40), (20, 18, 342, 33),
       (23, 74, 221, 47), (27, 5, 16, 0), (30, 29, 136, 38)]


def checksum(body):
    value = 0
    for ch in body:
        value ^= ord(ch)
    return "%02X" % value


def sentence(body):
    line = "$%s*%s\r\n" % (body, checksum(body))
    assert len(line) <= 82, line
    return line


def coordinate(value, degree_digits, hemispheres, decimals=4):
    """ddmm.mmmm / dddmm.mmmm with the given minute decimals, and its letter."""
    letter = hemispheres[1] if value < 0 else hemispheres[0]
    scale = 10 ** decimals
    units = round(abs(value) * 60 * scale)  # whole units of the last decimal
    degrees, rest = divmod(units, 60 * scale)
    minutes, fraction = divmod(rest, scale)
    text = "%0*d%02d.%0*d" % (degree_digits, degrees, minutes, decimals, fraction)
    return text, letter


class Receiver:
    def __init__(self, rng):
        self.rng = rng
        self.lat = START_LAT
        self.lon = START_LON
        self.course = COURSE
        self.knots = KNOTS

    def sail_one_second(self):
        # The helmsman holds the course within a degree or so; the speed
        # breathes with the swell.
        self.course += self.rng.uniform(-0.4, 0.4) + (COURSE - self.course) * 0.1
        self.knots += self.rng.uniform(-0.08, 0.08) + (KNOTS - self.knots) * 0.1
        metres = self.knots * 1852.0 / 3600.0
        north = metres * math.cos(math.radians(self.course))
        east = metres * math.sin(math.radians(self.course))
        self.lat += math.degrees(north / EARTH_RADIUS)
        self.lon += math.degrees(east / (EARTH_RADIUS * math.cos(math.radians(self.lat))))

    def sky(self, second, fix):
        """Satellites in view with their current signal strengths."""
        view = []
        for prn, elevation, azimuth, snr in SKY:
            # Satellites are found one after another during the cold start.
            found_at = TIME_KNOWN_AT + (prn * 7) % (FIRST_FIX_AT - TIME_KNOWN_AT)
            if second < TIME_KNOWN_AT:
                continue
            if second < found_at or snr == 0 or not fix and (second in LOSS or second in GN_LOSS):
                strength = ""
            else:
                strength = "%02d" % max(20, snr + self.rng.randint(-2, 2))
            drift = second // 120  # satellites move about half a degree a minute
            view.append((prn, elevation + drift * (1 if azimuth < 180 else -1),
                         (azimuth + drift) % 360, strength))
        return view

    def gsv(self, view):
        if not view:
            return [sentence("GPGSV,1,1,00")]
        total = (len(view) + 3) // 4
        lines = []
        for n in range(total):
            fields = ["GPGSV", str(total), str(n + 1), "%02d" % len(view)]
            for prn, elevation, azimuth, strength in view[n * 4:n * 4 + 4]:
                fields += ["%02d" % prn, "%02d" % elevation, "%03d" % azimuth, strength]
            lines.append(sentence(",".join(fields)))
        return lines

    def second(self, second):
        now = START + timedelta(seconds=second)
        time_known = second >= TIME_KNOWN_AT
        fix = (second >= FIRST_FIX_AT and second not in LOSS and second not in GN_LOSS and
               second not in STATUS_A_WITHOUT_POSITION)
        status = "A" if fix or second in STATUS_A_WITHOUT_POSITION else "V"
        fix_3d = fix and second >= FIX_3D_AT
        hhmmss = now.strftime("%H%M%S.00") if time_known else ""
        ddmmyy = now.strftime("%d%m%y") if time_known else ""

        view = self.sky(second, fix)
        used = [prn for prn, _, _, strength in view if strength][:12]
        if fix and not fix_3d:
            used = used[:3]
        if fix:
            hdop = (4.80 if not fix_3d else 0.90) + self.rng.uniform(-0.05, 0.05)
            pdop = hdop * (1.0 if not fix_3d else 1.65)
            vdop = 0.0 if not fix_3d else hdop * 1.3
            decimals = minute_decimals(second)
            lat_text, lat_letter = coordinate(self.lat, 2, "NS", decimals)
            lon_text, lon_letter = coordinate(self.lon, 3, "EW", decimals)
            knots = "%.2f" % self.knots
            kmh = "%.2f" % (self.knots * 1.852)
            course = "%.1f" % self.course
            magnetic = "%.1f" % ((self.course - MAGNETIC_VARIATION) % 360)
            altitude = "%.1f" % (ANTENNA_HEIGHT + self.rng.uniform(-1.5, 1.5))
        else:
            lat_text = lat_letter = lon_text = lon_letter = ""
        rmc_position = [lat_text, lat_letter, lon_text, lon_letter]
        gga_position = list(rmc_position)
        if second in LOSS:
            gga_position = rmc_position = MTK_PLACEHOLDER
        elif second in GN_LOSS:
            gga_position = ZERO_PLACEHOLDER
        mixed = MIXED_TALKERS_FROM <= second < GALILEO_COPIES_FROM
        gn_only = second in GN_ONLY

        rmc = ",".join(["GNRMC" if mixed else "GPRMC", hhmmss, status] + rmc_position +
                       [knots if fix else "",
                        course if fix else "", ddmmyy, "", "", "A" if status == "A" else "N"])
        vtg = ",".join(["GPVTG", course if fix else "", "T" if fix else "",
                        magnetic if fix else "", "M" if fix else "",
                        knots if fix else "", "N" if fix else "",
                        kmh if fix else "", "K" if fix else "", "A" if fix else "N"])
        gga = ",".join(["GNGGA" if gn_only else "GPGGA", hhmmss] + gga_position +
                       ["1" if fix else "0", "%02d" % (len(used) if fix else 0),
                        "%.2f" % hdop if fix else "99.99",
                        altitude if fix else "", "M" if fix else "",
                        "%.1f" % GEOID_SEPARATION if fix else "", "M" if fix else "",
                        "", ""])
        slots = ["%02d" % prn for prn in used] if fix else []
        slots += [""] * (12 - len(slots))
        if fix:
            dops = ["%.2f" % pdop, "%.2f" % hdop, "%.2f" % vdop if fix_3d else "99.99"]
        else:
            dops = ["99.99", "99.99", "99.99"]
        gsa = ",".join(["GPGSA", "A", "3" if fix_3d else "2" if fix else "1"] + slots + dops)

        lines = [sentence(gga), sentence(gsa)] + self.gsv(view) + [sentence(rmc), sentence(vtg)]
        if second >= GALILEO_COPIES_FROM:
            # Galileo's copies, right after the GPS sentence they repeat.
            lines.insert(1, sentence("GA" + gga[2:]))
            lines.insert(lines.index(sentence(rmc)) + 1, sentence("GA" + rmc[2:]))
        return lines


def damage(second, lines):
    """Spoil some of one second's lines the way a noisy line does."""
    gga = [n for n, line in enumerate(lines) if line[3:6] == "GGA"][0]
    rmc = [n for n, line in enumerate(lines) if line[3:6] == "RMC"][0]
    if second == BAD_CHECKSUM_AT:
        # One bit flipped in the latitude's last digit; the checksum is the
        # receiver's, so it no longer matches.
        fields = lines[rmc].split(",")
        fields[3] = fields[3][:-1] + chr(ord(fields[3][-1]) ^ 1)
        lines[rmc] = ",".join(fields)
    if second == TRUNCATED_AT:
        # The rest of the GGA was lost; the line ends inside the longitude.
        line = lines[gga]
        cut = line.index(",", line.index(",", line.index(",", 7) + 1) + 1) + 5
        lines[gga] = line[:cut] + "\r\n"
    if second == GLUED_GGA_AT:
        lines[gga:gga + 2] = [lines[gga][:-2] + lines[gga + 1]]
    if second == TORN_RMC_AT:
        # An overrun lost the RMC's tail, checksum and all, from the middle
        # of the longitude; the CR LF after it arrived.
        line = lines[rmc]
        cut = line.index(",", line.index(",", line.index(",", line.index(",", 7) + 1) + 1) + 1) + 4
        lines[rmc] = line[:cut] + "\r\n"
    if second == GLUED_VTG_AT:
        lines[-1] = lines[-1][:-2]  # glued to the first line of the next second
    if second == LOST_DOLLAR_AT:
        lines[rmc] = lines[rmc][1:]
    return lines


def main():
    rng = random.Random(SEED)
    receiver = Receiver(rng)
    out = []
    for second in range(DURATION):
        lines = damage(second, receiver.second(second))
        if second == 0:
            # The reader was started in the middle of a GGA sentence.
            lines = [lines[0][9:]] + lines[1:]
        out.extend(lines)
        receiver.sail_one_second()
    sys.stdout.buffer.write("".join(out).encode("ascii"))


if __name__ == "__main__":
    main()
