# SPDX-License-Identifier: MIT
"""The wall stays lit on a Wayland compositor: sway, cage and labwc (wlroots; labwc where
Debian packages it), each started headless with XWayland, and a real idle daemon (swayidle)
whose two-second timeout writes a file, as a wall's daemon would turn the screen off. While a
picture window runs the file never appears, and the journal says nothing of the screen; it
appears without the program, in layout mode, with GLIMMERPANE_SCREEN_BLANKING=allow and once
the program has ended. On weston, which offers no idle protocol, the journal says that
nothing holds the screen.

The program runs as a client of the session: DISPLAY names the compositor's XWayland,
WAYLAND_DISPLAY and XDG_RUNTIME_DIR the compositor itself. As root the compositors and
swayidle run as nobody (desktops.py). A compositor that cannot start here is reported skipped
with its reason."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import skipping_main
from desktops import Cage, Labwc, Sway, Unavailable, Weston
from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
TIMEOUT = 2            # swayidle's idle timeout, seconds
WATCHED = 5 * TIMEOUT  # how long a lit screen is watched to stay lit
SCREEN_LINE = "keeping the screen on"


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class _OnACompositor:
    desktop_class = None

    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        if not shutil.which("swayidle"):
            raise unittest.SkipTest("not installed: swayidle")
        cls.desktop = cls.desktop_class()
        try:
            cls.desktop.start()
        except Unavailable as reason:
            raise unittest.SkipTest(f"{cls.desktop.label} cannot start here: {reason}")
        cls.scratch = tempfile.mkdtemp(prefix="glimmerpane-wayland-idle-")
        make_fixtures(cls.scratch)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def start(self, args, **env):
        """The program, started as a session's client (`env` on top; a None value leaves the
        variable out), once it has taken its mode."""
        wayland = self.desktop.wayland_env(**env)
        for name, value in env.items():
            if value is None:
                wayland.pop(name, None)
        journal = os.path.join(self.scratch, f"journal-{self.id().rsplit('.', 1)[-1]}-{time.monotonic_ns()}.txt")
        with open(journal, "wb") as out:
            program = subprocess.Popen([PROGRAM, *args], env=wayland, stdout=subprocess.DEVNULL, stderr=out)
        self.addCleanup(stop_program, program)
        # A picture window takes display mode (and asks to keep the screen on) before it says
        # what it shows; a layout window asks for nothing at any time.
        taken = (lambda: "showing " in read(journal)) if args else \
            (lambda: self.desktop.visible_windows(name="Form1"))
        self.assertTrue(wait_for(lambda: taken() or program.poll() is not None, timeout=60) and program.poll() is None,
                        f"{self.desktop.label}: the program did not show its window: {read(journal)!r}")
        return program, lambda: read(journal)

    def idle_daemon(self):
        """A real swayidle on the compositor, started now: returns whether its timeout's
        command has run."""
        marker = os.path.join(self.desktop.runtime, f"idle-{time.monotonic_ns()}")
        daemon = self.desktop.spawn(self.desktop.as_session_user(
            ["swayidle", "-w", "timeout", str(TIMEOUT), f"touch {marker}"]),
            self.desktop.session_env(WAYLAND_DISPLAY=self.desktop.wayland))
        self.addCleanup(stop_program, daemon)
        return lambda: os.path.exists(marker)

    def picture(self):
        return ["/left=10", "/top=10", "/width=200", "/height=100",
                "/picture=" + os.path.join(self.scratch, "quadrants.bmp")]

    def test_the_screen_goes_idle_without_the_program(self):
        idled = self.idle_daemon()
        self.assertTrue(wait_for(idled, timeout=60), "swayidle's timeout never ran: the test proves nothing here")

    def test_a_picture_window_keeps_the_screen_from_idling_until_it_ends(self):
        # Without SWAYSOCK, so that under sway only the compositor's idle protocol holds (the
        # window asks sway over its IPC socket for an idle rule of its own as well).
        program, said = self.start(self.picture(), SWAYSOCK=None)
        idled = self.idle_daemon()
        deadline = time.monotonic() + WATCHED
        while time.monotonic() < deadline:
            self.assertFalse(idled(), f"{self.desktop.label} went idle while the picture showed")
            time.sleep(0.25)
        self.assertNotIn(SCREEN_LINE, said(), "the journal says the screen is not kept on, while it is")
        stop_program(program)
        self.assertTrue(wait_for(idled, timeout=60), f"{self.desktop.label} never went idle after the program ended")

    def test_layout_mode_and_the_setting_hold_nothing(self):
        for name, args, env in [("layout mode", [], {}),
                                ("GLIMMERPANE_SCREEN_BLANKING=allow", self.picture(),
                                 {"GLIMMERPANE_SCREEN_BLANKING": "allow"})]:
            with self.subTest(name):
                program, _ = self.start(args, **env)
                idled = self.idle_daemon()
                self.assertTrue(wait_for(idled, timeout=60), f"{name}: {self.desktop.label} never went idle")
                stop_program(program)


class OnSway(_OnACompositor, unittest.TestCase):
    """sway (wlroots, headless) through XWayland"""
    desktop_class = Sway


class OnCage(_OnACompositor, unittest.TestCase):
    """cage (wlroots kiosk, headless) through XWayland"""
    desktop_class = Cage


class OnLabwc(_OnACompositor, unittest.TestCase):
    """labwc (wlroots, headless) through XWayland, the compositor of today's wall boards"""
    desktop_class = Labwc


