#!/usr/bin/env python3
"""Cost of the real program on the simulated board, measured from outside.

  bench/board_bench.py syscalls [--lines N]   system calls per published
                                             position, counted by strace -c
  bench/board_bench.py replay [--lines N]     end to end: CPU per 1,000 lines,
                                             latency, peak memory, descriptors
  bench/board_bench.py soak [--lines N] [--max-seconds S]
                                             memory and descriptors over a
                                             long replay; fails if they grow

The program is built as the README builds it (GCC, -O2), into
build-bench/program. The lines are the bundled receiver log, repeated as
often as needed. Nothing here is a test: the figures are printed, and only
the soak judges them.
"""

import argparse
import ctypes
import os
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from simboard import SimBoard  # noqa: E402

BUILD = os.path.join(ROOT, "build-bench", "program")
RECEIVER_LOG = os.path.join(ROOT, "tools", "receiver.nmea")
CLOCK_TICK = os.sysconf("SC_CLK_TCK")
MAX_LINE_TEXT = 125  # what the line loop hands on; longer lines are dropped
IN_MOVED_TO = 0x80


def build_program():
    for cmd in (["cmake", "-S", ROOT, "-B", BUILD, "-DBUILD_TESTING=OFF"],
                ["cmake", "--build", BUILD, "-j", str(os.cpu_count()), "--target", "serial_web"]):
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.exit(done.stdout.decode(errors="replace"))
    return os.path.join(BUILD, "serial_web")


def log_lines():
    with open(RECEIVER_LOG, "rb") as f:
        return f.read().splitlines(keepends=True)


def repeated(lines, count):
    """`count` lines: the given ones over and over."""
    return [lines[i % len(lines)] for i in range(count)]


def publishing_lines(lines):
    """The stretch of the log with a valid fix, less the lines the loop
    drops: each of these lines makes the program publish once."""
    start = next(i for i, l in enumerate(lines) if l.startswith(b"$GPRMC,") and b",A," in l)
    stretch = []
    for line in lines[start:]:
        if line.startswith(b"$GPRMC,") and b",V," in line:
            break
        if line.startswith(b"$") and len(line) <= MAX_LINE_TEXT:
            stretch.append(line)
    return stretch


class Program:
    """The program's process, seen through /proc."""

    def __init__(self, pid):
        self.pid = pid

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) / CLOCK_TICK, int(fields[12]) / CLOCK_TICK  # utime, stime

    def memory_kb(self):
        """Resident now and at the peak (VmRSS, VmHWM), in kB."""
        values = {}
        with open("/proc/%d/status" % self.pid) as f:
            for row in f:
                key, _, value = row.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(value.split()[0])
        return values["VmRSS"], values["VmHWM"]

    def descriptors(self):
        return sorted(os.listdir("/proc/%d/fd" % self.pid), key=int)


# The board's /tmp is a tmpfs, as on most boards; --tmp-on-disk puts it in a
# folder of the host's /tmp instead.
TMP_OPTIONS = {"tmp_size": "1m"}


def started_board(binary):
    sim = SimBoard(binary, **TMP_OPTIONS).start()
    sim.wait_configured()
    sim.wait_reading()
    return sim, Program(sim.proc.pid)


def stop(sim):
    sim.interrupt()
    status = sim.wait()
    if status != 0 or sim.stderr():
        sys.exit("the program ended with status %d: %s" % (status, sim.stderr()))


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for row in f:
            if row.startswith("model name"):
                model = row.split(":", 1)[1].strip()
                break
    tmp = "a 1 MB tmpfs" if TMP_OPTIONS else "a folder of the host's /tmp"
    return "%s, %d CPUs, Linux %s; the board's /tmp on %s" % (model, os.cpu_count(), os.uname().release, tmp)


# --- system calls ------------------------------------------------------------

def strace_summary(path):
    """{system call: calls} from the table of strace -c."""
    calls = {}
    with open(path) as f:
        for row in f:
            cols = row.split()
            if len(cols) >= 5 and cols[0][0].isdigit() and not row.startswith("100.00"):
                name = cols[-1]
                count = int(cols[3])
                calls[name] = count
    return calls


def syscalls(binary, count):
    lines = repeated(log_lines(), count)
    sim, program = started_board(binary)
    out = os.path.join(BUILD, "strace.txt")
    try:
        tracer = subprocess.Popen(["strace", "-c", "-o", out, "-p", str(program.pid)],
                                  stderr=subprocess.PIPE)
        tracer.stderr.readline()  # "strace: Process N attached"
        sim.send(b"".join(lines), timeout=600)
        sim.wait_reading()
        stop(sim)
        tracer.wait(60)
    finally:
        sim.close()
    calls = strace_summary(out)
    published = calls.get("rename", 0) + calls.get("renameat", 0) + calls.get("renameat2", 0)
    reads = calls.get("read", 0)
    others = sum(calls.values()) - reads
    print("machine: %s" % machine())
    print("%d lines replayed as fast as read; %d positions published" % (len(lines), published))
    print("%-12s %10s %16s" % ("call", "calls", "per publication"))
    for name, n in sorted(calls.items(), key=lambda kv: -kv[1]):
        print("%-12s %10d %16.3f" % (name, n, n / published if published else 0))
    print("system calls per published position, reads of the line aside: %.3f" % (others / published))
    print("reads of the line per line: %.3f" % (reads / len(lines)))


