# SPDX-License-Identifier: MIT
"""`glimmerpane --check` on the real system: the lines it prints and its exit status, for the
log it follows, the relay, auditd, the kernel's watch rules, the display and the bitmaps.

The parts that need root (starting auditd, adding a watch rule, running as an unprivileged user)
are reported skipped elsewhere, never passed. Like the kernel audit test it starts auditd only
when none runs and then stops exactly that one, puts the kernel's audit flag back as it found
it, and removes its watch rule, also when it fails. Run it under
`flock /tmp/glimmerpane-auditd.lock` where others share the machine's audit rules.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import skipping_main

from audit_events import file_access
from test_kernel_audit import SKIPPED, process_alive, skip_unless_kernel_audit, start_auditd, stop_auditd
from test_watcher import StderrLines
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
# auditd's example rules of file access, each with how --check is to count it.
EXAMPLE_RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "relay", "example_access_rules.txt")
# The log the program follows without the relay, where this machine's auditd writes.
AUDITD_LOG = "/var/log/audit/audit.log"


def check(cwd, env, as_nobody=False):
    """Runs --check; returns (exit status, {subject: line}) with every line but the summary."""
    args = [PROGRAM, "--check"]
    if as_nobody:
        args = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *args]
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=60)
    lines = result.stdout.splitlines()
    by_subject = {}
    for line in lines[:-1]:
        subject = line[8:].split(":", 1)[0]
        by_subject[subject] = line
    return result.returncode, by_subject, result.stdout + result.stderr


REAL_LOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "winapi", "reallogs",
                        "audit-userspace-test.log")


def write_log(path):
    """A log holding real records for the watcher to start from."""
    with open(REAL_LOG) as real, open(path, "w") as log:
        log.writelines(real.readlines()[:20])


def write_bitmap(path):
    """A 2 x 2 bitmap, 24 bits a pixel, all blue."""
    rows = (b"\xff\x00\x00" * 2 + b"\x00\x00") * 2
    header = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)) + header + rows)


def window_line(pid, cwd, env, done, deadline=60):
    """--check's line for the picture window `pid`, once `done(line)` holds; None at the deadline."""
    subject = f"picture window (pid {pid}):"
    seen = []

    def settled():
        _, lines, output = check(cwd, env)
        line = next((l for l in lines.values() if l[8:].startswith(subject)), None)
        seen.append(output)
        return line if line and done(line) else None
    return wait_for(settled, timeout=deadline, interval=0.2), seen[-1] if seen else ""


