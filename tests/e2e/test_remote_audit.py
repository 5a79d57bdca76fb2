# SPDX-License-Identifier: MIT
"""Several file servers: a read on another machine reaches the window through the audit
system's own network road. A real `audisp-remote`, as the plugin of a file server named
fileserver1, sends that server's events to a real auditd listening on this machine
(tcp_listen_port); that auditd writes them, node=fileserver1 prefixed, to the log the program
follows, and the window switches.

The file server's auditd is stood in for by a pipe: only one auditd can serve the kernel, so
the events reach audisp-remote on its standard input in the text form auditd gives its
plugins, exactly as a file server's auditd would hand them over.

Needs root, a kernel that audits and no auditd running yet (the listening one must be ours
to configure and to stop). Where that is missing the test is reported skipped (exit status 77)
with the reason. Both daemons run on private configuration: auditd from a folder of its own
(`auditd -c`); audisp-remote, which reads only /etc/audit/audisp-remote.conf, in a mount
namespace of its own where the test's file is laid over that path, unseen by the rest of the
machine. Nothing under /etc/audit is edited. The listening auditd leaves the kernel's audit
flag alone (-s nochange), and the flag is put back as found anyway; both daemons are stopped by
their process ids.

While the test runs, the listener's port is open on every interface (auditd has no setting for
the address it binds), but it takes connections only from privileged source ports
(tcp_client_ports), which only root can bind.
"""

import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import skipping_main

import audit_events
from test_kernel_audit import SKIPPED, audit_status, process_alive
from test_watcher import LEFT, TOP, WIDTH, HEIGHT, RED, YELLOW, FORM_COLOUR, StderrLines
from fixtures import MAKE_FIXTURES, make_fixtures
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
NODE = "fileserver1"
# audisp-remote has no option for another configuration file; this path is built into it.
REMOTE_CONF = "/etc/audit/audisp-remote.conf"


def free_port(candidates):
    """The first of `candidates` that no TCP socket on this machine is bound to."""
    family, anywhere = (socket.AF_INET6, "::") if socket.has_ipv6 else (socket.AF_INET, "0.0.0.0")
    for port in candidates:
        with socket.socket(family, socket.SOCK_STREAM) as s:
            try:
                s.bind((anywhere, port))
                return port
            except OSError:
                continue
    return None


