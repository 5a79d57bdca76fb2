# SPDX-License-Identifier: MIT
"""Logins as a display manager or startx makes them, headless: an X server (Xvfb), a home
that holds a wall's conf (~/.config/glimmerpane/glimmerpane.conf) and its start picture, and
the session's own starter run in it, so that whatever starts the picture window is the
session's, not the test's:

- openbox: `openbox-session`, which runs the XDG autostart entries it finds in
  $XDG_CONFIG_DIRS/autostart (through PyXDG);
- i3: `i3 -c CONFIG` with the README's line in its config;
- startx/xinit with no window manager: `xinit ~/.xinitrc -- Xvfb` with the README's two lines,
  where the X server, started for the session alone, would reset whenever its last client
  left but for xinit's own connection, held while the session lives.

The end-to-end tests run it on the build (the autostart entry and glimmerpane-session from
dist/, the program from the build), tests/package/ on the installed package (the system's
/etc/xdg and /usr/bin). No systemd user manager answers in these sessions (a private runtime
folder, no session bus), so glimmerpane-session runs the program itself.
"""

import os
import shutil
import signal
import subprocess
import tempfile

from xdisplay import VirtualDisplay, free_display_number, serves_display, wait_for, x_client_env

# The lines the README gives for an i3 config and an ~/.xinitrc with no window manager.
I3_LINE = "exec --no-startup-id glimmerpane-session"
XINITRC_LINES = "glimmerpane-session &\nexec sleep infinity\n"


class Unavailable(Exception):
    """The session cannot start here; the message says why."""


def write_conf(home, placement, picture, conf_text=None):
    """A wall's home: the conf the README has the user write, and ~/glimmerpane."""
    folder = os.path.join(home, ".config", "glimmerpane")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(os.path.join(home, "glimmerpane"), exist_ok=True)
    if conf_text is None:
        conf_text = f'GLIMMERPANE_PLACEMENT="{placement}"\nGLIMMERPANE_PICTURE="{picture}"\n'
    with open(os.path.join(folder, "glimmerpane.conf"), "w") as f:
        f.write(conf_text)