class OnADisplay(unittest.TestCase):
    """Tests that share one virtual display of their own."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAM:
            raise unittest.SkipTest("run through CTest, which names the binary")
        cls.display = VirtualDisplay().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()


class CheckedWindowLog(OnADisplay):
    """--check judges this account's running window by the log the program chooses for that
    window: through its own working directory and environment, by any name of the file, in the
    pauses of its watcher too."""

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="glimmerpane-check-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.wall = os.path.join(self.dir, "wall")
        self.logs = os.path.join(self.dir, "logs")
        os.mkdir(self.wall)
        os.mkdir(self.logs)
        self.log = os.path.join(self.logs, "reads.log")
        write_log(self.log)
        write_bitmap(os.path.join(self.wall, "plan.pxp.bmp"))
        # The shell that checks names no log of its own: the window's is what is judged.
        self.env = {k: v for k, v in self.display.env().items() if k != "GLIMMERPANE_AUDIT_LOG"}

    def start_window(self, log):
        window = subprocess.Popen([PROGRAM, "/left=0", "/top=0", "/width=80", "/height=60", "/picture=none.bmp"],
                                  cwd=self.wall, env=dict(self.env, GLIMMERPANE_AUDIT_LOG=log),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(stop_program, window)
        return window, StderrLines(window)

    def test_a_window_following_its_log_by_another_name_is_ok_and_switches(self):
        os.symlink(self.log, os.path.join(self.dir, "reads-link.log"))
        os.symlink(self.logs, os.path.join(self.dir, "logs-link"))
        for named in ("../logs/reads.log", os.path.join(self.dir, "reads-link.log"),
                      os.path.join(self.dir, "logs-link", "reads.log")):
            with self.subTest(GLIMMERPANE_AUDIT_LOG=named):
                window, stderr = self.start_window(named)
                line, output = window_line(window.pid, self.wall, self.env, lambda l: "follows" in l or
                                           l.startswith("FAILED"))
                self.assertEqual(line, f'ok      picture window (pid {window.pid}): follows "{self.log}"; '
                                 f"working directory {self.wall}", output)
                with open(self.log, "a") as log:
                    log.write(file_access("/srv/plans/plan.pxp"))
                self.assertTrue(wait_for(lambda: "glimmerpane: showing plan.pxp.bmp" in stderr.lines, timeout=60),
                                "\n".join(stderr.lines))
                stop_program(window)

    def test_a_window_in_its_first_seconds_is_starting(self):
        # The watcher's first look comes 3 s after the window shows; a check that began and
        # ended within 3 s of the window's start caught it before that.
        for _ in range(5):
            started = time.monotonic()
            window, _ = self.start_window(self.log)
            _, lines, output = check(self.wall, self.env)
            if time.monotonic() - started < 3:
                line = lines.get(f"picture window (pid {window.pid})")
                self.assertRegex(line or "", rf'^ok      picture window \(pid {window.pid}\): starting, opens its '
                                 rf'log in [1-3] s: "{re.escape(self.log)}"; working directory ', output)
                return
            stop_program(window)
        self.skipTest("no check here ended within a window's first 3 s: the machine is too busy")

    def test_a_window_whose_log_is_missing_waits_for_it_and_follows_it_once_there(self):
        absent = os.path.join(self.logs, "later.log")
        window, stderr = self.start_window(absent)
        env = dict(self.env, GLIMMERPANE_AUDIT_LOG=absent)
        line, output = window_line(window.pid, self.wall, env, lambda l: "starting" not in l)
        # The audit log line says the log is missing; the window's own says it waits for it.
        self.assertRegex(line or "", rf'^warning picture window \(pid {window.pid}\): waiting, tries again in '
                         rf'[1-5] s: "{re.escape(absent)}" does not exist \(see the lines above\); working '
                         rf"directory {re.escape(self.wall)}$", output)
        self.assertIn(f'FAILED  audit log: cannot read the audit log "{absent}"', output)
        # Checked from a shell that names another log, the missing one is said here alone.
        line, output = window_line(window.pid, self.wall, self.env, lambda l: True)
        self.assertRegex(line or "", rf'^FAILED  picture window \(pid {window.pid}\): waiting, tries again in '
                         rf'[1-5] s: "{re.escape(absent)}" does not exist', output)

        write_log(absent)
        line, output = window_line(window.pid, self.wall, env, lambda l: "follows" in l)
        self.assertEqual(line, f'ok      picture window (pid {window.pid}): follows "{absent}"; '
                         f"working directory {self.wall}", output)
        with open(absent, "a") as log:
            log.write(file_access("/srv/plans/plan.pxp"))
        self.assertTrue(wait_for(lambda: "glimmerpane: showing plan.pxp.bmp" in stderr.lines, timeout=60),
                        "\n".join(stderr.lines))


class CheckedFolder(OnADisplay):
    """What --check says of things any user controls: the log named by GLIMMERPANE_AUDIT_LOG,
    the display, the bitmaps in the working directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="glimmerpane-check-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.log = os.path.join(self.dir, "audit.log")
        with open(self.log, "w") as f:
            f.write("")
        self.empty = os.path.join(self.dir, "empty")
        self.wall = os.path.join(self.dir, "wall")
        os.mkdir(self.empty)
        os.mkdir(self.wall)
        for name in ("plan.pxp.bmp", "maps.pxp.bmp", "start.bmp", "notes.pxp"):
            open(os.path.join(self.wall, name), "w").close()

    def test_each_line_says_ok_or_what_is_wrong(self):
        no_display = {k: v for k, v in self.display.env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        cases = [  # cwd, environment, subject, the line, whether it fails the check
            (self.wall, self.display.env(GLIMMERPANE_AUDIT_LOG=self.log), "audit log",
             f'ok      audit log: "{self.log}" (GLIMMERPANE_AUDIT_LOG) can be read', False),
            (self.wall, self.display.env(GLIMMERPANE_AUDIT_LOG=self.log + ".absent"), "audit log",
             f'FAILED  audit log: cannot read the audit log "{self.log}.absent": No such file or directory; '
             "is auditd installed and running? (log_file in /etc/audit/auditd.conf names the log)", True),
            (self.wall, self.display.env(GLIMMERPANE_AUDIT_LOG=self.dir), "audit log",
             f'FAILED  audit log: cannot read the audit log "{self.dir}": not a regular file', True),
            (self.wall, self.display.env(GLIMMERPANE_AUDIT_LOG=self.log), "display",
             f'ok      display: X display "{self.display.name}" answers', False),
            # Over SSH: the display is said not to be here, and how to check the wall's own;
            # the switching does not need it.
            (self.wall, dict(no_display, GLIMMERPANE_AUDIT_LOG=self.log), "display",
             "warning display: no display: DISPLAY is not set in this shell (a login over SSH?); the window "
             "needs the wall's own display: check it with DISPLAY=:0 glimmerpane --check (the wall session's "
             "display number in place of :0)", False),
            (self.wall, self.display.env(GLIMMERPANE_AUDIT_LOG=self.log), "bitmaps",
             f"ok      bitmaps: 2 *.pxp.bmp in {os.path.realpath(self.wall)}", False),
            (self.empty, self.display.env(GLIMMERPANE_AUDIT_LOG=self.log), "bitmaps",
             f"warning bitmaps: no *.pxp.bmp in {os.path.realpath(self.empty)}; a read of NAME.pxp shows "
             "NAME.pxp.bmp from there, so start the program in the folder that holds them", False),
        ]
        for cwd, env, subject, expected, fails in cases:
            with self.subTest(line=expected):
                status, lines, output = check(cwd, env)
                self.assertEqual(lines.get(subject), expected, output)
                if fails:
                    self.assertEqual(status, 1, output)
                self.assertEqual(status, 1 if any(l.startswith("FAILED") for l in lines.values()) else 0, output)

    def test_says_whether_the_relay_is_set_up_without_failing_for_a_log_it_does_not_follow(self):
        status, lines, output = check(self.wall, self.display.env(GLIMMERPANE_AUDIT_LOG=self.log))
        self.assertIn("relay", lines, output)
        self.assertRegex(lines["relay"], r"^(ok      relay: .*running \(pid \d+\)|warning relay: )", output)
        # Whether the check passes as a whole is auditd's business here (it may not run).
        self.assertEqual(status, 1 if any(l.startswith("FAILED") for l in lines.values()) else 0, output)


class CheckedRunningWindow(unittest.TestCase):
    """What --check says of this account's running picture window, by that window's own groups:
    one started before the account was given the log's group lacks it until it is restarted,
    one started after follows the log; one whose log is missing waits for it."""

    def setUp(self):
        if not PROGRAM:
            self.skipTest("run through CTest, which names the binary")
        if os.geteuid() != 0:
            self.skipTest("needs root to add an account and a group of the test's own")
        for tool in ("useradd", "groupadd", "usermod", "setpriv"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed")
        tag = os.getpid() % 100000
        self.user, self.group = f"gpcheck{tag}", f"gpreaders{tag}"
        self.run_root("groupadd", self.group)
        self.addCleanup(self.run_root, "groupdel", self.group)
        self.run_root("useradd", "--no-create-home", "--user-group", "--shell", "/bin/sh", self.user)
        self.addCleanup(self.run_root, "userdel", self.user)
        self.addCleanup(subprocess.run, ["groupdel", self.user], capture_output=True)

        self.dir = tempfile.mkdtemp(prefix="glimmerpane-check-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        # A log only the group may read, holding real records for the watcher to start from.
        self.log = os.path.join(self.dir, "reads.log")
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "winapi", "reallogs", "audit-userspace-test.log")) as real, \
                open(self.log, "w") as log:
            log.writelines(real.readlines()[:20])
        shutil.chown(self.log, "root", self.group)
        os.chmod(self.log, 0o640)
        self.display = VirtualDisplay().start()
        self.addCleanup(self.display.stop)

    def run_root(self, *args):
        subprocess.run(args, check=True, capture_output=True)

    def as_user(self, *args, groups="--clear-groups"):
        return ["setpriv", f"--reuid={self.user}", f"--regid={self.user}", groups, *args]

    def start_window(self, log, groups):
        env = dict(self.display.env(), GLIMMERPANE_AUDIT_LOG=log)
        window = subprocess.Popen(self.as_user(PROGRAM, "/left=0", "/top=0", "/width=80", "/height=60",
                                               "/picture=none.bmp", groups=groups),
                                  cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(window.wait, 10)
        self.addCleanup(window.kill)
        return window

    def window_line(self, pid, done):
        """The check's line for window `pid`, once `done(line)` holds (the watcher opens its log
        a moment after the window shows)."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        subject = f"picture window (pid {pid})"
        line, output = None, ""
        for _ in range(100):
            result = subprocess.run(self.as_user(PROGRAM, "--check"), cwd=self.dir, env=env,
                                    capture_output=True, text=True, timeout=60)
            output = result.stdout + result.stderr
            line = next((l for l in result.stdout.splitlines() if l[8:].startswith(subject + ":")), None)
            if line and done(line):
                return line, output
            time.sleep(0.1)
        self.fail(f"no settled line for {subject}: {output}")

    def test_each_window_is_judged_by_its_own_groups_and_log(self):
        before = self.start_window(self.log, "--clear-groups")
        self.run_root("usermod", "-aG", self.group, self.user)
        after = self.start_window(self.log, "--init-groups")
        waiting = self.start_window(self.log + ".absent", "--init-groups")
        where = f"; working directory {os.path.realpath(self.dir)}"

        line, output = self.window_line(after.pid, lambda l: "follows" in l)
        self.assertEqual(line, f'ok      picture window (pid {after.pid}): follows "{self.log}"{where}', output)

        line, output = self.window_line(before.pid, lambda l: True)
        self.assertEqual(line, f'FAILED  picture window (pid {before.pid}): follows no audit log: waiting for '
                         f'"{self.log}", but it cannot read "{self.log}": it lacks group "{self.group}", which the '
                         "account was given after it started; restart it from a session that has the group (the "
                         f"user's systemd manager keeps the groups it started with){where}", output)

        line, output = self.window_line(waiting.pid, lambda l: "starting" not in l)
        self.assertRegex(line, rf'^FAILED  picture window \(pid {waiting.pid}\): waiting, tries again in [1-5] s: '
                         rf'"{re.escape(self.log)}.absent" does not exist \(see the lines above\){re.escape(where)}$',
                         output)


class CheckedSystem(unittest.TestCase):
    """What --check says of auditd, the kernel's rules and the right to read the real log."""

    def setUp(self):
        if not PROGRAM:
            self.skipTest("run through CTest, which names the binary")
        self.status = skip_unless_kernel_audit(self, ("auditctl", "auditd", "setpriv"))
        self.dir = tempfile.mkdtemp(prefix="glimmerpane-check-")
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.display = VirtualDisplay().start()
        self.addCleanup(self.display.stop)
        self.env = self.display.env()
        self.env.pop("GLIMMERPANE_AUDIT_LOG", None)
        open(os.path.join(self.dir, "plan.pxp.bmp"), "w").close()

    def start_auditd_unless_running(self):
        """The pid of the running auditd, and whether this test started it."""
        if self.status.get("pid") and process_alive(self.status["pid"]):
            return self.status["pid"], False
        if self.status["enabled"] != 1:
            subprocess.run(["auditctl", "-e", "1"], check=True, capture_output=True)
            self.addCleanup(subprocess.run, ["auditctl", "-e", str(self.status["enabled"])], capture_output=True)
        return start_auditd(self), True

    def test_auditd_and_a_read_rule_make_it_pass_and_their_absence_fail(self):
        pid, started = self.start_auditd_unless_running()
        watched = os.path.join(self.dir, "plans")
        os.mkdir(watched)
        rule = ["-w", watched, "-p", "r", "-k", f"glimmerpane-check-{os.getpid()}"]
        added = subprocess.run(["auditctl", *rule], capture_output=True, text=True)
        if added.returncode != 0:
            self.skipTest(f"cannot add an audit watch: {added.stderr.strip()}")
        removed = False

        def remove():
            if not removed:
                subprocess.run(["auditctl", "-W", *rule[1:]], capture_output=True)
        self.addCleanup(remove)

        status, lines, output = check(self.dir, self.env)
        self.assertEqual(lines["auditd"], f"ok      auditd: running (pid {pid})", output)
        self.assertTrue(lines["reads audited"].startswith("ok      reads audited: "), output)
        self.assertIn(watched, lines["reads audited"], output)
        self.assertTrue(lines["audit log"].startswith("ok      audit log: "), output)
        # Other tests' picture windows of this account (root) may be running; they are judged
        # apart.
        others = [l for subject, l in lines.items() if subject.startswith("picture window") and l.startswith("FAILED")]
        self.assertEqual(status, 1 if others else 0, output)

        subprocess.run(["auditctl", "-W", *rule[1:]], check=True, capture_output=True)
        removed = True
        status, lines, output = check(self.dir, self.env)
        self.assertNotIn(watched, lines["reads audited"], output)
        if lines["reads audited"].startswith("FAILED"):  # no other rule on this machine records reads
            self.assertTrue(lines["reads audited"].startswith(
                "FAILED  reads audited: no rule records reads; add one as root, e.g.: auditctl -w /srv/plans -p r "),
                output)
            self.assertEqual(status, 1, output)

        if started:  # the kernel's flag and the daemon are this test's own to change
            subprocess.run(["auditctl", "-e", "0"], check=True, capture_output=True)
            status, lines, output = check(self.dir, self.env)
            subprocess.run(["auditctl", "-e", "1"], check=True, capture_output=True)
            self.assertEqual(lines["auditd"], f"FAILED  auditd: running (pid {pid}), but the kernel's auditing is off; "
                             "turn it on as root: auditctl -e 1", output)
            self.assertEqual(status, 1, output)

            stop_auditd(pid)
            status, lines, output = check(self.dir, self.env)
            self.assertTrue(lines["auditd"].startswith("FAILED  auditd: not running"), output)
            self.assertEqual(status, 1, output)

    def test_a_rule_counts_exactly_when_a_read_it_records_switches_the_window(self):
        """auditd's example rules of file access, pointed at a folder of the test's own, each
        loaded alone into the kernel: --check counts the rule (names the folder) exactly where a
        real read in the folder switches the window."""
        rules = []
        with open(EXAMPLE_RULES) as table:
            for line in table:
                if line.strip() and not line.startswith("#"):
                    expected, options = line.split(None, 1)
                    rules.append((expected, options.split()))
        listed = subprocess.run(["auditctl", "-l"], capture_output=True, text=True).stdout.strip()
        if listed != "No rules":
            self.skipTest(f"the kernel holds audit rules that are not this test's: {listed}")
        self.start_auditd_unless_running()
        plans, marks, wall = (os.path.join(self.dir, name) for name in ("plans", "marks", "wall"))
        for folder in (plans, marks, wall):
            os.mkdir(folder)
        # Each read is followed by one of a file whose bitmap is missing, which every rule records
        # through a watch of its own: once the window says so, it has handled the read before.
        self.add_rule(["-w", marks, "-p", "r"])

        def read(path):
            # As a person's process: the example rules of people's reads want a login id.
            done = subprocess.run(["sh", "-c", 'echo 1000 > /proc/self/loginuid && exec cat "$1"', "sh", path],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                self.skipTest(f"cannot read as a process with a login id: {done.stderr.strip()}")

        for i in range(len(rules)):
            open(os.path.join(plans, f"case{i}.pxp"), "w").close()
            write_bitmap(os.path.join(wall, f"case{i}.pxp.bmp"))
        open(os.path.join(marks, "start.pxp"), "w").close()
        window = subprocess.Popen([PROGRAM, "/left=0", "/top=0", "/width=80", "/height=60", "/picture=none.bmp"],
                                  cwd=wall, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(stop_program, window)
        stderr = StderrLines(window)

        def noted(name):
            return f"{name}.pxp.bmp is not in" in "\n".join(stderr.lines)

        def read_until_noted(name, deadline=120):
            path = os.path.join(marks, name + ".pxp")
            open(path, "w").close()
            return wait_for(lambda: read(path) or noted(name), timeout=deadline, interval=1)

        # The watcher follows auditd's log from a few seconds after the window shows, by the
        # program's own choice where no relay is set up, and --check names that log for it.
        self.assertTrue(read_until_noted("start"), "\n".join(stderr.lines))
        _, lines, output = check(wall, self.env)
        followed = re.match(r'ok      audit log: "([^"]+)"', lines["audit log"])
        self.assertTrue(followed, output)
        self.assertEqual(lines.get(f"picture window (pid {window.pid})"),
                         f'ok      picture window (pid {window.pid}): follows "{os.path.realpath(followed[1])}"; '
                         f"working directory {os.path.realpath(wall)}", output)

        for i, (expected, options) in enumerate(rules):
            options = [word.replace("DIR", plans) for word in options]
            with self.subTest(rule=" ".join(options)):
                remove = self.add_rule(options)
                try:
                    _, lines, output = check(wall, self.env)
                    counted = plans in lines["reads audited"]
                    read(os.path.join(plans, f"case{i}.pxp"))
                    self.assertTrue(read_until_noted(f"mark{i}"), "\n".join(stderr.lines))
                    # The window has handled the read: auditd wrote it before the mark, or not at all.
                    with open(AUDITD_LOG, errors="replace") as log:
                        recorded = f"/case{i}.pxp" in log.read()
                    switched = recorded and wait_for(lambda: f"glimmerpane: showing case{i}.pxp.bmp" in stderr.lines,
                                                     timeout=60)
                    self.assertEqual(recorded, bool(switched), "recorded, but the window never switched")
                    self.assertEqual(counted, recorded, output)
                    self.assertEqual(counted, expected != "no", output)
                    if expected == "people":
                        self.assertIn(f"{plans} (people's reads: auid)", lines["reads audited"], output)
                finally:  # the next rule is to be alone
                    remove()

    def add_rule(self, options):
        """Loads one rule of auditctl's options; the test's cleanup removes it, as does the
        returned call."""
        added = subprocess.run(["auditctl", *options], capture_output=True, text=True)
        if added.returncode != 0:
            self.skipTest(f"auditctl {' '.join(options)}: {added.stderr.strip()}")
        undo = ["-W" if word == "-w" else "-d" if word == "-a" else word for word in options]
        removed = []

        def remove():
            if not removed:
                subprocess.run(["auditctl", *undo], capture_output=True)
                removed.append(True)
        self.addCleanup(remove)
        return remove

    def test_an_unprivileged_user_is_told_why_the_log_is_closed_and_that_rules_need_root(self):
        log = os.path.join(self.dir, "audit.log")
        with open(log, "w") as f:
            f.write("")
        shutil.chown(log, "root", "adm")
        os.chmod(log, 0o640)
        status, lines, output = check(self.dir, dict(self.env, GLIMMERPANE_AUDIT_LOG=log), as_nobody=True)
        self.assertEqual(lines["audit log"], f'FAILED  audit log: cannot read the audit log "{log}": Permission '
                         'denied; add this account to group "glimmerpane" to read the relay\'s log of the ".pxp" '
                         'reads instead; for auditd\'s whole log, run as root or as a member of group "adm" '
                         '(log_group in /etc/audit/auditd.conf)', output)
        self.assertTrue(lines["reads audited"].startswith(
            "unknown reads audited: cannot tell without root (the kernel lists its rules to root only)"), output)
        self.assertEqual(status, 1, output)


if __name__ == "__main__":
    skipping_main.main()
