# SPDX-License-Identifier: MIT
"""A virtual X display for tests and tools: start Xvfb on a free display number, run a
program on it, find its windows, read the screen back, and stop exactly what was started.
For a starter that cannot let the server choose (xinit), free_display_number finds a number
that no server of any root on the machine holds.

Used as a module by the end-to-end tests, and from the command line by tools/run.sh:

    python3 xdisplay.py screenshot OUTPUT.png PROGRAM [ARG...]

starts a display, runs PROGRAM on it, waits until its window has drawn, saves a screenshot
of the whole screen to OUTPUT.png, and stops the program and the display.
"""

import os
import subprocess
import sys
import tempfile
import time

SCREEN_WIDTH = 2560
SCREEN_HEIGHT = 1600


def wait_for(condition, timeout=30.0, interval=0.1):
    """Polls `condition` until it returns something true; returns that, or None at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


class ScreenUnreadable(RuntimeError):
    """Reading the screen back failed; the message says what the reader and the server said."""


def display_held(number):
    """True when an X server, of this root or of any other on the machine, may hold display
    `number`: its lock or socket file is here, or a socket of that number is bound. A server
    listens on an abstract socket too, which every root of the machine shares (a chroot sees
    only its own /tmp, but all of /proc/net/unix), and a second server of the number then
    fails with "server already running"."""
    if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
        return True
    names = (f"/tmp/.X11-unix/X{number}", f"@/tmp/.X11-unix/X{number}")
    return any(path in names for path, _ in _unix_sockets())


def reserve_held_displays():
    """Lock files here for each display number whose socket another root's X server holds
    (bound on the machine, no lock in this /tmp): a starter that picks its number by the lock
    files and goes on when the machine's abstract socket is taken (weston's XWayland, whose
    clients would then reach the other server) passes over them. Returns the files made; the
    caller removes them once its server has its number."""
    prefix = "/tmp/.X11-unix/X"
    numbers = (path.lstrip("@").removeprefix(prefix) for path, _ in _unix_sockets()
               if path.lstrip("@").startswith(prefix))
    held = {int(number) for number in numbers if number.isdigit()}
    made = []
    for number in sorted(held):
        lock = f"/tmp/.X{number}-lock"
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        # The X servers' own form: the holder's pid, ten wide; this process lives on.
        os.write(fd, b"%10d\n" % os.getpid())
        os.close(fd)
        made.append(lock)
    return made


def free_display_number(first):
    """The first display number from `first` up that nothing holds, for a starter that cannot
    let the server choose (xinit). Another may still take it before the server does, so the
    starter retries on "server already running"."""
    return next(n for n in range(first, 30000) if not display_held(n))


def serves_display(pid, number):
    """True when process `pid` holds the socket that listens for display `number`: the server
    of that number is this very process, not one of another root."""
    inodes = {f"socket:[{inode}]" for path, inode in _unix_sockets()
              if path == f"@/tmp/.X11-unix/X{number}"}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") in inodes:
                return True
        except OSError:
            continue
    return False


def _unix_sockets():
    """(path, inode) of each bound Unix socket of the machine, an abstract one's path with a
    leading "@" (as /proc/net/unix writes it)."""
    with open("/proc/net/unix") as table:
        next(table)  # the heading
        return [(fields[7], fields[6]) for fields in (line.split() for line in table) if len(fields) >= 8]


def make_x_socket_folder():
    """Makes /tmp/.X11-unix as an X server does (everyone may make a socket there, sticky),
    for an XWayland started as another user; a folder already there is left as it is.
    (os.makedirs would take the umask off the mode: a compositor run as nobody could then
    not make its XWayland's socket in a brand-new root.)"""
    try:
        os.mkdir("/tmp/.X11-unix")
    except FileExistsError:
        return
    os.chmod("/tmp/.X11-unix", 0o1777)


def x_client_env(env):
    """`env` fit for the program as an X client: under the sanitizers, with the suppression
    of the X keyboard library's start-up (see asan.supp)."""
    if "ASAN_OPTIONS" in env:
        here = os.path.dirname(os.path.abspath(__file__))
        env["ASAN_OPTIONS"] += ":suppressions=" + os.path.join(here, "asan.supp")
    return env


def geometry_from_xwininfo(text):
    """(left, top, width, height) from what `xwininfo -id` printed, or None."""
    values = {}
    for line in text.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    try:
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))
    except (KeyError, ValueError):
        return None


