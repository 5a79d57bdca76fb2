# SPDX-License-Identifier: MIT
"""glimmerpane-relay under a real auditd: a wall account in the group glimmerpane alone sees
the ".pxp" reads and switches on them, the relay's log holds nothing else after a flood of other
events, switching goes on when the relay is killed, auditd reloaded or restarted and the relay's
log rotated, and hostile file names reach the log as auditd encodes them.

Needs root and a kernel that audits; it runs an auditd of its own (with its own configuration
and plugin folder), so it is skipped where another auditd already runs. It adds the relay's
user and group, a wall account, the plugin's configuration in /etc/audit/plugins.d (where the
program looks for the relay's log) and its audit rules only where they are not there already,
and removes exactly what it added, also when it fails.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import skipping_main

from fixtures import MAKE_FIXTURES, make_fixtures
from audit_events import as_plugin_input, file_access
from auditd_with_relay import AuditdWithRelay, RelayAccounts
from test_kernel_audit import process_alive, skip_unless_kernel_audit
from test_watcher import LEFT, TOP, WIDTH, HEIGHT, StderrLines
from xdisplay import VirtualDisplay, stop_program, wait_for

PROGRAM = os.environ.get("GLIMMERPANE_BIN", "")
RELAY = os.environ.get("GLIMMERPANE_RELAY", "")
PLUGIN_CONF = "/etc/audit/plugins.d/glimmerpane.conf"
# Where the relay writes by default, and where an account that may not read auditd's
# configuration (root's alone on Debian) looks for it.
RELAY_FOLDER = "/var/log/glimmerpane"
RECORD = re.compile(r"^(node=\S* )?type=\S+ msg=audit\(\d+\.\d+:\d+\): ")
RELAY_START = re.compile(r'^type=DAEMON_START msg=audit\(\d+\.\d+:0\): op=start comm="glimmerpane-relay" pid=\d+ res=success$')
RECORD_TYPE = re.compile(r"type=(\S+) msg=")
STAMP = re.compile(r"msg=audit\((\d+\.\d+:\d+)\)")


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def decoded(value):
    """An audit value as libauparse decodes it: quoted, or hex."""
    if value.startswith('"'):
        return value.strip('"')
    try:
        return bytes.fromhex(value).decode(errors="replace")
    except ValueError:
        return value


def events_of(text):
    """The log's events: their lines, grouped by stamp, in order of first appearance."""
    events = {}
    # Not splitlines(): it also cuts at the 0x1D before auditd's interpreted fields.
    for line in text.split("\n"):
        if not line:
            continue
        stamp = STAMP.search(line)
        events.setdefault(stamp.group(1) if stamp else None, []).append(line)
    return events


def names_of(lines):
    """The file names an event's PATH and CWD records carry, decoded."""
    names = []
    for line in lines:
        record = line.split("\x1d", 1)[0]
        for field in ("name", "cwd"):
            for value in re.findall(rf" {field}=(\"[^\"]*\"|[0-9A-F]+)(?= |$)", record):
                names.append(decoded(value))
    return names


