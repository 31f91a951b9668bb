#!/usr/bin/env python3
"""Cost of the real program on the simulated board, measured from outside.

  bench/board_bench.py syscalls [--lines N]   system calls per published
                                             position, counted by strace -c
  bench/board_bench.py replay [--lines N]     end to end: CPU per 1,000 lines,
                                             latency, peak memory, descriptors
  bench/board_bench.py soak [--lines N] [--max-seconds S]
                                             memory and descriptors over a
                                             long replay; fails if they grow
  bench/board_bench.py realpace [--receiver R] [--baseline REV] [--step B] [--seconds S]
                                             a receiver's log at its real
                                             pace: reads and wake-ups per
                                             line, CPU per 1,000 lines,
                                             latency; beside the program
                                             built from REV, or with a pause
                                             step of B bytes, and Debian's
                                             gpsd (package gpsd), all fed the
                                             same bytes at once; one run per
                                             receiver named (default: all)
  bench/board_bench.py simulate [--receiver R] [--lines-each]
                                             the same receivers through the
                                             line stream on a simulated
                                             clock: what the pauses alone
                                             cost, and the curve of wake-ups
                                             against latency over the step

The program is built as the README builds it (GCC, -O2), into
build-bench/program. The lines are the bundled receiver log, repeated as
often as needed; at the real pace also three other receivers (RECEIVERS
below). Nothing here is a test: the figures are printed, and only
the soak judges them.
"""

import argparse
import bisect
import ctypes
import math
import functools
import os
import re
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from simboard import SimBoard, receiver_seconds  # noqa: E402

BUILD = os.path.join(ROOT, "build-bench", "program")
RECEIVER_LOG = os.path.join(ROOT, "tools", "receiver.nmea")
CHANGING_LOG = os.path.join(ROOT, "bench", "changing_lines.nmea")
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def longest_line_text():
    """What the line loop hands on, its LF included; longer lines are
    dropped. Read from the program's own definition."""
    with open(os.path.join(ROOT, "src", "line_framing.h")) as f:
        found = re.search(r"constexpr int kLongestLineText = (\d+);", f.read())
    if not found:
        sys.exit("src/line_framing.h defines no kLongestLineText")
    return int(found.group(1))


MAX_LINE_TEXT = longest_line_text()
IN_MOVED_TO = 0x80


def build_program(source=ROOT, build=BUILD, options=()):
    for cmd in (["cmake", "-S", source, "-B", build, "-DBUILD_TESTING=OFF"] + list(options),
                ["cmake", "--build", build, "-j", "4", "--target", "serial_web"]):
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.exit(done.stdout.decode(errors="replace"))
    return os.path.join(build, "serial_web")


def build_revision(revision):
    """The program as it was at a git revision, built beside the current one."""
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", revision + "^{commit}"],
                            stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    source = os.path.join(ROOT, "build-bench", "revision-" + commit)
    if not os.path.isdir(source):
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            shutil.rmtree(source)
            sys.exit("git archive %s failed" % commit)
    return commit, build_program(source, os.path.join(source, "build"))


def build_with_step(step):
    """The program with another step for lines of unknown length, to draw
    the curve of wake-ups against latency that the step gives."""
    return build_program(build=os.path.join(ROOT, "build-bench", "step-%d" % step),
                         options=["-DCMAKE_CXX_FLAGS=-DLINE_STREAM_STEP_BYTES=%d" % step])


def log_lines(path=RECEIVER_LOG):
    with open(path, "rb") as f:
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


# The board's /tmp is a tmpfs, as on most boards; --tmp-on-disk puts it in
# the simulated board's working folder instead, on the host's disk under
# /var/tmp.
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
    tmp = "a 1 MB tmpfs" if TMP_OPTIONS else "a folder under the host's /var/tmp"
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
    print("%-16s %10s %16s" % ("call", "calls", "per publication"))
    for name, n in sorted(calls.items(), key=lambda kv: -kv[1]):
        print("%-16s %10d %16.3f" % (name, n, n / published if published else 0))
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
        while self.pending == 0:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                raise TimeoutError("no position file replaced within %s s" % timeout)
            self.pending += self.take()
        self.pending -= 1
        return time.perf_counter()

    def take(self):
        """Reads the events that are ready (the descriptor must be readable);
        returns how many there were."""
        data = os.read(self.fd, 65536)
        events = offset = 0
        while offset < len(data):
            _, _, _, length = struct.unpack_from("iIII", data, offset)
            offset += 16 + length
            events += 1
        return events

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