class VirtualDisplay:
    """An Xvfb server of its own. The server picks a free display number itself (-displayfd),
    so tests running side by side never collide. The root window is black (-br)."""

    def __init__(self, width=SCREEN_WIDTH, height=SCREEN_HEIGHT, dpi=None):
        self.width = width
        self.height = height
        self.dpi = dpi  # the density the server reports for its screen (Xvfb's own when None)
        self.process = None
        self.name = None
        self.server_output = None  # what Xvfb wrote, kept for the report of a failed read

    def start(self):
        read_end, write_end = os.pipe()
        density = ["-dpi", str(self.dpi)] if self.dpi else []
        self.server_output = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{self.width}x{self.height}x24", "-br", "-nolisten", "tcp", "-noreset"] + density,
            pass_fds=(write_end,), stdout=self.server_output, stderr=subprocess.STDOUT)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            said = self.server_said()
            self.stop()
            raise RuntimeError(f"Xvfb did not start; it said:\n{said}")
        self.name = ":" + number.decode().strip()
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
        if self.server_output:
            self.server_output.close()
            self.server_output = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self, **extra):
        env = x_client_env(dict(os.environ))
        env["DISPLAY"] = self.name
        env.pop("QT_QPA_PLATFORM", None)
        env.update(extra)
        return env

    def run(self, args, stderr=subprocess.DEVNULL, extra_env=None):
        """Starts a program on this display (with `extra_env` on top of the display's
        environment); the caller stops it with stop_program."""
        return subprocess.Popen(args, env=self.env(**(extra_env or {})), stdout=subprocess.DEVNULL,
                                stderr=stderr)

    def tool(self, *args):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else ""

    def visible_windows(self, name=None, pid=None):
        """Ids of visible windows with exactly this title, or of this process."""
        if name is not None:
            out = self.tool("xdotool", "search", "--onlyvisible", "--name", f"^{name}$")
        else:
            out = self.tool("xdotool", "search", "--onlyvisible", "--pid", str(pid))
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """(left, top, width, height) of a window on the screen, as the X server has it."""
        return geometry_from_xwininfo(self.tool("xwininfo", "-id", str(window)))

    def undecorated(self, window):
        """True when the window asks the window manager for no decorations (no frame)."""
        out = self.tool("xprop", "-id", str(window), "_MOTIF_WM_HINTS")
        if "=" not in out:
            return False
        fields = [int(v, 16) for v in out.split("=", 1)[1].replace(" ", "").split(",")]
        return len(fields) >= 3 and (fields[0] & 2) != 0 and fields[2] == 0

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def screen(self):
        """The whole screen as a Screen (raw 8-bit RGB). A read that fails raises
        ScreenUnreadable, saying what the reader and the display's server said."""
        read = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                              env=self.env(), capture_output=True)
        if read.returncode != 0:
            raise ScreenUnreadable(
                f"the screen of {self.name} could not be read: import ended with {read.returncode} "
                f"({read.stderr.decode(errors='replace').strip()})\n{self.server_report()}")
        return Screen(read.stdout, self.width, self.height)

    def server_said(self):
        """What the X server this display started wrote, its last lines."""
        if not self.server_output:
            return ""
        size = os.fstat(self.server_output.fileno()).st_size
        start = max(0, size - 4000)
        return os.pread(self.server_output.fileno(), size - start, start).decode(errors="replace")

    def server_report(self):
        """Whether the display's X server still runs, and what it said."""
        if not self.process:
            return f"the X server of {self.name} was not started here"
        status = self.process.poll()
        state = "still runs" if status is None else f"has ended with {status}"
        return f"the X server of {self.name} (Xvfb, pid {self.process.pid}) {state}; it said:\n{self.server_said()}"


class Screen:
    def __init__(self, data, width, height):
        if len(data) != width * height * 3:
            raise ValueError(f"screenshot of {len(data)} bytes for {width}x{height}")
        self.data = data
        self.width = width
        self.height = height

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            return None
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def any_drawn(self, rect, background=(0, 0, 0)):
        """True when some pixel of a sparse grid over `rect` differs from the background."""
        left, top, width, height = rect
        for y in range(top, top + height, max(1, height // 16)):
            for x in range(left, left + width, max(1, width // 16)):
                p = self.pixel(x, y)
                if p is not None and p != background:
                    return True
        return False


def stop_program(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def screenshot_main(output, program_args):
    with VirtualDisplay() as display:
        program = display.run(program_args, stderr=None)
        try:
            def drawn():
                if program.poll() is not None:
                    return "exited"
                windows = display.visible_windows(pid=program.pid)
                if not windows:
                    return None
                rect = display.geometry(windows[0])
                return "drawn" if rect and display.screen().any_drawn(rect) else None

            state = wait_for(drawn, timeout=60)
            if state == "exited":
                print(f"glimmerpane ended before it showed a window (status {program.returncode})",
                      file=sys.stderr)
                return 1
            if state is None:
                print("no window was drawn within 60 seconds; saving the screen anyway",
                      file=sys.stderr)
            display.screenshot(output)
            print(f"Screenshot of the virtual display {display.name}: {output}")
            return 0
        finally:
            stop_program(program)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "screenshot":
        sys.exit(screenshot_main(sys.argv[2], sys.argv[3:]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
