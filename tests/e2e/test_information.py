# SPDX-License-Identifier: MIT
"""--help, -h and --version of the real binary, where no display can be reached: they answer
on standard output and end with status 0; the same words among other arguments are still a
placement command line (which needs the display)."""

import os
import re
import subprocess
import unittest

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
VERSION = os.environ.get("GLIMMERPANE_VERSION", "")


def without_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


def run(*args):
    return subprocess.run([PROGRAM, *args], env=without_display(), capture_output=True,
                          text=True, timeout=60)


class InformationWithoutDisplay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not VERSION:
            raise unittest.SkipTest("run through CTest, which names the binary and version")

    def test_help_answers_on_standard_output(self):
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                result = run(option)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                text = result.stdout
                self.assertTrue(text.startswith("Usage: glimmerpane "), text)
                for needed in ("/left=", "/top=", "/width=", "/height=", "/picture=",
                               "Example:", "bmp, ico, emf and wmf", ".pxp",
                               "log_group", "standard error", "--check", "GLIMMERPANE_DEBUG"):
                    self.assertIn(needed, text)

    def test_version_is_the_project_version(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"glimmerpane {VERSION}\n")
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")

    def test_check_answers_without_a_display_and_judges_switching_by_what_it_needs(self):
        # Over SSH no display is named: the switching needs none, so that is a warning telling
        # how to look at the wall's own, and the verdict rests on the other lines alone.
        result = run("--check")
        lines = result.stdout.splitlines()
        self.assertTrue(any(l.startswith("warning display: ") and "DISPLAY=:0 glimmerpane --check" in l
                            for l in lines), result.stdout)
        self.assertNotIn("FAILED  display: ", result.stdout)
        failed = [l for l in lines if l.startswith("FAILED")]
        self.assertEqual(result.returncode, 1 if failed else 0, result.stdout + result.stderr)
        self.assertEqual(lines[-1], "switching cannot work here: see the FAILED lines" if failed
                         else "switching can work here")

    def test_the_words_elsewhere_are_a_placement_line(self):
        # Not a question, so the program goes for the display and reports that it has none.
        for args in (["--help", "/picture=x.bmp"], ["/picture=--help"], ["/picture=--version"],
                     ["--version", "--help"], ["--check", "/picture=x.bmp"], ["/picture=--check"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, re.compile(r"^glimmerpane: .*display", re.M))


if __name__ == "__main__":
    unittest.main()