# --- real pace -----------------------------------------------------------------

BYTE_SECONDS = 10 / 9600  # 8N1 at 9600 baud: a start bit, eight data bits, a stop bit


def nmea(body):
    return b"$%s*%02X\r\n" % (body, functools.reduce(lambda a, c: a ^ c, body, 0))


def five_a_second():
    """The bundled receiver sending one GSV a second instead of three: GGA,
    GSA, GSV, RMC and VTG."""
    return [l for l in log_lines() if not (l.startswith(b"$GPGSV,") and l.split(b",")[2] != b"1")]


def garmin_seconds():
    """A Garmin-like receiver, 13 lines a second once it sees its
    satellites: the bundled receiver's lines, and after each VTG a GLL and
    Garmin's own PGRME, PGRMZ, PGRMM, PGRMT and PGRMV."""
    lines = []
    fields = []
    for line in log_lines():
        lines.append(line)
        if b"RMC," in line:
            fields = (line.split(b"*")[0].split(b",") + [b""] * 7)[:7]
        if line.startswith(b"$GPVTG,") and fields:
            when, status, lat, ns, lon, ew = fields[1:7]
            lines += [nmea(b"GPGLL,%s,%s,%s,%s,%s,%s,%s" % (lat, ns, lon, ew, when, status,
                                                        b"A" if status == b"A" else b"N")),
                      nmea(b"PGRME,4.1,M,6.2,M,7.4,M"),
                      nmea(b"PGRMZ,50,f,3" if status == b"A" else b"PGRMZ,,f,1"),
                      nmea(b"PGRMM,WGS 84"),
                      nmea(b"PGRMT,GPS 18x software ver. 3.70,P,P,R,R,P,,23,R"),
                      nmea(b"PGRMV,-0.4,1.2,0.1")]
    return lines


def txt_seconds(lines):
    """Cuts the log of the receiver whose lines change every second into its
    seconds: a second ends once it holds its RMC and its last TXT line,
    which says it is the last ($GPTXT,NN,NN,...)."""
    burst = []
    rmc = last_txt = False
    for line in lines:
        burst.append(line)
        rmc = rmc or b"RMC," in line
        if line.startswith(b"$GPTXT,"):
            fields = line.split(b",")
            last_txt = last_txt or fields[1] == fields[2]
        if rmc and last_txt:
            yield burst
            burst, rmc, last_txt = [], False, False
    if burst:
        yield burst


# The receivers at the real pace: what each one is, its lines, and how they
# fall into seconds.
RECEIVERS = {
    "bundled": ("the bundled log (tools/receiver.nmea)", log_lines, receiver_seconds),
    "five": ("the bundled receiver at 5 lines a second, one GSV", five_a_second, receiver_seconds),
    "garmin": ("a Garmin-like receiver at 13 lines a second", garmin_seconds, receiver_seconds),
    "changing": ("lines that change every second (bench/changing_lines.nmea)",
                 lambda: log_lines(CHANGING_LOG), txt_seconds),
}


def paced(lines, seconds=receiver_seconds):
    """The log as the receiver sends it: one burst a second, each byte at its
    time on the line. Returns the bytes and each byte's time in seconds, and
    how many seconds began."""
    data = bytearray()
    times = []
    clock = 0.0
    second = -1
    for second, burst in enumerate(seconds(lines)):
        clock = max(clock, float(second))
        for line in burst:
            for _ in line:
                times.append(clock)
                clock += BYTE_SECONDS
            data += line
    return bytes(data), times, second + 1


def checksum_holds(line):
    star = line.find(b"*")
    if star < 0:
        return True  # decoded as it stands
    expected = b"%02X" % functools.reduce(lambda a, c: a ^ c, line[1:star], 0)
    return line[star + 1:star + 3].upper() == expected


def real_position(fields):
    """Latitude, its letter, longitude, its letter: a position, not empty
    and not a placeholder with minutes of 60."""
    if len(fields) < 4 or not all(fields[:4]):
        return False
    try:
        return float(fields[0][2:]) < 60 and float(fields[2][3:]) < 60
    except ValueError:
        return False


