#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-program figures of the real binary under its own Xvfb.

With --audit file (the default) the program's audit log is a file of ours
(GLIMMERPANE_AUDIT_LOG): the driver appends generated events to it and watches the screen.

  - open-to-picture latency: an access event for a ".pxp" file is appended, then the screen is
    read until the window shows that file's bitmap; tries alternate between two files so each
    one is a visible switch, and start at a random moment against the window's one-second timer;
  - the same with a wall's pictures: 3840 x 2160 24-bit bitmaps stretched over a 1920 x 1080
    window;
  - idle CPU, in display mode and in layout mode, with no events;
  - resident memory idle, then after a burst of a million events (and the time the watcher
    needs to get through them, seen as the next access shown).

With --audit auditd the two latency figures are taken through the real kernel audit and
auditd instead: the driver reads the ".pxp" file itself in a folder under a read watch, and
the program follows auditd's own log. Needs root; auditd is started only when none runs (and
then stopped again), the kernel's audit flag is put back and the watch rule removed. Run it
under `flock /tmp/glimmerpane-auditd.lock` where others share the machine's audit.

With --audit relay the same, but through glimmerpane-relay (--relay): an auditd of the driver's
own (none may run already) hands each event to the relay, and the program follows the relay's
log. The relay's user and group are added where missing and removed again.

  program_driver.py --program build-bench/glimmerpane --logs DIR --out results.json
                    [--audit file|auditd|relay] [--relay PATH] [--tries 50] [--idle-seconds 30] [--burst million.log]
"""
import argparse
import ctypes
import ctypes.util
import importlib.util
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOW = (100, 100, 320, 240)  # left, top, width, height
SCREEN_SIZE = (2560, 1600)  # room for the wall's window
START, RED, GREEN = (0, 0, 255), (255, 0, 0), (0, 160, 0)
PICTURES = [("plan.pxp", RED), ("elevation.pxp", GREEN)]
PICTURE_SIZE = (64, 48)
# A wall's pictures: 4K bitmaps (24 MB each) stretched over a full-HD window.
WALL_WINDOW = (100, 100, 1920, 1080)
WALL_PICTURE_SIZE = (3840, 2160)
WALL_PICTURES = [("wall-plan.pxp", RED), ("wall-elevation.pxp", GREEN)]


def probe_of(window):
    return (window[0] + window[2] // 2, window[1] + window[3] // 2)


def load_generator():
    found = importlib.util.spec_from_file_location("gen_auditlog", os.path.join(HERE, "gen_auditlog.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def write_bmp(path, width, height, rgb):
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += b"\0" * ((4 - len(row) % 4) % 4)
    pixels = row * height
    header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = ((40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little")
            + (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 4
            + len(pixels).to_bytes(4, "little") + (2835).to_bytes(4, "little") * 2 + b"\0" * 8)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


class XImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", XImageFuncs)]


class Screen:
    """Reads single pixels of the X server's root window (a 24-bit TrueColor screen)."""

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = x11.XDefaultRootWindow(self.dpy)

    def pixel(self, x, y):
        image = self.x11.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        data = image.contents.data
        rgb = (data[2], data[1], data[0])
        image.contents.f.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        return rgb


def near(a, b):
    return all(abs(x - y) <= 8 for x, y in zip(a, b))


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             "%dx%dx24" % SCREEN_SIZE,
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


