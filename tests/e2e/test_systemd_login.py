# SPDX-License-Identifier: MIT
"""A wall's login under a real systemd: a Debian system of this one's release
(tools/systemd-root.sh) with this build installed in it is booted with systemd-nspawn,
systemd as its PID 1 with logind and the user's manager; lightdm logs the wall account in by
itself (autologin, its X server Xvfb) to an openbox session, whose XDG autostart runs glimmerpane-session, which starts the user
unit glimmerpane.service. The package's setup of the relay is run in it (the group
glimmerpane, the relay's log folder) and the relay makes its log. There:

- the window appears at its rectangle, and it is the unit's main process;
- killed, the unit starts it again; stopped (SIGSTOP), systemd's watchdog ends it
  (Result=watchdog) and starts it again;
- glimmerpane-session and --dry-run over a login without a display (a shell over SSH) change
  nothing of the running wall: the user manager's DISPLAY and the unit's process stay;
- `glimmerpane --check`, run as the wall's account, says the window may not read the relay's
  log and what to do; after `usermod -aG glimmerpane`, that the running window lacks the group
  the account now has; log-out ends the unit (with the user's manager), and the next login
  gives one window, which follows the relay's log, as --check says;
- a desktop that hands its XDG autostart to systemd, as KDE Plasma does: systemd's generator
  makes app-glimmerpane@autostart.service of the entry, which runs glimmerpane-session; that
  hands over to the user unit and ends, and the wall has one window, the user unit's.

The container has a network of its own (nothing but lo), so its X server's sockets are its own;
the machine's PID 1 need not be systemd. Needs root and systemd-nspawn (systemd-container);
skipped, with the reason, where either is missing.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import skipping_main
from xdisplay import geometry_from_xwininfo, wait_for

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("GLIMMERPANE_BUILD_DIR", "")
CMAKE = os.environ.get("GLIMMERPANE_CMAKE", "")
MAKE_FIXTURES = os.environ.get("GLIMMERPANE_MAKE_FIXTURES", "")
LEFT, TOP, WIDTH, HEIGHT = 101, 57, 401, 301
WALL_UID = 1000

# lightdm's X server on a machine without a screen: Xvfb, without a console's options.
XSERVER = """#!/bin/sh
for a in "$@"; do
  shift
  case $a in vt[0-9]*|-novtswitch) ;; *) set -- "$@" "$a" ;; esac
done
exec /usr/bin/Xvfb "$@" -screen 0 1024x768x24
"""
# The container has no graphics device, so logind never marks seat0 graphical, and lightdm 1.32
# (Debian 13) waits for that by default: it would start no seat at all.
LIGHTDM_CONF = """[LightDM]
logind-check-graphical=false

[Seat:*]
xserver-command=/usr/local/sbin/xvfb-for-lightdm
autologin-user=wall
autologin-session={session}
"""
# A desktop that hands its XDG autostart to systemd, as KDE Plasma does: its session hands
# the display to the user manager and starts the desktop's own unit (here plain openbox, which
# runs no autostart of its own), and that unit pulls in xdg-desktop-autostart.target, which
# systemd refuses to start by itself (RefuseManualStart=yes), and with it the units systemd's
# generator made of /etc/xdg/autostart when the user's manager started.
AUTOSTART_XSESSION = """[Desktop Entry]
Type=Application
Name=Openbox, its XDG autostart run by systemd
Exec=/usr/local/bin/systemd-autostart-session
DesktopNames=Openbox
"""
AUTOSTART_SESSION = """#!/bin/sh
systemctl --user import-environment DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP
exec systemctl --user --wait start systemd-autostart-desktop.service
"""
AUTOSTART_DESKTOP_UNIT = """[Unit]
Description=A desktop whose XDG autostart systemd runs
BindsTo=graphical-session.target
Before=graphical-session.target
Wants=xdg-desktop-autostart.target
Before=xdg-desktop-autostart.target

