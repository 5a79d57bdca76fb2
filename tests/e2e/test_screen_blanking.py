# SPDX-License-Identifier: MIT
"""The wall stays lit: on a real X server (Xvfb) whose screen saver blanks after two idle
seconds, the server's own saver state stays off while a picture shows, and turns on in layout
mode, with GLIMMERPANE_SCREEN_BLANKING=allow, after the program ends, and when someone forces
it (`xset s activate`, as a schedule or a person at the wall would) while the picture shows; a
screen already blanked when the picture window starts is lit.
Where the session bus has no screen-saver service (a real dbus-daemon of the test's own), the
X server's saver alone holds the screen and the journal says nothing of it."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import skipping_main
from fixtures import MAKE_FIXTURES, make_fixtures
from saver_state import saver_state
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
TIMEOUT = 2            # the saver's idle timeout, seconds
WATCHED = 5 * TIMEOUT  # how long a lit screen is watched to stay lit


class ScreenBlanking(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        cls.fixtures = tempfile.mkdtemp(prefix="glimmerpane-blanking-")
        make_fixtures(cls.fixtures)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def setUp(self):
        self.display = VirtualDisplay(800, 600).start()
        self.addCleanup(self.display.stop)
        self.display.tool("xset", "s", str(TIMEOUT), "0")
        self.assertIn(f"timeout:  {TIMEOUT}", self.display.tool("xset", "q"))

    def state(self):
        return saver_state(self.display.name)

    def start(self, args, **env):
        program = self.display.run([PROGRAM, *args], extra_env=env)
        self.addCleanup(stop_program, program)
        # Drawn, so its first paint, where display mode begins, is over.
        drawn = (10, 10, 200, 100) if args else (400, 300, 300, 200)
        self.assertTrue(wait_for(lambda: self.display.visible_windows(name="Form1") and
                                 self.display.screen().any_drawn(drawn), timeout=60),
                        "the program's window never showed")
        # As input would: the saver's idle time counts from here.
        self.display.tool("xset", "s", "reset")
        return program

    def picture(self):
        return ["/left=10", "/top=10", "/width=200", "/height=100",
                "/picture=" + os.path.join(self.fixtures, "quadrants.bmp")]

    def assert_stays_off(self):
        deadline = time.monotonic() + WATCHED
        while time.monotonic() < deadline:
            self.assertEqual(self.state(), "off", "the screen saver came on while the picture showed")
            time.sleep(0.25)

    def assert_comes_on(self, why):
        self.assertEqual(wait_for(lambda: self.state() == "on", timeout=60), True, why)

    def test_the_saver_stays_off_while_a_picture_shows_and_comes_on_after(self):
        program = self.start(self.picture())
        self.assert_stays_off()
        stop_program(program)
        self.assert_comes_on("the screen saver stayed off after the program ended")

    def test_a_screen_already_blanked_is_lit_when_the_picture_shows(self):
        # A window started again after the saver came on (its unit restarting it, a slow login).
        self.assertEqual(wait_for(lambda: self.state() == "on", timeout=60), True, "the saver never came on")
        program = self.display.run([PROGRAM, *self.picture()])
        self.addCleanup(stop_program, program)
        self.assertEqual(wait_for(lambda: self.display.visible_windows(name="Form1"), timeout=60) is not None,
                         True, "the program's window never showed")
        self.assertEqual(wait_for(lambda: self.state() == "off", timeout=30), True,
                         "the screen stayed blank while the picture showed")
        self.assert_stays_off()

    def test_a_forced_blank_still_blanks_while_a_picture_shows(self):
        self.start(self.picture())
        self.assertEqual(wait_for(lambda: self.state() == "off", timeout=30), True)
        self.display.tool("xset", "s", "activate")
        self.assert_comes_on("`xset s activate` did not blank the screen")

    def test_the_saver_comes_on_where_nothing_asks_to_keep_the_screen_on(self):
        for name, args, env in [("layout mode", [], {}),
                                ("GLIMMERPANE_SCREEN_BLANKING=allow", self.picture(),
                                 {"GLIMMERPANE_SCREEN_BLANKING": "allow"})]:
            with self.subTest(name):
                program = self.start(args, **env)
                self.assert_comes_on(f"{name}: the screen saver never came on")
                stop_program(program)

    def test_the_journal_is_quiet_where_a_bus_without_a_screen_saver_leaves_the_x_server_holding(self):
        if not shutil.which("dbus-daemon"):
            self.skipTest("not installed: dbus-daemon")
        folder = tempfile.mkdtemp(prefix="glimmerpane-bus-")
        self.addCleanup(shutil.rmtree, folder, True)
        address = "unix:path=" + os.path.join(folder, "bus")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_program, bus)
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(folder, "bus")), timeout=30),
                        "the session bus did not start")
        journal = os.path.join(folder, "journal.txt")
        with open(journal, "wb") as out:
            program = self.display.run([PROGRAM, *self.picture()], stderr=out,
                                       extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
        self.addCleanup(stop_program, program)

        def said():
            with open(journal, errors="replace") as f:
                return f.read()
        # The screen is asked to stay on before the picture is said to show.
        self.assertTrue(wait_for(lambda: "showing " in said(), timeout=60), said())
        self.assertEqual(wait_for(lambda: self.state() == "off", timeout=30), True)
        self.assertNotIn("keeping the screen on", said())


if __name__ == "__main__":
    skipping_main.main()