def publications(data):
    """Index of the last byte of each line that makes the program publish:
    the lines the line loop hands on (cut as fgets cuts them; over-long
    lines, NUL lines and cut sentences dropped) while the last GP talker's
    RMC said A and the position is current: any talker's RMC V or GGA
    quality 0 makes it stale, a GP talker's RMC A or GGA with a fix and a
    real position current again. A model in Python, not the program's
    framing and decoding code: it must know in advance which replacement of
    the file each line makes, to time it."""
    ends = []
    fix = current = dropping = False
    start = 0
    while start < len(data):
        lf = data.find(b"\n", start, start + MAX_LINE_TEXT)
        end = lf + 1 if lf >= 0 else min(start + MAX_LINE_TEXT, len(data))
        line = data[start:end]
        if lf < 0 and len(line) == MAX_LINE_TEXT or dropping:
            dropping = lf < 0
        elif (line.startswith(b"$") and b"\0" not in line
              and (b"*" in line or line.endswith(b"\r\n"))):
            fields = line.split(b"*")[0].split(b",")
            kind = fields[0][3:]
            ours = fields[0][1:3] == b"GP"
            if kind in (b"RMC", b"GGA") and len(fields) > 6 and checksum_holds(line):
                word = (fields[2] if kind == b"RMC" else b"V" if fields[6] in (b"", b"0") else b"A")
                position = fields[3:7] if kind == b"RMC" else fields[2:6]
                if word == b"V":
                    current = False
                elif ours and real_position(position):
                    current = True
                if ours and kind == b"RMC":
                    fix = {b"A": True, b"V": False}.get(fields[2], fix)
            if fix and current:
                ends.append(end - 1)
        start = end
    return ends


class Subject:
    """One program fed the paced bytes through its own pseudo-terminal."""

    def __init__(self, name, pid, master, watch=None):
        self.name, self.pid, self.master, self.watch = name, pid, master, watch
        self.line_end_times = {}  # index of a LF in the input: when it was written
        self.renames = []         # when each position file was seen replaced

    def counters(self):
        """CPU seconds, reads, voluntary context switches (wake-ups)."""
        with open("/proc/%d/schedstat" % self.pid) as f:
            cpu = int(f.read().split()[0]) / 1e9
        with open("/proc/%d/io" % self.pid) as f:
            reads = next(int(row.split()[1]) for row in f if row.startswith("syscr:"))
        with open("/proc/%d/status" % self.pid) as f:
            wakeups = next(int(row.split()[1]) for row in f if row.startswith("voluntary_ctxt_switches:"))
        return cpu, reads, wakeups

    def write(self, chunk):
        while chunk:
            try:
                chunk = chunk[os.write(self.master, chunk):]
            except BlockingIOError:
                select.select([], [self.master], [], 1)


