#!/usr/bin/env python3
"""The packaging decisions of dist/, each as what it does on a board:

- the unit (as configured by the build): when systemd starts the program
  again, and what its sandbox lets the program reach, as systemd itself
  reads the file (systemd-analyze security) and as the file says;
- the udev rule: which events it acts on, and the owner and mode it gives
  the receiver's line;
- the maintainer scripts: what each runs for each of dpkg's calls, run for
  real with stand-ins for systemctl, udevadm and the deb-systemd tools.

Run: check_packaging.py --root ROOT --unit CONFIGURED_UNIT
                        [--systemd-analyze PATH] [unittest args]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = UNIT = SYSTEMD_ANALYZE = None

# The devices the unit lets the program open (DeviceAllow=), and how: the
# receiver's line.
DEVICES = {"/dev/ttyS1": "rw"}
# systemd's device access list adds the clock, which ProtectClock= allows
# to be read.
DEVICE_ACL = {"%s:%s" % device for device in DEVICES.items()} | {"char-rtc:r"}


def unit_entries(path):
    """The unit's settings as (section, key, value), in the file's order."""
    entries, section = [], None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            entries.append((section, key.strip(), value.strip()))
    return entries


def unit_value(entries, section, key):
    """What systemd keeps of a single-valued setting: its last assignment,
    or None when it is not set."""
    values = [v for s, k, v in entries if (s, k) == (section, key)]
    return values[-1] if values else None


def unit_list(entries, section, key):
    """A list setting: its assignments in turn, an empty one clearing it."""
    items = []
    for s, k, v in entries:
        if (s, k) == (section, key):
            items = [] if v == "" else items + [v]
    return items


def yes(value):
    return value is not None and value.lower() in ("1", "yes", "true", "on")


def systemd_reading(unit):
    """systemd-analyze's security assessment of the unit, by setting."""
    out = subprocess.run([SYSTEMD_ANALYZE, "security", "--offline=true", "--json=short", unit],
                         capture_output=True, text=True, check=True).stdout
    return {check["name"]: check for check in json.loads(out)}


