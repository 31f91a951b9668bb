#!/usr/bin/env python3
"""Bit errors on the receiver's line must never become a wrong position.

Run: test_bit_errors.py --binary build/serial_web --line-replay build/tests/faults/line_replay
                        [--emulator "qemu-arm -L ..."] [unittest args]

The bundled receiver log is replayed clean, and damaged: with seeded
random byte errors (about one byte in a thousand replaced by another
value, line ends and NUL bytes included), with sentences cut by a LF or a
NUL byte at every place, and with sentences that lost their tail up to the
CR LF. A replay gives the position files as they stand after each line of
the log. The clean log is replayed once on the simulated board, one line
at a time: once the program has handled a line (it has read every byte
sent and waits on the line again) the position files are read, so every
publication is seen. The same log through line_replay, the program's own
framing, decoder and publisher in-process, must give the same files after
every line;
the damaged logs then go through line_replay only. Every position of the
clean replay must be one the receiver sent. A position published in a
damaged replay must be one that the clean replay had published by the same
point of the log: an older one is what a rejected sentence leaves; anything
else is a wrong number.
"""

import bisect
import functools
import os
import random
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests"))
import board_support  # noqa: E402
from board_support import board, board_test_arguments, checksum_sound, read  # noqa: E402

RECEIVER_LOG = os.path.join(ROOT, "tools", "receiver.nmea")

ERROR_RATE = 1 / 1000
SEEDS = (1, 2, 3, 4)
FILES = ("pos_init", "pos_actu")
# At least this share of the clean replay's positions must still be
# published from a damaged log: errors hit a few sentences a second.
PUBLISHED_SHARE = 0.8
LINE_REPLAY = None  # the in-process replay's program (--line-replay)


def with_bit_errors(data, seed):
    """The log with bytes replaced at random; returns it and the offsets."""
    rng = random.Random(seed)
    damaged = bytearray(data)
    offsets = []
    for i in range(len(damaged)):
        if rng.random() < ERROR_RATE:
            damaged[i] = (damaged[i] + rng.randrange(1, 256)) % 256
            offsets.append(i)
    return bytes(damaged), offsets