def start_gpsd():
    """Debian's gpsd on a pseudo-terminal of its own, in the foreground, with
    no client (-N -n -b); in a private IPC namespace, so that its shared
    memory segments go with it, on a free port of the loopback."""
    if shutil.which("gpsd") is None:
        return None, None
    master, slave = os.openpty()
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    ipc = ["unshare", "--ipc"] if os.geteuid() == 0 else ["unshare", "--user", "--map-root-user", "--ipc"]
    proc = subprocess.Popen(ipc + ["gpsd", "-N", "-n", "-b", "-S", str(port), os.ttyname(slave)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.slave = slave  # kept open: the line stays up whatever gpsd does with it
    time.sleep(1)  # its start-up is not what is measured
    if proc.poll() is not None:
        os.close(master)
        os.close(slave)
        sys.exit("gpsd ended at start with status %d" % proc.returncode)
    return proc, master


def feed(subjects, data, times, expected):
    """Writes each byte at its time into every subject's line, noting when
    each LF went out and when each position file was replaced."""
    watches = {s.watch.fd: s for s in subjects if s.watch}
    start = time.perf_counter() + 0.2
    sent = 0
    while sent < len(data):
        due = bisect.bisect_right(times, time.perf_counter() - start, lo=sent)
        if due > sent:
            chunk = data[sent:due]
            for s in subjects:
                s.write(chunk)
                written = time.perf_counter()
                lf = chunk.find(b"\n")
                while lf >= 0:
                    s.line_end_times[sent + lf] = written
                    lf = chunk.find(b"\n", lf + 1)
            sent = due
        timeout = max(0.0, start + times[sent] - time.perf_counter()) if sent < len(data) else 0
        collect(watches, timeout)
    # The last lines' publications, if they are still to come.
    deadline = time.perf_counter() + 2
    while (time.perf_counter() < deadline
           and any(len(s.renames) < expected for s in watches.values())):
        collect(watches, 0.05)


def collect(watches, timeout):
    ready, _, _ = select.select(list(watches), [], [], timeout)
    seen = time.perf_counter()
    for fd in ready:
        watches[fd].renames += [seen] * watches[fd].watch.take()


# --- the pause on a simulated clock ----------------------------------------------

SIM_BUILD = os.path.join(ROOT, "build-bench")
SIM_STEPS = (8, 10, 12, 14, 16, 17, 18, 19, 20, 24, 32)  # those bench/CMakeLists.txt builds


def build_simulators():
    targets = ["pause_sim"] + ["pause_sim_step%d" % step for step in SIM_STEPS]
    for cmd in (["cmake", "-S", ROOT, "-B", SIM_BUILD, "-DGPS_BENCH=ON", "-DBUILD_TESTING=OFF"],
                ["cmake", "--build", SIM_BUILD, "-j", "4", "--target"] + targets):
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.exit(done.stdout.decode(errors="replace"))


def simulated(binary, receiver, each_line=False):
    """The receiver's seconds through the line stream on a simulated clock."""
    _, make_lines, cut_seconds = RECEIVERS[receiver]
    seconds = b"".join(b"".join(l.rstrip(b"\n") + b"\n" for l in burst) + b"\n"
                       for burst in cut_seconds(make_lines()))
    done = subprocess.run([os.path.join(SIM_BUILD, binary)] + (["--lines"] if each_line else []),
                          input=seconds, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit("%s: %s" % (binary, done.stderr.decode(errors="replace")))
    return done.stdout.decode()


def simulate(receivers, each_line):
    build_simulators()
    for receiver in receivers:
        print("%s, on a simulated clock:" % RECEIVERS[receiver][0])
        if each_line:
            print(simulated("pause_sim", receiver, True), end="")
            continue
        print("  the program:  %s" % simulated("pause_sim", receiver).strip())
        if receiver == "changing":
            for step in SIM_STEPS:
                print("  step %2d bytes: %s" % (step, simulated("pause_sim_step%d" % step, receiver).strip()))


def realpace(receiver, programs, with_gpsd, seconds):
    legend, make_lines, cut_seconds = RECEIVERS[receiver]
    data, times, bursts = paced(make_lines(), cut_seconds)
    if seconds:
        cut = bisect.bisect_left(times, seconds)
        data = data[:data.rfind(b"\n", 0, cut) + 1]
        times = times[:len(data)]
        bursts = min(bursts, int(math.ceil(times[-1])))
    line_count = data.count(b"\n")
    ends = publications(data)
    boards, subjects = [], []
    gpsd = None
    try:
        for name, binary in programs:
            sim = SimBoard(binary, **TMP_OPTIONS).start()
            boards.append(sim)
            sim.wait_configured()
            sim.wait_reading()
            subjects.append(Subject(name, sim.proc.pid, sim.master, RenameWatch(sim.tmp_path())))
        if with_gpsd:
            gpsd, master = start_gpsd()
            if gpsd is None:
                print("gpsd: not installed (package gpsd), left out")
            else:
                subjects.append(Subject("gpsd " + gpsd_version(), gpsd.pid, master))
        before = [s.counters() for s in subjects]
        feed(subjects, data, times, len(ends))
        after = [s.counters() for s in subjects]
        for sim in boards:
            stop(sim)
    finally:
        for s in subjects:
            if s.watch:
                s.watch.close()
        for sim in boards:
            sim.close()
        if gpsd is not None:
            gpsd.terminate()
            gpsd.wait()
            os.close(gpsd.slave)
            os.close(master)

    print("machine: %s" % machine())
    print("%s: %d lines (%d bytes) in %d seconds at the receiver's pace, one burst a second, "
          "each byte at its time on a 9600-baud line; %d of the lines publish"
          % (legend, line_count, len(data), bursts, len(ends)))
    print("floor of wake-ups per line (1 + seconds / lines): %.3f" % (1 + bursts / line_count))
    print("%-28s %6s %9s %14s %9s %26s" % ("", "reads", "wake-ups", "CPU s per", "CPU ratio",
                                           "latency ms, last byte to"))
    print("%-28s %6s %9s %14s %9s %26s" % ("", "/line", "/line", "1,000 lines", "to gpsd",
                                           "file replaced: p50 p99 max"))
    gpsd_cpu = None
    if gpsd is not None:
        gpsd_cpu = (after[-1][0] - before[-1][0]) / line_count
    for s, (cpu0, reads0, wakeups0), (cpu1, reads1, wakeups1) in zip(subjects, before, after):
        cpu = (cpu1 - cpu0) / line_count
        ratio = "%.3f" % (cpu / gpsd_cpu) if gpsd_cpu else "-"
        print("%-28s %6.3f %9.3f %14.4f %9s %26s"
              % (s.name, (reads1 - reads0) / line_count, (wakeups1 - wakeups0) / line_count,
                 cpu * 1000, ratio, latency_figures(s, ends)))


def latency_figures(subject, ends):
    if subject.watch is None or not ends:
        return "-"
    renames = subject.renames
    if len(renames) == len(ends):
        latencies = [seen - subject.line_end_times[end] for seen, end in zip(renames, ends)]
        folded = ""
    else:
        # inotify folds two replacements of one file into one event when
        # the second comes before the first is read: two lines handled in
        # one read. Each line end is paired with the first replacement
        # seen after it was written.
        latencies = []
        i = 0
        for end in ends:
            written = subject.line_end_times[end]
            i = bisect.bisect_left(renames, written, lo=i)
            if i == len(renames):
                return "%d publications, %d expected" % (len(renames), len(ends))
            latencies.append(renames[i] - written)
        folded = " (%d of %d replacements seen)" % (len(renames), len(ends))
    latencies.sort()
    return "%.1f %.1f %.1f%s" % (statistics.median(latencies) * 1e3, percentile(latencies, 0.99) * 1e3,
                                 latencies[-1] * 1e3, folded)


def gpsd_version():
    done = subprocess.run(["gpsd", "-V"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    words = done.stdout.decode(errors="replace").split()
    return words[1] if len(words) > 1 else ""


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
    parser.add_argument("what", choices=("syscalls", "replay", "soak", "realpace", "simulate"))
    parser.add_argument("--lines", type=int, help="lines to replay (default 100,000; soak 1,000,000)")
    parser.add_argument("--max-seconds", type=int, default=600, help="time bound of the soak (default 600)")
    parser.add_argument("--baseline", metavar="REV", action="append", default=[],
                        help="realpace: also the program as built from git revision REV (repeatable)")
    parser.add_argument("--step", metavar="BYTES", type=int, action="append", default=[],
                        help="realpace: also the program with this pause step for lines of "
                             "unknown length (repeatable)")
    parser.add_argument("--receiver", choices=sorted(RECEIVERS), action="append",
                        help="realpace: the receiver (repeatable; default all, one run each)")
    parser.add_argument("--lines-each", action="store_true",
                        help="simulate: each line's wake-ups and wait, with the program's step")
    parser.add_argument("--seconds", type=float,
                        help="realpace: only the first SECONDS of the log (default all of it)")
    parser.add_argument("--no-gpsd", action="store_true", help="realpace: leave gpsd out")
    parser.add_argument("--tmp-on-disk", action="store_true",
                        help="the board's /tmp in a folder under the host's /var/tmp rather than a tmpfs")
    args = parser.parse_args()
    if args.tmp_on_disk:
        TMP_OPTIONS.clear()
    if args.what == "simulate":
        simulate(args.receiver or ("bundled", "five", "garmin", "changing"), args.lines_each)
        return 0
    binary = build_program()
    if args.what == "syscalls":
        syscalls(binary, args.lines or 100000)
    elif args.what == "replay":
        replay(binary, args.lines or 100000)
    elif args.what == "realpace":
        programs = [("serial_web", binary)]
        for revision in args.baseline:
            commit, built = build_revision(revision)
            programs.append(("serial_web at " + commit, built))
        for step in args.step:
            programs.append(("serial_web, step %d" % step, build_with_step(step)))
        for n, receiver in enumerate(args.receiver or ("bundled", "five", "garmin", "changing")):
            if n:
                print()
            realpace(receiver, programs, not args.no_gpsd, args.seconds)
    else:
        return soak(binary, args.lines or 1000000, args.max_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
