# SPDX-License-Identifier: MIT
"""Starting at login: a session started as a display manager or startx starts it (openbox's
openbox-session with its XDG autostart, i3 with the README's line in its config, xinit with
the README's ~/.xinitrc lines, sessions.py)
shows the wall's picture window without anyone starting it, from the conf in the user's home
and nothing else; two ways of starting in one session (the autostart entry and a line of the
user's own) still give one window; an account without the conf gets none; and
glimmerpane-session reads the conf as systemd reads the unit's EnvironmentFile.

No systemd user manager runs here, so these are glimmerpane-session's own start of the
program; the unit's side (the manager, its watchdog) is test_watchdog.py's. ScriptFaults runs
the script alone, with a stand-in for the program (and for systemctl, where a user manager is
to answer): the conf's names stay out of the script, a login without a display changes nothing,
a lock that cannot be taken is told apart from a window that runs, and the script and the unit
run the same program.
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
SESSION_TEMPLATE = os.path.abspath(os.path.join(DIST, "glimmerpane-session.in"))
AUTOSTART_ENTRY = os.path.abspath(os.path.join(DIST, "glimmerpane-autostart.desktop"))

RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)
LEFT, TOP, WIDTH, HEIGHT = 101, 57, 401, 301
PLACEMENT = f"/left={LEFT} /top={TOP} /width={WIDTH} /height={HEIGHT}"
# A name with a space: the picture is one argument, in the unit and here alike.
PICTURE = "start picture.wmf"


def write_session_script(path, program):
    """glimmerpane-session as CMake configures it for an installation whose program is
    `program`."""
    with open(SESSION_TEMPLATE) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("@GLIMMERPANE_INSTALLED_PROGRAM@", program))
    os.chmod(path, 0o755)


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
        write_session_script(os.path.join(self.bin, "glimmerpane-session"), os.path.join(self.bin, "glimmerpane"))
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


class ScriptAlone(unittest.TestCase):
    """glimmerpane-session run by itself, configured for a stand-in program that writes down
    its arguments, its working folder and the environment it was given."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="glimmerpane-script-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.fake = os.path.join(self.top, "bin")
        os.makedirs(self.fake)
        self.program = os.path.join(self.fake, "glimmerpane")
        # Builtins only: the conf may hand the program a PATH that finds nothing.
        with open(self.program, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\0" "$a"; done > ./args\n'
                    'printf "%s" "${GLIMMERPANE_SCREEN_BLANKING-unset}" > ./blanking\n')
        os.chmod(self.program, 0o755)
        self.script = os.path.join(self.top, "glimmerpane-session")
        write_session_script(self.script, self.program)

    def home(self, text):
        home = tempfile.mkdtemp(prefix="home-", dir=self.top)
        write_conf(home, None, None, conf_text=text)
        return home

    def run_script(self, home, *args, path=None, display=":99"):
        env = {"HOME": home, "XDG_RUNTIME_DIR": home, "PATH": path or "/usr/bin:/bin"}
        if display:
            env["DISPLAY"] = display
        return subprocess.run(["/bin/sh", self.script, *args], capture_output=True, text=True, timeout=60,
                              env=env, cwd=home)

    def program_ran(self, home):
        """The arguments the program was given in ~/glimmerpane, or None when it never ran."""
        try:
            with open(os.path.join(home, "glimmerpane", "args")) as f:
                return f.read().split("\0")[:-1]
        except FileNotFoundError:
            return None

    def tools(self, *names, extra=()):
        """A PATH folder with only these of the system's commands, and the given stand-ins
        (name, shell text)."""
        folder = tempfile.mkdtemp(prefix="tools-", dir=self.top)
        for name in names:
            os.symlink(shutil.which(name), os.path.join(folder, name))
        for name, text in extra:
            with open(os.path.join(folder, name), "w") as f:
                f.write("#!/bin/sh\n" + text)
            os.chmod(os.path.join(folder, name), 0o755)
        return folder


class ConfReading(ScriptAlone):
    """The conf as systemd reads an EnvironmentFile (systemd.exec(5)), turned into the command
    line the unit's ExecStart makes of it: the placement split as systemd splits a lone
    $VARIABLE (white space; quotes group and are removed, a backslash takes the next
    character), the picture one argument."""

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
        # systemd's splitting, not the shell's: quotes in the value group and go, a backslash
        # keeps the next character, an unclosed quote runs to the end.
        ("GLIMMERPANE_PLACEMENT=\"/left=1 '/top=2' \\\"/width=3\\\"\"\n", ["/left=1", "/top=2", "/width=3", "/picture="]),
        ("GLIMMERPANE_PLACEMENT='/left=1\\ /top=2   /width=\"3 4'\n", ["/left=1 /top=2", "/width=3 4", "/picture="]),
        ("GLIMMERPANE_PLACEMENT=\"'' /left=1\"\n", ["", "/left=1", "/picture="]),
    ]

    def test_the_conf_gives_the_units_command_line(self):
        for text, expected in self.CASES:
            with self.subTest(text):
                home = self.home(text)
                run = self.run_script(home)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.program_ran(home), expected)
                self.assertFalse(os.path.exists(os.path.join(home, "glimmerpane", "pwned")))

    def test_the_confs_names_change_nothing_of_the_script(self):
        plain = 'GLIMMERPANE_PLACEMENT="/left=1 /top=2"\nGLIMMERPANE_PICTURE="a b.bmp"\nGLIMMERPANE_SCREEN_BLANKING=allow\n'
        # Names of the script's own, and of the shell: the program gets them in its
        # environment (as the unit's EnvironmentFile= gives them), the script never.
        hostile = ('dry_run=touch pwned\nIFS=/\nfolder=/nonexistent\nconf=/etc/passwd\nPATH=/nonexistent\n'
                   'HOME=/nonexistent\nSHELLOPTS=xtrace\nprogram=/bin/false\ndirectory=/\n' + plain)
        expected = ["/left=1", "/top=2", "/picture=a b.bmp"]
        for text in (plain, hostile):
            with self.subTest(text):
                home = self.home(text)
                run = self.run_script(home)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.program_ran(home), expected, run.stderr)
                with open(os.path.join(home, "glimmerpane", "blanking")) as f:
                    self.assertEqual(f.read(), "allow")
                self.assertFalse(os.path.exists(os.path.join(home, "pwned")))
                dry = self.run_script(home, "--dry-run")
                self.assertEqual(dry.returncode, 0, dry.stderr)
                self.assertIn(f"would run in {home}/glimmerpane: env", dry.stdout)
                self.assertIn(f"'{self.program}' '/left=1' '/top=2' '/picture=a b.bmp'", dry.stdout)


