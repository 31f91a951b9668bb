#!/usr/bin/env python3
"""Generate bench/changing_lines.nmea: a receiver whose lines change every
second, for the bench at the receiver's real pace.

Every second the receiver sends one $GPRMC with a valid fix and 1 to 11
$GPTXT lines, the RMC at a random place among them. Each TXT line is 22 to
125 bytes long with its CR LF (125 is the longest line the line loop hands
on), and a second's lines add up to at most 880 bytes, so that each burst
fits in its second at 9600 baud. No line is as long as the one at its place
the second before, and the RMC is not where it was: a reader that guesses
a line's length from the last second guesses wrong.

A TXT line says how many TXT lines its second holds and which one it is
($GPTXT,NN,MM,02,...), so a reader of the log can cut it into its seconds.

The output is fully determined by the seed below. Regenerate with
    python3 bench/make_changing_log.py > bench/changing_lines.nmea
"""

import os
import random
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from make_receiver_log import checksum  # noqa: E402
from datetime import datetime, timedelta, timezone

SEED = 20270104
START = datetime(2027, 1, 4, 12, 0, 0, tzinfo=timezone.utc)
DURATION = 360              # seconds of log
SHORTEST_TXT = 22           # bytes, CR LF included
MOST_TXT_LINES = 11


def longest_line():
    """The longest line the line loop hands on, CR LF included, from the
    program's own definition."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "line_framing.h")
    with open(header) as f:
        found = re.search(r"constexpr int kLongestLineText = (\d+);", f.read())
    if not found:
        sys.exit("src/line_framing.h defines no kLongestLineText")
    return int(found.group(1))


LONGEST_LINE = longest_line()  # bytes, CR LF included
MOST_BYTES_A_SECOND = 880
WORDS = ("antenna", "open", "short", "ok", "jamming", "none", "firmware", "rom", "core",
         "protocol", "nmea", "gnss", "gps", "sbas", "qzss", "flash", "hw", "bootloader",
         "model", "fix", "mode", "auto", "almanac", "status", "temperature")


def sentence(body):
    # Not the bundled log's sentence(): these lines pass NMEA's 82 characters
    # on purpose, up to the longest the line loop hands on.
    return "$%s*%s\r\n" % (body, checksum(body))


def txt(rng, total, number, length):
    head = "GPTXT,%02d,%02d,02," % (total, number)
    room = length - len(sentence(head))  # characters of text to reach `length`
    text = ""
    while len(text) < room:
        text += (" " if text else "") + rng.choice(WORDS)
    line = sentence(head + text[:room])
    assert len(line) == length, line
    return line


def rmc(second):
    now = START + timedelta(seconds=second)
    # A vessel steaming north-east, 0.0002 minutes of arc a second each way.
    lat = "5430.%04d" % (1000 + 2 * second)
    lon = "01025.%04d" % (2000 + 3 * second)
    return sentence("GPRMC,%s,A,%s,N,%s,E,11.50,45.0,%s,,,A"
                    % (now.strftime("%H%M%S.00"), lat, lon, now.strftime("%d%m%y")))


def one_second(rng, second, last_lengths):
    fix = rmc(second)
    while True:
        count = rng.randint(1, MOST_TXT_LINES)
        lengths = [rng.randint(SHORTEST_TXT, LONGEST_LINE) for _ in range(count)]
        place = rng.randint(0, count)
        order = lengths[:place] + [len(fix)] + lengths[place:]
        if sum(order) > MOST_BYTES_A_SECOND:
            continue
        # A line as long as the one at its place last second would let a
        # guess from the last second come right.
        if any(n == last for n, last in zip(order, last_lengths)):
            continue
        break
    lines = [txt(rng, count, n + 1, length) for n, length in enumerate(lengths)]
    return lines[:place] + [fix] + lines[place:], order


def main():
    rng = random.Random(SEED)
    out = []
    last_lengths = []
    for second in range(DURATION):
        lines, last_lengths = one_second(rng, second, last_lengths)
        out.extend(lines)
    sys.stdout.buffer.write("".join(out).encode("ascii"))


if __name__ == "__main__":
    main()