# --- end to end --------------------------------------------------------------

class RenameWatch:
    """inotify on the board's /tmp: one event per position file put in place."""

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self.pending = 0

    def wait(self, timeout=10):
        """Blocks until the next rename event; returns the time it was seen."""
        import select
        while self.pending == 0:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                raise TimeoutError("no position file replaced within %s s" % timeout)
            data = os.read(self.fd, 65536)
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                offset += 16 + length
                self.pending += 1
        self.pending -= 1
        return time.perf_counter()

    def close(self):
        os.close(self.fd)


def percentile(sorted_values, share):
    return sorted_values[min(len(sorted_values) - 1, int(share * len(sorted_values)))]


def replay(binary, count):
    print("machine: %s" % machine())
    # Throughput: the bundled log, sent as fast as the program reads it.
    lines = repeated(log_lines(), count)
    sim, program = started_board(binary)
    try:
        fds_start = program.descriptors()
        user0, system0 = program.cpu_seconds()
        t0 = time.perf_counter()
        sim.send(b"".join(lines), timeout=600)
        sim.wait_reading()
        elapsed = time.perf_counter() - t0
        user1, system1 = program.cpu_seconds()
        rss, peak = program.memory_kb()
        fds_end = program.descriptors()
        stop(sim)
    finally:
        sim.close()
    per_k = 1000.0 / len(lines)
    print("%d lines of the bundled log, as fast as read (%.1f s on the writer's side):"
          % (len(lines), elapsed))
    print("  CPU per 1,000 lines: user %.4f s, system %.4f s"
          % ((user1 - user0) * per_k, (system1 - system0) * per_k))
    print("  resident memory: %d kB at the end, %d kB at the peak" % (rss, peak))
    print("  open descriptors: %d at the start %s, %d at the end %s"
          % (len(fds_start), fds_start, len(fds_end), fds_end))

    # Latency: one line at a time, each one published; from the return of
    # the write of its last byte to the rename seen by inotify.
    lines = repeated(publishing_lines(log_lines()), count)
    sim, program = started_board(binary)
    watch = RenameWatch(sim.tmp_path())
    latencies = []
    try:
        user0, system0 = program.cpu_seconds()
        for line in lines:
            os.write(sim.master, line)
            written = time.perf_counter()
            latencies.append(watch.wait() - written)
        user1, system1 = program.cpu_seconds()
        stop(sim)
    finally:
        watch.close()
        sim.close()
    latencies.sort()
    per_k = 1000.0 / len(lines)
    print("%d lines with a fix, one at a time, each one published:" % len(lines))
    print("  latency, last byte written to position file replaced: median %.0f us, "
          "99th percentile %.0f us, largest %.0f us"
          % (statistics.median(latencies) * 1e6, percentile(latencies, 0.99) * 1e6, latencies[-1] * 1e6))
    print("  CPU per 1,000 lines: user %.4f s, system %.4f s"
          % ((user1 - user0) * per_k, (system1 - system0) * per_k))


# --- soak ----------------------------------------------------------------------

def soak(binary, count, max_seconds):
    print("machine: %s" % machine())
    log = log_lines()
    chunk = 50000
    sim, program = started_board(binary)
    deadline = time.monotonic() + max_seconds
    samples = []
    sent = 0
    try:
        print("%10s %9s %10s %10s %4s" % ("lines", "seconds", "VmRSS kB", "VmHWM kB", "fds"))
        start = time.monotonic()
        while sent < count and time.monotonic() < deadline:
            n = min(chunk, count - sent)
            sim.send(b"".join(log[(sent + i) % len(log)] for i in range(n)), timeout=600)
            sim.wait_reading()
            sent += n
            rss, peak = program.memory_kb()
            fds = len(program.descriptors())
            samples.append((sent, rss, peak, fds))
            print("%10d %9.1f %10d %10d %4d" % (sent, time.monotonic() - start, rss, peak, fds))
        stop(sim)
    finally:
        sim.close()
    if sent < count:
        print("time bound of %d s reached after %d of %d lines" % (max_seconds, sent, count))
    first, last = samples[0], samples[-1]
    grew = last[1] > first[1] or last[3] > first[3]
    print("from %d to %d lines: resident memory %+d kB, descriptors %+d: %s"
          % (first[0], last[0], last[1] - first[1], last[3] - first[3], "GREW" if grew else "no growth"))
    return 1 if grew else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=("syscalls", "replay", "soak"))
    parser.add_argument("--lines", type=int, help="lines to replay (default 100,000; soak 1,000,000)")
    parser.add_argument("--max-seconds", type=int, default=600, help="time bound of the soak (default 600)")
    parser.add_argument("--tmp-on-disk", action="store_true",
                        help="the board's /tmp in a folder of the host's /tmp rather than a tmpfs")
    args = parser.parse_args()
    if args.tmp_on_disk:
        TMP_OPTIONS.clear()
    binary = build_program()
    if args.what == "syscalls":
        syscalls(binary, args.lines or 100000)
    elif args.what == "replay":
        replay(binary, args.lines or 100000)
    else:
        return soak(binary, args.lines or 1000000, args.max_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
