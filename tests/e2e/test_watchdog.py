# SPDX-License-Identifier: MIT
"""The window and a systemd service manager, over the notification protocol itself: the test
binds the datagram socket it names in NOTIFY_SOCKET and reads what arrives there, taking only
the program's own messages (by the sender's credentials, as the manager does with
NotifyAccess=main; a helper the program starts, such as an autolaunched session bus, inherits
the variable and may say READY=1 of its own).

- READY=1 comes once, when the window shows; then WATCHDOG=1 at half of WATCHDOG_USEC.
- READY=1 waits for the window to be mapped where the program puts it, and no longer: under a
  window manager that holds the picture window's second map (the one after its border went,
  at its rectangle; hold_maps.cpp) it does not come, and it comes once that map is let through.
- With the display stopped, the idle window thread goes on (it has nothing to draw): the
  messages go on. A picture switch then blocks the window thread on the stopped display for
  real: the messages stop, the manager would end the program. The display let go, they come
  again and the picture shows.
- Without NOTIFY_SOCKET, or without WATCHDOG_USEC, or with a WATCHDOG_PID of another process,
  no keep-alive is sent, and the window is as ever.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import audit_events
from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
HOLD_MAPS = os.environ.get("GLIMMERPANE_HOLD_MAPS", "")
LEFT, TOP, WIDTH, HEIGHT = 40, 30, 320, 240
RED, FORM_COLOUR = (255, 0, 0), (240, 240, 240)
INTERVAL = 1.0  # WATCHDOG_USEC, in seconds: WATCHDOG=1 every half second


class NotifySocket:
    """The manager's end: a datagram socket that hands back (pid, message) pairs."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "notify")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)

    def receive(self, timeout):
        """The next message within `timeout` seconds as (sender pid, text), or None."""
        self.sock.settimeout(max(0.01, timeout))
        try:
            data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(12))
        except socket.timeout:
            return None
        pid = None
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                pid = struct.unpack("iII", payload[:12])[0]
        return pid, data.decode(errors="replace")

    def from_program(self, pid, seconds):
        """The program's messages in the next `seconds`, with the time each came."""
        end = time.monotonic() + seconds
        got = []
        while time.monotonic() < end:
            message = self.receive(end - time.monotonic())
            if message and message[0] == pid:
                got.append((time.monotonic(), message[1]))
        return got

    def close(self):
        self.sock.close()