def listening(port):
    """True once some socket listens on `port` (from /proc/net/tcp and tcp6)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            continue
    return False


def find_tool(name):
    return shutil.which(name) or next(
        (p for p in (f"/sbin/{name}", f"/usr/sbin/{name}") if os.access(p, os.X_OK)), None)


class RemoteAuditEndToEnd(unittest.TestCase):
    def setUp(self):
        if not PROGRAM or not MAKE_FIXTURES:
            self.skipTest("run through CTest, which names the binaries")
        if os.geteuid() != 0:
            self.skipTest("needs root to run auditd and audisp-remote")
        self.auditd = find_tool("auditd")
        self.remote = find_tool("audisp-remote")
        if not self.auditd or not find_tool("auditctl"):
            self.skipTest("auditd is not installed")
        if not self.remote or not os.path.isfile(REMOTE_CONF):
            self.skipTest("audisp-remote is not installed (package audispd-plugins)")
        if not shutil.which("unshare"):
            self.skipTest("unshare (util-linux) is not installed")
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest("no private mount namespace for audisp-remote's configuration: "
                          + probe.stderr.strip())
        status, reason = audit_status()
        if status is None or "enabled" not in status:
            self.skipTest(f"the kernel audit is not available here: {reason}")
        if status.get("pid") and process_alive(status["pid"]):
            self.skipTest(f"an auditd already runs (pid {status['pid']}); the listening one "
                          "this test needs would have to replace it")
        self.addCleanup(self.restore_audit_flag, status["enabled"])

        self.scratch = tempfile.mkdtemp(prefix="glimmerpane-remote-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.log = os.path.join(self.scratch, "log", "audit.log")
        self.listen_port = free_port(random.sample(range(20000, 60000), 50))
        # A privileged source port, as tcp_client_ports on the listener demands.
        self.local_port = free_port(random.sample(range(600, 1024), 100))
        if not self.listen_port or not self.local_port:
            self.skipTest("no free TCP port for the listener or the sender")
        self.start_listener()

    def restore_audit_flag(self, enabled):
        now = (audit_status()[0] or {}).get("enabled")
        if now is not None and now != enabled:
            subprocess.run(["auditctl", "-e", str(enabled)], capture_output=True)

    def write(self, path, text, mode=0o600):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def start_listener(self):
        """The collector: an auditd of our own that listens and writes the log the program reads."""
        conf = os.path.join(self.scratch, "auditd")
        plugins = os.path.join(self.scratch, "plugins")  # none: the machine's plugins stay out
        for folder in (conf, plugins, os.path.dirname(self.log)):
            os.mkdir(folder, 0o700)
        self.write(os.path.join(conf, "auditd.conf"), "\n".join([
            f"log_file = {self.log}",
            "log_format = RAW",
            "write_logs = yes",
            "flush = INCREMENTAL_ASYNC",
            "freq = 1",
            "max_log_file = 8",
            "num_logs = 2",
            "max_log_file_action = ROTATE",
            # A nearly full disk must not stop the test's own auditd in its tracks.
            "space_left = 2",
            "space_left_action = IGNORE",
            "admin_space_left = 1",
            "admin_space_left_action = IGNORE",
            "disk_full_action = IGNORE",
            "disk_error_action = IGNORE",
            "name_format = NONE",
            f"tcp_listen_port = {self.listen_port}",
            "tcp_client_ports = 1-1023",
            "tcp_max_per_addr = 1",
            # The machine's hosts.allow and hosts.deny are not the test's to rely on.
            "use_libwrap = no",
            "transport = TCP",
            "distribute_network = no",
            f"plugin_dir = {plugins}",
            ""]), 0o640)
        output = open(os.path.join(self.scratch, "auditd.out"), "w+")
        self.addCleanup(output.close)
        daemon = subprocess.Popen([self.auditd, "-n", "-s", "nochange", "-c", conf],
                                  stdin=subprocess.DEVNULL, stdout=output, stderr=output)

        def stop():
            if daemon.poll() is None:
                daemon.send_signal(signal.SIGTERM)
                try:
                    daemon.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    daemon.kill()
                    daemon.wait()
        self.addCleanup(stop)

        def up():
            if daemon.poll() is not None:
                return "exited"
            registered = (audit_status()[0] or {}).get("pid") == daemon.pid
            return "up" if registered and listening(self.listen_port) else None

        # The kernel audit answered and no auditd ran, so a listener that does not come up is
        # a failure here, not a missing facility.
        state = wait_for(up, timeout=30)
        if state != "up":
            output.seek(0)
            said = output.read().strip()
            stop()
            self.fail(f"the listening auditd did not come up ({state or 'no answer in 30 s'}, "
                      f"status {daemon.returncode}): {said[-500:]}")

    def start_sender(self):
        """The file server's side: audisp-remote with its own configuration, fed on a pipe."""
        conf = os.path.join(self.scratch, "audisp-remote.conf")
        self.write(conf, "\n".join([
            "remote_server = 127.0.0.1",
            f"port = {self.listen_port}",
            f"local_port = {self.local_port}",
            "transport = tcp",
            "mode = immediate",
            "format = managed",
            "queue_depth = 2048",
            "network_retry_time = 1",
            "max_tries_per_record = 3",
            "max_time_per_record = 5",
            "network_failure_action = stop",
            "remote_ending_action = reconnect",
            ""]))
        # The bind mount lives and dies with this one process's private mount namespace; the
        # shell hands over to audisp-remote itself, so the process id is the daemon's.
        sender = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount --bind "$1" "$2" && exec "$3"', "sh", conf, REMOTE_CONF, self.remote],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def stop():
            if sender.poll() is None:
                try:
                    sender.stdin.close()  # end of input: it sends what it has queued and ends
                except OSError:
                    pass
                try:
                    sender.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    sender.send_signal(signal.SIGTERM)
                    try:
                        sender.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        sender.kill()
                        sender.wait()
            sender.stderr.close()
        self.addCleanup(stop)
        return sender

    def read_log(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def test_a_read_on_another_file_server_switches_the_window(self):
        fixtures = os.path.join(self.scratch, "fixtures")
        os.mkdir(fixtures)
        make_fixtures(fixtures)
        workdir = os.path.join(self.scratch, "cwd")
        os.mkdir(workdir)
        shutil.copy(os.path.join(fixtures, "quadrants.bmp"), os.path.join(workdir, "plan.pxp.bmp"))

        display = VirtualDisplay().start()
        self.addCleanup(display.stop)
        program = subprocess.Popen(
            [PROGRAM, f"/left={LEFT}", f"/top={TOP}", f"/width={WIDTH}", f"/height={HEIGHT}",
             "/picture=missing.bmp"],
            cwd=workdir, env=display.env(GLIMMERPANE_AUDIT_LOG=self.log, GLIMMERPANE_DEBUG="1"),
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(program.stderr.close)
        self.addCleanup(stop_program, program)
        stderr = StderrLines(program)

        def pixel(x, y):
            return display.screen().pixel(x, y)

        self.assertTrue(wait_for(lambda: pixel(LEFT + 1, TOP + 1) == FORM_COLOUR, timeout=60),
                        "the window never showed")

        def switched():
            return (pixel(LEFT + 1, TOP + 1) == RED and
                    pixel(LEFT + WIDTH - 2, TOP + HEIGHT - 2) == YELLOW)

        sender = self.start_sender()

        def diagnosis():
            sender_said = b""
            if sender.poll() is not None:
                sender_said = sender.stderr.read() or b""
            return ("debugger channel:\n" + "\n".join(stderr.lines) +
                    f"\naudisp-remote: {'ended with ' + str(sender.returncode) if sender.poll() is not None else 'running'} "
                    f"{sender_said.decode(errors='replace')}\ncollector's log:\n" + self.read_log()[-3000:])

        # The watcher starts a few seconds after the window and handles only what is logged
        # after that, so the file server reports a read again until the switch is seen.
        end = time.monotonic() + 120
        seen = False
        while time.monotonic() < end and not seen and sender.poll() is None:
            event = audit_events.file_access("/srv/plans/plan.pxp")
            try:
                sender.stdin.write(audit_events.as_plugin_input(event, NODE).encode())
                sender.stdin.flush()
            except BrokenPipeError:
                break
            seen = bool(wait_for(switched, timeout=3, interval=0.2))
        self.assertTrue(seen, "the window never switched; " + diagnosis())
        self.assertIn("plan.pxp.bmp", stderr.lines)
        self.assertIsNone(program.poll())

        # It came over the network from the privileged port, not from this machine's kernel.
        log = self.read_log()
        self.assertIn(f"port={self.local_port} res=success", log)
        self.assertIn(f'node={NODE} type=PATH ', log)
        self.assertIn('name="/srv/plans/plan.pxp"', log)


if __name__ == "__main__":
    skipping_main.main()