class ScriptFaults(ScriptAlone):
    CONF = 'GLIMMERPANE_PLACEMENT="/left=1"\nGLIMMERPANE_PICTURE="start.bmp"\n'

    def systemctl(self):
        """A stand-in user manager that answers and writes down each call; and its log."""
        log = os.path.join(self.top, "systemctl.log")
        text = ('printf "%s\\n" "$*" >> ' + log + '\n'
                'case "$*" in\n'
                '"--user show-environment") printf "DISPLAY=:0\\nXAUTHORITY=/home/wall/.Xauthority\\n" ;;\n'
                '"--user show -p ActiveState --value glimmerpane.service") echo active ;;\n'
                'esac\n')
        return self.tools("awk", "sed", "env", "flock", extra=[("systemctl", text)]), log

    def test_a_login_without_a_display_changes_nothing(self):
        path, log = self.systemctl()
        for manager in (True, False):
            for args in ((), ("--dry-run",)):
                with self.subTest(manager=manager, args=args):
                    home = self.home(self.CONF)
                    open(log, "w").close()
                    run = self.run_script(home, *args, display=None,
                                          path=path if manager else self.tools("awk", "sed", "env", "flock"))
                    with open(log) as f:
                        calls = f.read().splitlines()
                    # Only questions to the manager: no environment changed, no unit touched.
                    self.assertEqual([c for c in calls if not c.startswith(("--user show-environment", "--user show "))],
                                     [], run.stderr)
                    self.assertIsNone(self.program_ran(home))
                    said = run.stdout + run.stderr
                    self.assertIn("no display", said)
                    if manager:
                        self.assertIn("glimmerpane.service is active", said)
                        self.assertIn("DISPLAY=:0", said)
                    self.assertEqual(run.returncode, 0 if args else 1, said)

    def test_with_a_display_the_manager_gets_it_and_starts_the_unit(self):
        path, log = self.systemctl()
        home = self.home(self.CONF)
        run = self.run_script(home, path=path, display=":5")
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertIn("--user import-environment DISPLAY", calls)
        self.assertIn("--user unset-environment WAYLAND_DISPLAY", calls)
        self.assertEqual(calls[-1], "--user start glimmerpane.service")
        self.assertIsNone(self.program_ran(home))

    def test_a_lock_that_cannot_be_taken_is_not_a_running_window(self):
        cases = {
            "flock missing": self.tools("awk", "sed", "env"),
            "flock failing (a home on NFS)": self.tools(
                "awk", "sed", "env", extra=[("flock", 'echo "flock: 9: Bad file descriptor" >&2\nexit 65\n')]),
        }
        for case, path in cases.items():
            with self.subTest(case):
                home = self.home(self.CONF)
                run = self.run_script(home, path=path)
                self.assertNotIn("already runs", run.stderr)
                self.assertIn("cannot lock", run.stderr)
                self.assertIn("not installed" if "missing" in case else "status 65", run.stderr)
                self.assertEqual(self.program_ran(home), ["/left=1", "/picture=start.bmp"], run.stderr)

    def test_a_lock_held_is_a_running_window(self):
        home = self.home(self.CONF)
        folder = os.path.join(home, ".config", "glimmerpane")
        holder = subprocess.Popen(["flock", folder, "sleep", "60"])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertTrue(wait_for(lambda: subprocess.run(["flock", "-n", folder, "true"]).returncode != 0, timeout=30))
        run = self.run_script(home)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("already runs", run.stderr)
        self.assertIsNone(self.program_ran(home))

    def test_the_unit_and_the_script_run_the_installed_program(self):
        build, cmake = os.environ.get("GLIMMERPANE_BUILD_DIR"), os.environ.get("GLIMMERPANE_CMAKE")
        if not build or not cmake:
            self.skipTest("run through CTest, which names the build and cmake")
        # Installed under a prefix of its own, as a package or `cmake --install --prefix` puts it.
        staging, prefix = os.path.join(self.top, "staging"), "/opt/glimmerpane-test"
        run = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, DESTDIR=staging))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        installed = prefix + "/bin/glimmerpane"
        with open(staging + prefix + "/lib/systemd/user/glimmerpane.service") as f:
            exec_start = [line.split() for line in f if line.startswith("ExecStart=")]
        with open(staging + prefix + "/bin/glimmerpane-session") as f:
            script = f.read()
        self.assertEqual(exec_start, [["ExecStart=" + installed, "$GLIMMERPANE_PLACEMENT",
                                       '"/picture=${GLIMMERPANE_PICTURE}"']])
        self.assertIn(f"\nprogram='{installed}'\n", script)
        self.assertTrue(os.access(staging + installed, os.X_OK))


if __name__ == "__main__":
    skipping_main.main()
