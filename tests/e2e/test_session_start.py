# SPDX-License-Identifier: MIT
"""Starting at login: a session started as a display manager or startx starts it (openbox's
openbox-session with its XDG autostart, i3 with the README's line in its config, xinit with
the README's ~/.xinitrc lines, sessions.py)
shows the wall's picture window without anyone starting it, from the conf in the user's home
and nothing else; two ways of starting in one session (the autostart entry and a line of the
user's own) still give one window; an account without the conf gets none; and
glimmerpane-session reads the conf as systemd reads the unit's EnvironmentFile.

No systemd user manager runs here, so these are glimmerpane-session's own start of the
program; the unit's side (the manager, its watchdog) is test_watchdog.py's.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import skipping_main
from fixtures import MAKE_FIXTURES, make_fixtures
from sessions import Unavailable, XinitSession, all_sessions, write_conf
from xdisplay import VirtualDisplay, free_display_number, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
DIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dist")
SESSION_SCRIPT = os.path.abspath(os.path.join(DIST, "glimmerpane-session"))
AUTOSTART_ENTRY = os.path.abspath(os.path.join(DIST, "glimmerpane-autostart.desktop"))

RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
LEFT, TOP, WIDTH, HEIGHT = 101, 57, 401, 301
PLACEMENT = f"/left={LEFT} /top={TOP} /width={WIDTH} /height={HEIGHT}"
# A name with a space: the picture is one argument, in the unit and here alike.
PICTURE = "start picture.wmf"


def quadrants_shown(screen):
    return (screen.pixel(LEFT + WIDTH // 4, TOP + HEIGHT // 4) == RED and
            screen.pixel(LEFT + 3 * WIDTH // 4, TOP + HEIGHT // 4) == GREEN and
            screen.pixel(LEFT + WIDTH // 4, TOP + 3 * HEIGHT // 4) == BLUE and
            screen.pixel(LEFT + 3 * WIDTH // 4, TOP + 3 * HEIGHT // 4) == YELLOW)


class Installation:
    """The build laid out as the package installs it: glimmerpane and glimmerpane-session in
    one folder of PATH, the autostart entry in an XDG config folder's autostart/."""

    def __init__(self, top):
        self.bin = os.path.join(top, "bin")
        self.xdg = os.path.join(top, "xdg")
        os.makedirs(self.bin)
        os.makedirs(os.path.join(self.xdg, "autostart"))
        os.symlink(PROGRAM, os.path.join(self.bin, "glimmerpane"))
        os.symlink(SESSION_SCRIPT, os.path.join(self.bin, "glimmerpane-session"))
        shutil.copy(AUTOSTART_ENTRY, os.path.join(self.xdg, "autostart", "glimmerpane.desktop"))


class SessionStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PROGRAM or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the binaries")
        cls.top = tempfile.mkdtemp(prefix="glimmerpane-login-")
        cls.fixtures = os.path.join(cls.top, "fixtures")
        os.makedirs(cls.fixtures)
        make_fixtures(cls.fixtures)
        cls.installed = Installation(cls.top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, ignore_errors=True)

    def wall_home(self, conf=True):
        home = tempfile.mkdtemp(prefix="home-", dir=self.top)
        if conf:
            write_conf(home, PLACEMENT, PICTURE)
            shutil.copy(os.path.join(self.fixtures, "quadrants.wmf"), os.path.join(home, "glimmerpane", PICTURE))
        return home

    def login(self, kind, home):
        session = all_sessions()[kind](home, path=self.installed.bin, config_dirs=self.installed.xdg)
        try:
            session.start()
        except Unavailable as e:
            self.skipTest(f"{session.label}: {e}")
        self.addCleanup(session.stop)
        return session

    def assert_window_appears(self, session):
        # The screen can be read as soon as the session has started (the package check reads
        # it at once): a session's start returns only once its server answers.
        session.screen()
        self.assertTrue(wait_for(session.programs, timeout=60), f"{session.label}: the program never ran; "
                        f"{session.server_report()}")
        shown = wait_for(lambda: quadrants_shown(session.screen()), timeout=120, interval=0.5)
        self.assertTrue(shown, f"{session.label}: no picture window; {session.server_report()}")

    def test_each_session_starts_the_window_from_the_conf_alone(self):
        for kind in all_sessions():
            with self.subTest(kind):
                session = self.login(kind, self.wall_home())
                self.assert_window_appears(session)
                self.assertEqual(len(session.programs()), 1, session.said())
                session.stop()

    def test_xinit_takes_a_display_number_no_server_holds(self):
        # Seen before the start, a held number is passed over; taken between the look and the
        # start, xinit's server finds it taken and the session starts again on another.
        cases = [
            # how the number is held, whether the look sees it
            # A server of another root (or of the machine): its abstract socket alone, no
            # lock or socket file of it in this root's /tmp.
            ("abstract socket", True),
            ("abstract socket", False),
            # A server of this root that took the number after the look: its lock file.
            ("lock file", False),
        ]
        for held_by, seen in cases:
            with self.subTest(held_by=held_by, seen=seen):
                number = free_display_number(XinitSession.FIRST_NUMBER)
                if held_by == "abstract socket":
                    holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.addCleanup(holder.close)
                    holder.bind(f"\0/tmp/.X11-unix/X{number}")
                    holder.listen()
                else:
                    lock = f"/tmp/.X{number}-lock"
                    with open(lock, "x") as f:
                        f.write(f"{os.getpid():10d}\n")  # as an X server writes it: a live pid
                    self.addCleanup(os.unlink, lock)
                session = XinitSession(self.wall_home(), path=self.installed.bin, config_dirs=self.installed.xdg)
                if not seen:
                    looks = [number]
                    session.choose_number = lambda: looks.pop() if looks else XinitSession.choose_number(session)
                try:
                    session.start()
                except Unavailable as e:
                    self.skipTest(f"{session.label}: {e}")
                self.addCleanup(session.stop)
                self.assertNotEqual(session.name, f":{number}")
                self.assert_window_appears(session)
                session.stop()

    def test_two_ways_of_starting_in_one_session_give_one_window(self):
        home = self.wall_home()
        # The user also put the i3/xinit line into openbox's own autostart script.
        os.makedirs(os.path.join(home, ".config", "openbox"))
        with open(os.path.join(home, ".config", "openbox", "autostart"), "w") as f:
            f.write("glimmerpane-session &\n")
        session = self.login("Openbox", home)
        self.assert_window_appears(session)
        self.assertTrue(wait_for(lambda: "already runs" in session.said(), timeout=60), session.said())
        self.assertEqual(len(session.programs()), 1)
        self.assertEqual(len(session.windows()), 1)

    def test_an_account_without_the_conf_gets_no_window(self):
        home = self.wall_home(conf=False)
        with VirtualDisplay(width=640, height=480) as display:
            started = subprocess.run([os.path.join(self.installed.bin, "glimmerpane-session")],
                                     env=display.env(HOME=home, XDG_RUNTIME_DIR=home,
                                                     PATH=self.installed.bin + os.pathsep + os.environ["PATH"]),
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual((started.returncode, started.stdout, started.stderr), (0, "", ""))
            self.assertEqual(display.tool("xdotool", "search", "--class", "^glimmerpane$"), "")

    def test_openboxs_own_list_names_the_entry_as_run(self):
        # The README's check for sessions that run XDG autostart entries through PyXDG.
        lister = next((p for p in ("/usr/lib/x86_64-linux-gnu/openbox-xdg-autostart",
                                   "/usr/libexec/openbox-xdg-autostart") if os.path.exists(p)), None)
        if not lister:
            self.skipTest("openbox-xdg-autostart is not installed")
        listed = subprocess.run([lister, "--list", "OPENBOX"], capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, XDG_CONFIG_DIRS=self.installed.xdg, HOME=self.wall_home(),
                                         PATH=self.installed.bin + os.pathsep + os.environ["PATH"]))
        self.assertIn("[*] Glimmerpane\n", listed.stdout, listed.stdout + listed.stderr)