class Watchdog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        cls.folder = tempfile.mkdtemp(prefix="glimmerpane-notify-")
        make_fixtures(cls.folder)
        shutil.copy(os.path.join(cls.folder, "quadrants.bmp"), os.path.join(cls.folder, "plan.pxp.bmp"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.display = VirtualDisplay(width=640, height=480).start()
        self.addCleanup(self.let_display_go)
        work = tempfile.mkdtemp(prefix="run-", dir=self.folder)
        self.notify = NotifySocket(work)
        self.addCleanup(self.notify.close)
        self.log = os.path.join(work, "audit.log")
        with open(self.log, "w") as f:
            f.write(audit_events.user_login())

    def let_display_go(self):
        if self.display.process:
            os.kill(self.display.process.pid, signal.SIGCONT)
        self.display.stop()

    def start(self, picture="quadrants.wmf", **manager_env):
        env = {"GLIMMERPANE_AUDIT_LOG": self.log, **manager_env}
        program = subprocess.Popen(
            [PROGRAM, f"/left={LEFT}", f"/top={TOP}", f"/width={WIDTH}", f"/height={HEIGHT}",
             f"/picture={picture}"], cwd=self.folder, env=self.display.env(**env),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_program, program)
        return program

    def window_shown(self, program):
        return bool(self.display.visible_windows(pid=program.pid))

    def shows(self, colour):
        return self.display.screen().pixel(LEFT + 2, TOP + 2) == colour

    def test_ready_once_the_window_shows_then_kept_alive_until_the_window_thread_blocks(self):
        # No start picture: the empty window, until the switch shows plan.pxp.bmp.
        program = self.start("missing.bmp", NOTIFY_SOCKET=self.notify.path, WATCHDOG_USEC=str(int(INTERVAL * 1e6)))
        first = None
        deadline = time.monotonic() + 90
        while first is None and time.monotonic() < deadline:
            message = self.notify.receive(deadline - time.monotonic())
            if message and message[0] == program.pid:
                first = message[1]
        self.assertEqual(first, "READY=1")
        self.assertTrue(self.window_shown(program), "READY=1 came before the window showed")
        self.assertTrue(wait_for(lambda: self.shows(FORM_COLOUR), timeout=30))

        alive = self.notify.from_program(program.pid, 4 * INTERVAL)
        self.assertNotIn("READY=1", [text for _, text in alive], "READY=1 came twice")
        self.assertGreaterEqual([text for _, text in alive].count("WATCHDOG=1"), 4, alive)

        # The display stopped: an idle window thread has nothing to wait for and runs on.
        os.kill(self.display.process.pid, signal.SIGSTOP)
        self.assertGreaterEqual(len(self.notify.from_program(program.pid, 3 * INTERVAL)), 3)

        # A picture switch draws, and the window thread blocks on the display: the
        # keep-alive stops while the program still lives.
        def blocked():
            with open(self.log, "a") as f:
                f.write(audit_events.file_access("/srv/plans/plan.pxp"))
            return not self.notify.from_program(program.pid, 4 * INTERVAL)
        self.assertTrue(wait_for(blocked, timeout=90, interval=0), "WATCHDOG=1 never stopped")
        self.assertIsNone(program.poll())

        os.kill(self.display.process.pid, signal.SIGCONT)
        self.assertIn("WATCHDOG=1", [text for _, text in self.notify.from_program(program.pid, 4 * INTERVAL)])
        self.assertTrue(wait_for(lambda: self.shows(RED), timeout=60))

    def test_ready_once_the_window_is_mapped_at_its_place_and_not_before(self):
        if not HOLD_MAPS:
            self.skipTest("run through CTest, which names hold_maps")
        said_path = os.path.join(os.path.dirname(self.log), "hold_maps.out")
        with open(said_path, "w") as said:
            manager = subprocess.Popen([HOLD_MAPS, "0"], env=self.display.env(), stdin=subprocess.PIPE,
                                       stdout=said, stderr=subprocess.STDOUT)
        self.addCleanup(manager.stdin.close)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.kill)

        def manager_said(word):
            with open(said_path) as f:
                return word in f.read()
        self.assertTrue(wait_for(lambda: manager_said("managing"), timeout=30))

        program = self.start(NOTIFY_SOCKET=self.notify.path)
        # The window paints where nobody sees it, takes its border away and is mapped once, at
        # its rectangle. That map is held.
        messages = []

        def map_held():
            messages.extend(text for _, text in self.notify.from_program(program.pid, 0.5))
            return manager_said("held")
        self.assertTrue(wait_for(map_held, timeout=90, interval=0), "the window never asked to be mapped")
        messages.extend(text for _, text in self.notify.from_program(program.pid, 3))
        self.assertNotIn("READY=1", messages, "READY=1 came before the window was mapped at its place")

        manager.stdin.write(b"map\n")
        manager.stdin.flush()
        ready = None
        deadline = time.monotonic() + 60
        while ready is None and time.monotonic() < deadline:
            message = self.notify.receive(deadline - time.monotonic())
            if message and message[0] == program.pid:
                ready = message[1]
        self.assertEqual(ready, "READY=1")
        windows = self.display.visible_windows(pid=program.pid)
        self.assertEqual(len(windows), 1)
        self.assertEqual(self.display.geometry(windows[0]), (LEFT, TOP, WIDTH, HEIGHT))

    def test_without_the_managers_variables_nothing_is_sent_and_the_window_is_as_ever(self):
        other_pid = str(os.getpid())
        for case, env in (("no NOTIFY_SOCKET", {"WATCHDOG_USEC": "1000000"}),
                          ("no WATCHDOG_USEC", {"NOTIFY_SOCKET": self.notify.path}),
                          ("WATCHDOG_PID of another process", {"NOTIFY_SOCKET": self.notify.path,
                                                               "WATCHDOG_USEC": "1000000",
                                                               "WATCHDOG_PID": other_pid})):
            with self.subTest(case):
                program = self.start(**env)
                self.assertTrue(wait_for(lambda: self.shows(RED) and self.window_shown(program), timeout=90))
                said = [text for _, text in self.notify.from_program(program.pid, 3 * INTERVAL)]
                self.assertNotIn("WATCHDOG=1", said)
                if "NOTIFY_SOCKET" in env:
                    # READY=1 may have come before the window was seen; nothing after it.
                    self.assertLessEqual(said.count("READY=1"), 1)
                stop_program(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
