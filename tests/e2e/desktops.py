# SPDX-License-Identifier: MIT
"""The desktops the end-to-end tests start themselves, headless: an X server (Xvfb) with no
window manager or with one, and Wayland compositors whose XWayland the program stands on.

Each desktop is an X display with VirtualDisplay's means (run, tool, geometry,
visible_windows, undecorated) for the program and the tools, plus `shown(window)`: the pixels
the desktop shows, read back in screen coordinates, and what that read-back proves. A desktop
that cannot start on this machine raises Unavailable with the reason.

Compositors refuse to run as root or want a session bus, so as root they run as `nobody`
(setpriv) in a private runtime folder of their own, inside dbus-run-session where they need
one; each is started in a process group of its own and stopped by that group, never by name.
"""

import glob
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile

from xdisplay import (Screen, VirtualDisplay, make_x_socket_folder, reserve_held_displays, serves_display,
                      stop_program, wait_for, x_client_env)

WIDTH, HEIGHT = 2560, 1600  # room for the layout window's designed place (378, 265, 783x1280)


class Unavailable(Exception):
    """The desktop cannot start here; the message says why."""


def _missing(*programs):
    absent = [p for p in programs if not shutil.which(p)]
    if absent:
        raise Unavailable("not installed: " + ", ".join(absent))


def _stop_group(process):
    """Stops a process started in a group of its own, with everything it started there."""
    if process is None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    except ProcessLookupError:
        return
    # What is left of the group once its leader has gone (sway's helper that waits on its
    # XWayland, which holds SIGTERM back) is ours too.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


def _root_property(display, name):
    return display.tool("xprop", "-root", name)


class _Desktop(VirtualDisplay):
    label = ""
    # What the pixel read-back proves on this desktop.
    pixels_prove = "the X server's screen: what is shown"

    def __init__(self):
        super().__init__(width=WIDTH, height=HEIGHT)
        self.groups = []

    def spawn(self, args, env, log=None):
        """Starts `args` in a process group of its own; stop() stops the group."""
        out = open(log, "ab") if log else subprocess.DEVNULL
        process = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT if log else out,
                                   start_new_session=True)
        if log:
            out.close()
        self.groups.append(process)
        return process

    def stop(self):
        for process in reversed(self.groups):
            _stop_group(process)
        self.groups = []
        super().stop()

    def shown(self, window):
        return self.screen()

    # A second output that goes away and comes back, as a TV switched off and on does. On
    # Xvfb the screen is cut in two RandR monitors (as two outputs would be, to the desktop
    # and to Qt alike): "A" the left half, on the screen's own output, and "B" the right.
    can_lose_an_output = None  # or the reason it cannot

    def second_output(self):
        """Makes the second output; returns its (left, top)."""
        half = self.width // 2
        self.tool("xrandr", "--setmonitor", "A", f"{half}/{half // 4}x{self.height}/{self.height // 4}+0+0", "screen")
        self.tool("xrandr", "--setmonitor", "B", f"{half}/{half // 4}x{self.height}/{self.height // 4}+{half}+0", "none")
        return (half, 0)

    def output_away(self):
        self.tool("xrandr", "--delmonitor", "B")

    def output_back(self):
        half = self.width // 2
        self.tool("xrandr", "--setmonitor", "B", f"{half}/{half // 4}x{self.height}/{self.height // 4}+{half}+0", "none")

    def one_output(self):
        self.tool("xrandr", "--delmonitor", "B")
        self.tool("xrandr", "--delmonitor", "A")

    def idle_inhibited(self, window):
        """Whether the desktop says it keeps from blanking the screen for the window, or None
        where it says nothing of it."""
        return None

    def managed(self, window):
        """True when the window manager lists the window among its clients (the list a taskbar
        shows), None when it keeps no such list."""
        out = _root_property(self, "_NET_CLIENT_LIST")
        if "#" not in out:
            return None
        listed = [w.strip() for w in out.split("#", 1)[1].split(",")]
        return window in [int(w, 16) for w in listed if w]  # an empty list reads as one empty item


