#!/usr/bin/env python3
"""The simulated board: runs the real serial_web where a board would.

The program runs unchanged in a private mount namespace, in which
  /dev/ttyS1                       is the slave side of a pseudo-terminal
                                   (or, on request, a regular file, which
                                   gives a clean end of input),
  /sys/devices/virtual/misc/gpio/mode/gpio0 and gpio1
                                   are private files,
  /tmp                             is a private folder, a folder of the
                                   user's choice, or a small tmpfs (few
                                   bytes or few inodes).
A simulated receiver writes NMEA into the pseudo-terminal's master.

As root the namespace is made with `unshare --mount`; otherwise through a
user namespace (`unshare --user --map-root-user --mount`). Nothing is left
on the host: the mounts live only as long as the program, and the working
folder is removed on close.

Command line: run `simboard.py --help`. As a module:

    with SimBoard("build/serial_web") as board:
        board.wait_configured()
        board.send(b"$GPRMC,...\\r\\n")
        print(board.settings())
        board.interrupt()
        status = board.wait()
        print(open(board.tmp_path("pos_init")).read(), board.stderr())
"""

import argparse
import os
import platform
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

EMULATOR_ENV = "SIMBOARD_EMULATOR"
PIN_DIR = "gpio/mode"
PINS = ("gpio0", "gpio1")
DEV_NODES = ("null", "zero", "full", "random", "urandom", "tty")
STREAM_LINKS = (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2"))
# System call numbers of the host (an emulator makes the host's calls), to
# tell what the program waits in.
# A program that waits for the line with poll before it reads (--check,
# which must end in time whatever the line sends) waits on the line as one
# that sleeps in read.
SYSCALLS = {
    "x86_64": {"read": (0, 7, 271), "open": (2, 257), "sleep": (35, 230)},
    "aarch64": {"read": (63, 73), "open": (56,), "sleep": (101, 115)},
    "armv7l": {"read": (3, 168, 336, 414), "open": (5, 322), "sleep": (162, 265, 407)},
    "i686": {"read": (3, 168, 309, 414), "open": (5, 295), "sleep": (162, 267, 407)},
}


def private_run():
    """The board's /run, a folder of its own that lasts as long as the board
    (across restarts), as the unit's runtime folder lasts across the
    service's restarts: the one-instance lock is made there, and a run on
    the board never meets the host's."""
    return ('  mount --bind "$work/run" /run\n'
            '  if [ "$run_ro" = 1 ]; then\n'
            '    mount -o remount,bind,ro /run\n'
            '  fi\n')


# Runs inside the new mount namespace with the status pipe as its standard
# output: builds the board's /dev, pins and /tmp, reports on the pipe, then
# becomes the program, whose standard output goes to a file.
SETUP = r'''
set -eu
work=$1 serial=$2 tmp=$3 tmp_size=$4 tmp_ro=$5 keep_tmp=$6 tmp_inodes=$7 run_ro=$8
shift 8
exec 3>&1 1>"$work/stdout"
{
  mount -t tmpfs -o mode=0755,size=64k simdev "$work/dev"
  for node in ''' + " ".join(DEV_NODES) + r'''; do
    if [ -e "/dev/$node" ]; then
      touch "$work/dev/$node"
      mount --bind "/dev/$node" "$work/dev/$node"
    fi
  done
  mkdir "$work/dev/pts" "$work/dev/shm"
  mount --bind /dev/pts "$work/dev/pts"
  ln -s pts/ptmx "$work/dev/ptmx"
''' + "".join('  ln -s %s "$work/dev/%s"\n' % (target, name) for name, target in STREAM_LINKS) + r'''
  if [ -n "$serial" ]; then
    touch "$work/dev/ttyS1"
    mount --bind "$serial" "$work/dev/ttyS1"
  fi
  mount --rbind "$work/dev" /dev
  mount --bind "$work/misc" /sys/devices/virtual/misc
''' + private_run() + r'''  if [ -n "$keep_tmp" ]; then
    mount --bind /tmp "$keep_tmp"
  fi
  if [ -n "$tmp_size" ]; then
    mount -t tmpfs -o "size=$tmp_size,mode=1777${tmp_inodes:+,nr_inodes=$tmp_inodes}" simtmp /tmp
  else
    mount --bind "$tmp" /tmp
  fi
  if [ "$tmp_ro" = 1 ]; then
    mount -o remount,bind,ro /tmp
  fi
  cd /
} 2>&3
echo ready >&3
exec 3>&-
exec "$@"
'''


def emulator_command(emulator=None):
    """The command prefix that runs a board build here: `emulator` (a list),
    or by default the one $SIMBOARD_EMULATOR names; empty for none."""
    if emulator is None:
        return shlex.split(os.environ.get(EMULATOR_ENV, ""))
    return list(emulator)


class SimBoardError(Exception):
    """The simulated board could not be set up."""


def namespace_command():
    """The unshare command that gives this user a private mount namespace."""
    if shutil.which("unshare") is None:
        raise SimBoardError("the simulated board needs unshare (package util-linux)")
    cmd = ["unshare"]
    if os.geteuid() != 0:
        cmd += ["--user", "--map-root-user"]
    return cmd + ["--mount", "--propagation", "private"]


class SimBoard:
    """The real program on a simulated board; a context manager.

    binary     the program to run (build/serial_web)
    emulator   command prefix, e.g. ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"];
               by default taken from $SIMBOARD_EMULATOR (split like a shell)
    tmp_dir    host folder to serve as the board's /tmp (kept); default a
               private one, removed on close
    tmp_size   make /tmp a tmpfs of this size instead ("8k"); its files are
               reachable through tmp_path() only while the program runs
    tmp_inodes with tmp_size: the most files the tmpfs holds, itself included
    tmp_readonly  mount /tmp read-only
    pins       state of gpio0 and gpio1: "file" (an empty mode file),
               "missing" (open fails with ENOENT), "unopenable" (a folder:
               EISDIR, even for root), "blocking" (a FIFO: opening waits
               for a reader, so the program is held in its start-up) or
               "full" (/dev/full: the mode's write fails with ENOSPC)
    serial     "pty" (default), None (no /dev/ttyS1), bytes, which become
               a regular file read as the line, or the path of a device
               that is not a terminal, such as "/dev/null"
    stdin      passed to the program as its standard input (default /dev/null)
    line_cc    with serial "pty": control characters set on the line before
               the program starts, {index: value}, e.g. {termios.VMIN: 0}
    arguments  the program's command line after its name (default none)
    run_readonly  mount the board's /run read-only, as under a unit
               without its runtime folder
    """

    def __init__(self, binary, emulator=None, tmp_dir=None, tmp_size=None,
                 tmp_readonly=False, pins=("file", "file"), serial="pty", stdin=None,
                 tmp_inodes=None, line_cc=None, arguments=(), run_readonly=False):
        self.binary = os.path.abspath(binary)
        self.emulator = emulator_command(emulator)
        self.tmp_size = tmp_size
        self.tmp_inodes = tmp_inodes
        self.tmp_readonly = tmp_readonly
        self.pins = tuple(pins)
        self.serial = serial
        self.stdin = stdin
        self.line_cc = dict(line_cc or {})
        self.arguments = list(arguments)
        self.run_readonly = run_readonly
        self.proc = None
        self.program = None  # the program's command as the board sees it, once started
        self._host_tmp = ""  # where the board sees the host's /tmp, when it must
        self.master = self._line = None
        self.line_path = None  # the pseudo-terminal's slave, as the host names it
        self.initial_settings = None
        self._status = None
        self.sent = 0  # bytes written into the master
        self._read_before = 0
        self._receiver = None  # (stop event, thread) of start_receiver()
        # The working folder holds the board's /dev, pins and default /tmp
        # until their mounts are made; outside /tmp where possible, so that
        # the host's /tmp is not even written.
        base = "/var/tmp" if os.access("/var/tmp", os.W_OK | os.X_OK) else None
        self.work = tempfile.mkdtemp(prefix="simboard-", dir=base)
        try:
            self._tmp = tmp_dir if tmp_dir is not None else os.path.join(self.work, "tmp")
            self._keep_tmp = tmp_dir is not None
            os.makedirs(self._tmp, exist_ok=True)
            if not self._keep_tmp:
                os.chmod(self._tmp, 0o1777)
            for sub in ("dev", "run", "misc/" + PIN_DIR):
                os.makedirs(os.path.join(self.work, sub))
            for pin, state in zip(PINS, self.pins):
                self._make_pin(self.pin_path(pin), state)
        except BaseException:
            self.close()
            raise

    # --- set-up -----------------------------------------------------------

    @staticmethod
    def _make_pin(path, state):
        if state == "file":
            open(path, "w").close()
        elif state == "missing":
            os.symlink("/nonexistent/" + os.path.basename(path), path)
        elif state == "unopenable":
            os.mkdir(path)
        elif state == "blocking":
            os.mkfifo(path)
        elif state == "full":
            os.symlink("/dev/full", path)
        else:
            raise ValueError("pin state %r" % state)

    def start(self):
        if self.proc is not None:
            raise SimBoardError("the simulated board is started already")
        try:
            return self._start()
        except BaseException:
            self.close()
            raise

    def restart(self):
        """Starts the program again once it has ended, as a supervisor
        would: on the same line (the pseudo-terminal stays open all along,
        as a UART does, with the settings the last run left on it), with
        the same pins and /tmp, in a new mount namespace. Returns self."""
        if self.proc is None or self.proc.poll() is None:
            raise SimBoardError("the program has not ended")
        self.proc.wait()
        self.proc = None
        self._status = None
        self.sent = 0
        self._stderr.close()
        self._stderr = None
        return self.start()

    def _start(self):
        serial_path = ""
        if self.serial == "pty" and self.master is not None:  # a restart
            serial_path = self.line_path
            self.initial_settings = self.settings()
        elif self.serial == "pty":
            self.master, slave = os.openpty()
            serial_path = self.line_path = os.ttyname(slave)
            os.close(slave)
            # A second descriptor on the slave: the settings can be read
            # from it, and it keeps the line alive when the program ends.
            self._line = os.open(serial_path, os.O_RDWR | os.O_NOCTTY)
            if self.line_cc:
                settings = termios.tcgetattr(self.line)
                for index, value in self.line_cc.items():
                    settings[6][index] = value
                termios.tcsetattr(self.line, termios.TCSANOW, settings)
            self.initial_settings = termios.tcgetattr(self.line)
            os.set_blocking(self.master, False)
        elif isinstance(self.serial, (bytes, bytearray)):
            serial_path = os.path.join(self.work, "serial-input")
            with open(serial_path, "wb") as f:
                f.write(self.serial)
        elif isinstance(self.serial, str) and self.serial.startswith("/dev/"):
            serial_path = self.serial
        elif self.serial is not None:
            raise ValueError("serial must be 'pty', None, bytes or a /dev path")

        # A program (or a library an emulator prefix preloads, or a tool a
        # test runs beside it) kept under the host's /tmp, as in a checkout
        # there, would be hidden by the board's: it is reached through a
        # second mount of the host's /tmp.
        binary = os.path.realpath(self.binary)
        self._host_tmp = ""
        if not self.work.startswith("/tmp/") and any("/tmp/" in arg for arg in [binary] + list(self.emulator)):
            self._host_tmp = os.path.join(self.work, "host-tmp")
            os.makedirs(self._host_tmp, exist_ok=True)
        self.program = [self.board_path(arg) for arg in list(self.emulator) + [binary]]
        keep_tmp = self._host_tmp
        status_r, status_w = os.pipe()
        self._stderr = open(os.path.join(self.work, "stderr"), "w+b")
        cmd = namespace_command() + [
            "sh", "-c", SETUP, "simboard", self.work, serial_path, self._tmp,
            self.tmp_size or "", "1" if self.tmp_readonly else "0", keep_tmp,
            str(self.tmp_inodes or ""), "1" if self.run_readonly else "0",
        ] + self.program + self.arguments
        stdin = self.stdin if self.stdin is not None else subprocess.DEVNULL
        try:
            self.proc = subprocess.Popen(
                cmd, stdin=stdin, stdout=status_w, stderr=self._stderr,
                start_new_session=True)
        finally:
            os.close(status_w)
        with os.fdopen(status_r, "rb") as status:
            report = status.read().decode(errors="replace")
        if not report.endswith("ready\n"):
            self.proc.wait()
            self._stderr.seek(0)
            why = (report + self._stderr.read().decode(errors="replace")).strip()
            raise SimBoardError(
                "cannot set up the simulated board (a private mount namespace needs "
                "root or unprivileged user namespaces): " + (why or "no reason given"))
        return self

    def __enter__(self):
        return self if self.proc is not None else self.start()

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the program if it still runs, and removes every trace."""
        self.stop_receiver()
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self._line):
            if fd is not None:
                os.close(fd)
        self.master = self._line = None
        if getattr(self, "_stderr", None) is not None:
            self._stderr.close()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the receiver's side ----------------------------------------------

    @property
    def line(self):
        """The board's own descriptor on the line. Each start of the program
        hangs up every descriptor opened before it, this one too: a hung-up
        one is replaced by a new one on the same line."""
        try:
            termios.tcgetattr(self._line)
        except termios.error:
            os.close(self._line)
            self._line = os.open(self.line_path, os.O_RDWR | os.O_NOCTTY)
        return self._line

    def settings(self):
        """The line's current settings, as termios.tcgetattr gives them. A
        start may hang the board's descriptor up between the look that
        `line` takes and this call: it is then opened again, as `line`
        does (a start hangs up once)."""
        for _ in range(2):
            try:
                return termios.tcgetattr(self.line)
            except termios.error:
                pass
        return termios.tcgetattr(self.line)

    def running(self):
        return self.proc.poll() is None

    def wait_configured(self, timeout=30):
        """Waits until the program has switched the line out of canonical mode
        and waits on it. (After a restart the line may be raw already, as
        the last run left it: only the wait tells that this run is there.)"""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.settings()[3] & termios.ICANON and self._blocked_in(("read",)):
                # From here on the program reads nothing but the line.
                self._read_before = self._bytes_read()
                return
            if not self.running():
                raise SimBoardError("the program ended before configuring the line: "
                                    + self.stderr())
            time.sleep(0.01)
        raise TimeoutError("the line was not configured within %s s" % timeout)

    def _blocked_in(self, calls):
        """Whether the program sleeps in a system call: one of `calls`
        ("read", "open", "sleep") if given, any otherwise."""
        try:
            with open("/proc/%d/syscall" % self.proc.pid) as f:
                call = f.read().split()
        except OSError:
            return False
        if not call or call[0] in ("running", "-1"):
            return False
        if calls is None:
            return True
        table = SYSCALLS.get(platform.machine())
        if table is None:
            return True  # an unknown host: any sleep will do
        return any(int(call[0]) in table.get(name, ()) for name in calls)

    def _bytes_read(self):
        with open("/proc/%d/io" % self.proc.pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
        raise SimBoardError("no read count in /proc/%d/io" % self.proc.pid)

    def _wait_for(self, ready, what, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.running():
                raise SimBoardError("the program ended: " + self.stderr())
            if ready():
                return
            time.sleep(0.005)
        raise TimeoutError("the program did not %s within %s s" % (what, timeout))

    def wait_blocked(self, calls=None, timeout=30):
        """Waits until the program sleeps in a system call (see _blocked_in)."""
        self._wait_for(lambda: self._blocked_in(calls), "block", timeout)

    def wait_reading(self, timeout=30):
        """Waits until the program has read all input sent since wait_configured()
        and then waits on the line again, so that it has handled every line."""
        # In this order: a read seen after the count is complete is a later
        # read than the one that took the last byte.
        self._wait_for(lambda: self._bytes_read() - self._read_before >= self.sent
                       and self._blocked_in(("read",)), "take its input", timeout)

    def send(self, data, baud=None, timeout=60):
        """Writes bytes into the master: at the pace of a `baud` line (8N1),
        or as fast as the program takes them."""
        deadline = time.monotonic() + timeout
        start = time.monotonic()
        sent = 0
        view = memoryview(bytes(data))
        while sent < len(view):
            chunk = view[sent:sent + (max(1, baud // 100) if baud else 4096)]
            if baud:
                due = start + sent * 10.0 / baud
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            _, writable, _ = select.select([], [self.master], [], 0.1)
            if writable:
                try:
                    n = os.write(self.master, chunk)
                    sent += n
                    self.sent += n
                except BlockingIOError:
                    pass
            elif time.monotonic() > deadline or not self.running():
                raise TimeoutError("the program stopped taking input")
        return sent

    # --- a receiver at a speed of its own ---------------------------------

    def start_receiver(self, burst, baud, period=0.25):
        """Starts a receiver that sends `burst` (bytes) every `period` seconds
        at `baud` (8N1), in a thread of its own, until stop_receiver(). A
        pseudo-terminal carries bytes whatever its speed: the program reads
        each burst as sent while its line is set to `baud`, and otherwise
        what a UART at the line's speed makes of it (uart_reads)."""
        if self.serial != "pty":
            raise SimBoardError("a receiver needs the pseudo-terminal line")
        self.stop_receiver()
        stop = threading.Event()

        def run():
            while not stop.is_set() and self.running():
                read_baud = LINE_SPEEDS.get(self.settings()[4])
                data = burst if read_baud == baud else uart_reads(burst, baud, read_baud or 0)
                try:
                    if data:
                        self.send(data, timeout=5)
                except (TimeoutError, OSError):
                    return  # the program no longer reads
                stop.wait(period)

        self._receiver = (stop, threading.Thread(target=run, daemon=True))
        self._receiver[1].start()

    def stop_receiver(self):
        """Stops the receiver of start_receiver(), if one runs."""
        receiver = getattr(self, "_receiver", None)  # close() may come before __init__ ends
        if receiver is not None:
            receiver[0].set()
            receiver[1].join()
            self._receiver = None

    def unplug(self):
        """Closes the master, as if the receiver's cable were pulled."""
        os.close(self.master)
        self.master = None

    def interrupt(self, sig=signal.SIGINT):
        """Sends SIGINT (or another signal) to the program."""
        os.kill(self.proc.pid, sig)

    def board_path(self, arg):
        """A host path (or a NAME=path setting) as the program on the board
        reaches it: one under the host's /tmp through the second mount."""
        if not self._host_tmp:
            return arg
        if arg.startswith("/tmp/"):
            return os.path.join(self._host_tmp, arg[len("/tmp/"):])
        return arg.replace("=/tmp/", "=" + self._host_tmp + "/", 1)

    def inside(self, cmd):
        """`cmd` (a list) as a command that runs beside the program, in the
        board's mount namespace: it sees the board's /dev, pins and /tmp.
        A second copy of the program is `inside(board.program)`: its host
        path may be under the host's /tmp, which the board's hides."""
        enter = ["nsenter", "--target", str(self.proc.pid), "--mount"]
        if os.geteuid() != 0:
            enter += ["--user", "--preserve-credentials"]
        return enter + list(cmd)

    def wait(self, timeout=30):
        """Waits for the program to end; returns its exit status."""
        if self._status is None:
            self._status = self.proc.wait(timeout)
        return self._status

    def stderr(self):
        self._stderr.seek(0)
        return self._stderr.read().decode(errors="replace")

    def stdout(self):
        with open(os.path.join(self.work, "stdout"), "rb") as f:
            return f.read().decode(errors="replace")

    # --- the board's files, seen from the host ----------------------------

    def tmp_path(self, name=""):
        """Host path of a file in the board's /tmp."""
        if self.tmp_size:
            return os.path.join("/proc/%d/root/tmp" % self.proc.pid, name)
        return os.path.join(self._tmp, name)

    def pin_path(self, pin):
        """Host path of a pin-mode file ("gpio0" or "gpio1")."""
        return os.path.join(self.work, "misc", PIN_DIR, pin)


# --- a UART at the wrong speed ----------------------------------------------

# The speeds a line may be set to, by their termios codes.
LINE_SPEEDS = {termios.B1200: 1200, termios.B2400: 2400, termios.B4800: 4800, termios.B9600: 9600,
               termios.B19200: 19200, termios.B38400: 38400, termios.B57600: 57600,
               termios.B115200: 115200}


def uart_reads(data, sent_baud, read_baud):
    """What a UART set to `read_baud` reads of `data` sent at `sent_baud`,
    both 8N1, the line idle (high) before and after: each start bit it sees
    (a fall of the line) starts a character, sampled in the middle of its
    own bit times, least significant bit first; a character whose stop bit
    is low is a framing error, which a raw Linux terminal reads as a NUL
    byte. At another speed than the sender's, sentences come out as bytes
    that are no sentences. No bytes when `read_baud` is 0 (no speed)."""
    if not read_baud:
        return b""
    bits = []
    for byte in data:
        bits += [0] + [(byte >> i) & 1 for i in range(8)] + [1]
    sent_bit, read_bit = 1.0 / sent_baud, 1.0 / read_baud

    def level(t):
        k = int(t / sent_bit)
        return bits[k] if 0 <= k < len(bits) else 1

    out = bytearray()
    k = 0  # the sender's bit from which the next fall is looked for
    while True:
        while k < len(bits) and not (bits[k] == 0 and (k == 0 or bits[k - 1] == 1)):
            k += 1
        if k >= len(bits):
            return bytes(out)
        start = k * sent_bit
        value = sum(level(start + (1.5 + i) * read_bit) << i for i in range(8))
        stop_at = start + 9.5 * read_bit
        out.append(value if level(stop_at) == 1 else 0)
        k = max(k + 1, int(stop_at / sent_bit) + 1)


# --- the command line ------------------------------------------------------

def receiver_seconds(lines):
    """Cuts a log into the bursts a 1 Hz receiver sends: a new second begins
    at each RMC sentence, but for one right after another RMC (a receiver
    that sends $GPRMC and $GNRMC sends them together). A log without RMC is
    one burst."""
    burst = []
    for line in lines:
        if b"RMC," in line and burst and b"RMC," not in burst[-1]:
            yield burst
            burst = []
        burst.append(line)
    if burst:
        yield burst


def position_printer(board, names, out):
    """A function that prints each new content of the board's position files."""
    seen = {}

    def show_new():
        for name in names:
            try:
                with open(board.tmp_path(name), "rb") as f:
                    content = f.read()
            except OSError:
                continue
            if seen.get(name) != content:
                seen[name] = content
                out.write("%s  /tmp/%s  %s\n" % (time.strftime("%H:%M:%S"), name,
                                                 content.decode(errors="replace")))
                out.flush()
    return show_new


def replay(board, log, pace):
    with open(log, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    if pace == "fast":
        board.send(b"".join(lines), timeout=600)
        return
    start = time.monotonic()
    for n, burst in enumerate(receiver_seconds(lines)):
        if pace == "realtime":
            delay = start + n - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        board.send(b"".join(burst), baud=9600, timeout=600)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Run serial_web on a simulated board and replay a receiver log into its line.")
    parser.add_argument("binary", help="the program, e.g. build/serial_web")
    parser.add_argument("log", nargs="?", help="NMEA log to replay (default: none, just wait)")
    parser.add_argument("--pace", choices=("realtime", "baud", "fast"), default="realtime",
                        help="realtime: one burst a second at 9600 baud (default); "
                             "baud: 9600 baud without pauses; fast: as fast as it is read")
    parser.add_argument("--at-end", choices=("interrupt", "unplug", "wait"), default="interrupt",
                        help="after the log: SIGINT (default), close the master, "
                             "or wait for Ctrl-C")
    parser.add_argument("--tmp", help="host folder to serve as the board's /tmp (kept)")
    parser.add_argument("--emulator", help="command prefix such as 'qemu-arm -L /usr/arm-linux-gnueabihf' "
                                           "(default $%s)" % EMULATOR_ENV)
    args = parser.parse_args(argv)
    emulator = shlex.split(args.emulator) if args.emulator is not None else None

    out = sys.stdout
    # Being ended, or losing the terminal, stops the program as Ctrl-C does
    # and still removes the board.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.default_int_handler)
    try:
        board = SimBoard(args.binary, emulator=emulator, tmp_dir=args.tmp).start()
    except SimBoardError as e:
        print("simboard: %s" % e, file=sys.stderr)
        return 2
    show_new = position_printer(board, ("pos_init", "pos_actu"), out)
    stop = threading.Event()
    watcher = threading.Thread(target=lambda: [show_new() for _ in iter(lambda: stop.wait(0.05), True)])
    try:
        try:
            board.wait_configured()
            out.write("serial_web runs on the simulated board; /tmp is %s. Ctrl-C stops it.\n"
                      % board.tmp_path().rstrip("/"))
            out.flush()
            watcher.start()
            if args.log and args.pace == "realtime":
                with open(args.log, "rb") as f:
                    seconds = sum(1 for _ in receiver_seconds(f.read().splitlines()))
                out.write("Replaying %s: %d s of receiver output.\n" % (args.log, seconds))
                out.flush()
            if args.log:
                replay(board, args.log, args.pace)
                board.wait_reading()
            if args.at_end == "wait":
                while board.running():
                    time.sleep(0.2)
            elif args.at_end == "unplug":
                board.unplug()
        except KeyboardInterrupt:
            out.write("\n")
        except (SimBoardError, TimeoutError):
            if board.running():
                raise
            # The program ended by itself: its status and message follow.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        if board.running():
            board.interrupt()
        status = board.wait()
        stop.set()
        if watcher.is_alive():
            watcher.join()
        show_new()
        if board.master is None:
            line = "unplugged"  # a hung-up line has no settings to read
        elif board.settings() == board.initial_settings:
            line = "settings restored"
        else:
            line = "settings NOT restored"
        out.write("serial_web ended with status %d; line %s\n" % (status, line))
        if board.stderr():
            out.write("its standard error:\n" + board.stderr())
        return 0 if status == 0 else 1
    except (SimBoardError, TimeoutError) as e:
        print("simboard: %s" % e, file=sys.stderr)
        return 2
    finally:
        stop.set()
        if watcher.is_alive():
            watcher.join()
        board.close()


if __name__ == "__main__":
    sys.exit(main())