class ConfReading(unittest.TestCase):
    """The conf as systemd reads an EnvironmentFile (systemd.exec(5)), turned into the command
    line the unit's ExecStart makes of it: placement split at white space, the picture one
    argument."""

    CASES = [
        # conf text, the program's arguments
        ('GLIMMERPANE_PLACEMENT="/left=1 /top=2"\nGLIMMERPANE_PICTURE="a b.bmp"\n',
         ["/left=1", "/top=2", "/picture=a b.bmp"]),
        ("# a comment\n; another\n  GLIMMERPANE_PICTURE = 'it''s $HOME \\n.bmp'  \n",
         ["/picture=its $HOME \\n.bmp"]),
        ('GLIMMERPANE_PICTURE="q\\"uote \\\\ \\$x \\`y\\` \\n"\n', ['/picture=q"uote \\ $x `y` \\n']),
        ("GLIMMERPANE_PICTURE=  bare\\ name  with  gaps   \nGLIMMERPANE_PLACEMENT=/width=5\n",
         ["/width=5", "/picture=bare name  with  gaps"]),
        ('GLIMMERPANE_PICTURE="first.bmp"\nGLIMMERPANE_PICTURE="second.bmp"\n', ["/picture=second.bmp"]),
        ("GLIMMERPANE_PLACEMENT=\"/left=1 *\"\nGLIMMERPANE_PICTURE=\"$(touch pwned)`touch pwned`\"\n",
         ["/left=1", "*", "/picture=$(touch pwned)`touch pwned`"]),
    ]

    def test_the_conf_gives_the_units_command_line(self):
        if not PROGRAM:
            self.skipTest("run through CTest, which names the binaries")
        top = tempfile.mkdtemp(prefix="glimmerpane-conf-")
        self.addCleanup(shutil.rmtree, top, True)
        # A stand-in for the program that writes down the arguments it was given.
        fake = os.path.join(top, "bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "glimmerpane"), "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\0" "$a"; done > "$HOME/args"\n')
        os.chmod(os.path.join(fake, "glimmerpane"), 0o755)
        for text, expected in self.CASES:
            with self.subTest(text):
                home = tempfile.mkdtemp(prefix="home-", dir=top)
                write_conf(home, None, None, conf_text=text)
                run = subprocess.run(["sh", SESSION_SCRIPT], capture_output=True, text=True, timeout=60,
                                     env={"HOME": home, "XDG_RUNTIME_DIR": home, "PATH": fake + ":/usr/bin:/bin"})
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(os.path.join(home, "args")) as f:
                    self.assertEqual(f.read().split("\0")[:-1], expected)
                self.assertFalse(os.path.exists(os.path.join(home, "glimmerpane", "pwned")))


if __name__ == "__main__":
    skipping_main.main()
