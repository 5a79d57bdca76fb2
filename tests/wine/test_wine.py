# SPDX-License-Identifier: MIT
"""Glimmerpane.exe under Wine: layout mode, display mode with pictures stretched exactly, the
error box for an unknown picture kind or content, the watcher ending quietly without the audit
message module, and the display kept on and the picture put back after a display change. Run with `python3 -m unittest -v test_wine` from this folder."""

import json
import os
import re
import shutil
import struct
import subprocess
import unittest

from wine_session import WineSession, wait_for

RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
# The test pictures: 64 x 64, four quadrants, top left red, top right green, bottom left blue,
# bottom right yellow.
QUADRANTS = ((RED, GREEN), (BLUE, YELLOW))


def quadrant_probes(rect, inset=3):
    """Points a few pixels inside each corner of the window and on either side of the middle
    lines, each with the colour a picture stretched exactly over `rect` has there."""
    left, top, width, height = rect
    xs = ((left + inset, 0), (left + width // 2 - inset, 0), (left + width // 2 + inset, 1),
          (left + width - 1 - inset, 1))
    ys = ((top + inset, 0), (top + height // 2 - inset, 0), (top + height // 2 + inset, 1),
          (top + height - 1 - inset, 1))
    return [((x, y), QUADRANTS[row][column]) for x, column in xs for y, row in ys]


class WineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession().start()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    def start(self, *args, env=None):
        run = self.wine.run(*args, env=env)
        self.addCleanup(self.wine.stop_run, run)
        return run

    def test_layout_mode_opens_at_the_designed_rectangle(self):
        run = self.start()
        window = self.wine.window_at("Form1", (378, 265, 783, 1280))
        self.assertIsNotNone(window, f"no Form1 at 378,265 783x1280; windows: "
                                     f"{[self.wine.geometry(w) for w in self.wine.windows('Form1')]}")
        # Framed: the caption across the top of the outer rectangle is not the form's face.
        def framed():
            screen = self.wine.screen()
            face, caption = screen.pixel(378 + 700, 265 + 1200), screen.pixel(378 + 391, 265 + 10)
            return face != (0, 0, 0) and caption != face
        self.assertTrue(wait_for(framed), "no caption above the form's face")
        self.assertTrue(run.running())

    def test_full_placement_line_shows_the_picture_stretched_exactly(self):
        cases = [
            ("quadrants.bmp", (100, 80, 600, 400)),
            ("quadrants.emf", (230, 140, 500, 700)),
            ("quadrants.wmf", (50, 60, 420, 300)),
            ("quadrants.ico", (300, 200, 256, 512)),
        ]
        for picture, rect in cases:
            with self.subTest(picture=picture):
                left, top, width, height = rect
                run = self.start(f"/left={left}", f"/top={top}", f"/width={width}",
                                 f"/height={height}", f"/picture={picture}")
                window = self.wine.window_at("Form1", rect)
                self.assertIsNotNone(window, f"the borderless window never stood at {rect}")
                probes = quadrant_probes(rect)

                def wrong():
                    screen = self.wine.screen()
                    return [(p, screen.pixel(*p), want) for p, want in probes
                            if screen.pixel(*p) != want]

                self.assertIsNotNone(wait_for(lambda: not wrong()),
                                     f"{picture}: pixels (where, got, wanted): {wrong()}")
                self.assertEqual(self.wine.windows("glimmerpane"), [], "an error box appeared")
                self.wine.stop_run(run)

    def test_unknown_extension_or_content_gives_the_error_box(self):
        # Content of another kind under a known extension: real pictures, renamed.
        for source, name in (("quadrants.png", "png.bmp"), ("quadrants.bmp", "bmp.emf"),
                             ("quadrants.bmp", "bmp.wmf")):
            shutil.copy(os.path.join(self.wine.dir, source), os.path.join(self.wine.dir, name))
        cases = [
            ("quadrants.png", "Unknown picture file extension (.png)"),
            ("png.bmp", '"png.bmp" is not a valid bitmap.'),
            ("bmp.emf", '"bmp.emf" is not a valid enhanced metafile.'),
            ("bmp.wmf", '"bmp.wmf" is not a valid metafile.'),
        ]
        rect = (200, 150, 500, 300)
        for picture, text in cases:
            with self.subTest(picture=picture):
                run = self.start("/left=200", "/top=150", "/width=500", "/height=300",
                                 f"/picture={picture}")
                self.assertIsNotNone(wait_for(lambda: self.wine.windows("glimmerpane")),
                                     "no error box titled glimmerpane")
                self.assertIsNotNone(
                    wait_for(lambda: f'MSGBOX_OnInit L{json.dumps(text)}' in run.stderr()),
                    f"the box does not read {text!r}: "
                    f"{[l for l in run.stderr().splitlines() if 'MSGBOX' in l]}")
                # The window keeps its place, borderless and empty: the form's colour where
                # the picture would be.
                self.assertIsNotNone(self.wine.window_at("Form1", rect))
                screen = self.wine.screen()
                for (x, y), colour in quadrant_probes(rect):
                    self.assertNotEqual(screen.pixel(x, y), colour, f"a picture pixel at {(x, y)}")
                self.wine.stop_run(run)

    def test_a_picture_cut_short_or_not_a_file_gives_the_error_box(self):
        # Each kind from a real producer with its end cut off, as a copy still being written:
        # the system's readers would show what they made of the rest.
        cases = []
        for kind, noun in (("bmp", "bitmap"), ("ico", "icon"), ("emf", "enhanced metafile"), ("wmf", "metafile")):
            with open(os.path.join(self.wine.dir, f"quadrants.{kind}"), "rb") as whole:
                data = whole.read()
            kept = len(data) - 30
            with open(os.path.join(self.wine.dir, f"cut.{kind}"), "wb") as cut:
                cut.write(data[:kept])
            cases.append((f"cut.{kind}", f'"cut.{kind}" is not a valid {noun} (it is cut short: its headers '
                                         f"declare {len(data)} bytes, the file holds {kept})"))
        # A run-length bitmap whose header leaves out the runs' length: whole or not, it cannot
        # be told from one cut short, and is refused in the words the other engine uses.
        runs = bytes([4, 1, 0, 0, 4, 0, 0, 0, 4, 1, 0, 0, 4, 0, 0, 0, 0, 1])
        header = struct.pack("<2sIHHI", b"BM", 62 + len(runs), 0, 0, 62)
        info = struct.pack("<IiiHHIIiiII", 40, 4, 4, 1, 8, 1, 0, 0, 0, 2, 0)
        with open(os.path.join(self.wine.dir, "runs.bmp"), "wb") as bitmap:
            bitmap.write(header + info + bytes([0, 0, 0, 0, 255, 255, 255, 0]) + runs)
        cases.append(("runs.bmp", '"runs.bmp" is not a valid bitmap (its pixels are compressed and its header '
                                  'gives no image size, so it may be cut short)'))
        # Not files at all: a FIFO would hold the window's thread, a device name (NUL) opens
        # the device, a folder is no picture.
        os.mkfifo(os.path.join(self.wine.dir, "fifo.bmp"))
        os.mkdir(os.path.join(self.wine.dir, "folder.bmp"))
        cases += [("fifo.bmp", '"fifo.bmp" is a pipe, not a picture file.'),
                  ("nul.bmp", '"nul.bmp" is a device, not a picture file.'),
                  ("folder.bmp", '"folder.bmp" is a folder, not a picture file.')]
        rect = (200, 150, 500, 300)
        for picture, text in cases:
            with self.subTest(picture=picture):
                run = self.start("/left=200", "/top=150", "/width=500", "/height=300",
                                 f"/picture={picture}")
                self.assertIsNotNone(wait_for(lambda: self.wine.windows("glimmerpane")),
                                     "no error box titled glimmerpane")
                self.assertIsNotNone(
                    wait_for(lambda: f'MSGBOX_OnInit L{json.dumps(text)}' in run.stderr()),
                    f"the box does not read {text!r}: "
                    f"{[l for l in run.stderr().splitlines() if 'MSGBOX' in l]}")
                screen = self.wine.screen()
                for (x, y), colour in quadrant_probes(rect):
                    self.assertNotEqual(screen.pixel(x, y), colour, f"a picture pixel at {(x, y)}")
                self.wine.stop_run(run)

    def test_display_kept_on_and_picture_put_back_after_a_display_change(self):
        # Wine's SetThreadExecutionState says what it was asked on its ntdll channel; the moves
        # and WM_DISPLAYCHANGE come from display-change.exe, built beside the program.
        helper = os.path.join(os.path.dirname(self.wine.exe), "display-change.exe")
        placed = (100, 80, 600, 400)
        cases = [("display mode", ["/left=100", "/top=80", "/width=600", "/height=400", "/picture=quadrants.bmp"],
                  placed, True),
                 ("layout mode", [], (378, 265, 783, 1280), False)]
        for name, args, rect, picture in cases:
            with self.subTest(name):
                run = self.start(*args, env={"WINEDEBUG": "-all,warn+ntdll"})
                self.assertIsNotNone(self.wine.window_at("Form1", rect),
                                     f"{name}: Form1 never stood at {rect}; windows: "
                                     f"{[self.wine.geometry(w) for w in self.wine.windows('Form1')]}")
                asked = "NtSetThreadExecutionState (0x80000002"
                if picture:
                    self.assertIsNotNone(wait_for(lambda: asked in run.stderr()),
                                         "display mode did not ask to keep the display on")
                out = subprocess.run(["wine", helper], env=self.wine.env(), capture_output=True,
                                     text=True, timeout=300).stdout
                stands = [tuple(int(v) for v in line.split()) for line in out.splitlines()
                          if re.fullmatch(r"-?\d+ -?\d+ \d+ \d+", line.strip())]
                self.assertEqual(len(stands), 3, f"display-change.exe said {out!r}")
                before, moved, after = stands
                self.assertEqual(before, rect)
                self.assertNotEqual(moved, rect)
                # The picture goes back, in Windows' view and the X server's; the layout window
                # stays where it was put.
                self.assertEqual(after, rect if picture else moved)
                if picture:
                    self.assertIsNotNone(self.wine.window_at("Form1", rect))
                else:
                    self.assertNotIn(asked, run.stderr(), "layout mode asked to keep the display on")
                self.wine.stop_run(run)

    def test_watcher_without_the_audit_message_module_ends_quietly(self):
        run = self.start()
        # The C runtime writes a line feed to a text-mode stream as CR LF, as on Windows.
        self.assertIsNotNone(
            wait_for(lambda: re.search(r"LoadLibrary failed with \d+\.\r?\n", run.stdout())),
            f"standard output: {run.stdout()!r}")
        debug = r'OutputDebugString[AW] "GetMessageResources failed\.\\n"'
        self.assertIsNotNone(wait_for(lambda: re.search(debug, run.stderr())),
                             "GetMessageResources failed.\\n never reached the debugger channel")
        # The window goes on: still there, where it was, and the program still running.
        self.assertIsNotNone(self.wine.window_at("Form1", (378, 265, 783, 1280)))
        self.assertTrue(run.running())


if __name__ == "__main__":
    unittest.main()
