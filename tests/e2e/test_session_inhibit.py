# SPDX-License-Identifier: MIT
"""The wall stays lit where the session has a screen-saver service: on a session bus of the
test's own, KDE's screen locker (the org.freedesktop.ScreenSaver service inside kwin_wayland,
run headless) is asked by the program to inhibit blanking while a picture shows, and lets the
inhibition go when the program ends. Seen on the bus itself (dbus-monitor): the service
answers the program's Inhibit with a cookie and watches the program's connection for leaving
the bus; once the program has ended, the service drops that watch with the inhibition. Layout
mode and GLIMMERPANE_SCREEN_BLANKING=allow ask nothing. As root, the bus, kwin, the monitor
and the program run as nobody (a session bus lets in only its own user)."""

import os
import shutil
import subprocess
import tempfile
import unittest

import skipping_main
from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
SERVICE = "org.freedesktop.ScreenSaver"


def as_session_user(args):
    if os.geteuid() != 0:
        return args
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", *args]


def messages(text):
    """dbus-monitor's output as (header, body) pairs, one per message."""
    found = []
    for line in text.splitlines():
        if line and not line[0].isspace():
            found.append([line, ""])
        elif found:
            found[-1][1] += line.strip() + "\n"
    return found


def read(path):
    with open(path) as f:
        return f.read()


def field(header, name):
    for word in header.replace(";", " ").split():
        if word.startswith(name + "="):
            return word.split("=", 1)[1]
    return None


class SessionScreenSaver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        missing = [p for p in ("dbus-daemon", "dbus-monitor", "kwin_wayland", "setpriv") if not shutil.which(p)]
        if missing:
            raise unittest.SkipTest(f"not installed: {', '.join(missing)}")
        cls.started = []
        cls.home = tempfile.mkdtemp(prefix="glimmerpane-session-")
        os.chmod(cls.home, 0o755)
        make_fixtures(cls.home)
        if os.geteuid() == 0:
            os.chown(cls.home, 65534, 65534)
        cls.bus = "unix:path=" + os.path.join(cls.home, "bus")
        cls.session_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cls.home,
                           "XDG_RUNTIME_DIR": cls.home, "DBUS_SESSION_BUS_ADDRESS": cls.bus}
        try:
            cls.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + cls.bus])
            if not wait_for(lambda: os.path.exists(os.path.join(cls.home, "bus")), timeout=30):
                raise unittest.SkipTest("the session bus did not start")
            # Debian gives kwin_wayland a file capability that a container may not grant: a copy
            # carries none.
            kwin = os.path.join(cls.home, "kwin_wayland")
            shutil.copy(shutil.which("kwin_wayland"), kwin)
            os.chmod(kwin, 0o755)
            cls.spawn([kwin, "--virtual", "--socket", "glimmerpane-session", "--width", "800", "--height", "600"],
                      LIBGL_ALWAYS_SOFTWARE="1", KWIN_COMPOSE="Q")
            if not wait_for(lambda: SERVICE in cls.bus_names(), timeout=60):
                raise unittest.SkipTest(f"kwin_wayland's screen locker did not take {SERVICE} on the bus")
            cls.display = VirtualDisplay(800, 600).start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.started):
            stop_program(process)
        if getattr(cls, "display", None):
            cls.display.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def spawn(cls, args, **env):
        log = open(os.path.join(cls.home, f"{os.path.basename(args[0])}.log"), "ab")
        process = subprocess.Popen(as_session_user(args), env=dict(cls.session_env, **env),
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        cls.started.append(process)
        return process

    @classmethod
    def bus_names(cls):
        result = subprocess.run(as_session_user(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"]),
                                env=cls.session_env, capture_output=True, text=True)
        return result.stdout

    def monitor(self):
        path = os.path.join(self.home, f"monitor-{self.id().rsplit('.', 1)[-1]}.txt")
        out = open(path, "w")
        process = subprocess.Popen(as_session_user(["dbus-monitor", "--session"]), env=self.session_env,
                                   stdout=out, stderr=subprocess.DEVNULL)
        out.close()
        self.addCleanup(stop_program, process)
        # The monitor sees the bus only once it has said hello; its own name then shows.
        self.assertTrue(wait_for(lambda: "NameAcquired" in read(path), timeout=30))
        return lambda: messages(read(path))

    def run_program(self, args, **env):
        process = subprocess.Popen(as_session_user([PROGRAM, *args]),
                                   env=dict(self.session_env, DISPLAY=self.display.name, **env),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_program, process)
        self.assertTrue(wait_for(lambda: self.display.visible_windows(pid=process.pid), timeout=60),
                        "the program's window never showed")
        return process

    def picture(self):
        return ["/left=10", "/top=10", "/width=200", "/height=100",
                "/picture=" + os.path.join(self.home, "quadrants.bmp")]

    def test_an_inhibition_is_held_while_a_picture_shows_and_let_go_when_the_program_ends(self):
        seen = self.monitor()
        program = self.run_program(self.picture())

        def inhibited():
            calls = [(h, b) for h, b in seen() if "member=Inhibit" in h and f"destination={SERVICE}" in h]
            if not calls:
                return None
            caller, serial = field(calls[-1][0], "sender"), field(calls[-1][0], "serial")
            answers = [b for h, b in seen() if h.startswith("method return") and
                       field(h, "destination") == caller and field(h, "reply_serial") == serial]
            return (caller, answers[0]) if answers else None
        held = wait_for(inhibited, timeout=60)
        self.assertIsNotNone(held, "the program asked the screen-saver service for no inhibition")
        caller, answer = held
        self.assertTrue(answer.startswith("uint32 "), f"the service answered {answer!r}")

        # The service holds it for the program's connection: it watches for that connection to
        # leave the bus, and does not let go while the program runs.
        def watching(member):
            return [h for h, b in seen() if f"member={member}" in h and f"arg0='{caller}'" in b]
        self.assertTrue(wait_for(lambda: watching("AddMatch"), timeout=30),
                        "the service does not watch the program's connection")
        self.assertTrue(self.display.visible_windows(pid=program.pid))
        self.assertEqual(watching("RemoveMatch"), [], "the service let go while the program ran")

        stop_program(program)
        self.assertTrue(wait_for(lambda: watching("RemoveMatch"), timeout=60),
                        "the service kept the inhibition after the program ended")

    def test_layout_mode_and_the_setting_ask_for_nothing(self):
        for name, args, env, drawn in [("layout mode", [], {}, (400, 300, 300, 200)),
                                       ("GLIMMERPANE_SCREEN_BLANKING=allow", self.picture(),
                                        {"GLIMMERPANE_SCREEN_BLANKING": "allow"}, (10, 10, 200, 100))]:
            with self.subTest(name):
                seen = self.monitor()
                program = self.run_program(args, **env)
                # Display mode is taken at the first paint: once the window has drawn, it has.
                self.assertTrue(wait_for(lambda: self.display.screen().any_drawn(drawn), timeout=60))
                stop_program(program)
                self.assertEqual([h for h, b in seen() if "member=Inhibit" in h], [])


if __name__ == "__main__":
    skipping_main.main()
