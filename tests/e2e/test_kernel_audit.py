# SPDX-License-Identifier: MIT
"""The road of one event through the real kernel audit: a read watch on a folder, an ordinary
`cat` of a .pxp file there, auditd writing it to its log, and the window switching.

Needs root and a kernel that audits. Where either is missing the test is reported skipped
(exit status 77, which CTest shows as skipped), never passed. It starts auditd only when none
runs, and then stops exactly that one; it puts the kernel's audit flag back as it found it
and removes its watch rule, also when it fails.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import skipping_main

from test_watcher import LEFT, TOP, WIDTH, HEIGHT, RED, YELLOW, FORM_COLOUR, StderrLines
from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
from skipping_main import SKIPPED


def audit_status():
    """auditctl -s as a dict of integers, or the reason it could not be read."""
    try:
        result = subprocess.run(["auditctl", "-s"], capture_output=True, text=True, timeout=30)
    except OSError as error:
        return None, str(error)
    if result.returncode != 0:
        return None, (result.stderr or result.stdout).strip()
    status = {k: int(v) for k, v in re.findall(r"^(\w+) (\d+)", result.stdout, re.M)}
    return status, None


def start_auditd(test):
    """Starts auditd for `test`, which is skipped where it will not start; the test's cleanup
    stops exactly that daemon. Returns its pid."""
    result = subprocess.run(["auditd"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        test.skipTest(f"auditd would not start: {result.stderr.strip()}")
    pid = wait_for(lambda: (audit_status()[0] or {}).get("pid"), timeout=30)
    if not pid:
        test.skipTest("auditd started but never registered with the kernel")
    test.addCleanup(stop_auditd, pid)
    return pid


def stop_auditd(pid):
    if process_alive(pid):
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: not process_alive(pid), timeout=30)


def process_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def skip_unless_kernel_audit(test, tools):
    """Skips `test` (with the reason) where the kernel audit cannot be set up: not root, a tool
    missing, no kernel audit, or its configuration locked. Returns `auditctl -s` as a dict."""
    if os.geteuid() != 0:
        test.skipTest("needs root to start auditd and add audit rules")
    for tool in tools:
        if not shutil.which(tool):
            test.skipTest(f"{tool} is not installed")
    status, reason = audit_status()
    if status is None or "enabled" not in status:
        test.skipTest(f"the kernel does not audit here: {reason}")
    if status["enabled"] == 2:
        test.skipTest("the audit configuration is locked (enabled 2); rules cannot be added")
    return status


class KernelAuditEndToEnd(unittest.TestCase):
    def setUp(self):
        if not PROGRAM or not MAKE_FIXTURES:
            self.skipTest("run through CTest, which names the binaries")
        status = skip_unless_kernel_audit(self, ("auditctl", "auditd"))

        self.scratch = tempfile.mkdtemp(prefix="glimmerpane-audit-")
        self.addCleanup(shutil.rmtree, self.scratch, True)

        if status["enabled"] != 1:
            subprocess.run(["auditctl", "-e", "1"], check=True, capture_output=True)
            self.addCleanup(subprocess.run, ["auditctl", "-e", str(status["enabled"])],
                            capture_output=True)

        if not status.get("pid") or not process_alive(status["pid"]):
            start_auditd(self)

        self.watched = os.path.join(self.scratch, "watched")
        os.mkdir(self.watched)
        rule = ["-w", self.watched, "-p", "r", "-k", f"glimmerpane-e2e-{os.getpid()}"]
        added = subprocess.run(["auditctl", *rule], capture_output=True, text=True)
        if added.returncode != 0:
            self.skipTest(f"cannot add an audit watch: {added.stderr.strip()}")
        self.addCleanup(subprocess.run, ["auditctl", "-W", *rule[1:]], capture_output=True)

    def test_reading_a_pxp_file_in_a_watched_folder_switches_the_window(self):
        self.read_in_watched_folder_switches_the_window("plan.pxp")

    def test_a_name_beyond_ascii_switches_the_window(self):
        # auditd writes such a name in hex; the record carries it as UTF-16 and the bitmap is
        # found under the file system's own UTF-8 name.
        self.read_in_watched_folder_switches_the_window("caf\u00e9.pxp")

    def test_ordinary_reads_leave_the_journal_quiet_and_a_switch_adds_one_line(self):
        program, stderr, _ = self.run_program(["plan.pxp", "other.pxp"], debug=False)
        plan, other = os.path.join(self.watched, "plan.pxp"), os.path.join(self.watched, "other.pxp")
        notes = os.path.join(self.watched, "notes.txt")
        with open(notes, "w") as f:
            f.write("not a plan\n")
        self.assertTrue(self.switch_by_reading(plan, "glimmerpane: showing plan.pxp.bmp", stderr),
                        "the window never switched; standard error:\n" + "\n".join(stderr.lines))
        before = len(stderr.lines)

        # 300 reads the rule records, none of a .pxp file; then one switch. auditd logs in order,
        # so once the switch is in the journal, every read before it has been handled.
        for _ in range(300):
            with open(notes) as f:
                f.read()
        self.assertTrue(self.switch_by_reading(other, "glimmerpane: showing other.pxp.bmp", stderr),
                        "the window never switched; standard error:\n" + "\n".join(stderr.lines))
        added = stderr.lines[before:]
        self.assertLessEqual(len(added), 3, added)
        self.assertEqual(added, ["glimmerpane: showing other.pxp.bmp"])
        self.assertIsNone(program.poll())

    def switch_by_reading(self, path, said, stderr, deadline=120):
        """Reads `path` until the journal says `said`: the watcher starts a few seconds after
        the window and handles only what is logged after that."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
            if wait_for(lambda: said in stderr.lines, timeout=3, interval=0.2):
                return True
        return False

    def run_program(self, names, debug):
        """The program in a folder holding NAME.bmp for each of `names` (each NAME also in the
        watched folder), on a display of its own, following auditd's own log; returns it, its
        standard error as it comes, and the display."""
        fixtures = os.path.join(self.scratch, "fixtures")
        os.mkdir(fixtures)
        make_fixtures(fixtures)
        workdir = os.path.join(self.scratch, "cwd")
        os.mkdir(workdir)
        for name in names:
            shutil.copy(os.path.join(fixtures, "quadrants.bmp"), os.path.join(workdir, name + ".bmp"))
            with open(os.path.join(self.watched, name), "w") as f:
                f.write("a plan\n")
        display = VirtualDisplay().start()
        self.addCleanup(display.stop)
        env = display.env()
        env.pop("GLIMMERPANE_AUDIT_LOG", None)  # the log auditd itself writes
        if debug:
            env["GLIMMERPANE_DEBUG"] = "1"  # the debugger channel names the bitmap switched to
        program = subprocess.Popen(
            [PROGRAM, f"/left={LEFT}", f"/top={TOP}", f"/width={WIDTH}", f"/height={HEIGHT}",
             "/picture=missing.bmp"],
            cwd=workdir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(stop_program, program)
        return program, StderrLines(program), display

    def read_in_watched_folder_switches_the_window(self, name):
        program, stderr, display = self.run_program([name], debug=True)

        def pixel(x, y):
            return display.screen().pixel(x, y)

        self.assertTrue(wait_for(lambda: pixel(LEFT + 1, TOP + 1) == FORM_COLOUR, timeout=60),
                        "the window never showed")

        def switched():
            return (pixel(LEFT + 1, TOP + 1) == RED and
                    pixel(LEFT + WIDTH - 2, TOP + HEIGHT - 2) == YELLOW)

        # The watcher starts a few seconds after the window and handles only what is logged
        # after that, so the file is read again until the switch is seen.
        end = time.monotonic() + 120
        seen = False
        while time.monotonic() < end and not seen:
            subprocess.run(["cat", os.path.join(self.watched, name)],
                           stdout=subprocess.DEVNULL, check=True)
            seen = bool(wait_for(switched, timeout=3, interval=0.2))
        self.assertTrue(seen, "the window never switched; debugger channel:\n" + "\n".join(stderr.lines))
        self.assertIn(name + ".bmp", stderr.lines)
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    skipping_main.main()