class Unit(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.entries = unit_entries(UNIT)

    def test_started_again_after_any_end_with_no_start_limit(self):
        cases = [
            # what the board relies on, the setting, its section, what it must be
            ("after every end but a stop: the line's end (status 0), a failure, a kill",
             "Restart", "Service", lambda v: v == "always"),
            ("no start limit ever gives up on the service",
             "StartLimitIntervalSec", "Unit", lambda v: v in ("0", "infinity")),
            ("after a pause, not at once", "RestartSec", "Service", lambda v: v is not None and float(v) > 0),
            ("stopped by SIGINT, the program's way to give the line back",
             "KillSignal", "Service", lambda v: v == "SIGINT"),
        ]
        for legend, key, section, good in cases:
            with self.subTest(legend):
                value = unit_value(self.entries, section, key)
                self.assertTrue(good(value), "%s=%s" % (key, value))

    def test_manual_page_gives_the_unit_pause(self):
        # The manual page is the reference: its restart pause is the unit's.
        pause = unit_value(self.entries, "Service", "RestartSec")
        with open(os.path.join(ROOT, "dist", "serial_web.8")) as f:
            manual = " ".join(f.read().split())
        said = re.findall(r"(?:started again|restarts it) (?:every )?(\d+) seconds", manual)
        self.assertTrue(said, "the manual page gives no restart pause")
        self.assertEqual(set(said), {pause})

    def test_sandbox_as_the_file_says(self):
        cases = [
            ("no private /tmp: the position files are for every process",
             lambda: unit_value(self.entries, "Service", "PrivateTmp"), lambda v: v is None or not yes(v)),
            ("the processes of /proc seen, to name the holder of a held line",
             lambda: unit_value(self.entries, "Service", "ProtectProc"), lambda v: v in (None, "default")),
            ("no device but those listed",
             lambda: unit_value(self.entries, "Service", "DevicePolicy"), lambda v: v == "closed"),
            ("the devices listed, and no other",
             lambda: unit_list(self.entries, "Service", "DeviceAllow"),
             lambda v: sorted(v) == sorted("%s %s" % device for device in DEVICES.items())),
        ]
        for legend, value, good in cases:
            with self.subTest(legend):
                self.assertTrue(good(value()), value())

    def test_sandbox_as_systemd_reads_it(self):
        if SYSTEMD_ANALYZE is None:
            self.skipTest("systemd-analyze is not installed (package systemd)")
        reading = systemd_reading(UNIT)
        cases = [
            ("no private /tmp: the position files are for every process", "PrivateTmp=",
             lambda check: check["set"] is False),
            ("the processes of /proc seen, to name the holder of a held line", "ProtectProc=",
             lambda check: check["set"] is False and "full access to process tree" in check["description"]),
            ("the devices listed, and no other", "DeviceAllow=",
             lambda check: set(check["description"].partition(": ")[2].split()) == DEVICE_ACL),
        ]
        for legend, name, good in cases:
            with self.subTest(legend):
                self.assertIn(name, reading)
                self.assertTrue(good(reading[name]), reading[name])


def udev_rules(path):
    """Each rule of a udev rules file as its list of (key, operator, value)."""
    rules = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                rules.append(re.findall(r'([A-Z_{}]+)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"', line))
    return rules


def acts_on(rule, action):
    """Whether the rule's ACTION matches leave it acting on this event."""
    for key, op, value in rule:
        if key == "ACTION" and (op == "==") != (action == value):
            return False
    return True


class UdevRule(unittest.TestCase):

    def setUp(self):
        rules = udev_rules(os.path.join(ROOT, "dist", "60-serial-web.rules"))
        self.assertEqual(len(rules), 1, rules)
        self.rule = rules[0]

    def test_events_it_acts_on(self):
        # added: at boot; changed: the installation's trigger (dist/postinst);
        # not removed, when a change of owner is for nobody.
        for action, acts in (("add", True), ("change", True), ("remove", False)):
            with self.subTest(action):
                self.assertEqual(acts_on(self.rule, action), acts)

    def test_the_line_is_root_alone(self):
        matches = {(k, v) for k, op, v in self.rule if op == "==" and k != "ACTION"}
        assigned = {k: v for k, op, v in self.rule if op in ("=", ":=")}
        self.assertEqual(matches, {("SUBSYSTEM", "tty"), ("KERNEL", "ttyS1")})
        self.assertEqual(assigned, {"OWNER": "root", "GROUP": "root", "MODE": "0600"})


SERVICE = "serial_web.service"
START = ["systemctl --system daemon-reload"]
RULE_APPLIED = ["udevadm control --reload-rules", "udevadm trigger --settle --action=change /dev/ttyS1"]
RULE_GONE = ["udevadm control --reload-rules", "udevadm trigger --settle --action=add /dev/ttyS1"]
WAS_ENABLED = "deb-systemd-helper --quiet was-enabled " + SERVICE
ENABLE = "deb-systemd-helper enable " + SERVICE
KEEP_DISABLED = "deb-systemd-helper update-state " + SERVICE

# Where the scripts look on the board, and what stands for it here.
BOARD_PATHS = ("/run/systemd/system", "/run/udev", "/usr/bin/deb-systemd-helper",
               "/usr/lib/systemd/system/" + SERVICE)

# script, dpkg's arguments, the board (systemd and udev running, the unit
# file there, the service enabled, DPKG_ROOT), what the script runs.
RUNNING = dict(systemd=True, udev=True, unit=True, enabled=True, dpkg_root="")
SCRIPT_CASES = [
    ("postinst", ["configure", ""], {},
     [WAS_ENABLED, ENABLE] + RULE_APPLIED + START + ["deb-systemd-invoke start " + SERVICE]),
    ("postinst", ["configure", "0.9.0"], {},
     [WAS_ENABLED, ENABLE] + RULE_APPLIED + START + ["deb-systemd-invoke restart " + SERVICE]),
    ("postinst", ["configure", "0.9.0"], dict(enabled=False),
     [WAS_ENABLED, KEEP_DISABLED] + RULE_APPLIED + START + ["deb-systemd-invoke restart " + SERVICE]),
    ("postinst", ["abort-upgrade", "1.0.0"], {},
     [WAS_ENABLED, ENABLE] + RULE_APPLIED + START + ["deb-systemd-invoke restart " + SERVICE]),
    # An image being built: no running systemd or udev to tell.
    ("postinst", ["configure", ""], dict(systemd=False, udev=False), [WAS_ENABLED, ENABLE]),
    ("postinst", ["configure", ""], dict(dpkg_root="/target"), [WAS_ENABLED, ENABLE]),
    ("prerm", ["remove"], {}, ["deb-systemd-invoke stop " + SERVICE]),
    # An upgrade keeps the service running until the new postinst restarts it.
    ("prerm", ["upgrade", "1.0.1"], {}, []),
    ("prerm", ["remove"], dict(dpkg_root="/target"), []),
    ("postrm", ["remove"], dict(unit=False), ["systemctl --system daemon-reload"] + RULE_GONE),
    ("postrm", ["remove"], dict(unit=False, dpkg_root="/target"), ["systemctl --system daemon-reload"]),
    ("postrm", ["upgrade", "1.0.1"], {}, []),
    ("postrm", ["purge"], dict(unit=False), ["deb-systemd-helper purge " + SERVICE]),
    # The unit still there is the replacing package's (serial-web-gnss
    # for serial-web, or back): its enablement stays.
    ("postrm", ["purge"], dict(unit=True), []),
]


class MaintainerScripts(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.bin = os.path.join(self.work, "bin")
        os.mkdir(self.bin)
        self.log = os.path.join(self.work, "calls")
        for tool in ("systemctl", "udevadm", "deb-systemd-invoke", "deb-systemd-helper"):
            with open(os.path.join(self.bin, tool), "w") as f:
                f.write('#!/bin/sh\necho "%s $*" >>"$CALLS"\n' % tool)
                if tool == "deb-systemd-helper":
                    f.write('[ "$1 $2" != "--quiet was-enabled" ] || [ -n "$WAS_ENABLED" ]\n')
            os.chmod(os.path.join(self.bin, tool), 0o755)

    def board_script(self, name, board):
        """The script with the board's paths moved into the work folder,
        those that the board has made."""
        with open(os.path.join(ROOT, "dist", name)) as f:
            text = f.read()
        here = {"/usr/bin/deb-systemd-helper": os.path.join(self.bin, "deb-systemd-helper")}
        for path, present in (("/run/systemd/system", board["systemd"]), ("/run/udev", board["udev"]),
                              ("/usr/lib/systemd/system/" + SERVICE, board["unit"])):
            here[path] = os.path.join(self.work, "board", path.lstrip("/"))
            if present:
                os.makedirs(here[path], exist_ok=True)
        for path in BOARD_PATHS:
            text = text.replace(path, here[path])
        # A path left is one this test does not stand in for: the script
        # would look at this machine's.
        code = [line for line in text.splitlines() if not line.lstrip().startswith("#")]
        left = [line for line in code if re.search(r"(^|[\s\"'=])/(?!dev/ttyS1)", line.replace(self.work, "WORK"))]
        self.assertEqual(left, [], "%s looks at a path the test does not know" % name)
        script = os.path.join(self.work, name)
        with open(script, "w") as f:
            f.write(text)
        return script

    def test_what_each_script_runs(self):
        for name, arguments, changes, expected in SCRIPT_CASES:
            board = dict(RUNNING, **changes)
            with self.subTest(script=name, arguments=arguments, board=changes):
                shutil.rmtree(os.path.join(self.work, "board"), ignore_errors=True)
                if os.path.exists(self.log):
                    os.unlink(self.log)
                script = self.board_script(name, board)
                env = dict(PATH=self.bin + ":/usr/bin:/bin", CALLS=self.log,
                           WAS_ENABLED="yes" if board["enabled"] else "")
                if board["dpkg_root"]:
                    env["DPKG_ROOT"] = board["dpkg_root"]
                ran = subprocess.run(["sh", script] + arguments, env=env, capture_output=True, text=True)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                calls = []
                if os.path.exists(self.log):
                    with open(self.log) as f:
                        calls = f.read().splitlines()
                self.assertEqual(calls, expected)


def main(argv):
    global ROOT, UNIT, SYSTEMD_ANALYZE
    options = {"--root": None, "--unit": None, "--systemd-analyze": None}
    rest = [argv[0]]
    args = iter(argv[1:])
    for arg in args:
        if arg in options:
            options[arg] = next(args)
        else:
            rest.append(arg)
    if options["--root"] is None or options["--unit"] is None:
        sys.exit("usage: %s --root ROOT --unit CONFIGURED_UNIT [--systemd-analyze PATH]" % argv[0])
    ROOT, UNIT = options["--root"], options["--unit"]
    SYSTEMD_ANALYZE = options["--systemd-analyze"] or None
    unittest.main(argv=rest)


if __name__ == "__main__":
    main(sys.argv)