class RelayEndToEnd(unittest.TestCase):
    def setUp(self):
        if not PROGRAM or not RELAY or not MAKE_FIXTURES:
            self.skipTest("run through CTest, which names the binaries")
        status = skip_unless_kernel_audit(self, ("auditd", "auditctl", "useradd", "groupadd", "setpriv"))
        if status.get("pid") and process_alive(status["pid"]):
            self.skipTest(f"an auditd already runs (pid {status['pid']}); the one with the relay "
                          "would have to replace it")
        for there in (PLUGIN_CONF, RELAY_FOLDER):
            if os.path.exists(there):
                self.skipTest(f"{there} is there already: a relay is set up on this machine")
        if status["enabled"] != 1:
            run("auditctl", "-e", "1", check=True)
            self.addCleanup(run, "auditctl", "-e", str(status["enabled"]))

        self.scratch = tempfile.mkdtemp(prefix="glimmerpane-relay-")
        os.chmod(self.scratch, 0o755)  # the wall account walks through it to its pictures
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.accounts = RelayAccounts()
        self.addCleanup(self.accounts.remove)
        self.wall = f"gpwall{os.getpid() % 100000}"
        self.add_user(self.wall, ["--no-create-home", "--gid", "glimmerpane", "--shell", "/bin/sh"])

        self.relay_log = os.path.join(RELAY_FOLDER, "reads.log")
        self.addCleanup(shutil.rmtree, RELAY_FOLDER, True)
        self.watched = os.path.join(self.scratch, "watched")
        os.mkdir(self.watched)
        os.chmod(self.watched, 0o755)
        rule = ["-w", self.watched, "-p", "r", "-k", f"glimmerpane-relay-{os.getpid()}"]
        self.add_rule(rule, ["-W", *rule[1:]])

    # --- what the test adds, and takes away again ---------------------------------------

    def add_user(self, name, options):
        if run("getent", "passwd", name).returncode == 0:
            return
        run("useradd", *options, name, check=True)
        self.addCleanup(run, "userdel", name)

    def add_rule(self, rule, removal):
        added = run("auditctl", *rule)
        if added.returncode != 0:
            self.skipTest(f"cannot add an audit rule: {added.stderr.strip()}")
        self.addCleanup(run, "auditctl", *removal)

    def write(self, path, text, mode=0o640):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def start_auditd(self, relay_args=None):
        """An auditd of the test's own whose one plugin is the relay, writing where the relay
        writes by default: the wall account's program finds it there by itself."""
        auditd = AuditdWithRelay(os.path.join(self.scratch, "audit"), RELAY, relay_args or self.relay_log)
        self.audit_log = auditd.audit_log
        self.addCleanup(auditd.stop)
        try:
            self.auditd = auditd.start()
        except RuntimeError as error:
            self.fail(str(error))
        return auditd

    # --- reading, and looking at what came of it -----------------------------------------

    def plans(self, names):
        """NAME in the watched folder and NAME.bmp in the wall's folder, for each name."""
        fixtures = os.path.join(self.scratch, "fixtures")
        if not os.path.isdir(fixtures):
            os.mkdir(fixtures)
            make_fixtures(fixtures)
        self.workdir = os.path.join(self.scratch, "wall")
        os.makedirs(self.workdir, 0o755, exist_ok=True)
        for name in names:
            shutil.copy(os.path.join(fixtures, "quadrants.bmp"), os.path.join(self.workdir, name + ".bmp"))
            os.chmod(os.path.join(self.workdir, name + ".bmp"), 0o644)
            self.write(os.path.join(self.watched, name), "a plan\n", 0o644)

    def as_wall(self, *args):
        """`args` as the wall account: its own uid, the group glimmerpane and no other."""
        return ["setpriv", f"--reuid={self.wall}", "--regid=glimmerpane", "--init-groups", *args]

    def start_wall_program(self):
        display = VirtualDisplay().start()
        self.addCleanup(display.stop)
        env = display.env()
        env.pop("GLIMMERPANE_AUDIT_LOG", None)  # the program chooses its log itself
        program = subprocess.Popen(
            self.as_wall(PROGRAM, f"/left={LEFT}", f"/top={TOP}", f"/width={WIDTH}",
                         f"/height={HEIGHT}", "/picture=missing.bmp"),
            cwd=self.workdir, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(stop_program, program)
        return program, StderrLines(program)

    def read(self, name):
        subprocess.run(["cat", os.path.join(self.watched, name)], stdout=subprocess.DEVNULL, check=True)

    def switch_by_reading(self, name, stderr, deadline=120):
        """Reads NAME until the journal says its bitmap is shown: the watcher starts a few
        seconds after the window and handles only what is logged after that, and auditd starts
        a relay that died only when the next event comes."""
        said = f"glimmerpane: showing {name}.bmp"
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            self.read(name)
            if wait_for(lambda: said in stderr.lines, timeout=3, interval=0.1):
                return True
        return False

    def relay_text(self):
        text = ""
        for suffix in (".3", ".2", ".1", ""):
            try:
                with open(self.relay_log + suffix, errors="replace") as f:
                    text += f.read()
            except FileNotFoundError:
                pass
        return text

    def assert_only_pxp_reads(self, text):
        for stamp, lines in events_of(text).items():
            self.assertIsNotNone(stamp, lines)
            for line in lines:
                self.assertRegex(line, RECORD)
            if len(lines) == 1 and RELAY_START.match(lines[0]):
                continue  # the relay's own mark at the head of each file, naming nobody
            self.assertTrue(any(".pxp" in n for n in names_of(lines)), lines)
            # Only the records the program reads, and the EOE that closes the event: never a
            # command line (PROCTITLE) nor a program's arguments (EXECVE).
            types = [RECORD_TYPE.search(line).group(1) for line in lines]
            self.assertEqual(set(types) - {"SYSCALL", "CWD", "PATH", "EOE"}, set(), lines)
            self.assertEqual(types[-1], "EOE", lines)

    # --- the tests ------------------------------------------------------------------------

    def test_an_account_in_glimmerpane_alone_switches_and_cannot_read_auditds_log(self):
        self.plans(["plan.pxp"])
        self.start_auditd()
        program, stderr = self.start_wall_program()
        self.assertTrue(self.switch_by_reading("plan.pxp", stderr),
                        "the window never switched; standard error:\n" + "\n".join(stderr.lines))
        for log in (self.audit_log, "/var/log/audit/audit.log"):
            if os.path.exists(log):
                denied = run(*self.as_wall("head", "-c1", log))
                self.assertNotEqual(denied.returncode, 0, f"the wall account read {log}")
        self.assertEqual(run(*self.as_wall("head", "-c1", self.relay_log)).returncode, 0)
        folder = os.stat(os.path.dirname(self.relay_log))
        log = os.stat(self.relay_log)
        self.assertEqual((folder.st_mode & 0o7777, log.st_mode & 0o7777), (0o2750, 0o640))
        self.assertIsNone(program.poll())

    def test_after_a_flood_of_other_events_the_relays_log_holds_only_pxp_reads(self):
        self.plans(["plan.pxp"])
        notes = os.path.join(self.watched, "notes.txt")
        self.write(notes, "not a plan\n", 0o644)
        true = os.path.join(self.scratch, "true")
        shutil.copy("/bin/true", true)
        execs = ["-a", "always,exit", "-F", "arch=b64", "-S", "execve", "-F", f"exe={true}",
                 "-k", f"glimmerpane-relay-exec-{os.getpid()}"]
        self.add_rule(execs, ["-d", *execs[1:]])
        self.start_auditd()

        for i in range(1000):
            with open(notes) as f:
                f.read()
            if i % 10 == 0:
                run(true)
                run("auditctl", "-m", f"op=login acct=wall{i} res=success")
        self.read("plan.pxp")
        self.assertTrue(wait_for(lambda: "plan.pxp" in self.relay_text(), timeout=60),
                        "the read never reached the relay's log; auditd said:\n" + self.auditd.said())
        # auditd hands events on in order, so every event of the flood has passed the relay.
        with open(self.audit_log, errors="replace") as f:
            whole = f.read()
        self.assertGreaterEqual(whole.count("notes.txt"), 1000)
        relayed = self.relay_text()
        self.assert_only_pxp_reads(relayed)
        self.assertNotIn("notes.txt", relayed)
        self.assertNotIn("op=login", relayed)

    def test_switching_goes_on_when_the_relay_dies_auditd_reloads_or_restarts_and_the_log_rotates(self):
        names = ["plan.pxp", "elevation.pxp"]
        self.plans(names)
        # A bound of 4 KiB: the relay's log rotates every few reads.
        self.start_auditd(relay_args=f"{self.relay_log} 4")
        program, stderr = self.start_wall_program()
        turn = [0]

        def switches(when):
            name = names[turn[0] % 2]
            turn[0] += 1
            self.assertTrue(self.switch_by_reading(name, stderr),
                            f"no switch to {name} {when}; standard error:\n" + "\n".join(stderr.lines)
                            + "\nauditd said:\n" + self.auditd.said())

        switches("at the start")
        for pid in self.auditd.relay_pids():
            os.kill(pid, signal.SIGKILL)
        switches("after the relay was killed")
        self.auditd.reload()
        switches("after auditd reloaded")
        self.auditd.stop()
        self.start_auditd(relay_args=f"{self.relay_log} 4")
        switches("after auditd restarted")
        while not os.path.exists(self.relay_log + ".1"):
            switches("while the relay's log fills")
        switches("after the relay's log rotated")
        self.assert_only_pxp_reads(self.relay_text())
        self.assertIsNone(program.poll())

    def test_hostile_names_reach_the_log_as_auditd_encodes_them(self):
        folder = os.path.join(self.watched, "plans.pxp")
        os.mkdir(folder)
        names = ["a\ntype=SYSCALL msg=audit(1.001:1): success=yes b.pxp",
                 'quote" name="x.pxp', "esc\x1b[2J.pxp", "tab\tand space.pxp",
                 os.path.join("plans.pxp", "notes.txt")]
        for name in names:
            self.write(os.path.join(self.watched, name), "x\n", 0o644)
        self.start_auditd()
        for name in names:
            self.read(name)

        def missing():
            seen = [n for lines in events_of(self.relay_text()).values() for n in names_of(lines)]
            return [name for name in names if not any(n.endswith(os.path.basename(name)) for n in seen)]

        self.assertTrue(wait_for(lambda: not missing(), timeout=60),
                        f"reads missing from the relay's log: {missing()}\n" + self.relay_text())
        text = self.relay_text()
        self.assert_only_pxp_reads(text)
        self.assertNotIn("\x1b", text)

    def test_without_the_readers_group_the_relay_says_so_once_and_keeps_its_log_to_itself(self):
        if ["groupdel", "glimmerpane"] not in self.accounts.added:
            self.skipTest("the group glimmerpane belongs to this machine; the test removes only its own")
        run("userdel", self.wall, check=True)  # its primary group is the one to go
        run("groupdel", "glimmerpane", check=True)
        self.accounts.added.remove(["groupdel", "glimmerpane"])
        stream = "".join(as_plugin_input(file_access("/srv/plans/plan.pxp"), "here").replace("node=here ", "")
                         for _ in range(3))
        relay = subprocess.run([RELAY, self.relay_log], input=stream, capture_output=True, text=True, timeout=60)
        self.assertEqual(relay.returncode, 0, relay.stderr)
        said = [line for line in relay.stderr.splitlines() if "glimmerpane" in line]
        self.assertEqual(said, [f"glimmerpane-relay: the group glimmerpane is missing; {RELAY_FOLDER} "
                                "stays readable by root alone"])
        user = run("id", "-u", "glimmerpane-relay").stdout.strip()
        for path, mode in ((RELAY_FOLDER, 0o700), (self.relay_log, 0o600)):
            st = os.stat(path)
            self.assertEqual((st.st_mode & 0o7777, str(st.st_uid)), (mode, user), path)
        with open(self.relay_log) as f:
            self.assertEqual(f.read().count("name=\"/srv/plans/plan.pxp\""), 3)


if __name__ == "__main__":
    skipping_main.main()
