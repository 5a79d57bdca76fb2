# SPDX-License-Identifier: MIT
"""The real program on a virtual X display, looked at from outside: window placement from the
X server, pixels from screenshots."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from desktops import WestonSession
from fixtures import MAKE_FIXTURES, make_fixtures
from layout_line import copied_line
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
READ_CLIPBOARD = os.environ.get("GLIMMERPANE_READ_CLIPBOARD", "")

BLACK = (0, 0, 0)  # the display's root window
FORM_COLOUR = (240, 240, 240)
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


class WindowEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        cls.fixtures = tempfile.mkdtemp(prefix="glimmerpane-e2e-")
        make_fixtures(cls.fixtures)
        cls.display = VirtualDisplay().start()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def start(self, *args, stderr=subprocess.DEVNULL):
        program = self.display.run([PROGRAM, *args], stderr=stderr)
        self.addCleanup(stop_program, program)
        return program

    def main_window(self, expected_rect=None):
        """The program's window, once it stands at `expected_rect` (when given)."""
        def found():
            for window in self.display.visible_windows(name="Form1"):
                rect = self.display.geometry(window)
                if expected_rect is None or rect == expected_rect:
                    return window
            return None
        window = wait_for(found, timeout=60)
        if window is None:
            shown = [self.display.geometry(w) for w in self.display.visible_windows(name="Form1")]
            self.fail(f"no window at {expected_rect}; windows named Form1 stand at {shown}")
        return window

    def wait_for_pixels(self, expected):
        """Waits until every (x, y) -> colour of `expected` holds on screen; fails naming the
        pixels that never did."""
        last = {}

        def all_match():
            screen = self.display.screen()
            last.clear()
            last.update({xy: screen.pixel(*xy) for xy in expected})
            return all(last[xy] == colour for xy, colour in expected.items())

        if not wait_for(all_match, timeout=60, interval=0.3):
            wrong = {xy: (last[xy], colour) for xy, colour in expected.items() if last[xy] != colour}
            self.fail(f"pixels (seen, wanted): {wrong}")

    def test_layout_mode_opens_bordered_at_the_designed_place(self):
        self.start()
        window = self.main_window((378, 265, 783, 1280))
        self.assertFalse(self.display.undecorated(window))
        self.wait_for_pixels({(378 + 700, 265 + 1200): FORM_COLOUR})

    def test_the_line_copied_from_layout_mode_runs_and_puts_the_picture_where_the_layout_stood(self):
        if not READ_CLIPBOARD:
            self.skipTest("run through CTest, which names the clipboard reader")
        layout = self.start()
        window = self.main_window((378, 265, 783, 1280))
        # Moved as the person would, then the line copied from the edit box after "Calculate".
        self.display.tool("xdotool", "windowmove", str(window), "211", "97")
        window = self.main_window((211, 97, 783, 1280))
        stood = self.display.geometry(window)
        line = copied_line(self.display, window, READ_CLIPBOARD, wanted=lambda line: "/left=211" in line)
        self.assertIn("/left=211", line, f"copied: {line!r}")
        self.assertEqual(line, "glimmerpane /left=211 /top=97 /width=783 /height=1280 /picture={pathtofile}")
        stop_program(layout)
        wait_for(lambda: not self.display.visible_windows(name="Form1"), timeout=30)

        # Pasted into a shell where the installed command is on the PATH.
        picture = os.path.join(self.fixtures, "quadrants.bmp")
        env = self.display.env(PATH=os.path.dirname(os.path.abspath(PROGRAM)) + os.pathsep + os.environ["PATH"])
        shell = subprocess.Popen(["sh", "-c", "exec " + line.replace("{pathtofile}", picture)], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_program, shell)
        window = self.main_window(stood)
        self.assertTrue(self.display.undecorated(window))
        left, top, width, height = stood
        self.wait_for_pixels({(left + 1, top + 1): RED, (left + width - 2, top + height - 2): YELLOW})

    def journal_of(self, *args, shows):
        """The program's "glimmerpane: " lines once it stands at `shows` (left, top, width,
        height) and has said something, and after it has closed."""
        with tempfile.TemporaryFile() as errors:
            def said():
                # pread leaves the offset the program writes at alone.
                text = os.pread(errors.fileno(), os.fstat(errors.fileno()).st_size, 0).decode(errors="replace")
                return [line for line in text.splitlines() if line.startswith("glimmerpane: ")]
            program = self.start(*args, stderr=errors)
            self.main_window(shows)
            # The window stands before its first paint, and the line is written at that paint;
            # on a loaded machine the gap is long enough to stop the program in between.
            wait_for(said, timeout=60)
            stop_program(program)
            return said()

    def test_what_was_not_understood_is_said_in_one_line_and_the_window_is_as_before(self):
        missing = os.path.join(self.fixtures, "missing.bmp")
        cases = [  # arguments, where the window stands, the one journal line
            (["plan.bmp"], (378, 265, 783, 1280),
             "glimmerpane: no /picture= given; opening the layout window; see --help"),
            (["/left=50", "/top=60", "/width=300", "/height=200", "/picture=" + missing], (50, 60, 300, 200),
             f'glimmerpane: cannot open the start picture "{missing}": No such file or directory (working '
             f"directory {os.path.realpath(os.getcwd())}); the window stays empty"),
            # Understood: the picture shown is named, nothing else is said.
            (["/left=50", "/top=60", "/width=300", "/height=200",
              "/picture=" + os.path.join(self.fixtures, "quadrants.bmp")], (50, 60, 300, 200),
             "glimmerpane: showing " + os.path.join(self.fixtures, "quadrants.bmp")),
        ]
        for args, shows, said in cases:
            with self.subTest(args=args):
                self.assertEqual(self.journal_of(*args, shows=shows), [said])

    def test_a_full_placement_shows_each_picture_kind_stretched_over_exactly_the_window(self):
        spaced = os.path.join(self.fixtures, "a folder with spaces")
        os.makedirs(spaced, exist_ok=True)
        shutil.copy(os.path.join(self.fixtures, "quadrants.bmp"), os.path.join(spaced, "Quadrants.BMP"))
        cases = [  # picture, left, top, width, height
            ("quadrants.bmp", 101, 57, 401, 301),
            ("quadrants.ico", 1200, 40, 250, 700),
            ("quadrants.emf", 7, 900, 999, 333),
            ("quadrants.wmf", 640, 480, 321, 123),
            # A path with spaces passed as one quoted argument, with an upper-case extension.
            (os.path.join(spaced, "Quadrants.BMP"), 300, 300, 64, 64),
        ]
        for picture, left, top, width, height in cases:
            with self.subTest(picture=picture):
                program = self.start(f"/left={left}", f"/top={top}", f"/width={width}",
                                     f"/height={height}",
                                     "/picture=" + os.path.join(self.fixtures, picture))
                window = self.main_window((left, top, width, height))
                self.assertTrue(self.display.undecorated(window))
                right, bottom = left + width - 1, top + height - 1
                self.wait_for_pixels({
                    # Each corner of the window shows its quadrant...
                    (left + 1, top + 1): RED, (right - 1, top + 1): GREEN,
                    (left + 1, bottom - 1): BLUE, (right - 1, bottom - 1): YELLOW,
                    (left, top): RED, (right, bottom): YELLOW,
                    # ...and nothing is drawn beyond it.
                    (left - 1, top): BLACK, (right + 1, bottom): BLACK,
                    (left, top - 1): BLACK, (right, bottom + 1): BLACK,
                })
                self.assertEqual(self.display.visible_windows(name="glimmerpane"), [])
                stop_program(program)
                wait_for(lambda: not self.display.visible_windows(name="Form1"), timeout=30)

    def test_a_missing_picture_gives_an_empty_borderless_window_and_no_box(self):
        self.start("/left=50", "/top=60", "/width=300", "/height=200",
                   "/picture=" + os.path.join(self.fixtures, "missing.bmp"))
        window = self.main_window((50, 60, 300, 200))
        self.assertTrue(self.display.undecorated(window))
        self.wait_for_pixels({(51, 61): FORM_COLOUR, (348, 258): FORM_COLOUR, (49, 60): BLACK})
        # Give a box every chance to appear before concluding there is none.
        time.sleep(2)
        self.assertEqual(self.display.visible_windows(name="glimmerpane"), [])

    def test_a_png_picture_gives_the_error_box_and_the_same_text_on_standard_error(self):
        with tempfile.TemporaryFile(mode="w+") as errors:
            program = self.start("/left=50", "/top=60", "/width=300", "/height=200",
                                 "/picture=" + os.path.join(self.fixtures, "quadrants.png"), stderr=errors)
            boxes = wait_for(lambda: self.display.visible_windows(name="glimmerpane"), timeout=60)
            self.assertTrue(boxes, "no error box appeared")
            window = self.main_window((50, 60, 300, 200))
            self.assertTrue(self.display.undecorated(window))
            self.wait_for_pixels({(51, 61): FORM_COLOUR, (348, 258): FORM_COLOUR})
            box_text = self.display.tool("xdotool", "getwindowname", str(boxes[0])).strip()
            self.assertEqual(box_text, "glimmerpane")
            stop_program(program)
            errors.seek(0)
            journal = [line for line in errors.read().splitlines() if line.startswith("glimmerpane: ")]
            self.assertEqual(len(journal), 1, journal)
            self.assertIn("png", journal[0].lower())


