# SPDX-License-Identifier: MIT
"""Run inside a brand-new Debian root where only the glimmerpane package (with what its
Depends pulled) and the display tools are installed: the installed program answers --version
and --help without a display, and on a virtual display shows a metafile picture stretched over
the window it was told to take."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xdisplay import VirtualDisplay, stop_program, wait_for  # noqa: E402

PROGRAM = "/usr/bin/glimmerpane"
HERE = os.path.dirname(os.path.abspath(__file__))
VERSION = os.environ["GLIMMERPANE_VERSION"]
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


def without_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


class InstalledProgram(unittest.TestCase):
    def test_answers_without_display(self):
        version = subprocess.run([PROGRAM, "--version"], env=without_display(),
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual((version.returncode, version.stdout), (0, f"glimmerpane {VERSION}\n"))
        usage = subprocess.run([PROGRAM, "--help"], env=without_display(),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertIn("/picture=", usage.stdout)

    def test_shows_a_wmf_picture(self):
        left, top, width, height = 100, 80, 400, 300
        # Centres of the picture's four quadrants, and the pixels just inside its corners.
        expected = {
            (left + width // 4, top + height // 4): RED,
            (left + 3 * width // 4, top + height // 4): GREEN,
            (left + width // 4, top + 3 * height // 4): BLUE,
            (left + 3 * width // 4, top + 3 * height // 4): YELLOW,
            (left, top): RED,
            (left + width - 1, top): GREEN,
            (left, top + height - 1): BLUE,
            (left + width - 1, top + height - 1): YELLOW,
        }
        with VirtualDisplay(width=800, height=600) as display:
            program = display.run([PROGRAM, f"/left={left}", f"/top={top}", f"/width={width}",
                                   f"/height={height}",
                                   "/picture=" + os.path.join(HERE, "quadrants.wmf")],
                                  stderr=None)
            last = {}

            def shown():
                if program.poll() is not None:
                    return "exited"
                screen = display.screen()
                last.update({point: screen.pixel(*point) for point in expected})
                return "shown" if last == expected else None

            try:
                state = wait_for(shown, timeout=90, interval=0.5)
            finally:
                stop_program(program)  # before its display goes
            self.assertNotEqual(state, "exited", f"glimmerpane ended with {program.returncode}")
            self.assertEqual(last, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
