# SPDX-License-Identifier: MIT
"""Which windows an X server maps as children of its root, and where each stood then: xev
listening on the root window (SubstructureNotify) while the program starts.

A window shown twice, or first somewhere else, is seen by whoever looks at the screen (and
kept there by a compositor that takes an X window's place at its first map); here it is seen
as two maps, or a map at another rectangle. A window manager that frames its windows maps
the frame, not the window, on the root: each show of the window is still one map there."""

import re
import subprocess
import threading

from xdisplay import wait_for

_HEAD = re.compile(r"^(\w+) event, serial")
_WINDOW = re.compile(r"\bwindow (0x[0-9a-f]+)")
_RECT = re.compile(r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)")


class MapRecorder:
    """Started before the program; `maps()` lists (window, rectangle it had, or None) for
    each window mapped on the root since (a frame too: i3 makes its frames override-redirect)."""

    def __init__(self, display):
        # xev's standard output is a pipe here: line-buffered, each event is read as it comes.
        self.process = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure",
                                         "-event", "property"], env=display.env(),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = []
        self.rects = {}
        self.ready = threading.Event()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # xev says nothing until the first event; a property of the root's, set by us, is the
        # sign it listens (a window of our own would be placed and remembered by the desktop).
        listening = wait_for(lambda: subprocess.run(
            ["xprop", "-root", "-f", "GLIMMERPANE_TEST_MARK", "8s", "-set", "GLIMMERPANE_TEST_MARK", "listening"],
            env=display.env(), capture_output=True) and self.ready.wait(1), timeout=30)
        subprocess.run(["xprop", "-root", "-remove", "GLIMMERPANE_TEST_MARK"], env=display.env(), capture_output=True)
        if not listening:
            self.stop()
            raise RuntimeError("xev saw no change on the root")
        with self.lock:
            self.events.clear()

    def _read(self):
        # An event's lines end with its override flag or a property's state (the events read
        # here), or run until the next event's first line.
        block = []
        for line in self.process.stdout:
            line = line.strip()
            if _HEAD.match(line) and block:
                self._event(" ".join(block))
                block = []
            if line:
                block.append(line)
            if "override " in line or "state Property" in line:
                self._event(" ".join(block))
                block = []

    def _event(self, text):
        head = _HEAD.match(text)
        windows = _WINDOW.findall(text)
        if not head or not windows:
            return
        kind, window = head.group(1), int(windows[-1], 16)
        rect = _RECT.search(text)
        with self.lock:
            if rect and kind in ("CreateNotify", "ConfigureNotify"):
                self.rects[window] = tuple(int(v) for v in rect.groups())
            if kind == "MapNotify":
                self.events.append((window, self.rects.get(window)))
        if kind == "PropertyNotify":
            self.ready.set()

    def maps(self):
        with self.lock:
            return list(self.events)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.process.stdout.close()