class Program:
    """The program under test, with its standard error lines time-stamped as they come."""

    def __init__(self, binary, args, cwd, env):
        self.proc = subprocess.Popen([binary] + args, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))

    def first_line_after(self, text, since):
        with self.lock:
            for stamp, line in self.lines:
                if stamp >= since and text in line:
                    return stamp
        return None

    def wait_line(self, text, deadline):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            if self.first_line_after(text, 0) is not None:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def cpu_seconds(self):
        """CPU time of all the program's threads, to the nanosecond where the kernel keeps
        schedstat (clock ticks of 10 ms would be too coarse for a fraction of a per mille)."""
        try:
            total = 0
            task_dir = "/proc/%d/task" % self.proc.pid
            for task in os.listdir(task_dir):
                with open(os.path.join(task_dir, task, "schedstat")) as f:
                    total += int(f.read().split()[0])
            return total / 1e9
        except (OSError, ValueError, IndexError):
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
        return float("nan")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class AuditLog:
    """The log the program follows; access events are appended exactly as auditd writes them."""

    def __init__(self, path, generator):
        self.path = path
        self.gen = generator.Gen(seed=7, serial=3000, t0=time.time())

    def append_access(self, name):
        text = "".join(self.gen.access("/srv/plans/" + name))
        with open(self.path, "a") as f:
            f.write(text)
        return time.monotonic()  # the moment the event is in the log

    def append_file(self, source):
        with open(source, "rb") as src, open(self.path, "ab") as dst:
            shutil.copyfileobj(src, dst, 1 << 20)


class AuditdTrail:
    """The real thing: a folder under a read watch, whose ".pxp" files the driver reads itself;
    the kernel audits each read and auditd writes it to its own log, which the program follows.
    Set up in the constructor, undone (only what was done) by close()."""

    def __init__(self, work):
        self.undo = []
        if os.geteuid() != 0:
            raise RuntimeError("--audit auditd needs root")
        status = self.status()
        if status.get("enabled") == 2:
            raise RuntimeError("the kernel's audit configuration is locked")
        try:
            if status.get("enabled") != 1:
                subprocess.run(["auditctl", "-e", "1"], check=True, capture_output=True)
                self.undo.append(["auditctl", "-e", str(status.get("enabled", 0))])
            if not status.get("pid") or not os.path.exists("/proc/%d" % status["pid"]):
                subprocess.run(["auditd"], check=True, capture_output=True, timeout=60)
                end = time.monotonic() + 30
                while not self.status().get("pid") and time.monotonic() < end:
                    time.sleep(0.1)
                pid = self.status().get("pid")
                if not pid:
                    raise RuntimeError("auditd started but never registered with the kernel")
                self.undo.append(pid)
            self.add_watch(work)
        except Exception:
            self.close()
            raise

    def add_watch(self, work):
        """The folder under a read watch whose ".pxp" files the driver reads."""
        self.watched = os.path.join(work, "watched")
        os.mkdir(self.watched)
        rule = ["-w", self.watched, "-p", "r", "-k", "glimmerpane-bench-%d" % os.getpid()]
        subprocess.run(["auditctl"] + rule, check=True, capture_output=True)
        self.undo.append(["auditctl", "-W"] + rule[1:])

    @staticmethod
    def status():
        out = subprocess.run(["auditctl", "-s"], capture_output=True, text=True, check=True).stdout
        return {k: int(v) for k, v in re.findall(r"^(\w+) (\d+)", out, re.M)}

    def add_file(self, name):
        with open(os.path.join(self.watched, name), "w") as f:
            f.write("a plan\n")

    def append_access(self, name):
        t0 = time.monotonic()
        with open(os.path.join(self.watched, name), "rb") as f:
            f.read()
        return t0  # the moment of the read, before the kernel saw it

    def close(self):
        for step in reversed(self.undo):
            if isinstance(step, int):  # the auditd this driver started
                try:
                    os.kill(step, signal.SIGTERM)
                except OSError:
                    pass
                end = time.monotonic() + 30
                while os.path.exists("/proc/%d" % step) and time.monotonic() < end:
                    time.sleep(0.1)
            else:
                subprocess.run(step, capture_output=True)
        self.undo = []


