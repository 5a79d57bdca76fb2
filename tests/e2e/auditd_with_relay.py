# SPDX-License-Identifier: MIT
"""An auditd of one's own whose one plugin is glimmerpane-relay: its own configuration, log and
plugin folder, so the machine's auditd.conf and plugins stay out of it. The end-to-end tests and
the benchmark driver run the relay under it. Needs root, the kernel's audit, and no other auditd
running (the kernel takes one). Everything it starts it stops again; the relay's user and
group it adds where they are missing and removes again.
"""

import os
import signal
import subprocess
import time

RELAY_USER, READERS_GROUP = "glimmerpane-relay", "glimmerpane"


def find_tool(name):
    for folder in os.environ.get("PATH", "").split(os.pathsep) + ["/sbin", "/usr/sbin"]:
        path = os.path.join(folder, name)
        if os.access(path, os.X_OK):
            return path
    return None


def _run(*args):
    return subprocess.run(args, capture_output=True, text=True)


def _wait_for(condition, timeout, interval=0.05):
    end = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > end:
            return result
        time.sleep(interval)


class RelayAccounts:
    """The relay's system user and the readers' group, added where missing; remove() takes away
    exactly what was added."""

    def __init__(self):
        self.added = []
        if _run("getent", "group", READERS_GROUP).returncode != 0:
            subprocess.run(["groupadd", "--system", READERS_GROUP], check=True, capture_output=True)
            self.added.append(["groupdel", READERS_GROUP])
        if _run("getent", "passwd", RELAY_USER).returncode != 0:
            subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--shell",
                            "/usr/sbin/nologin", RELAY_USER], check=True, capture_output=True)
            self.added.append(["userdel", RELAY_USER])

    def remove(self):
        for step in reversed(self.added):
            _run(*step)
        self.added = []


class AuditdWithRelay:
    """auditd started with `relay` (the binary) as its plugin, handed `relay_args`; its own log
    is `folder`/log/audit.log. start() waits until both are up; stop() ends the daemon, which
    ends the relay."""

    def __init__(self, folder, relay, relay_args, q_depth=2000):
        self.folder, self.relay = folder, relay
        self.audit_log = os.path.join(folder, "log", "audit.log")
        self.conf = os.path.join(folder, "auditd")
        self.plugins = os.path.join(folder, "plugins")
        for sub in (self.conf, self.plugins, os.path.dirname(self.audit_log)):
            os.makedirs(sub, 0o700, exist_ok=True)
        self.plugin_text = "\n".join([
            "active = yes",
            "direction = out",
            f"path = {relay}",
            "type = always",
            f"args = {relay_args}",
            "format = string",
            ""])
        self._write(os.path.join(self.plugins, "glimmerpane.conf"), self.plugin_text)
        self._write(os.path.join(self.conf, "auditd.conf"), "\n".join([
            f"log_file = {self.audit_log}",
            "log_format = ENRICHED",
            "write_logs = yes",
            "flush = INCREMENTAL_ASYNC",
            "freq = 50",
            "max_log_file = 512",
            "num_logs = 2",
            "max_log_file_action = ROTATE",
            # A nearly full disk must not stop the daemon in its tracks.
            "space_left = 2",
            "space_left_action = IGNORE",
            "admin_space_left = 1",
            "admin_space_left_action = IGNORE",
            "disk_full_action = IGNORE",
            "disk_error_action = IGNORE",
            "name_format = NONE",
            f"q_depth = {q_depth}",
            "overflow_action = SYSLOG",
            "max_restarts = 10",
            f"plugin_dir = {self.plugins}",
            ""]))
        self.output_path = os.path.join(folder, "auditd.out")
        self.daemon = None

    @staticmethod
    def _write(path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o640)

    @staticmethod
    def kernel_status():
        out = _run("auditctl", "-s").stdout
        status = {}
        for line in out.splitlines():
            key, _, value = line.partition(" ")
            if value.strip().isdigit():
                status[key] = int(value)
        return status

    def start(self, timeout=30):
        """Starts the daemon without letting it fork (its own messages go to syslog; the relay's
        standard error comes here, to `said()`); raises when it or the relay does not come up."""
        output = open(self.output_path, "a")
        self.daemon = subprocess.Popen([find_tool("auditd"), "-n", "-s", "nochange", "-c", self.conf],
                                       stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        output.close()
        up = _wait_for(lambda: self.daemon.poll() is not None or
                       (self.kernel_status().get("pid") == self.daemon.pid and self.relay_pids()),
                       timeout)
        if not up or self.daemon.poll() is not None:
            self.stop()
            raise RuntimeError(f"auditd with the relay did not come up: {self.said()[-1500:]}")
        return self

    def reload(self):
        os.kill(self.daemon.pid, signal.SIGHUP)

    def stop(self):
        if self.daemon is not None and self.daemon.poll() is None:
            self.daemon.send_signal(signal.SIGTERM)
            try:
                self.daemon.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()

    def said(self):
        try:
            with open(self.output_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def relay_pids(self):
        """The relays running from this binary."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv0 = f.read().split(b"\0", 1)[0].decode(errors="replace")
            except OSError:
                continue
            if argv0 == self.relay:
                pids.append(int(entry))
        return pids