class WithoutADisplay(unittest.TestCase):
    def test_a_missing_display_is_named_in_one_line_and_the_exit_status_is_not_zero(self):
        if not PROGRAM:
            raise unittest.SkipTest("run through CTest, which names the binary")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")}
        cases = [(env, "DISPLAY"), (dict(env, DISPLAY=":65000"), ":65000")]
        for case_env, named in cases:
            with self.subTest(display=case_env.get("DISPLAY")):
                result = subprocess.run([PROGRAM], env=case_env, capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(named, lines[0])


class InAWaylandSession(unittest.TestCase):
    """A Wayland client cannot place its own window, so the program must go to X."""

    def setUp(self):
        if not PROGRAM:
            raise unittest.SkipTest("run through CTest, which names the binary")

    def test_with_xwayland_the_window_goes_to_x_even_where_qt_is_told_wayland(self):
        session = WestonSession(xwayland=True)
        self.addCleanup(session.stop)
        for extra in ({}, {"QT_QPA_PLATFORM": "wayland"}):
            with self.subTest(**extra):
                errors = tempfile.TemporaryFile(mode="w+")
                self.addCleanup(errors.close)
                program = subprocess.Popen([PROGRAM], env=session.env(**extra),
                                           stdout=subprocess.DEVNULL, stderr=errors)
                self.addCleanup(stop_program, program)

                def on_x():
                    result = subprocess.run(["xdotool", "search", "--name", "^Form1$"], env=session.env(),
                                            capture_output=True, text=True)
                    return result.returncode == 0 and result.stdout.split()
                shown = wait_for(on_x, timeout=60)
                if not shown:
                    stop_program(program)
                    errors.seek(0)
                    self.fail(f"no X window named Form1 on {session.x_display}; stderr: {errors.read()}")
                stop_program(program)

    def test_with_wayland_alone_it_ends_with_one_line_saying_it_needs_x(self):
        session = WestonSession(xwayland=False)
        self.addCleanup(session.stop)
        for extra in ({}, {"DISPLAY": ":65001"}):
            with self.subTest(**extra):
                result = subprocess.run([PROGRAM, "/left=0", "/picture=x.bmp"], env=session.env(**extra),
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("XWayland", lines[0])
                self.assertIn("Wayland client cannot place its own window", lines[0])


if __name__ == "__main__":
    unittest.main()