def lines_of(data):
    """The stream cut after each LF, as the program's reads see it."""
    pieces = data.split(b"\n")
    lines = [piece + b"\n" for piece in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    return lines


def degrees(text, degree_digits):
    return int(text[:degree_digits]) + float(text[degree_digits:]) / 60


def sent_positions(log, talker=b"GP"):
    """(latitude, longitude) of every sound GGA and RMC of the talker with a
    position, and whether that sentence said the receiver had a fix."""
    positions = []
    for line in log.split(b"\n"):
        if not line.startswith((b"$" + talker + b"GGA,", b"$" + talker + b"RMC,")) or not checksum_sound(line):
            continue
        fields = line.split(b",")
        first = 2 if line[3:6] == b"GGA" else 3
        if fields[first] and fields[first + 2]:
            has_fix = fields[6] != b"0" if line[3:6] == b"GGA" else fields[2] == b"A"
            positions.append(((degrees(fields[first], 2), degrees(fields[first + 2], 3)), has_fix))
    return positions


def as_position(content):
    latitude, longitude = content.split(b" ")
    return float(latitude), float(longitude)


def replay_on_board(data):
    """Feeds the stream line by line to the program on the simulated board;
    returns, for each line, the offset of its end in the stream and the
    position files after it was handled."""
    sim = board().start()
    try:
        sim.wait_configured()
        end = 0
        seen = []
        for line in lines_of(data):
            sim.send(line)
            sim.wait_reading()
            end += len(line)
            seen.append((end, tuple(read(sim.tmp_path(name)) for name in FILES)))
        sim.interrupt()
        if sim.wait() != 0 or sim.stderr():
            raise AssertionError("status %s, standard error %r" % (sim.wait(), sim.stderr()))
        return seen
    finally:
        sim.close()


def replay_in_process(data):
    """The same as replay_on_board, through line_replay."""
    with tempfile.NamedTemporaryFile(prefix="damaged-log-") as log:
        log.write(data)
        log.flush()
        rows = subprocess.run(board_support.emulator() + [LINE_REPLAY, log.name], stdout=subprocess.PIPE,
                              check=True).stdout.splitlines()
    publications = [(int(offset), name.decode(), content)
                    for offset, name, content in (row.split(b" ", 2) for row in rows)]
    files = dict.fromkeys(FILES)
    seen = []
    end = 0
    for line in lines_of(data):
        end += len(line)
        while publications and publications[0][0] <= end:
            _, name, content = publications.pop(0)
            files[name] = content
        seen.append((end, tuple(files[name] for name in FILES)))
    return seen


@functools.lru_cache(maxsize=None)
def bundled_log():
    """The bundled log and its clean replay in-process, shared by the groups."""
    with open(RECEIVER_LOG, "rb") as f:
        log = f.read()
    return log, replay_in_process(log)


class CleanReplay(unittest.TestCase):
    """The clean replay that damaged replays are compared with."""

    @classmethod
    def setUpClass(cls):
        cls.log, cls.clean = bundled_log()
        cls.clean_ends = [end for end, _ in cls.clean]
        # Every content published up to and including each clean line.
        cls.published_by = []
        published = set()
        for _, contents in cls.clean:
            published.update(c for c in contents if c is not None)
            cls.published_by.append(frozenset(published))
        cls.clean_positions = len(published)

    def clean_line_at(self, offset):
        """Index of the clean line that holds the byte at `offset`."""
        return bisect.bisect_right(self.clean_ends, offset)

    def check_replay(self, data, legend, same_lines=False):
        """Replays a damaged log and fails on any wrong position. With
        same_lines, bytes were lost and the damaged log's lines stand for
        the clean ones of the same number; otherwise for those at the same
        offsets."""
        damaged = replay_in_process(data)
        wrong = []
        published = set()
        last = (None, None)
        for n, (end, contents) in enumerate(damaged):
            allowed = self.published_by[n if same_lines else self.clean_line_at(end - 1)]
            for name, content, before in zip(FILES, contents, last):
                if content is not None and content != before:
                    published.add(content)
                    if content not in allowed:
                        line_start = data.rfind(b"\n", 0, end - 1) + 1
                        wrong.append((name, content, data[line_start:end]))
            last = contents

        self.assertEqual(len(wrong), 0, "%d wrong positions published, the first after: %s"
                         % (len(wrong), wrong[:3]))
        self.assertGreaterEqual(len(published), PUBLISHED_SHARE * self.clean_positions)
        print("%s: %d of %d positions published, 0 wrong" % (legend, len(published), self.clean_positions))


class ReceiverLog(CleanReplay):
    def test_program_on_the_board_publishes_as_the_replay_in_process(self):
        # The wiring: the real program, its line and its files, line by line.
        on_board = replay_on_board(self.log)
        self.assertEqual(len(on_board), len(self.clean))
        for (end, files), (_, replayed) in zip(on_board, self.clean):
            self.assertEqual(files, replayed, "after the line that ends at offset %d" % end)

    def test_every_position_published_is_one_the_receiver_sent(self):
        sent = [position for position, _ in sent_positions(self.log)]
        self.assertGreater(self.clean_positions, 100, "the clean replay published too little to compare")
        for content in self.published_by[-1]:
            latitude, longitude = as_position(content)
            self.assertTrue(any(abs(latitude - a) <= 1.0000001e-6 and abs(longitude - b) <= 1.0000001e-6
                                for a, b in sent), "published %r, which the receiver never sent" % content)

    def test_fix_loss_keeps_the_last_real_position(self):
        # The log loses its fix once; the GGA before that RMC 'V' carries a
        # placeholder position, which must not become the last one.
        positions = sent_positions(self.log)
        loss = next(n for n in range(1, len(positions)) if positions[n - 1][1] and not positions[n][1])
        last_real = positions[loss - 1][0]
        status = [(n, line.split(b",")[2]) for n, line in enumerate(lines_of(self.log))
                  if line.startswith(b"$GPRMC,")]
        rmc_v = next(n for (_, before), (n, now) in zip(status, status[1:]) if before == b"A" and now == b"V")
        latitude, longitude = as_position(self.clean[rmc_v][1][1])
        self.assertAlmostEqual(latitude, last_real[0], delta=1.0000001e-6)
        self.assertAlmostEqual(longitude, last_real[1], delta=1.0000001e-6)


class RandomByteErrors(CleanReplay):
    def test_random_byte_errors(self):
        self.assertGreater(self.clean_positions, 100, "the clean replay published too little to compare")
        for seed in SEEDS:
            with self.subTest(seed=seed):
                data, offsets = with_bit_errors(self.log, seed)
                self.check_replay(data, "seed %d, %d bytes changed" % (seed, len(offsets)))



class CutSentences(CleanReplay):
    def test_line_end_or_nul_inside_sentences(self):
        # A byte turned into LF or NUL cuts a sentence: the piece before it
        # has lost its checksum and its CR LF. In each second of the log
        # one of GGA and RMC is cut (RMC in even seconds, GGA in odd ones),
        # each at another place, so that every place is tried and each
        # second keeps one whole sentence with its position.
        for byte in (b"\n", b"\0"):
            with self.subTest(byte=byte):
                data = bytearray(self.log)
                offsets = []
                start = 0
                second = cuts = 0
                for line in lines_of(self.log):
                    if line.startswith(b"$GPGGA,"):  # the first sentence of each second
                        second += 1
                    if line.startswith((b"$GPGGA,", b"$GPRMC,")) and line.startswith(b"$GPRMC,") == (second % 2 == 0):
                        offsets.append(start + 1 + cuts % (len(line) - 2))
                        data[offsets[-1]] = byte[0]
                        cuts += 1
                    start += len(line)
                self.check_replay(bytes(data), "%r inside sentences" % byte)

    def test_tail_lost_up_to_the_line_end(self):
        # An overrun loses bytes: here a sentence's tail, checksum included,
        # while its CR LF still arrives. Cut as above, at every place.
        data = b""
        second = cuts = 0
        for line in lines_of(self.log):
            if line.startswith(b"$GPGGA,"):  # the first sentence of each second
                second += 1
            if line.startswith((b"$GPGGA,", b"$GPRMC,")) and line.startswith(b"$GPRMC,") == (second % 2 == 0):
                line = line[:1 + cuts % (len(line) - 2)] + b"\r\n"
                cuts += 1
            data += line
        self.check_replay(data, "tails lost up to CR LF", same_lines=True)


def main():
    global LINE_REPLAY
    options, argv = board_test_arguments(sys.argv, ("--line-replay",))
    LINE_REPLAY = options["--line-replay"]
    if LINE_REPLAY is None:
        sys.exit("usage: %s --binary PATH --line-replay PATH [--emulator CMD] [unittest args]" % sys.argv[0])
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
