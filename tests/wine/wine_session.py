# SPDX-License-Identifier: MIT
"""Running Glimmerpane.exe under Wine on a display of its own, and looking at it from outside.

A session owns everything it starts and stops exactly that: one Xvfb (on a display number the
server picks itself), one private WINEPREFIX in a fresh temporary folder and the wineserver
serving it (so every Wine process of the prefix is ours), and the program runs started here.

Settings: GLIMMERPANE_EXE names the cross-built program (a session may be given another, such
as the test build Glimmerpane-eventlog-test.exe); GLIMMERPANE_FIXTURE_GENERATOR the source of
the test-picture generator that the Linux end-to-end tests use.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The virtual display and the screen reading are the Linux end-to-end tests' own.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import xdisplay  # noqa: E402

SCREEN_WIDTH = 2560
SCREEN_HEIGHT = 1600
# Generous: the first start of Wine in a new prefix takes a while on a loaded machine.
DEADLINE = 120.0
# What Wine reports of the program: the debugger channel (the narrow texts on +debugstr, the
# wide ones arrive through the exception that carries them, on warn+seh) and message boxes.
WINEDEBUG = "-all,+debugstr,warn+seh,+msgbox"
# Keys of the placement command line; the program's own path must hold none of them, since
# their first occurrence anywhere in the command line counts.
PLACEMENT_KEYS = ("left", "top", "width", "height", "picture")



def wait_for(condition, timeout=DEADLINE, interval=0.2):
    """Polls `condition` until it returns something true; returns that, or None at the deadline."""
    return xdisplay.wait_for(condition, timeout, interval)


def _keyless_tempdir():
    for _ in range(20):
        path = tempfile.mkdtemp(prefix="glimmerpane-wine-")
        if not any(key in path.lower() for key in PLACEMENT_KEYS):
            return path
        os.rmdir(path)
    raise RuntimeError("no temporary folder free of the placement keys")


class Run:
    """One run of the program; its standard output and error go to files in the session."""

    def __init__(self, process, out_path, err_path):
        self.process = process
        self.out_path = out_path
        self.err_path = err_path

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None


class WineSession:
    def __init__(self, exe=None):
        self.exe = exe or os.environ.get("GLIMMERPANE_EXE",
                                         os.path.join(ROOT, "build-win", "Glimmerpane.exe"))
        self.exe_name = os.path.basename(self.exe)
        self.dir = None
        self.xvfb = None
        self.display = None
        self.server_started = False
        self.runs = []

    # --- set-up and tear-down ------------------------------------------------------------

    def start(self):
        try:
            self.dir = _keyless_tempdir()
            self._start_xvfb()
            self._make_fixtures()
            shutil.copy(self.exe, os.path.join(self.dir, self.exe_name))
            self._make_prefix()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_xvfb(self):
        self.xvfb = xdisplay.VirtualDisplay(SCREEN_WIDTH, SCREEN_HEIGHT).start()
        self.display = self.xvfb.name

    def _make_fixtures(self):
        source = os.environ.get("GLIMMERPANE_FIXTURE_GENERATOR",
                                os.path.join(ROOT, "tests", "e2e", "make_fixtures.cpp"))
        generator = os.path.join(self.dir, "make_fixtures")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Gui"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["g++", "-std=c++20", "-fPIC", "-O1", source, "-o", generator, *flags,
                        "-luemf"], check=True)
        subprocess.run([generator, self.dir], check=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))

    def env(self, **extra):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, WINEPREFIX=os.path.join(self.dir, "prefix"),
                   WINEARCH="win64", WINEDEBUG="-all",
                   # No Mono or Gecko: nothing here needs them, and their installers would ask.
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        env.update(extra)
        return env

    def _wine(self, *args, timeout=300):
        subprocess.run(list(args), env=self.env(), check=True, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _make_prefix(self):
        # Our own wineserver, kept alive between runs so that the prefix starts only once, yet
        # ending by itself a minute after its last process should this session die unstopped.
        os.makedirs(os.path.join(self.dir, "prefix"))
        self._wine("wineserver", "-p60")
        self.server_started = True
        # Made with the display at hand: Wine takes the screen's size from it here.
        self._wine("wineboot", "-i")
        # Wine draws the frame of framed windows itself, so an X window covers a program
        # window's outer rectangle, as the screen shows it on Windows.
        self._wine("wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                   "/t", "REG_SZ", "/d", "N", "/f")

    def stop(self):
        for run in self.runs:
            self.stop_run(run)
        if self.server_started:
            # Ends the server of our prefix and every process of it, which are all ours.
            subprocess.run(["wineserver", "-k"], env=self.env(), timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.server_started = False
        if self.xvfb:
            self.xvfb.stop()
        self.xvfb = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    # --- the program ---------------------------------------------------------------------

    def system32(self):
        """The prefix's C:\\Windows\\System32 as a Linux path."""
        return os.path.join(self.dir, "prefix", "drive_c", "windows", "system32")

    def run(self, *args, env=None):
        """Starts the program with these arguments, in the folder that holds the test
        pictures, so that a bare file name names one of them; `env` adds to its environment
        (WINEDEBUG included)."""
        n = len(self.runs)
        out_path = os.path.join(self.dir, f"run{n}.out")
        err_path = os.path.join(self.dir, f"run{n}.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(["wine", os.path.join(self.dir, self.exe_name), *args],
                                       cwd=self.dir, env=self.env(**{"WINEDEBUG": WINEDEBUG, **(env or {})}),
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        run = Run(process, out_path, err_path)
        self.runs.append(run)
        return run

    def stop_run(self, run):
        if run.process.poll() is None:
            run.process.terminate()
            try:
                run.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                run.process.kill()
                run.process.wait()
        # Its windows go with it; the next run must not find them.
        wait_for(lambda: not self.windows("Form1") and not self.windows("glimmerpane"), timeout=30)

    # --- looking at the screen -----------------------------------------------------------

    def windows(self, title):
        """Ids of the visible windows with exactly this title."""
        return self.xvfb.visible_windows(name=re.escape(title))

    def geometry(self, window):
        """(left, top, width, height) of a window as the X server has it."""
        return self.xvfb.geometry(window)

    def window_at(self, title, rect):
        """The window with this title once it stands exactly at `rect`, or None."""
        def placed():
            for w in self.windows(title):
                if self.geometry(w) == tuple(rect):
                    return w
            return None
        return wait_for(placed)

    def screen(self):
        return self.xvfb.screen()
