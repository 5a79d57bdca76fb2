# SPDX-License-Identifier: MIT
"""The real program on each desktop the tests start here, headless (desktops.py): X with no
window manager, with stacking ones (openbox, metacity) and a tiling one (i3); Wayland
compositors through XWayland (mutter, sway, labwc where Debian packages it, weston, kwin, cage). On
each:

- display mode: the borderless window is mapped once, stands at the rectangle the command
  line names (or, where the desktop's own rule decides the place, at least has its size;
  where the desktop fills its screen with every window, holds the rectangle), is an ordinary
  managed window and not an override-redirect overlay, and the picture stands at the
  rectangle; moved away again and again, it comes back each time; under sway, after sway
  dropped its connection, it connects again and is put back;
- layout mode: the figures the window shows (the line copied after "Calculate") are where
  the desktop put the window, frame included; where the desktop honours a requested place,
  that is the form's designed place.

A desktop that cannot start here is reported skipped with its reason, never passed."""

import os
import shutil
import socket
import threading
import tempfile
import time
import unittest

import subprocess

import skipping_main
from desktops import Unavailable, all_desktops
from fixtures import MAKE_FIXTURES, make_fixtures
from layout_line import copied_line, figures
from map_recorder import MapRecorder
from xdisplay import stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
READ_CLIPBOARD = os.environ.get("GLIMMERPANE_READ_CLIPBOARD", "")
# The desktops to start, by their short names in desktops.all_desktops() (Sway, Labwc, ...);
# unset, every one. The others are reported skipped.
CHOSEN = [name for name in os.environ.get("GLIMMERPANE_DESKTOPS", "").split(",") if name]

RED, GREEN, BLUE, YELLOW, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 0, 0)
PLACED = (101, 57, 401, 301)           # odd figures, clear of any panel or title bar
DESIGNED = (378, 265, 783, 1280)       # the layout window's designed place

# Desktops whose own rule places every floating window, whatever it asks: there only the
# size holds. sway centres a floating window too, but the borderless window asks sway itself
# (over SWAYSOCK) for its place, so there the place of the layout window alone is sway's.
PLACE_IS_THE_DESKTOPS = {"Weston"}
LAYOUT_PLACE_IS_THE_DESKTOPS = {"Sway", "Weston", "Cage"}
# Desktops that give every window their whole screen (a kiosk): there the window holds the
# rectangle, and the picture is drawn at it, black around.
FILLS_THE_SCREEN = {"Cage"}
# Desktops whose window manager does not frame a window in one of its own: there the window's
# own rectangle is known at its map. (A frame stands where the manager puts it.)
MAPPED_UNFRAMED = {"BareX", "Sway", "Cage"}
# Desktops that leave an X window where it was first mapped (they carry out no X request to
# move it): there nothing else moves it either.
IGNORES_X_MOVES = {"Weston", "Cage"}
# Desktops where a move through the X server is not put right yet.
MOVE_NOT_PUT_RIGHT = {"Sway": "sway answers an X request to move the floating window by centring it, and the "
                              "program's requests over sway's IPC do not bring it back from there (not mended yet)"}
# Desktops that move the windows of an output that goes onto one that stays (the case of an
# output gone and back proves the window's return there; elsewhere it proves it stays).
MOVES_WINDOWS_OFF_A_LOST_OUTPUT = {"I3"}
# How many starts the display-mode case makes: sway's placement once raced the map, and sway
# 1.10 showed a window that was mapped twice where its first map was, in one start of a few.
STARTS = {"Sway": 10}
# Where weston's shell shows an X window cannot be read here: its output cannot be captured
# from outside, and the window's X coordinates are not known to match the shell's place (the
# frame weston draws around it holds a shadow as well).
PLACE_UNREADABLE = {"Weston": "where weston's shell shows the window cannot be read here: its output cannot "
                              "be captured from outside, and XWayland's coordinates are not known to be its place"}


