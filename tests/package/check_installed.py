# SPDX-License-Identifier: MIT
"""Run inside a brand-new Debian root where only the glimmerpane package (with what its
Depends pulled) and the display tools are installed: the installed program answers --version
and --help without a display, and on a virtual display shows a metafile picture stretched over
the window it was told to take; a login on openbox (its XDG autostart), on i3 (the README's
line) and with xinit (the README's ~/.xinitrc lines) shows a wall's picture window from its conf alone; the relay is set up as auditd needs it (its user, group, log
folder and plugin conf), hands a ".pxp" read and nothing else to a log the group alone may read,
and an account in that group follows that log."""

import grp
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sessions import Unavailable, all_sessions, write_conf  # noqa: E402
from xdisplay import VirtualDisplay, stop_program, wait_for  # noqa: E402

PROGRAM = "/usr/bin/glimmerpane"
HERE = os.path.dirname(os.path.abspath(__file__))
VERSION = os.environ["GLIMMERPANE_VERSION"]
RED, GREEN, BLUE, YELLOW = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)


def without_display():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


class InstalledProgram(unittest.TestCase):
    def test_answers_without_display(self):
        version = subprocess.run([PROGRAM, "--version"], env=without_display(),
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual((version.returncode, version.stdout), (0, f"glimmerpane {VERSION}\n"))
        usage = subprocess.run([PROGRAM, "--help"], env=without_display(),
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertIn("/picture=", usage.stdout)

    def test_shows_a_wmf_picture(self):
        left, top, width, height = 100, 80, 400, 300
        # Centres of the picture's four quadrants, and the pixels just inside its corners.
        expected = {
            (left + width // 4, top + height // 4): RED,
            (left + 3 * width // 4, top + height // 4): GREEN,
            (left + width // 4, top + 3 * height // 4): BLUE,
            (left + 3 * width // 4, top + 3 * height // 4): YELLOW,
            (left, top): RED,
            (left + width - 1, top): GREEN,
            (left, top + height - 1): BLUE,
            (left + width - 1, top + height - 1): YELLOW,
        }
        with VirtualDisplay(width=800, height=600) as display:
            program = display.run([PROGRAM, f"/left={left}", f"/top={top}", f"/width={width}",
                                   f"/height={height}",
                                   "/picture=" + os.path.join(HERE, "quadrants.wmf")],
                                  stderr=None)
            last = {}

            def shown():
                if program.poll() is not None:
                    return "exited"
                screen = display.screen()
                last.update({point: screen.pixel(*point) for point in expected})
                return "shown" if last == expected else None

            try:
                state = wait_for(shown, timeout=90, interval=0.5)
            finally:
                stop_program(program)  # before its display goes
            self.assertNotEqual(state, "exited", f"glimmerpane ended with {program.returncode}")
            self.assertEqual(last, expected)


class InstalledLoginStart(unittest.TestCase):
    def test_a_login_shows_the_window_from_the_conf_alone(self):
        left, top, width, height = 60, 40, 300, 200
        for kind, session_kind in all_sessions().items():
            with self.subTest(kind):
                home = tempfile.mkdtemp(prefix="wall-")
                self.addCleanup(shutil.rmtree, home, True)
                write_conf(home, f"/left={left} /top={top} /width={width} /height={height}", "start.wmf")
                shutil.copy(os.path.join(HERE, "quadrants.wmf"), os.path.join(home, "glimmerpane", "start.wmf"))
                # The system's own: /usr/bin on PATH, /etc/xdg/autostart.
                session = session_kind(home)
                try:
                    session.start()
                except Unavailable as e:
                    self.fail(f"{session.label}: {e}")
                try:
                    def shown():
                        screen = session.screen()
                        return (screen.pixel(left + width // 4, top + height // 4) == RED and
                                screen.pixel(left + 3 * width // 4, top + 3 * height // 4) == YELLOW)
                    self.assertTrue(wait_for(shown, timeout=120, interval=0.5),
                                    f"{session.label}: no picture window; {session.server_report()}")
                finally:
                    session.stop()


RELAY = "/usr/sbin/glimmerpane-relay"
CONF = "/etc/audit/plugins.d/glimmerpane.conf"
LOG_FOLDER = "/var/log/glimmerpane"
# Two events as auditd hands them to a plugin: a read of a ".pxp" file, and one of another file.
EVENTS = "".join(
    f"type=SYSCALL msg=audit(1700000000.{serial}:{serial}): arch=c000003e syscall=257 success=yes exit=3 "
    "a0=ffffff9c a1=55d0 a2=0 a3=0 items=1 ppid=1 pid=2 auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 "
    'fsuid=1000 egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=1 comm="cat" exe="/usr/bin/cat" key="glimmerpane"\n'
    f'type=CWD msg=audit(1700000000.{serial}:{serial}): cwd="/srv"\n'
    f'type=PATH msg=audit(1700000000.{serial}:{serial}): item=0 name="{name}" inode=1 dev=08:01 mode=0100644 '
    "ouid=0 ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\n"
    f"type=EOE msg=audit(1700000000.{serial}:{serial}): \n"
    for serial, name in ((101, "/srv/plans/plan.pxp"), (102, "/etc/shadow")))


class InstalledRelay(unittest.TestCase):
    def test_is_set_up_as_auditd_needs_it(self):
        relay = os.stat(RELAY)
        self.assertEqual((relay.st_uid, relay.st_gid, stat.S_IMODE(relay.st_mode)), (0, 0, 0o755))
        # As auditd ships its own: nothing in /etc/audit for other users to read.
        for path, mode in ((CONF, 0o640), ("/etc/audit/plugins.d", 0o750), ("/etc/audit", 0o750)):
            info = os.stat(path)
            self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (0, mode), path)
        with open(CONF) as f:
            settings = dict(line.split("=", 1) for line in f.read().splitlines()
                            if "=" in line and not line.lstrip().startswith("#"))
        settings = {k.strip(): v.strip() for k, v in settings.items()}
        self.assertEqual(settings.get("active"), "yes")
        self.assertEqual(settings.get("path"), RELAY)
        self.assertEqual(settings.get("format"), "string")
        with open("/var/lib/dpkg/info/glimmerpane.conffiles") as f:
            self.assertIn(CONF, f.read().split())
        self.assertTrue(os.path.exists("/usr/share/man/man8/glimmerpane-relay.8.gz"))

        readers = grp.getgrnam("glimmerpane")
        user = pwd.getpwnam("glimmerpane-relay")
        self.assertLess(readers.gr_gid, 1000)
        self.assertLess(user.pw_uid, 1000)
        self.assertEqual(grp.getgrgid(user.pw_gid).gr_name, "glimmerpane-relay")
        self.assertEqual(user.pw_shell, "/usr/sbin/nologin")
        self.assertFalse(os.path.exists(user.pw_dir), user.pw_dir)
        self.assertNotIn("glimmerpane-relay", readers.gr_mem)

        folder = os.stat(LOG_FOLDER)
        self.assertEqual((folder.st_uid, folder.st_gid, stat.S_IMODE(folder.st_mode)),
                         (user.pw_uid, readers.gr_gid, 0o2750))

    def test_hands_on_the_pxp_read_to_the_group_and_an_account_in_it_follows_that_log(self):
        log = os.path.join(LOG_FOLDER, "reads.log")
        self.addCleanup(lambda: os.path.exists(log) and os.unlink(log))
        # As auditd starts it: as root, the events on standard input.
        relay = subprocess.run([RELAY, log], input=EVENTS, capture_output=True, text=True, timeout=60)
        self.assertEqual(relay.returncode, 0, relay.stderr)
        with open(log) as f:
            kept = f.read()
        self.assertIn("plan.pxp", kept)
        self.assertNotIn("/etc/shadow", kept)
        info = os.stat(log)
        self.assertEqual((pwd.getpwuid(info.st_uid).pw_name, grp.getgrgid(info.st_gid).gr_name,
                          stat.S_IMODE(info.st_mode)), ("glimmerpane-relay", "glimmerpane", 0o640))

        def as_nobody(groups, *command):
            return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", f"--groups={groups}",
                                   *command], env=without_display(), capture_output=True, text=True,
                                  timeout=60)
        readers = str(grp.getgrnam("glimmerpane").gr_gid)
        self.assertEqual(as_nobody(readers, "cat", log).stdout, kept)
        self.assertNotEqual(as_nobody(str(grp.getgrnam("nogroup").gr_gid), "cat", log).returncode, 0)
        check = as_nobody(readers, PROGRAM, "--check")
        self.assertIn(f'ok      audit log: "{log}" (the relay\'s log) can be read', check.stdout, check.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