class RelayTrail(AuditdTrail):
    """auditd with the relay as its plugin: the watched folder's reads reach the program through
    the relay's log. Set up in the constructor, undone by close()."""

    def __init__(self, work, relay):
        self.undo = []
        if os.geteuid() != 0:
            raise RuntimeError("--audit relay needs root")
        status = self.status()
        if status.get("enabled") == 2:
            raise RuntimeError("the kernel's audit configuration is locked")
        if status.get("pid") and os.path.exists("/proc/%d" % status["pid"]):
            raise RuntimeError("an auditd already runs; the one with the relay would replace it")
        found = importlib.util.spec_from_file_location(
            "auditd_with_relay", os.path.join(HERE, "..", "tests", "e2e", "auditd_with_relay.py"))
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        try:
            accounts = module.RelayAccounts()
            self.undo.append(accounts.remove)
            if status.get("enabled") != 1:
                subprocess.run(["auditctl", "-e", "1"], check=True, capture_output=True)
                self.undo.append(["auditctl", "-e", str(status.get("enabled", 0))])
            os.chmod(work, 0o755)  # the relay, once its own user, walks through to its log
            self.relay_log = os.path.join(work, "relay", "reads.log")
            auditd = module.AuditdWithRelay(os.path.join(work, "audit"), os.path.abspath(relay), self.relay_log)
            auditd.start()
            self.undo.append(auditd.stop)
            self.add_watch(work)
        except Exception:
            self.close()
            raise

    def close(self):
        for step in reversed(self.undo):
            if callable(step):
                step()
            else:
                subprocess.run(step, capture_output=True)
        self.undo = []


def wait_for_colour(screen, colour, deadline, probe=None):
    probe = probe or probe_of(WINDOW)
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if near(screen.pixel(*probe), colour):
            return time.monotonic()
        time.sleep(0.004)
    return None


def placement_args(window, picture):
    return ["/left=%d" % window[0], "/top=%d" % window[1], "/width=%d" % window[2],
            "/height=%d" % window[3], "/picture=" + picture]


def first_switch(program, screen, trail, name, colour, probe):
    """Waits until the watcher follows the trail: the first access it shows. The watcher starts
    some seconds after the window and handles only what is logged after that, so the access
    is made again until it is shown. Returns its latency in ms."""
    if not program.wait_line("Thread in eventlog Starting", 30):
        raise RuntimeError("the watcher never started")
    time.sleep(0.5)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        t0 = trail.append_access(name)
        seen = wait_for_colour(screen, colour, 3, probe)
        if seen is not None:
            return round(1000 * (seen - t0))
    raise RuntimeError("the first access never switched the picture")


def latency_tries(program, screen, trail, pictures, tries, rnd, probe):
    """`tries` switches between the two pictures, each at a random moment against the
    one-second timer: (latencies in ms, ms until the program said it changed the picture)."""
    latencies, switches = [], []
    for i in range(tries):
        name, colour = pictures[(i + 1) % 2]
        time.sleep(rnd.uniform(0.2, 1.2))
        t0 = trail.append_access(name)
        seen = wait_for_colour(screen, colour, 10, probe)
        if seen is None:
            raise RuntimeError("try %d: %s never appeared" % (i, name))
        latencies.append(1000 * (seen - t0))
        changed = program.first_line_after("ChangePicture Running", t0)
        if changed is not None:
            switches.append(1000 * (changed - t0))
    return latencies, switches


def record_latency(results, prefix, latencies, switches):
    results[prefix + "latency_ms"] = [round(x, 1) for x in latencies]
    results[prefix + "latency_median_ms"] = round(statistics.median(latencies), 1)
    results[prefix + "latency_worst_ms"] = round(max(latencies), 1)
    if switches:
        results[prefix + "change_picture_median_ms"] = round(statistics.median(switches), 1)


def idle_cpu_percent(program, seconds):
    c0, t0 = program.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (program.cpu_seconds() - c0) / (time.monotonic() - t0)