class BareX(_Desktop):
    label = "X (Xvfb), no window manager"

    def start(self):
        _missing("Xvfb")
        return super().start()


class XWithManager(_Desktop):
    """Xvfb with a window manager, started once it answers on the display."""

    def __init__(self, label, command):
        super().__init__()
        self.label = label
        self.command = command
        self.home = None

    def start(self):
        _missing("Xvfb", self.command[0])
        super().start()
        self.home = tempfile.mkdtemp(prefix="glimmerpane-wm-")
        log = os.path.join(self.home, "wm.log")
        manager = self.spawn(self.command, self.env(HOME=self.home), log=log)
        # An EWMH manager names itself on the root window once it has taken the screen.
        if not wait_for(lambda: manager.poll() is not None or "window id" in
                        _root_property(self, "_NET_SUPPORTING_WM_CHECK"), timeout=30) or manager.poll() is not None:
            with open(log, errors="replace") as f:
                said = f.read()[-300:]
            self.stop()
            raise Unavailable(f"{self.command[0]} did not start: {said.strip()}")
        return self

    def stop(self):
        super().stop()
        if self.home:
            shutil.rmtree(self.home, ignore_errors=True)


class _Compositor(_Desktop):
    """A Wayland compositor with XWayland, run as nobody when the tests run as root."""

    needs = ()
    can_lose_an_output = "its outputs cannot be removed and added again from outside here"
    pixels_prove = ("the window's own pixels in XWayland (the compositor's output cannot be "
                    "read here): the picture is drawn into the window; where the window stands "
                    "is proved by the X server's geometry")

    def __init__(self):
        super().__init__()
        self.runtime = None
        self.xauthority = None
        self.log = None

    def session_env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.runtime,
               "XDG_RUNTIME_DIR": self.runtime, "LIBGL_ALWAYS_SOFTWARE": "1"}
        env.update(extra)
        return env

    def as_session_user(self, args):
        if os.geteuid() != 0:
            return args
        _missing("setpriv")
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", *args]

    def prepare(self):
        _missing(*self.needs)
        self.runtime = tempfile.mkdtemp(prefix="glimmerpane-wayland-")
        os.chmod(self.runtime, 0o700)
        if os.geteuid() == 0:
            os.chown(self.runtime, 65534, 65534)
        self.log = os.path.join(self.runtime, "compositor.log")
        # XWayland puts its socket where every X client looks for it.
        make_x_socket_folder()

    def fail(self, what):
        said = ""
        if self.log and os.path.exists(self.log):
            with open(self.log, errors="replace") as f:
                lines = [line for line in f.read().splitlines() if line.strip()]
            said = " | ".join(lines[-4:])
        self.stop()
        raise Unavailable(f"{what}: {said}" if said else what)

    def env(self, **extra):
        env = x_client_env({k: v for k, v in os.environ.items()
                            if k not in ("DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "WAYLAND_DISPLAY")})
        env["DISPLAY"] = self.name
        if self.xauthority:
            env["XAUTHORITY"] = self.xauthority
        env.update(extra)
        return env

    def window_pixels(self, window, rect):
        """The window's own pixels, placed at its rectangle on an otherwise black screen."""
        left, top, width, height = rect
        data = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"],
                              env=self.env(), capture_output=True).stdout
        if len(data) != width * height * 3:
            return None
        screen = bytearray(self.width * self.height * 3)
        for row in range(height):
            y = top + row
            if not 0 <= y < self.height:
                continue
            x0, x1 = max(0, left), min(self.width, left + width)
            if x0 >= x1:
                continue
            src = (row * width + (x0 - left)) * 3
            screen[(y * self.width + x0) * 3:(y * self.width + x1) * 3] = data[src:src + (x1 - x0) * 3]
        return Screen(bytes(screen), self.width, self.height)

    def shown(self, window):
        rect = self.geometry(window)
        return self.window_pixels(window, rect) if rect else None

    def stop(self):
        super().stop()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None

    def wayland_env(self, **extra):
        """The environment of a client of both the X display and the compositor itself, as a
        program of the session has it."""
        return dict(self.env(**extra), XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.wayland)

    def wait_for_x(self, find):
        self.name = wait_for(find, timeout=60)
        if not self.name:
            self.fail(f"{self.label} started no XWayland")
        if not wait_for(lambda: "name of display" in self.tool("xdpyinfo"), timeout=30):
            self.fail(f"{self.label}'s XWayland {self.name} does not answer")


class Sway(_Compositor):
    label = "sway (wlroots, headless) through XWayland"
    needs = ("sway", "swaymsg", "grim", "xhost", "Xwayland")
    pixels_prove = "sway's output, read with grim: what is shown"

    def start(self):
        self.prepare()
        config = os.path.join(self.runtime, "sway.conf")
        with open(config, "w") as f:
            # The default configuration's behaviour (no rules), with XWayland started at once.
            # (No `exec` line: sway's helper for it leaves a process behind in a session of
            # its own when sway is stopped.)
            f.write(f"xwayland force\noutput * resolution {WIDTH}x{HEIGHT}\n")
        os.chmod(config, 0o644)
        sway = self.spawn(self.as_session_user(["sway", "-c", config]),
                          self.session_env(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                                           WLR_RENDERER="pixman"), log=self.log)

        def x_display():
            # sway's XWayland, in sway's process group, names its display on its command line.
            for stat in glob.glob("/proc/[0-9]*/stat"):
                fields = (_read(stat) or "").rsplit(")", 1)[-1].split()
                if len(fields) > 2 and fields[2] == str(sway.pid):
                    words = (_read(stat.replace("stat", "cmdline")) or "").split("\0")
                    if words and os.path.basename(words[0]) == "Xwayland" and len(words) > 1:
                        return words[1]
            return None
        self.name = wait_for(x_display, timeout=60)
        if not self.name:
            self.fail("sway started no XWayland")
        # XWayland lets in only its own user: let the tests' user in too.
        let_in = self.as_session_user(["xhost", f"+si:localuser:{_user()}"])
        if not wait_for(lambda: subprocess.run(let_in, env=self.session_env(DISPLAY=self.name),
                                               capture_output=True, timeout=60).returncode == 0, timeout=60):
            self.fail(f"sway's XWayland {self.name} does not answer")
        self.wait_for_x(lambda: self.name)
        sockets = [s for s in glob.glob(os.path.join(self.runtime, "wayland-*")) if not s.endswith(".lock")]
        self.wayland = os.path.basename(sockets[0]) if sockets else None
        # sway names its IPC socket to the clients it starts; the program finds sway by it.
        self.ipc = (glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock")) or [None])[0]
        return self

    def env(self, **extra):
        env = super().env(**extra)
        if getattr(self, "ipc", None) and "SWAYSOCK" not in extra:
            env["SWAYSOCK"] = self.ipc
        return env

    # sway 1.7 cannot disable a headless output: the commit fails ("Failed to commit output")
    # and the output stays, so an output that goes cannot be made here.
    can_lose_an_output = "its headless outputs cannot be disabled (sway 1.7 fails to commit the change)"

    def output_back(self):
        self.swaymsg("output", self.second, "enable")

    def one_output(self):
        self.swaymsg("output", self.second, "disable")

    def idle_inhibited(self, window):
        def find(node):
            if node.get("window") == window:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        result = subprocess.run(["swaymsg", "-s", self.ipc, "-r", "-t", "get_tree"], capture_output=True, text=True)
        node = find(json.loads(result.stdout)) if result.returncode == 0 else None
        return node.get("inhibit_idle") if node else None

    def shown(self, window):
        result = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True,
                                env=dict(self.env(), XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.wayland))
        return _screen_from_ppm(result.stdout) if result.returncode == 0 else None


class Cage(_Compositor):
    """A kiosk: cage runs one application and fills its output with every window it shows."""
    label = "cage (wlroots kiosk, headless) through XWayland"
    needs = ("cage", "xhost", "Xwayland")
    # Read with grim, cage's headless output (wlroots 0.15, pixman) keeps showing an X
    # window's first buffer, at its first place, after cage has maximised it: a plain xmessage
    # stays at its own place and size there too. The window's own pixels are what it draws.
    pixels_prove = ("the window's own pixels in XWayland, where cage has given it the whole output: "
                    "cage's headless output keeps showing an X window's first buffer (an xmessage too), "
                    "so it proves nothing of later drawing")

    def start(self):
        self.prepare()
        marker = os.path.join(self.runtime, "x-display")
        # cage's one application learns the X display cage started, lets the tests' user in,
        # says so, and waits: the program and the tools are started from outside.
        kiosk = os.path.join(self.runtime, "kiosk.sh")
        with open(kiosk, "w") as f:
            f.write(f"#!/bin/sh\nxhost +si:localuser:{_user()} >/dev/null\n"
                    f"echo \"$DISPLAY $WAYLAND_DISPLAY\" > {marker}\nexec sleep infinity\n")
        os.chmod(kiosk, 0o755)
        self.spawn(self.as_session_user(["cage", "--", kiosk]),
                   self.session_env(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                                    WLR_RENDERER="pixman"), log=self.log)
        self.wait_for_x(lambda: ((_read(marker) or "").split() or [None])[0])
        words = (_read(marker) or "").split()
        self.wayland = words[1] if len(words) > 1 else None
        return self

class Labwc(_Compositor):
    """labwc, the stacking wlroots compositor most wall boards run (Debian 13 packages it; 12
    does not), headless with two outputs: the second is switched on and off with wlr-randr, as
    a TV on a second port comes and goes."""
    label = "labwc (wlroots, headless) through XWayland"
    needs = ("labwc", "grim", "wlr-randr", "xhost", "Xwayland")
    pixels_prove = "labwc's output, read with grim: what is shown"
    can_lose_an_output = None
    outputs = ("HEADLESS-1", "HEADLESS-2")

    def start(self):
        if not shutil.which("labwc"):
            raise Unavailable("labwc is not installed (Debian packages it from Debian 13 on)")
        self.prepare()
        marker = os.path.join(self.runtime, "displays")
        # labwc starts XWayland at the first X client: the start-up command is that client,
        # learns the displays from its environment and lets the tests' user in (XWayland
        # admits its own user only).
        starter = os.path.join(self.runtime, "started.sh")
        with open(starter, "w") as f:
            f.write(f"#!/bin/sh\nxhost +si:localuser:{_user()} >/dev/null && "
                    f"echo \"$WAYLAND_DISPLAY $DISPLAY\" > {marker}.part && mv {marker}.part {marker}\n")
        os.chmod(starter, 0o755)
        config = os.path.join(self.runtime, "config")
        os.mkdir(config)  # empty: labwc's built-in defaults, as a wall board's without a theme
        os.chmod(config, 0o755)
        self.spawn(self.as_session_user(["labwc", "--config-dir", config, "--startup", starter]),
                   self.session_env(WLR_BACKENDS="headless", WLR_HEADLESS_OUTPUTS=str(len(self.outputs)),
                                    WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"), log=self.log)
        words = wait_for(lambda: (_read(marker) or "").split() or None, timeout=60)
        if not words or len(words) < 2:
            self.fail("labwc started no XWayland")
        self.wayland, self.name = words[0], words[1]
        # One output of the designed size; the second is made by second_output().
        self.wlr_randr("--output", self.outputs[0], "--custom-mode", f"{WIDTH}x{HEIGHT}", "--pos", "0,0")
        self.one_output()
        self.wait_for_x(lambda: self.name)
        return self

    def wlr_randr(self, *args):
        result = subprocess.run(["wlr-randr", *args], capture_output=True, text=True,
                                env=dict(self.session_env(), WAYLAND_DISPLAY=self.wayland))
        if result.returncode != 0:
            raise AssertionError(f"wlr-randr {' '.join(args)}: {result.stderr.strip()}")

    def second_output(self):
        self.output_back()
        return (WIDTH, 0)

    def output_away(self):
        self.wlr_randr("--output", self.outputs[1], "--off")

    def output_back(self):
        self.wlr_randr("--output", self.outputs[1], "--on", "--custom-mode", f"{WIDTH // 2}x{HEIGHT}",
                       "--pos", f"{WIDTH},0")

    def one_output(self):
        self.output_away()

    # labwc has no IPC to ask whether it keeps its idle off for the window (idle_inhibited
    # stays None); test_wayland_idle.py runs a real swayidle on it instead.

    def shown(self, window):
        result = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True,
                                env=dict(self.env(), XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.wayland))
        return _screen_from_ppm(result.stdout) if result.returncode == 0 else None


class Mutter(_Compositor):
    label = "GNOME's mutter (Wayland, headless) through XWayland"
    needs = ("mutter", "dbus-run-session", "Xwayland")

    def start(self):
        self.prepare()
        self.spawn(self.as_session_user(
            ["dbus-run-session", "--", "mutter", "--wayland", "--headless",
             "--virtual-monitor", f"{WIDTH}x{HEIGHT}", f"--wayland-display={os.path.basename(self.runtime)}"]),
            self.session_env(), log=self.log)

        def x_display():
            for line in (_read(self.log) or "").splitlines():
                if "Using public X11 display" in line:
                    # "Using public X11 display :0, (using :1 for managed services)"
                    return line.split("Using public X11 display", 1)[1].split()[0].rstrip(",.")
            return None
        self.name = wait_for(x_display, timeout=60)
        if not self.name:
            self.fail("mutter started no XWayland")
        self.xauthority = wait_for(lambda: (glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*")) or [None])[0],
                                   timeout=30)
        self.wait_for_x(lambda: self.name)
        return self


class Weston(_Compositor):
    label = "weston (headless) through XWayland"
    needs = ("weston", "weston-screenshooter", "convert", "Xwayland")
    pixels_prove = "weston's output, read with its screenshooter: what is shown"

    def start(self):
        _missing(*self.needs)
        try:
            self.session = WestonSession(xwayland=True, size=(WIDTH, HEIGHT), screenshots=True)
        except RuntimeError as e:
            raise Unavailable(str(e))
        self.name = self.session.x_display
        return self

    def shown(self, window):
        # weston-screenshooter writes a PNG into its working folder.
        with tempfile.TemporaryDirectory() as folder:
            if subprocess.run(["weston-screenshooter"], cwd=folder, env=self.session.env(),
                              capture_output=True, timeout=60).returncode != 0:
                return None
            shots = glob.glob(os.path.join(folder, "*.png"))
            if not shots:
                return None
            ppm = subprocess.run(["convert", shots[0], "-depth", "8", "ppm:-"], capture_output=True).stdout
        return _screen_from_ppm(ppm)

    def stop(self):
        super().stop()
        if getattr(self, "session", None):
            self.session.stop()
            self.session = None


class KWin(_Compositor):
    label = "KDE's kwin (Wayland, virtual) through XWayland"
    needs = ("kwin_wayland", "dbus-run-session", "Xwayland")

    def start(self):
        self.prepare()
        kwin = shutil.which("kwin_wayland")
        try:
            subprocess.run([kwin, "--version"], capture_output=True)
        except PermissionError:
            # Debian gives kwin_wayland a file capability (CAP_SYS_NICE, for its real-time
            # thread); where the machine (a container) may not grant it, the installed binary
            # cannot even be started. A copy carries no capability and runs without it.
            copy = os.path.join(self.runtime, "kwin_wayland")
            shutil.copy(kwin, copy)
            os.chmod(copy, 0o755)
            kwin = copy
        marker = os.path.join(self.runtime, "x-display")
        # The application kwin starts once XWayland is up learns its display, lets the tests'
        # user in and ends (kwin starts it in a session of its own, which stopping kwin's
        # process group would not reach).
        starter = os.path.join(self.runtime, "started.sh")
        with open(starter, "w") as f:
            f.write(f"#!/bin/sh\necho \"$DISPLAY $XAUTHORITY\" > {marker}\n"
                    f"xhost +si:localuser:{_user()} >/dev/null\n")
        os.chmod(starter, 0o755)
        self.spawn(self.as_session_user(
            ["dbus-run-session", "--", kwin, "--virtual", "--xwayland", "--socket", os.path.basename(self.runtime),
             "--width", str(WIDTH), "--height", str(HEIGHT), starter]),
            self.session_env(KWIN_COMPOSE="Q"), log=self.log)

        def x_display():
            text = _read(marker)
            return text.split()[0] if text and text.split() else None
        self.wait_for_x(x_display)
        words = (_read(marker) or "").split()
        self.xauthority = words[1] if len(words) > 1 else None
        return self


def _user():
    return pwd.getpwuid(os.geteuid()).pw_name


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError:
        return None


def _screen_from_ppm(data):
    """A binary PPM (P6, 8-bit, as grim writes it) as a Screen."""
    head = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not head:
        return None
    width, height = int(head.group(1)), int(head.group(2))
    return Screen(data[head.end():head.end() + width * height * 3], width, height)


def all_desktops():
    """Every desktop of the table, in its order, by a short name of its own."""
    return {
        "BareX": BareX(),
        "Openbox": XWithManager("openbox (X)", ["openbox", "--sm-disable"]),
        "Metacity": XWithManager("metacity (X)", ["metacity"]),
        "I3": XWithManager("i3 (X), its default configuration", ["i3", "-c", "/dev/null"]),
        "Mutter": Mutter(),
        "KWin": KWin(),
        "Sway": Sway(),
        "Labwc": Labwc(),
        "Weston": Weston(),
        "Cage": Cage(),
    }


class WestonSession:
    """A real Wayland compositor (weston, headless), with XWayland or without it."""

    def __init__(self, xwayland, size=None, screenshots=False):
        self.runtime = tempfile.mkdtemp(prefix="glimmerpane-wayland-")
        os.chmod(self.runtime, 0o700)
        # A name of its own, as the runtime folder is: never one another session may hold.
        self.socket = "glimmerpane-" + os.path.basename(self.runtime)
        self.log = os.path.join(self.runtime, "weston.log")
        # XWayland puts its socket where every X client looks for it.
        make_x_socket_folder()
        args = ["weston", "--backend=headless-backend.so", f"--socket={self.socket}", f"--log={self.log}"]
        if xwayland:
            args.append("--xwayland")
        if size:
            args += [f"--width={size[0]}", f"--height={size[1]}"]
        if screenshots:
            # The headless output is drawn only with a renderer (its default draws nothing),
            # and weston lets a client take a screenshot only with its debug protocols on.
            args += ["--use-pixman", "--debug"]
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # weston takes the first display number without a lock file here, and keeps it even
        # when the machine's abstract socket of that number is another root's server: the
        # numbers held elsewhere get a lock file of this test's while weston chooses.
        reserved = reserve_held_displays() if xwayland else []
        try:
            self.process = subprocess.Popen(args, env=dict(env, XDG_RUNTIME_DIR=self.runtime),
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.x_display = None
            ready = wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.socket)), timeout=30)
            if not ready:
                self.stop()
                raise RuntimeError("weston did not start")
            if xwayland:
                self.x_display = wait_for(self._x_display_from_log, timeout=30)
                if not self.x_display:
                    self.stop()
                    raise RuntimeError("weston started no XWayland")
                if not serves_display(self.process.pid, self.x_display.lstrip(":")):
                    self.stop()
                    raise RuntimeError(f"weston's XWayland {self.x_display} is not the machine's "
                                       f"server of that number (another root's holds its socket)")
        finally:
            for lock in reserved:
                os.unlink(lock)

    def _x_display_from_log(self):
        with open(self.log, errors="replace") as log:
            for line in log:
                if "xserver listening on display" in line:
                    return line.split()[-1]
        return None

    def env(self, **extra):
        env = x_client_env({k: v for k, v in os.environ.items() if k not in ("DISPLAY", "QT_QPA_PLATFORM")})
        env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        if self.x_display:
            env["DISPLAY"] = self.x_display
        env.update(extra)
        return env

    def stop(self):
        stop_program(self.process)
        shutil.rmtree(self.runtime, ignore_errors=True)
