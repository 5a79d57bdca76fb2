# SPDX-License-Identifier: MIT
"""The real program under every kind of scaling a desktop session can ask of Qt: the window
must stand at exactly the screen pixels the command line names (and layout mode at its
designed place), read back from the X server, and the picture must fill exactly that."""

import os
import shutil
import tempfile
import unittest

from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")

BLACK = (0, 0, 0)
RED, YELLOW = (255, 0, 0), (255, 255, 0)

# (what the session sets, the density the screen reports). A dense screen (192 dots an inch)
# is where Qt scales on its own, by 2, unless told not to.
SESSIONS = [
    ({"QT_SCALE_FACTOR": "2"}, None),
    ({"QT_SCALE_FACTOR": "1.5", "QT_SCALE_FACTOR_ROUNDING_POLICY": "PassThrough"}, None),
    ({"QT_SCREEN_SCALE_FACTORS": "2"}, None),
    ({"QT_SCREEN_SCALE_FACTORS": "1.25;2"}, None),
    ({}, 192),
    ({"QT_ENABLE_HIGHDPI_SCALING": "1"}, 192),
    ({"QT_AUTO_SCREEN_SCALE_FACTOR": "1"}, 192),
    ({"QT_ENABLE_HIGHDPI_SCALING": "1", "QT_SCALE_FACTOR_ROUNDING_POLICY": "PassThrough",
      "QT_USE_PHYSICAL_DPI": "1"}, 144),
    ({"QT_ENABLE_HIGHDPI_SCALING": "1", "QT_SCALE_FACTOR": "2", "QT_SCREEN_SCALE_FACTORS": "1.5"}, 192),
]

PLACED = (101, 57, 401, 301)       # odd figures: a fractional factor could not reach them
LAYOUT_PLACE = (378, 265, 783, 1280)  # the form's designed place


class UnderAScaledDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        cls.fixtures = tempfile.mkdtemp(prefix="glimmerpane-scaled-")
        make_fixtures(cls.fixtures)
        cls.displays = {}

    @classmethod
    def tearDownClass(cls):
        for display in cls.displays.values():
            display.stop()
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def display(self, dpi):
        if dpi not in self.displays:
            self.displays[dpi] = VirtualDisplay(dpi=dpi).start()
        return self.displays[dpi]

    def window_rect(self, display, program):
        """Where the program's visible window stands, once it has one."""
        def found():
            windows = display.visible_windows(name="Form1")
            return display.geometry(windows[0]) if len(windows) == 1 else None
        return wait_for(found, timeout=60)

    def test_the_window_stands_at_the_requested_screen_pixels_whatever_the_scaling(self):
        picture = os.path.join(self.fixtures, "quadrants.bmp")
        left, top, width, height = PLACED
        for session, dpi in SESSIONS:
            for args, expected in (
                    ([f"/left={left}", f"/top={top}", f"/width={width}", f"/height={height}",
                      "/picture=" + picture], PLACED),
                    ([], LAYOUT_PLACE)):
                with self.subTest(session=session, dpi=dpi, mode="display" if args else "layout"):
                    display = self.display(dpi)
                    program = display.run([PROGRAM, *args], extra_env=session)
                    try:
                        # The place the window settles at: no window manager moves it here.
                        self.assertTrue(wait_for(lambda: self.window_rect(display, program) == expected,
                                                 timeout=60),
                                        f"the window stands at {self.window_rect(display, program)}")
                        if args:
                            right, bottom = left + width - 1, top + height - 1
                            want = {(left, top): RED, (right, bottom): YELLOW,
                                    (left - 1, top): BLACK, (right + 1, bottom): BLACK}
                            seen = {}

                            def drawn():
                                screen = display.screen()
                                seen.update({xy: screen.pixel(*xy) for xy in want})
                                return seen == want
                            self.assertTrue(wait_for(drawn, timeout=60, interval=0.3),
                                            f"pixels seen {seen}, wanted {want}")
                    finally:
                        stop_program(program)
                        wait_for(lambda: not display.visible_windows(name="Form1"), timeout=30)


if __name__ == "__main__":
    unittest.main()