def what_could_hold(desktop):
    """What the session offers that could hold the screen, for a test that finds it held:
    the X server's screen-saver extension, a session bus, weston's own word."""
    env = desktop.session.env()
    x = subprocess.run(["xdpyinfo", "-queryExtensions"], env=env, capture_output=True, text=True)
    saver = "offers" if "MIT-SCREEN-SAVER" in x.stdout else f"does not offer ({x.stderr.strip()[-200:]})"
    bus = env.get("DBUS_SESSION_BUS_ADDRESS") or os.path.join(env.get("XDG_RUNTIME_DIR", ""), "bus")
    with open(desktop.session.log, errors="replace") as log:
        weston_said = log.read()[-2000:]
    return (f"the X server {env.get('DISPLAY')} {saver} MIT-SCREEN-SAVER; the session bus {bus} "
            f"{'is there' if os.path.exists(bus.removeprefix('unix:path=')) else 'is not there'}; "
            f"weston said:\n{weston_said}")


class OnWeston(unittest.TestCase):
    """weston (headless) through XWayland, which offers no idle protocol"""

    def test_the_journal_says_nothing_holds_the_screen(self):
        if not PROGRAM or not MAKE_FIXTURES:
            self.skipTest("run through CTest, which names the binaries")
        desktop = Weston()
        try:
            desktop.start()
        except Unavailable as reason:
            self.skipTest(f"{desktop.label} cannot start here: {reason}")
        self.addCleanup(desktop.stop)
        scratch = tempfile.mkdtemp(prefix="glimmerpane-wayland-idle-")
        self.addCleanup(shutil.rmtree, scratch, True)
        make_fixtures(scratch)
        journal = os.path.join(scratch, "journal.txt")
        with open(journal, "wb") as out:
            program = subprocess.Popen([PROGRAM, "/left=10", "/top=10", "/width=200", "/height=100",
                                        "/picture=" + os.path.join(scratch, "quadrants.bmp")],
                                       env=desktop.session.env(), stdout=subprocess.DEVNULL, stderr=out)
        self.addCleanup(stop_program, program)
        self.assertTrue(wait_for(lambda: "showing " in read(journal), timeout=60), read(journal))
        said = [line for line in read(journal).splitlines() if SCREEN_LINE in line]
        self.assertEqual(len(said), 1, f"{read(journal)}\n{what_could_hold(desktop)}")
        self.assertIn("offers no idle inhibitor", said[0])
        self.assertIn("nothing here keeps the screen from blanking", said[0])


if __name__ == "__main__":
    skipping_main.main()