def outer_rect(display, window):
    """Where the desktop put the window, frame included: the window's rectangle widened by
    the frame the manager names (_NET_FRAME_EXTENTS), or, for a manager that frames windows
    without naming the frame (i3), the frame window that holds it."""
    rect = display.geometry(window)
    if rect is None:
        return None
    extents = display.tool("xprop", "-id", str(window), "_NET_FRAME_EXTENTS")
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
        x, y, w, h = rect
        return (x - left, y - top, w + left + right, h + top + bottom)
    top_level = window
    while True:
        tree = display.tool("xwininfo", "-tree", "-id", str(top_level))
        ids = {line.split(":")[0].strip(): line.split(":")[1].split()[0]
               for line in tree.splitlines() if line.strip().startswith(("Root window id", "Parent window id"))}
        parent = ids.get("Parent window id")
        if not parent or parent == ids.get("Root window id"):
            break
        top_level = int(parent, 16)
    return display.geometry(top_level)


class _OnADesktop:
    desktop_key = None  # set per desktop below

    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES or not READ_CLIPBOARD:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        if CHOSEN and cls.desktop_key not in CHOSEN:
            raise unittest.SkipTest(f"not among GLIMMERPANE_DESKTOPS={','.join(CHOSEN)}")
        cls.desktop = all_desktops()[cls.desktop_key]
        try:
            cls.desktop.start()
        except Unavailable as reason:
            raise unittest.SkipTest(f"{cls.desktop.label} cannot start here: {reason}")
        except BaseException:
            # unittest calls no tearDownClass after a failed setUpClass: what the start
            # began (the X server, the manager) is stopped here or never.
            cls.desktop.stop()
            raise
        cls.fixtures = tempfile.mkdtemp(prefix="glimmerpane-desktops-")
        try:
            make_fixtures(cls.fixtures)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    @property
    def place_holds(self):
        return self.desktop_key not in PLACE_IS_THE_DESKTOPS

    def start(self, *args):
        # What the program says is kept for the message of a window that never comes.
        self.program_said = tempfile.TemporaryFile()
        self.addCleanup(self.program_said.close)
        program = self.desktop.run([PROGRAM, *args], stderr=self.program_said)
        self.program = program
        self.addCleanup(lambda: (stop_program(program),
                                 wait_for(lambda: not self.desktop.visible_windows(name="Form1"), timeout=30)))
        return program

    def program_report(self):
        """Whether the program still runs and what it said, and the same of the X server."""
        if not hasattr(self, "program"):  # a test that started it itself
            return self.desktop.server_report()
        status = self.program.poll()
        self.program_said.seek(0)
        said = self.program_said.read().decode(errors="replace")[-3000:]
        state = "still runs" if status is None else f"has ended with {status}"
        return f"the program {state}; it said:\n{said}\n{self.desktop.server_report()}"

    def window_at(self, wanted):
        """The program's visible window once `wanted(window)` holds; fails naming where the
        windows stand otherwise."""
        def found():
            for window in self.desktop.visible_windows(name="Form1"):
                if wanted(window):
                    return window
            return None
        window = wait_for(found, timeout=60)
        if window is None:
            shown = [self.desktop.geometry(w) for w in self.desktop.visible_windows(name="Form1")]
            self.fail(f"{self.desktop.label}: windows named Form1 stand at {shown}; {self.program_report()}")
        return window

    def test_display_mode_stands_at_its_rectangle_and_shows_the_picture(self):
        for start in range(STARTS.get(self.desktop_key, 1)):
            with self.subTest(start=start):
                self.display_mode_stands_at_its_rectangle_and_shows_the_picture()

    def display_mode_stands_at_its_rectangle_and_shows_the_picture(self):
        recorder = MapRecorder(self.desktop)
        self.addCleanup(recorder.stop)
        program = self.start(*[f"/{k}={v}" for k, v in zip(("left", "top", "width", "height"), PLACED)],
                   "/picture=" + os.path.join(self.fixtures, "quadrants.bmp"))
        if self.desktop_key in FILLS_THE_SCREEN:
            window = self.window_at(lambda w: self.contains(self.desktop.geometry(w), PLACED))
        elif self.place_holds:
            window = self.window_at(lambda w: self.desktop.geometry(w) == PLACED)
        else:
            window = self.window_at(lambda w: (self.desktop.geometry(w) or ())[2:] == PLACED[2:])
        self.assertTrue(self.desktop.undecorated(window))
        attributes = self.desktop.tool("xwininfo", "-id", str(window))
        self.assertIn("Override Redirect State: no", attributes)
        # Listed once the manager has taken the window on, which may come after the X server
        # shows it at its rectangle: sway 1.10 takes an X window on at its first buffer.
        self.assertTrue(wait_for(lambda: self.desktop.managed(window) is not False, timeout=60),
                        "the manager does not list the window")
        # Where the desktop says whether it keeps its idle blanking off for the window (sway),
        # it does: the picture is to stay lit.
        self.assertTrue(wait_for(lambda: self.desktop.idle_inhibited(window) is not False, timeout=60),
                        "the desktop would blank the screen")

        if self.desktop_key in FILLS_THE_SCREEN:
            self.assert_picture_fills(window, PLACED, black_around=True)
        else:
            self.assert_picture_fills(window)
        # Shown once, as it stands: never first at the form's designed place, nor framed.
        maps = recorder.maps()
        self.assertEqual(len(maps), 1, f"{self.desktop.label}: windows mapped on the root, with the "
                                       f"rectangle each had: {maps}")
        if self.desktop_key in MAPPED_UNFRAMED:
            self.assertEqual(maps[0], (window, PLACED), f"{self.desktop.label}: mapped at {maps[0][1]}")
        stop_program(program)
        wait_for(lambda: not self.desktop.visible_windows(name="Form1"), timeout=30)

    @staticmethod
    def contains(outer, inner):
        if not outer:
            return False
        return (outer[0] <= inner[0] and outer[1] <= inner[1] and
                inner[0] + inner[2] <= outer[0] + outer[2] and inner[1] + inner[3] <= outer[1] + outer[3])

    def test_display_mode_moved_away_five_times_comes_back_each_time(self):
        if self.desktop_key in IGNORES_X_MOVES:
            self.skipTest(f"{self.desktop.label} carries out no X move of a mapped window")
        if self.desktop_key in MOVE_NOT_PUT_RIGHT:
            self.skipTest(MOVE_NOT_PUT_RIGHT[self.desktop_key])
        self.start(*[f"/{k}={v}" for k, v in zip(("left", "top", "width", "height"), PLACED)],
                   "/picture=" + os.path.join(self.fixtures, "quadrants.bmp"))
        rect = PLACED if self.place_holds else None
        window = self.window_at(lambda w: rect is None or self.desktop.geometry(w) == rect)
        rect = rect or self.desktop.geometry(window)
        for move in range(5):
            with self.subTest(move=move):
                away = (rect[0] + 40 * (move + 1), rect[1] + 30 * (move + 1))
                self.desktop.tool("xdotool", "windowmove", str(window), *map(str, away))
                self.assertEqual(wait_for(lambda: self.desktop.geometry(window) == rect, timeout=60), True,
                                 f"{self.desktop.label}: moved to {away} for the {move + 1}th time, the "
                                 f"window stands at {self.desktop.geometry(window)}, not {rect}")
        # At the rectangle, not wherever the window stands at the first look: a desktop under
        # load may carry out the last move only after the wait above saw the window back.
        self.assert_picture_fills(window, rect)

    def test_display_mode_after_sways_connection_is_lost_the_window_is_put_back(self):
        if not getattr(self.desktop, "ipc", None):
            self.skipTest("only sway is asked over a connection of the program's own")
        proxy = _CuttableProxy(self.desktop.ipc, os.path.join(self.fixtures, "sway-ipc.sock"))
        self.addCleanup(proxy.close)
        program = self.desktop.run([PROGRAM, *[f"/{k}={v}" for k, v in zip(("left", "top", "width", "height"), PLACED)],
                                    "/picture=" + os.path.join(self.fixtures, "quadrants.bmp")],
                                   extra_env={"SWAYSOCK": proxy.path})
        self.addCleanup(lambda: (stop_program(program),
                                 wait_for(lambda: not self.desktop.visible_windows(name="Form1"), timeout=30)))
        window = self.window_at(lambda w: self.desktop.geometry(w) == PLACED)
        self.assertEqual(wait_for(lambda: proxy.connections == 1, timeout=60), True)
        # sway drops the program's connection (as it drops a reader that fell behind), then
        # moves the window by a command of its own: the program asks sway again, over a new
        # connection.
        proxy.cut()
        subprocess.run(["swaymsg", "-s", self.desktop.ipc, f"[id={window}] move absolute position 301 px 207 px"],
                       capture_output=True, check=True)
        self.assertEqual(wait_for(lambda: self.desktop.geometry(window) == PLACED, timeout=60), True,
                         f"{self.desktop.label}: after its connection to sway was lost the window stands at "
                         f"{self.desktop.geometry(window)}, not {PLACED}")
        self.assertEqual(wait_for(lambda: proxy.connections > 1, timeout=60), True,
                         f"{self.desktop.label}: the program did not connect to sway again")

    def assert_picture_fills(self, window, rect=None, black_around=False):
        left, top, width, height = rect or self.desktop.geometry(window)
        # Where the place is the desktop's (weston's shell), XWayland's coordinates are not
        # where the output shows the window: the picture is looked for where its top left
        # corner is, the first red pixel of the output, and must fill the window's size there.
        anywhere = rect is None and not self.place_holds
        expected = {}

        def corners(left, top):
            right, bottom = left + width - 1, top + height - 1
            expected.clear()
            expected.update({(left + 1, top + 1): RED, (right - 1, top + 1): GREEN,
                             (left + 1, bottom - 1): BLUE, (right - 1, bottom - 1): YELLOW,
                             (left, top): RED, (right, bottom): YELLOW})
            if black_around:
                expected.update({(left - 1, top): BLACK, (right + 1, bottom): BLACK,
                                 (left, top - 1): BLACK, (right, bottom + 1): BLACK})
        corners(left, top)
        seen = {}

        def shown():
            screen = self.desktop.shown(window)
            if screen is None:
                return False
            if anywhere:
                at = screen.data.find(bytes(RED))
                while at > 0 and at % 3:  # a pixel's own three bytes, not across two
                    at = screen.data.find(bytes(RED), at + 1)
                if at >= 0:
                    corners(at // 3 % screen.width, at // 3 // screen.width)
            seen.clear()
            seen.update({xy: screen.pixel(*xy) for xy in expected})
            return all(seen[xy] == colour for xy, colour in expected.items())
        self.assertTrue(wait_for(shown, timeout=60, interval=0.5),
                        f"{self.desktop.label}: pixels (seen, wanted) "
                        f"{ {xy: (seen.get(xy), c) for xy, c in expected.items() if seen.get(xy) != c} }; "
                        f"read back from {self.desktop.pixels_prove}")

    def test_output_gone_and_back_the_picture_stands_at_its_rectangle_again(self):
        if self.desktop.can_lose_an_output:
            self.skipTest(self.desktop.can_lose_an_output)
        left, top = self.desktop.second_output()
        self.addCleanup(self.desktop.one_output)
        placed = (left + PLACED[0], top + PLACED[1], *PLACED[2:])
        self.start(*[f"/{k}={v}" for k, v in zip(("left", "top", "width", "height"), placed)],
                   "/picture=" + os.path.join(self.fixtures, "quadrants.bmp"))
        window = self.window_at(lambda w: self.desktop.geometry(w) == placed)
        self.desktop.output_away()
        # Where the desktop puts the windows of an output that goes is its own affair; once
        # the output is back, the picture is.
        if self.desktop_key in MOVES_WINDOWS_OFF_A_LOST_OUTPUT:
            self.assertEqual(wait_for(lambda: self.desktop.geometry(window) != placed, timeout=60), True,
                             f"{self.desktop.label} no longer moves the window off an output that goes")
        self.desktop.output_back()
        self.assertEqual(wait_for(lambda: self.desktop.geometry(window) == placed, timeout=60), True,
                         f"{self.desktop.label}: after the output came back the window stands at "
                         f"{self.desktop.geometry(window)}, not {placed}")
        self.assert_picture_fills(window)

    def test_output_gone_and_back_the_layout_window_stays_where_the_desktop_put_it(self):
        # The user places the layout window: whatever the desktop did with it stands.
        if self.desktop.can_lose_an_output:
            self.skipTest(self.desktop.can_lose_an_output)
        if self.desktop_key not in MOVES_WINDOWS_OFF_A_LOST_OUTPUT:
            self.skipTest("the desktop leaves windows where they stand when an output goes")
        left, top = self.desktop.second_output()
        self.addCleanup(self.desktop.one_output)
        self.start()
        window = self.window_at(lambda w: outer_rect(self.desktop, w) == DESIGNED)
        dragged = (left + 101, top + 57)
        self.desktop.tool("xdotool", "windowmove", str(window), *map(str, dragged))
        self.assertEqual(wait_for(lambda: self.desktop.geometry(window)[:2] == dragged, timeout=60), True,
                         f"{self.desktop.label}: the layout window was not moved to {dragged}")
        self.desktop.output_away()
        moved = wait_for(lambda: (self.desktop.geometry(window)[:2] != dragged and self.desktop.geometry(window)), timeout=60)
        self.assertTrue(moved, f"{self.desktop.label} no longer moves the window off an output that goes")
        self.desktop.output_back()
        # The picture window comes back within moments; give the layout window the same.
        time.sleep(3)
        self.assertEqual(self.desktop.geometry(window), moved)

    def test_layout_mode_shows_where_the_desktop_put_it(self):
        unreadable = PLACE_UNREADABLE.get(self.desktop_key)
        if unreadable:
            self.skipTest(unreadable)
        self.start()
        if self.desktop_key not in LAYOUT_PLACE_IS_THE_DESKTOPS:
            window = self.window_at(lambda w: outer_rect(self.desktop, w) == DESIGNED)
        elif self.desktop_key in FILLS_THE_SCREEN:
            # Once the compositor has put it over its output: it sizes the window first and
            # moves it after, and figures copied in between are of neither place.
            window = self.window_at(lambda w: (self.desktop.geometry(w) or (None, None))[:2] == (0, 0))
        else:
            window = self.window_at(lambda w: self.desktop.geometry(w) is not None)
        line = copied_line(self.desktop, window, READ_CLIPBOARD)
        stands = outer_rect(self.desktop, window)
        self.assertIsNotNone(stands, f"{self.desktop.label}: the window's place cannot be read")
        self.assertEqual(figures(line), stands, f"{self.desktop.label}: copied {line!r}")
        if self.desktop_key in LAYOUT_PLACE_IS_THE_DESKTOPS - FILLS_THE_SCREEN:
            # Floating, not tiled: the window keeps the size it asked for.
            self.assertEqual(stands[2:], DESIGNED[2:])


class _CuttableProxy:
    """A socket in front of another that passes bytes both ways until cut() closes every
    connection it carries, as the far side does when it drops one."""

    def __init__(self, target, path):
        self.target, self.path = target, path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen()
        self.pairs = []
        self.connections = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            far = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            far.connect(self.target)
            with self.lock:
                self.pairs.append((near, far))
                self.connections += 1
            for a, b in ((near, far), (far, near)):
                threading.Thread(target=self._pass, args=(a, b), daemon=True).start()

    @staticmethod
    def _pass(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            pairs, self.pairs = self.pairs, []
        for near, far in pairs:
            for s in (near, far):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    def close(self):
        self.cut()
        self.listener.close()
        if os.path.exists(self.path):
            os.unlink(self.path)


# One test case per desktop, so each is reported (passed, failed or skipped) on its own.
for _key, _desktop in all_desktops().items():
    globals()["On" + _key] = type("On" + _key, (_OnADesktop, unittest.TestCase),
                                  {"desktop_key": _key, "__doc__": _desktop.label})
del _key, _desktop

if __name__ == "__main__":
    skipping_main.main()
