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
import shutil
import subprocess
import sys
import tempfile
import unittest

import skipping_main

from test_kernel_audit import SKIPPED, process_alive, skip_unless_kernel_audit, start_auditd, stop_auditd
from xdisplay import VirtualDisplay

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")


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


class CheckedFolder(unittest.TestCase):
    """What --check says of things any user controls: the log named by GLIMMERPANE_AUDIT_LOG,
    the display, the bitmaps in the working directory."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAM:
            raise unittest.SkipTest("run through CTest, which names the binary")
        cls.display = VirtualDisplay().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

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
            (self.wall, dict(no_display, GLIMMERPANE_AUDIT_LOG=self.log), "display",
             "FAILED  display: no display: DISPLAY is not set", True),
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
        self.assertEqual(status, 0, output)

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
