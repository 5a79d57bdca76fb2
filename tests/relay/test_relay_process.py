# SPDX-License-Identifier: MIT
"""glimmerpane-relay as auditd runs it, as root, without auditd: the events on its standard input.
Which log folders it takes as its own (one it makes, the package's) and which it refuses and
leaves as they were (a system folder like /var/log, a sticky world-writable one, a link to a
folder); and that a reload (SIGHUP) sent just before an event sends that event to the new file.

Needs root (the relay drops from root to its own user); skipped otherwise. The relay's user and
group are added where missing and removed again.
"""

import os
import pwd
import grp
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import skipping_main  # noqa: E402
from auditd_with_relay import READERS_GROUP, RELAY_USER, RelayAccounts  # noqa: E402

RELAY = os.environ.get("GLIMMERPANE_RELAY", "")


def read_of(name, serial):
    stamp = f"msg=audit(1765700000.{100 + serial % 900}:{serial}): "
    return (f"type=SYSCALL {stamp}arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c a1=1 a2=0 a3=0 "
            f"items=1 ppid=1 pid=42 auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 egid=1000 "
            f"sgid=1000 fsgid=1000 tty=pts0 ses=7 comm=\"cat\" exe=\"/usr/bin/cat\" key=(null)\n"
            f"type=CWD {stamp}cwd=\"/srv/plans\"\n"
            f"type=PATH {stamp}item=0 name=\"{name}\" nametype=NORMAL\n"
            f"type=PROCTITLE {stamp}proctitle=636174\n"
            f"type=EOE {stamp}\n")


def wait_for(condition, timeout=10):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def contents(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


@unittest.skipUnless(os.geteuid() == 0, "the relay drops from root to its own user: needs root")
@unittest.skipUnless(RELAY, "GLIMMERPANE_RELAY names no relay binary")
class RelayProcess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.accounts = RelayAccounts()
        cls.relay_uid = pwd.getpwnam(RELAY_USER).pw_uid
        cls.readers_gid = grp.getgrnam(READERS_GROUP).gr_gid

    @classmethod
    def tearDownClass(cls):
        cls.accounts.remove()

    def setUp(self):
        # A root the relay's user may pass through, as / and /var/log are.
        self.root = tempfile.mkdtemp(prefix="glimmerpane-relay-")
        os.chmod(self.root, 0o755)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, log):
        # A process that changed its user is no longer dumpable, and a sanitizer build's leak
        # check, which has to trace it, would fail its exit status; the leaks of the relay's
        # code are checked in-process by relay_test.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        return subprocess.Popen([RELAY, log], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, env=env)

    def test_it_takes_a_folder_it_makes_or_its_own_and_refuses_any_other(self):
        package = os.path.join(self.root, "glimmerpane")
        os.mkdir(package)
        os.chown(package, self.relay_uid, self.readers_gid)
        os.chmod(package, 0o2750)
        system = os.path.join(self.root, "log")  # like /var/log: root's, others may read
        os.mkdir(system)
        os.chmod(system, 0o755)
        shared = os.path.join(self.root, "tmp")  # like /tmp
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        target = os.path.join(self.root, "target")
        os.mkdir(target)
        os.chown(target, self.relay_uid, self.readers_gid)
        link = os.path.join(self.root, "link")
        os.symlink(target, link)
        target_before = os.stat(target)
        cases = [
            ("a folder it makes", os.path.join(self.root, "new"), True),
            ("the package's folder", package, True),
            ("a system folder", system, False),
            ("a sticky folder anyone may write", shared, False),
            ("a link to a folder", link, False),
        ]
        for what, folder, taken in cases:
            with self.subTest(what):
                before = os.lstat(folder) if os.path.lexists(folder) else None
                relay = self.start(os.path.join(folder, "reads.log"))
                _, err = relay.communicate(read_of("/srv/plans/plan.pxp", 1), timeout=30)
                after = os.lstat(folder)
                if taken:
                    self.assertEqual(relay.returncode, 0, err)
                    self.assertEqual((after.st_uid, after.st_gid), (self.relay_uid, self.readers_gid))
                    self.assertEqual(stat.S_IMODE(after.st_mode), 0o2750)
                    self.assertIn("plan.pxp", contents(os.path.join(folder, "reads.log")))
                else:
                    self.assertNotEqual(relay.returncode, 0, f"{what}: the relay ran")
                    self.assertIn("glimmerpane-relay: ", err)
                    self.assertIn(folder, err)
                    self.assertEqual((after.st_uid, after.st_gid, after.st_mode),
                                     (before.st_uid, before.st_gid, before.st_mode), f"{what} was changed")
                    self.assertFalse(os.path.lexists(os.path.join(folder, "reads.log")))
        self.assertEqual(os.stat(target).st_mode, target_before.st_mode, "the folder behind the link is untouched")

    def test_a_reload_just_before_an_event_sends_that_event_to_the_new_file(self):
        log = os.path.join(self.root, "relay", "reads.log")
        relay = self.start(log)
        try:
            for serial in range(1, 30):
                relay.stdin.write(read_of(f"/srv/plans/before{serial}.pxp", 2 * serial))
                relay.stdin.flush()
                self.assertTrue(wait_for(lambda: f"before{serial}.pxp" in contents(log)), contents(log))
                os.rename(log, log + ".moved")
                # The reload and the event one right after the other: the event goes to the file
                # the reload opens, never to the one moved away.
                relay.send_signal(signal.SIGHUP)
                relay.stdin.write(read_of(f"/srv/plans/after{serial}.pxp", 2 * serial + 1))
                relay.stdin.flush()
                self.assertTrue(wait_for(lambda: f"after{serial}.pxp" in contents(log)),
                                f"reload {serial}: the event went to the moved file")
                self.assertNotIn(f"after{serial}.pxp", contents(log + ".moved"))
                os.remove(log + ".moved")
        finally:
            relay.stdin.close()
            relay.wait(timeout=30)
            relay.stderr.close()
        self.assertEqual(relay.returncode, 0)


if __name__ == "__main__":
    skipping_main.main()