def wait_until_quiet(program, quiet=3.0, deadline=600.0):
    """Waits until the program has used no CPU for `quiet` seconds."""
    end = time.monotonic() + deadline
    last, since = program.cpu_seconds(), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.5)
        now = program.cpu_seconds()
        if now - last > 0.02:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--logs", required=True, help="folder with base.log and million.log")
    ap.add_argument("--out", required=True)
    ap.add_argument("--audit", choices=("file", "auditd", "relay"), default="file",
                    help="file: a log of the driver's own; auditd: the real kernel audit and auditd; "
                         "relay: the same through glimmerpane-relay (latency figures only)")
    ap.add_argument("--relay", help="the relay's binary, for --audit relay")
    ap.add_argument("--tries", type=int, default=50)
    ap.add_argument("--wall-tries", type=int, default=None, help="tries with a wall's pictures (--tries)")
    ap.add_argument("--idle-seconds", type=float, default=30.0)
    ap.add_argument("--burst", default="million.log")
    ap.add_argument("--burst-events", type=int, default=1000000, help="events in the burst file")
    ap.add_argument("--burst-repeat", type=int, default=10,
                    help="after the first burst, append it again until it was appended this often")
    a = ap.parse_args()
    wall_tries = a.tries if a.wall_tries is None else a.wall_tries

    generator = load_generator()
    rnd = random.Random(11)
    results = {"load_before": open("/proc/loadavg").read().split()[:3], "audit": a.audit}
    work = tempfile.mkdtemp(prefix="glimmerpane-bench-")
    xvfb = program = trail = None
    prefix = "" if a.audit == "file" else a.audit + "_"
    try:
        write_bmp(os.path.join(work, "start.bmp"), 64, 48, START)
        for name, colour in PICTURES:
            write_bmp(os.path.join(work, name + ".bmp"), *PICTURE_SIZE, colour)
        for name, colour in WALL_PICTURES:
            write_bmp(os.path.join(work, name + ".bmp"), *WALL_PICTURE_SIZE, colour)

        xvfb, display = start_xvfb()
        screen = Screen(display)
        # The debugger channel marks the moments measured ("ChangePicture Running", ...).
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   GLIMMERPANE_DEBUG="1")
        env.pop("WAYLAND_DISPLAY", None)
        log_path = os.path.join(work, "audit.log")
        if a.audit == "file":
            shutil.copyfile(os.path.join(a.logs, "base.log"), log_path)  # the seek needs a record
            trail = log = AuditLog(log_path, generator)
            env["GLIMMERPANE_AUDIT_LOG"] = log_path
        else:
            trail = AuditdTrail(work) if a.audit == "auditd" else RelayTrail(work, a.relay)
            for name, _ in PICTURES + WALL_PICTURES:
                trail.add_file(name)
            env.pop("GLIMMERPANE_AUDIT_LOG", None)  # the log auditd itself writes
            if a.audit == "relay":
                env["GLIMMERPANE_AUDIT_LOG"] = trail.relay_log

        # Display mode: wait for the first picture, then for the watcher to follow the log. The
        # first switch proves the watcher is reading and is not counted.
        program = Program(os.path.abspath(a.program), placement_args(WINDOW, "start.bmp"), work, env)
        if wait_for_colour(screen, START, 30) is None:
            raise RuntimeError("the start picture never appeared")
        results[prefix + "warm_up_ms"] = first_switch(program, screen, trail, *PICTURES[0], probe_of(WINDOW))
        record_latency(results, prefix, *latency_tries(program, screen, trail, PICTURES, a.tries, rnd,
                                                       probe_of(WINDOW)))
        if a.audit != "file":
            program.stop()
            program = None
            measure_wall(results, prefix, a.program, work, env, screen, trail, wall_tries, rnd)
            return finish(results, a.out)

        wait_until_quiet(program, quiet=2.0, deadline=30)
        results["idle_cpu_percent_display"] = round(idle_cpu_percent(program, a.idle_seconds), 4)
        results["rss_idle_mb_display"] = round(program.rss_mb(), 1)

        burst = os.path.join(a.logs, a.burst)
        if a.burst and os.path.isfile(burst):
            results["burst_events"] = a.burst_events
            results["burst_mb"] = round(os.path.getsize(burst) / 1e6, 1)
            start = time.monotonic()
            log.append_file(burst)
            # The next access after the burst is shown only once the watcher got through it.
            name, colour = PICTURES[(a.tries + 1) % 2]
            log.append_access(name)
            seen = wait_for_colour(screen, colour, 600)
            results["burst_caught_up_s"] = round(seen - start, 2) if seen else None
            wait_until_quiet(program, quiet=3.0)
            results["rss_after_burst_mb"] = round(program.rss_mb(), 1)
            results["idle_cpu_percent_after_burst"] = round(idle_cpu_percent(program, min(10.0, a.idle_seconds)), 4)
            if a.burst_repeat > 1:
                # The same burst again until the log holds ten times as many events: memory
                # must not follow the number of events the watcher has been through.
                start = time.monotonic()
                for _ in range(a.burst_repeat - 1):
                    log.append_file(burst)
                name, colour = PICTURES[a.tries % 2]
                log.append_access(name)
                seen = wait_for_colour(screen, colour, 1800)
                results["long_burst_events"] = a.burst_events * a.burst_repeat
                results["long_burst_caught_up_s"] = round(seen - start, 2) if seen else None
                wait_until_quiet(program, quiet=3.0)
                results["rss_after_long_burst_mb"] = round(program.rss_mb(), 1)
        program.stop()
        program = None

        # A wall's pictures, then layout mode: each on a fresh log of the starting size (the
        # log's index is held in memory, so a log grown by the burst would weigh on the figures).
        shutil.copyfile(os.path.join(a.logs, "base.log"), log_path)
        measure_wall(results, prefix, a.program, work, env, screen, trail, wall_tries, rnd)

        shutil.copyfile(os.path.join(a.logs, "base.log"), log_path)
        program = Program(os.path.abspath(a.program), [], work, env)
        if not program.wait_line("Thread in eventlog Starting", 30):
            raise RuntimeError("the watcher never started in layout mode")
        time.sleep(2.0)
        results["idle_cpu_percent_layout"] = round(idle_cpu_percent(program, a.idle_seconds), 4)
        results["rss_idle_mb_layout"] = round(program.rss_mb(), 1)
        program.stop()
        program = None
    finally:
        if program is not None:
            program.stop()
        if isinstance(trail, AuditdTrail):
            trail.close()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    return finish(results, a.out)


def measure_wall(results, prefix, binary, work, env, screen, trail, tries, rnd):
    """The latency with a wall's pictures: 4K bitmaps over a full-HD window (none with no tries)."""
    if tries <= 0:
        return
    probe = probe_of(WALL_WINDOW)
    program = Program(os.path.abspath(binary), placement_args(WALL_WINDOW, "start.bmp"), work, env)
    try:
        if wait_for_colour(screen, START, 30, probe) is None:
            raise RuntimeError("the wall's start picture never appeared")
        results[prefix + "wall_warm_up_ms"] = first_switch(program, screen, trail, *WALL_PICTURES[0], probe)
        record_latency(results, prefix + "wall_",
                       *latency_tries(program, screen, trail, WALL_PICTURES, tries, rnd, probe))
        results[prefix + "wall_rss_mb"] = round(program.rss_mb(), 1)
    finally:
        program.stop()


def finish(results, out):
    results["load_after"] = open("/proc/loadavg").read().split()[:3]
    with open(out, "w") as f:
        json.dump(results, f, indent=1)
    print(json.dumps({k: v for k, v in results.items() if not k.endswith("latency_ms")}, indent=1))
    return 0

if __name__ == "__main__":
    sys.exit(main())
