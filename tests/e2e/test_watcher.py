# SPDX-License-Identifier: MIT
"""The whole road of one event on the real program: an access to a .pxp file lands in the
audit log the program follows, and the window switches to that file's bitmap."""

import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import audit_events
from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")

FORM_COLOUR = (240, 240, 240)
RED, YELLOW = (255, 0, 0), (255, 255, 0)
LEFT, TOP, WIDTH, HEIGHT = 100, 80, 320, 240


class StderrLines:
    """Collects the program's debugger channel (standard error) as it runs."""

    def __init__(self, process):
        self.lines = []
        self._thread = threading.Thread(target=self._read, args=(process.stderr,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            self.lines.append(raw.decode(errors="replace").rstrip("\n"))


class WatcherEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        cls.fixtures = tempfile.mkdtemp(prefix="glimmerpane-watcher-")
        make_fixtures(cls.fixtures)
        cls.display = VirtualDisplay().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def setUp(self):
        # The program's current directory, where bitmaps are looked up.
        self.workdir = tempfile.mkdtemp(prefix="cwd-", dir=self.fixtures)
        self.log = os.path.join(self.workdir, "audit.log")
        with open(self.log, "w") as f:
            f.write(audit_events.user_login())  # the watcher seeks to the newest record

    def start(self, picture="missing.bmp", env=None, debug=True, wrapper=()):
        """The program on this test's log; with `debug`, its debugger channel is on too (the
        tests that read the watcher's own lines ask for it, as a developer would); `wrapper`
        runs it as someone else."""
        env = dict(env or {"GLIMMERPANE_AUDIT_LOG": self.log})
        if debug:
            env["GLIMMERPANE_DEBUG"] = "1"
        program = subprocess.Popen(
            [*wrapper, PROGRAM, f"/left={LEFT}", f"/top={TOP}", f"/width={WIDTH}", f"/height={HEIGHT}",
             f"/picture={picture}"],
            cwd=self.workdir, env=self.display.env(**env),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(stop_program, program)
        stderr = StderrLines(program)
        return program, stderr

    def shows_quadrants(self):
        screen = self.display.screen()
        return (screen.pixel(LEFT + 1, TOP + 1) == RED and
                screen.pixel(LEFT + WIDTH - 2, TOP + HEIGHT - 2) == YELLOW)

    def shows_empty_form(self):
        screen = self.display.screen()
        return screen.pixel(LEFT + 1, TOP + 1) == FORM_COLOUR

    def until_switched(self, touch, deadline=90):
        """Repeats `touch` (one access) every two seconds until the window shows the
        quadrants: the watcher starts a few seconds after the window and handles only what
        is logged after it has started, so a single early access could fall before it."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            touch()
            if wait_for(self.shows_quadrants, timeout=2, interval=0.2):
                return True
        return False

    def append(self, text):
        with open(self.log, "a") as f:
            f.write(text)

    def test_an_access_to_a_pxp_file_switches_the_window_to_its_bitmap(self):
        shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"),
                    os.path.join(self.workdir, "plan.pxp.bmp"))
        program, stderr = self.start()
        self.assertTrue(wait_for(self.shows_empty_form, timeout=60), "the window never showed")
        # Records that were in the log before the watcher started are never handled.
        self.append(audit_events.file_access("/srv/plans/plan.pxp"))
        self.assertTrue(
            self.until_switched(lambda: self.append(audit_events.file_access("/srv/plans/plan.pxp"))),
            "the window never switched; debugger channel:\n" + "\n".join(stderr.lines))
        self.assertIn("plan.pxp.bmp", stderr.lines)
        self.assertIsNone(program.poll())

    def test_an_access_without_its_bitmap_changes_nothing_and_the_watcher_goes_on(self):
        shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"),
                    os.path.join(self.workdir, "second.pxp.bmp"))
        program, stderr = self.start()
        self.assertTrue(wait_for(self.shows_empty_form, timeout=60), "the window never showed")
        self.assertTrue(wait_for(lambda: "Thread in eventlog Starting" in stderr.lines, timeout=60))

        def touch():
            # No first.pxp.bmp exists: that access is dropped; the next one still switches.
            self.append(audit_events.file_access("/home/ann/first.pxp") +
                        audit_events.user_login() +
                        audit_events.file_access("/home/ann/my plans/second.pxp", cwd="/home/ann"))

        self.assertTrue(self.until_switched(touch),
                        "the window never switched; debugger channel:\n" + "\n".join(stderr.lines))
        self.assertNotIn("first.pxp.bmp", stderr.lines)
        self.assertIsNone(program.poll())

    def test_the_journal_names_each_picture_shown_and_stays_quiet_otherwise(self):
        for name in ("plan.pxp.bmp", "other.pxp.bmp"):
            shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"), os.path.join(self.workdir, name))
        program, stderr = self.start(debug=False)
        self.assertTrue(wait_for(self.shows_empty_form, timeout=60), "the window never showed")
        self.assertTrue(self.until_switched(lambda: self.append(audit_events.file_access("/srv/plans/plan.pxp"))),
                        "the window never switched; standard error:\n" + "\n".join(stderr.lines))
        self.assertTrue(wait_for(lambda: "glimmerpane: showing plan.pxp.bmp" in stderr.lines, timeout=30),
                        "\n".join(stderr.lines))
        # Reads of plan.pxp still to come ask for the picture shown, which says nothing more.
        before = len(stderr.lines)

        # 300 ordinary audited reads, then one read of a .pxp file whose bitmap is missing,
        # over and over, then a switch. The events are handled in order, so once the switch
        # is in the journal every read before it has been handled.
        ordinary = "".join(audit_events.file_access(f"/srv/plans/notes-{i}.txt") for i in range(300))
        self.append(ordinary)
        self.append("".join(audit_events.file_access("/srv/plans/gone.pxp") for _ in range(5)))
        self.append(audit_events.file_access("/srv/plans/other.pxp"))
        self.assertTrue(wait_for(lambda: "glimmerpane: showing other.pxp.bmp" in stderr.lines, timeout=60),
                        "\n".join(stderr.lines))
        added = stderr.lines[before:]
        self.assertEqual(len(added), 2, added)
        self.assertEqual(added[0], "glimmerpane: gone.pxp was read, but its bitmap gone.pxp.bmp is not in " +
                         os.path.realpath(self.workdir) + "; the picture stays")
        self.assertEqual(added[1], "glimmerpane: showing other.pxp.bmp")
        self.assertIsNone(program.poll())

    def test_a_fifo_and_a_bitmap_cut_short_get_their_message_and_the_window_switches_on(self):
        # A FIFO named like a bitmap once held the window's thread for good; a copy still being
        # written was shown as black and reported as shown.
        os.mkfifo(os.path.join(self.workdir, "fifo.pxp.bmp"))
        with open(os.path.join(self.fixtures, "quadrants.bmp"), "rb") as whole:
            data = whole.read()
        with open(os.path.join(self.workdir, "cut.pxp.bmp"), "wb") as cut:
            cut.write(data[:len(data) // 2])
        shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"), os.path.join(self.workdir, "plan.pxp.bmp"))
        program, stderr = self.start(debug=False)
        self.assertTrue(wait_for(self.shows_empty_form, timeout=60), "the window never showed")

        def until_said(name, line):
            """Reads NAME.pxp every two seconds until the journal says `line`."""
            end = time.monotonic() + 90
            while time.monotonic() < end:
                self.append(audit_events.file_access(f"/srv/plans/{name}"))
                if wait_for(lambda: line in stderr.lines, timeout=2, interval=0.2):
                    return True
            return False

        said = 'glimmerpane: "fifo.pxp.bmp" is a FIFO, not a picture file.'
        self.assertTrue(until_said("fifo.pxp", said), "\n".join(stderr.lines))
        said = (f'glimmerpane: "cut.pxp.bmp" is not a valid bitmap (it is cut short: its headers declare '
                f'{len(data)} bytes, the file holds {len(data) // 2})')
        self.assertTrue(until_said("cut.pxp", said), "\n".join(stderr.lines))
        self.assertTrue(self.shows_empty_form(), "something was shown")
        self.assertTrue(self.until_switched(lambda: self.append(audit_events.file_access("/srv/plans/plan.pxp"))),
                        "the window never switched; standard error:\n" + "\n".join(stderr.lines))
        self.assertTrue(wait_for(lambda: "glimmerpane: showing plan.pxp.bmp" in stderr.lines, timeout=30))
        self.assertEqual([l for l in stderr.lines if l.startswith("glimmerpane: showing")],
                         ["glimmerpane: showing plan.pxp.bmp"], "\n".join(stderr.lines))
        self.assertIsNone(program.poll())

    # The lines a wait for the log leaves in the journal, each once however often it is tried.
    FOLLOWING = "glimmerpane: following the security audit log now; pictures switch again"

    @staticmethod
    def waiting(why):
        return f"glimmerpane: waiting for the security audit log, {why}; trying again every few seconds"

    def wait_then_follow(self, stderr, log, why, reason, mend):
        """The watcher, told the log cannot be followed, says so and tries again without a
        word more in the journal; once `mend` has mended the log, it follows and switches.
        `reason` begins the system layer's line, which names the log and why."""
        self.assertTrue(wait_for(lambda: self.waiting(why) in stderr.lines, timeout=60), "\n".join(stderr.lines))
        # Tried again and again (the debugger channel shows each try), said once.
        self.assertTrue(wait_for(lambda: stderr.lines.count("OpenEventLog failed with") >= 4, timeout=60),
                        "\n".join(stderr.lines))
        mend()
        self.assertTrue(wait_for(lambda: self.FOLLOWING in stderr.lines, timeout=60), "\n".join(stderr.lines))
        touch = lambda: self.append_to(log, audit_events.file_access("/srv/plans/plan.pxp"))  # noqa: E731
        self.assertTrue(self.until_switched(touch),
                        "the window never switched; standard error:\n" + "\n".join(stderr.lines))
        journal = [line for line in stderr.lines if line.startswith("glimmerpane: ") and "audit log" in line]
        self.assertEqual(len(journal), 3, journal)
        self.assertTrue(journal[0].startswith(reason), journal)
        self.assertEqual(journal[1:], [self.waiting(why), self.FOLLOWING])

    @staticmethod
    def append_to(path, text):
        with open(path, "a") as f:
            f.write(text)

    def test_a_log_missing_at_start_is_waited_for_and_followed_once_it_appears(self):
        shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"), os.path.join(self.workdir, "plan.pxp.bmp"))
        log = os.path.join(self.workdir, "later.log")
        program, stderr = self.start(env={"GLIMMERPANE_AUDIT_LOG": log})
        self.assertTrue(wait_for(self.shows_empty_form, timeout=60), "the window never showed")
        # auditd starts after the session: the log appears.
        self.wait_then_follow(stderr, log, "which cannot be opened (error 2)",
                              f'glimmerpane: cannot read the audit log "{log}": No such file or directory',
                              lambda: self.append_to(log, audit_events.user_login()))
        self.assertIsNone(program.poll())

    def test_a_log_it_may_not_read_is_followed_once_it_may(self):
        """As root, the program runs as nobody, whom the log's rights keep out until the test
        opens them; as anyone else, it runs as the test's own user, kept out the same way."""
        shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"), os.path.join(self.workdir, "plan.pxp.bmp"))
        wrapper = []
        if os.geteuid() == 0:
            wrapper = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            if subprocess.run([*wrapper, "test", "-x", PROGRAM]).returncode != 0:
                self.skipTest(f"nobody may not run {PROGRAM}")
            for folder in (self.fixtures, self.workdir):
                os.chmod(folder, 0o755)
            os.chmod(os.path.join(self.workdir, "plan.pxp.bmp"), 0o644)
        os.chmod(self.log, 0o600 if wrapper else 0)
        program, stderr = self.start(wrapper=wrapper)
        self.assertTrue(wait_for(self.shows_empty_form, timeout=60), "the window never showed")
        self.wait_then_follow(stderr, self.log, "which cannot be opened (error 5)",
                              f'glimmerpane: cannot read the audit log "{self.log}": Permission denied',
                              lambda: os.chmod(self.log, 0o644))
        self.assertIsNone(program.poll())

if __name__ == "__main__":
    unittest.main()