[Service]
Slice=session.slice
ExecStart=/usr/bin/openbox
"""
AUTOSTART_UNIT = "app-glimmerpane@autostart.service"
RELAY_LOG = "/var/log/glimmerpane/reads.log"


class SystemdLogin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("booting a container needs root")
        if not shutil.which("systemd-nspawn"):
            raise unittest.SkipTest("systemd-nspawn (systemd-container) is not installed")
        if not BUILD or not CMAKE or not MAKE_FIXTURES:
            raise unittest.SkipTest("run through CTest, which names the build")
        made = subprocess.run([os.path.join(SOURCE, "tools", "systemd-root.sh"),
                               os.path.join(BUILD, "glimmerpane"), os.path.join(BUILD, "glimmerpane-relay")],
                              capture_output=True, text=True, timeout=1800)
        if made.returncode != 0:
            raise unittest.SkipTest(f"the system to boot could not be made: {made.stderr[-2000:]}")
        cls.work = tempfile.mkdtemp(prefix="glimmerpane-systemd-", dir="/var/tmp")
        cls.root = os.path.join(cls.work, "root")
        os.makedirs(cls.root)
        cls.machine = None
        try:
            subprocess.run(["tar", "-C", cls.root, "-xf", made.stdout.strip()], check=True)
            cls.prepare()
            cls.boot()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def prepare(cls):
        root = cls.root
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", "/usr"], check=True, capture_output=True,
                       env=dict(os.environ, DESTDIR=root))
        # The build's own sysconfdir may lie under its prefix; the session looks in /etc/xdg.
        os.makedirs(f"{root}/etc/xdg/autostart", exist_ok=True)
        shutil.copy(f"{SOURCE}/dist/glimmerpane-autostart.desktop", f"{root}/etc/xdg/autostart/glimmerpane.desktop")
        with open(f"{root}/usr/local/sbin/xvfb-for-lightdm", "w") as f:
            f.write(XSERVER)
        os.chmod(f"{root}/usr/local/sbin/xvfb-for-lightdm", 0o755)
        os.makedirs(f"{root}/etc/lightdm/lightdm.conf.d", exist_ok=True)
        with open(f"{root}/etc/lightdm/lightdm.conf.d/50-wall.conf", "w") as f:
            f.write(LIGHTDM_CONF.format(session="openbox"))
        with open(f"{root}/usr/share/xsessions/systemd-autostart.desktop", "w") as f:
            f.write(AUTOSTART_XSESSION)
        with open(f"{root}/usr/local/bin/systemd-autostart-session", "w") as f:
            f.write(AUTOSTART_SESSION)
        os.chmod(f"{root}/usr/local/bin/systemd-autostart-session", 0o755)
        os.makedirs(f"{root}/etc/systemd/user", exist_ok=True)
        with open(f"{root}/etc/systemd/user/systemd-autostart-desktop.service", "w") as f:
            f.write(AUTOSTART_DESKTOP_UNIT)
        # The container has no virtual terminals: lightdm's session is on none, or logind
        # refuses it (lightdm names a VT all the same).
        with open(f"{root}/etc/security/glimmerpane-no-vt.conf", "w") as f:
            f.write("XDG_VTNR OVERRIDE=\n")
        pam = f"{root}/etc/pam.d/lightdm-autologin"
        with open(pam) as f:
            text = f.read()
        with open(pam, "w") as f:
            f.write(text.replace("@include common-session",
                                 "session required pam_env.so readenv=0 conffile=/etc/security/glimmerpane-no-vt.conf\n"
                                 "@include common-session"))
        subprocess.run(["chroot", root, "useradd", "-m", "-u", str(WALL_UID), "-s", "/bin/bash", "wall"], check=True)
        home = f"{root}/home/wall"
        os.makedirs(f"{home}/.config/glimmerpane")
        os.makedirs(f"{home}/glimmerpane")
        with open(f"{home}/.config/glimmerpane/glimmerpane.conf", "w") as f:
            f.write(f'GLIMMERPANE_PLACEMENT="/left={LEFT} /top={TOP} /width={WIDTH} /height={HEIGHT}"\n'
                    'GLIMMERPANE_PICTURE="start picture.wmf"\n')
        fixtures = os.path.join(cls.work, "fixtures")
        os.makedirs(fixtures)
        subprocess.run([MAKE_FIXTURES, fixtures], check=True, capture_output=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        shutil.copy(f"{fixtures}/quadrants.wmf", f"{home}/glimmerpane/start picture.wmf")
        subprocess.run(["chroot", root, "chown", "-R", "wall:wall", "/home/wall"], check=True)

    @classmethod
    def boot(cls):
        cls.console = open(os.path.join(cls.work, "console.log"), "wb")
        cls.machine = subprocess.Popen(
            ["systemd-nspawn", "--register=no", "--keep-unit", "--private-network", "--console=pipe", "-b",
             "-D", cls.root], stdin=subprocess.DEVNULL, stdout=cls.console, stderr=subprocess.STDOUT,
            start_new_session=True)

        def init():
            for child in subprocess.run(["pgrep", "-P", str(cls.machine.pid)], capture_output=True,
                                        text=True).stdout.split():
                cls.init_pid = int(child)
                return True
            return False
        if not wait_for(init, timeout=60):
            cls.console.flush()
            with open(cls.console.name, errors="replace") as said:
                raise AssertionError(f"the container's systemd never started; systemd-nspawn "
                                     f"{'still runs' if cls.machine.poll() is None else f'ended with {cls.machine.poll()}'}"
                                     f" and said:\n{said.read()[-3000:]}")
        booted = wait_for(lambda: cls.inside(["systemctl", "is-system-running"]).stdout.strip()
                          in ("running", "degraded"), timeout=180, interval=1)
        if not booted:
            raise AssertionError("the container never finished booting")
        # The package's setup (the group glimmerpane, the relay's user and log folder), then
        # the relay once, as auditd would start it, with no events: it makes its log.
        with open(os.path.join(SOURCE, "debian", "postinst")) as f:
            postinst = f.read()
        for step, args in (("the package's postinst", ["sh", "-c", postinst, "postinst", "configure"]),
                           ("the relay", ["sh", "-c", "exec /usr/sbin/glimmerpane-relay </dev/null"]),
                           ("the relay's log", ["test", "-f", RELAY_LOG])):
            done = cls.inside(args)
            if done.returncode != 0:
                raise AssertionError(f"{step} failed: {done.stdout}{done.stderr}")
        # Every test needs the autologin: without it, say what lightdm said, once, instead of
        # each test waiting for a window in vain.
        if not wait_for(lambda: "wall" in cls.inside(["loginctl", "list-users", "--no-legend"]).stdout,
                        timeout=120, interval=1):
            said = cls.inside(["tail", "-n", "40", "/var/log/lightdm/lightdm.log"]).stdout
            raise AssertionError(f"lightdm never logged the wall account in; its log ends:\n{said}")

    @classmethod
    def tearDownClass(cls):
        if cls.machine:
            # systemd-nspawn may have ended by itself (a container that never booted).
            if cls.machine.poll() is None:
                os.killpg(cls.machine.pid, signal.SIGTERM)
                try:
                    cls.machine.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    os.killpg(cls.machine.pid, signal.SIGKILL)
                    cls.machine.wait()
            cls.machine = None
            cls.console.close()
        if not subprocess.run(["grep", "-q", f" {cls.work}/", "/proc/mounts"]).returncode == 0:
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def inside(cls, args, user=False, env=None):
        """Runs a command in the container, as root or as the wall's account."""
        # Its root and working folder too: run from a chroot (CI's brand-new root), the
        # command would see the chroot's files, not the container's.
        prefix = ["nsenter", "-t", str(cls.init_pid), "-m", "-u", "-i", "-p", "-n", "-r", "-w", "--"]
        if user:
            environment = {"HOME": "/home/wall", "USER": "wall", "PATH": "/usr/bin:/bin",
                           "XDG_RUNTIME_DIR": f"/run/user/{WALL_UID}",
                           "DBUS_SESSION_BUS_ADDRESS": f"unix:path=/run/user/{WALL_UID}/bus", **(env or {})}
            prefix += ["setpriv", f"--reuid={WALL_UID}", f"--regid={WALL_UID}", "--init-groups",
                       "env", "-i"] + [f"{k}={v}" for k, v in environment.items()]
        return subprocess.run(prefix + list(args), capture_output=True, text=True, timeout=120)

    def unit(self, prop):
        return self.inside(["systemctl", "--user", "show", "-p", prop, "--value", "glimmerpane.service"],
                           user=True).stdout.strip()

    def main_pid(self):
        pid = self.unit("MainPID")
        return int(pid) if pid.isdigit() and pid != "0" and self.unit("ActiveState") == "active" else None

    def window_of(self, pid):
        """The geometry of the process's visible window on the wall's display, or None."""
        x = {"DISPLAY": ":0", "XAUTHORITY": "/var/run/lightdm/root/:0"}
        env = ["env"] + [f"{k}={v}" for k, v in x.items()]
        found = self.inside(env + ["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).stdout.split()
        if len(found) != 1:
            return None
        return geometry_from_xwininfo(self.inside(env + ["xwininfo", "-id", found[0]]).stdout)

    def assert_window_of_the_unit(self, other_than=None):
        pids = []

        def shown():
            pid = self.main_pid()
            if pid is None or pid == other_than:
                return False
            pids[:] = [pid]
            return self.window_of(pid) == (LEFT, TOP, WIDTH, HEIGHT)
        self.assertTrue(wait_for(shown, timeout=180, interval=1), self.journal())
        return pids[0]

    def journal(self):
        """The system's last lines, then those of the wall's user manager and its units (the
        generator's units among them), for a failure's message."""
        system = self.inside(["journalctl", "--no-pager", "-n", "30"]).stdout
        user = self.inside(["journalctl", "--no-pager", "-n", "40", f"_UID={WALL_UID}"]).stdout
        return f"{system}\n--- the wall's user manager and its units:\n{user}"

    def test_1_the_login_starts_the_unit_and_its_window(self):
        pid = self.assert_window_of_the_unit()
        self.assertEqual(self.inside(["cat", f"/proc/{pid}/comm"]).stdout.strip(), "glimmerpane")

    def test_2_the_unit_starts_a_killed_window_again(self):
        first = self.assert_window_of_the_unit()
        self.inside(["kill", "-KILL", str(first)])
        self.assert_window_of_the_unit(other_than=first)

    def test_3_the_watchdog_ends_a_stopped_window_and_starts_it_again(self):
        first = self.assert_window_of_the_unit()
        self.inside(["kill", "-STOP", str(first)])
        self.assertTrue(wait_for(lambda: self.unit("Result") == "watchdog", timeout=120, interval=1), self.journal())
        self.assert_window_of_the_unit(other_than=first)

    def test_4_a_login_without_a_display_changes_nothing_of_the_wall(self):
        pid = self.assert_window_of_the_unit()
        before = self.inside(["systemctl", "--user", "show-environment"], user=True).stdout
        self.assertIn("DISPLAY=:0", before)
        for args in ([], ["--dry-run"]):
            with self.subTest(args=args):
                run = self.inside(["glimmerpane-session"] + args, user=True)
                self.assertIn("no display", run.stdout + run.stderr)
                self.assertIn("glimmerpane.service is active", run.stdout + run.stderr)
                self.assertEqual(self.inside(["systemctl", "--user", "show-environment"], user=True).stdout, before)
                self.assertEqual(self.main_pid(), pid)

    def check_line(self, pid):
        """The line `glimmerpane --check`, run as the wall's account, says of the window `pid`;
        all it printed when it says nothing of it."""
        out = self.inside(["glimmerpane", "--check"], user=True).stdout
        lines = [line for line in out.splitlines() if f"picture window (pid {pid})" in line]
        return lines[0] if len(lines) == 1 else out

    def log_out(self, pid):
        self.assertTrue(self.inside(["loginctl", "list-sessions", "--no-legend"]).stdout.split())
        self.inside(["loginctl", "terminate-user", "wall"])
        # Every session of the user ends, and the user's manager with them (at once, without
        # logind's UserStopDelaySec=), and the unit with it.
        self.assertTrue(wait_for(lambda: self.inside(["systemctl", "is-active", f"user@{WALL_UID}.service"]).stdout.strip()
                                 in ("inactive", "failed"), timeout=120, interval=1))
        self.assertTrue(wait_for(lambda: self.inside(["kill", "-0", str(pid)]).returncode != 0, timeout=30, interval=1))

    def log_in(self, session):
        with open(f"{self.root}/etc/lightdm/lightdm.conf.d/50-wall.conf", "w") as f:
            f.write(LIGHTDM_CONF.format(session=session))
        self.inside(["systemctl", "restart", "lightdm"])

    def assert_the_one_window(self, pid):
        """`pid` is the wall account's one picture window, and the only visible one."""
        x = ["env", "DISPLAY=:0", "XAUTHORITY=/var/run/lightdm/root/:0"]
        windows = self.inside(x + ["xdotool", "search", "--onlyvisible", "--class", "^glimmerpane$"]).stdout.split()
        self.assertEqual(len(windows), 1, windows)
        self.assertEqual(self.inside(["pgrep", "-u", "wall", "-x", "glimmerpane"]).stdout.split(), [str(pid)])

    def test_5_a_group_granted_reaches_the_window_at_the_next_login_as_check_shows(self):
        first = self.assert_window_of_the_unit()
        self.assertIn('follows no audit log: waiting for "/var/log/glimmerpane/reads.log", but it cannot enter '
                      '"/var/log/glimmerpane": it is not in group "glimmerpane"; as root: usermod -aG glimmerpane wall',
                      self.check_line(first))
        # The README's steps for a group granted later. The running window keeps the groups
        # the user's manager started with, and --check says so.
        self.inside(["usermod", "-aG", "glimmerpane", "wall"])
        self.assertIn('it lacks group "glimmerpane", which the account was given after it started', self.check_line(first))
        # Logged out of every session, the manager gone, then logged in again.
        self.log_out(first)
        self.log_in("openbox")
        pid = self.assert_window_of_the_unit(other_than=first)
        self.assert_the_one_window(pid)
        # It opens its log after its first pause; till then --check says it is starting.
        said = []

        def follows():
            said[:] = [self.check_line(pid)]
            return said[0].startswith(f'ok      picture window (pid {pid}): follows "{RELAY_LOG}"')
        self.assertTrue(wait_for(follows, timeout=60, interval=1), said)
        self.assertIn("glimmerpane", self.inside(["ps", "-o", "supgrp=", "-p", str(pid)]).stdout.strip().split(","))

    def test_6_a_desktop_whose_autostart_systemd_runs_gives_one_window_of_the_unit(self):
        first = self.assert_window_of_the_unit()
        self.log_out(first)
        self.log_in("systemd-autostart")
        pid = self.assert_window_of_the_unit(other_than=first)

        # The generated unit ran glimmerpane-session, which handed over to the user unit and
        # ended; with that starter done, the wall has one window, and it is the user unit's.
        def autostart(prop):
            return self.inside(["systemctl", "--user", "show", "-p", prop, "--value", AUTOSTART_UNIT],
                               user=True).stdout.strip()
        self.assertTrue(wait_for(lambda: autostart("ActiveState") == "inactive", timeout=60, interval=1),
                        autostart("ActiveState"))
        self.assertNotEqual(autostart("ExecMainStartTimestampMonotonic"), "0")
        self.assertEqual((autostart("Result"), autostart("ExecMainStatus")), ("success", "0"))
        said = self.inside(["journalctl", "--no-pager", "-o", "cat", f"_SYSTEMD_USER_UNIT={AUTOSTART_UNIT}"]).stdout
        self.assertIn("glimmerpane-session: starting the user unit glimmerpane.service on DISPLAY=:0", said)
        self.assert_the_one_window(pid)
        cgroup = self.inside(["cat", f"/proc/{pid}/cgroup"]).stdout
        self.assertTrue(cgroup.rstrip().endswith("/app.slice/glimmerpane.service"), cgroup)


if __name__ == "__main__":
    skipping_main.main()