class Session(VirtualDisplay):
    """Xvfb with a session started in it for `home`. `path` comes first in the session's
    PATH (where glimmerpane and glimmerpane-session are found), `config_dirs` is its
    XDG_CONFIG_DIRS (the system's when None)."""

    starter = ()

    def __init__(self, home, path=None, config_dirs=None, width=1024, height=768):
        super().__init__(width=width, height=height)
        self.home = home
        self.path = path
        self.config_dirs = config_dirs
        self.session = None
        self.runtime = None
        self.log = os.path.join(home, "session.log")

    def session_env(self):
        env = {"HOME": self.home, "DISPLAY": self.name, "LANG": "C.UTF-8",
               "PATH": os.pathsep.join(([self.path] if self.path else []) +
                                       [os.environ.get("PATH", "/usr/bin:/bin")]),
               # A runtime folder of the session's own and no session bus: no user manager.
               "XDG_RUNTIME_DIR": self.runtime, "USER": os.environ.get("USER", "root")}
        if self.config_dirs:
            env["XDG_CONFIG_DIRS"] = self.config_dirs
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return x_client_env(env)

    def start(self):
        missing = [p for p in ("Xvfb", self.starter[0]) if not shutil.which(p)]
        if missing:
            raise Unavailable("not installed: " + ", ".join(missing))
        super().start()
        self.runtime = tempfile.mkdtemp(prefix="glimmerpane-session-run-")
        with open(self.log, "ab") as out:
            # A process group of its own: stopping the session stops what it started.
            self.session = subprocess.Popen(list(self.starter), env=self.session_env(), cwd=self.home,
                                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
        return self

    def said(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def server_report(self):
        return f"{super().server_report()}\nthe session said:\n{self.said()}"

    def windows(self):
        """The visible windows of the program (its X class)."""
        out = self.tool("xdotool", "search", "--onlyvisible", "--class", "^glimmerpane$")
        return [int(w) for w in out.split()]

    def programs(self):
        """Pids of the program started for this session's home: it runs in ~/glimmerpane. (i3
        starts what its config names in a session of its own, out of the starter's group.)"""
        folder = os.path.realpath(os.path.join(self.home, "glimmerpane"))
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if (os.path.basename(os.readlink(f"/proc/{entry}/exe")) == "glimmerpane" and
                        os.readlink(f"/proc/{entry}/cwd") == folder):
                    pids.append(int(entry))
            except OSError:
                continue
        return pids

    def stop(self):
        for pid in self.programs():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        wait_for(lambda: not self.programs(), timeout=10)
        self.stop_starter()
        super().stop()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None


    def stop_starter(self):
        """Stops the session's starter and what it started in its process group."""
        if not self.session:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.session.pid, sig)
            except ProcessLookupError:
                break
            if sig == signal.SIGTERM:
                # The group's members, the session's leader among them, have a moment to go.
                wait_for(lambda: not _group_alive(self.session.pid), timeout=10)
        try:
            self.session.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self.session = None


def _group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


class OpenboxSession(Session):
    label = "openbox (openbox-session, with its XDG autostart)"
    starter = ("openbox-session",)

    def start(self):
        # openbox-session runs the XDG autostart entries only with PyXDG, in the system's Python.
        if subprocess.run(["/usr/bin/python3", "-c", "import xdg.DesktopEntry"],
                          capture_output=True).returncode != 0:
            raise Unavailable("PyXDG (python3-xdg), which openbox-session's XDG autostart needs, is not installed")
        return super().start()


class I3Session(Session):
    label = "i3 (its config holding the README's line)"

    def __init__(self, home, **kwargs):
        super().__init__(home, **kwargs)
        self.config = os.path.join(home, "i3.config")
        with open(self.config, "w") as f:
            f.write(I3_LINE + "\n")
        self.starter = ("i3", "-c", self.config)


class XinitSession(Session):
    """xinit starts the X server itself (as startx does), on a display number of its own, and
    runs ~/.xinitrc once the server is up. start() returns once it has: the server answers,
    and xinit holds its own connection to it (so the server does not reset under the
    session while xinit lives)."""

    label = "xinit with no window manager (~/.xinitrc holding the README's lines)"
    # xinit cannot let the server choose its number: the first one nothing holds from here up,
    # far above the low ones that servers choosing for themselves take.
    FIRST_NUMBER = 140
    TRIES = 10
    # What the X server says when the number is taken: by a server of another root or of the
    # machine (its abstract socket), or by one of this root that took it after the look (its
    # lock file).
    NUMBER_TAKEN = ("server already running", "Server is already active for display")

    def __init__(self, home, **kwargs):
        super().__init__(home, **kwargs)
        self.server = None  # xinit's X server: (pid, its start time), to stop that one alone

    def choose_number(self):
        return free_display_number(self.FIRST_NUMBER)

    def start(self):
        missing = [p for p in ("Xvfb", "xinit") if not shutil.which(p)]
        if missing:
            raise Unavailable("not installed: " + ", ".join(missing))
        xinitrc = os.path.join(self.home, ".xinitrc")
        with open(xinitrc, "w") as f:
            f.write(XINITRC_LINES)
        self.runtime = tempfile.mkdtemp(prefix="glimmerpane-session-run-")
        for _ in range(self.TRIES):
            self.name = f":{self.choose_number()}"
            said_before = len(self.said())
            env = self.session_env()
            del env["DISPLAY"]  # xinit names it
            with open(self.log, "ab") as out:
                self.session = subprocess.Popen(
                    ["xinit", xinitrc, "--", shutil.which("Xvfb"), self.name, "-screen", "0",
                     f"{self.width}x{self.height}x24", "-nolisten", "tcp"],
                    env=env, cwd=self.home, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                    start_new_session=True)

            def outcome():
                if self._up():
                    return "up"
                if any(words in self.said()[said_before:] for words in self.NUMBER_TAKEN):
                    return "taken"
                return "ended" if self.session.poll() is not None else None
            state = wait_for(outcome, timeout=60)
            if state == "up":
                return self
            if state == "taken":
                # Another server took the number first: the next one. xinit is stopped at
                # once: with its own server gone, it would connect to that other server of the
                # number in a moment, and start the session there.
                self.stop_starter()
                continue
            report = self.server_report()
            self.stop()
            raise RuntimeError(f"{self.label}: the session's X server {self.name} did not come up\n{report}")
        raise RuntimeError(f"{self.label}: every display number tried was taken first\n{self.said()}")

    def _up(self):
        """True when xinit's own server listens on the session's number and xinit has run
        ~/.xinitrc, which it does only once it holds its connection to that server."""
        children = _children(self.session.pid)
        server = next((pid for pid in children if _exe(pid) == "Xvfb"), None)
        if server is None or len(children) < 2 or not serves_display(server, self.name.lstrip(":")):
            return False
        self.server = (server, _start_time(server))
        return True

    def server_report(self):
        if not self.server:
            return f"the session's X server {self.name} never listened\nthe session (xinit and its server) said:\n{self.said()}"
        pid = self.server[0]
        state = "still runs" if _start_time(pid) == self.server[1] else "has ended"
        return (f"the session's X server {self.name} (pid {pid}) {state}\n"
                f"the session (xinit and its server) said:\n{self.said()}")

    def stop(self):
        super().stop()
        # xinit ends its server as it ends; one left behind is this session's own (xinit puts
        # it in a process group of its own).
        if self.server and _start_time(self.server[0]) == self.server[1]:
            try:
                os.kill(self.server[0], signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.server = None


def _children(pid):
    found = []
    for stat in os.listdir("/proc"):
        if stat.isdigit():
            fields = _stat_fields(int(stat))
            if fields and fields[1] == str(pid):
                found.append(int(stat))
    return found


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command name: state, ppid, pgrp, ..."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def _start_time(pid):
    fields = _stat_fields(pid)
    return fields[19] if fields else None


def _exe(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def all_sessions():
    return {"Openbox": OpenboxSession, "I3": I3Session, "Xinit": XinitSession}
