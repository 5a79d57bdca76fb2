#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes an audit log in auditd's own line format, of realistic variety, for benchmarks.

Most events are not file accesses (logins, credential, key and service records, sudo, program
starts with their arguments, network connects, BPF loads); a few percent are watch-rule hits on
files, some of them on ".pxp" files, some with names that auditd writes in hex. Events average
about 650 bytes, as on a real server (a 130 MB log holds about 200,000 events). Deterministic
for a given seed. Prints the last serial written, for a later --start-serial.

  gen_auditlog.py OUT --events N [--pxp-percent P] [--watch-percent W] [--seed S]
                      [--start-serial K] [--start-time T | --now] [--append]
  gen_auditlog.py OUT --access PATH [--start-serial K] [--now] --append
      writes one watch-rule hit (openat of PATH by cat) and nothing else

With --plugin-stream the events are written as auditd hands them to its plugins instead: each
event of several records is closed by an EOE record, which never reaches auditd's own log.
"""
import argparse
import os
import random
import time

GS = "\x1d"  # auditd's separator before its enriched (interpreted) fields


def hexs(s):
    return s.encode().hex().upper()


def quoted_or_hex(s):
    if any(c in s for c in ' "\t\n') or any(ord(c) < 0x21 or ord(c) > 0x7e for c in s):
        return hexs(s)
    return '"' + s + '"'


USERS = [("ann", 1000), ("bob", 1001), ("carol", 1002), ("root", 0)]
PROGRAMS = [("/usr/bin/cat", "cat"), ("/usr/bin/less", "less"), ("/usr/bin/cp", "cp"),
            ("/usr/lib/libreoffice/program/soffice.bin", "soffice.bin"), ("/usr/bin/python3.11", "python3")]
FOLDERS = ["/srv/plans", "/home/ann/projects/site a", "/data/shared/cad", "/home/bob/work"]
FILES = ["notes.txt", "budget.ods", "drawing.dwg", "report.pdf", "photo 1.jpg", "readme.md"]
PXP = ["plan.pxp", "floor 2.pxp", "site-b.pxp", "elevation.pxp", "PLAN.PXP"]
ARGS = ["--version", "-la", "/var/log/syslog", "--config=/etc/backup/nightly.conf", "-n", "20",
        "/srv/plans/archive 2023", "--output=/tmp/report.txt", "-v", "--no-pager", "status",
        "/home/ann/projects/site a/notes.txt", "--since=yesterday", "-r"]


class Gen:
    def __init__(self, seed, serial, t0):
        self.rnd = random.Random(seed)
        self.serial = serial
        self.t = t0

    def stamp(self):
        self.t += self.rnd.randint(1, 40) / 1000.0
        self.serial += 1
        return "audit(%.3f:%d)" % (self.t, self.serial)

    def syscall(self, msg, syscall_no, name, success, exit_code, items, user, prog, key):
        uname, uid = user
        exe, comm = prog
        pid = self.rnd.randint(300, 99999)
        k = '"%s"' % key if key else "(null)"
        return ("type=SYSCALL msg=%s: arch=c000003e syscall=%d success=%s exit=%d a0=ffffff9c "
                "a1=7ffc%08x a2=0 a3=0 items=%d ppid=%d pid=%d auid=%d uid=%d gid=%d euid=%d suid=%d "
                "fsuid=%d egid=%d sgid=%d fsgid=%d tty=pts0 ses=%d comm=%s exe=%s subj=unconfined key=%s"
                "%sARCH=x86_64 SYSCALL=%s AUID=\"%s\" UID=\"%s\" GID=\"%s\" EUID=\"%s\" SUID=\"%s\" "
                "FSUID=\"%s\" EGID=\"%s\" SGID=\"%s\" FSGID=\"%s\"\n") % (
            msg, syscall_no, success, exit_code, self.rnd.getrandbits(32), items,
            self.rnd.randint(1, 3000), pid, uid, uid, uid, uid, uid, uid, uid, uid, uid,
            self.rnd.randint(1, 40), quoted_or_hex(comm), quoted_or_hex(exe), k, GS, name,
            uname, uname, uname, uname, uname, uname, uname, uname, uname)

    def path(self, msg, item, name, nametype, inode):
        return ("type=PATH msg=%s: item=%d name=%s inode=%d dev=08:01 mode=0100644 ouid=1000 "
                "ogid=1000 rdev=00:00 nametype=%s cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 "
                "cap_frootid=0%sOUID=\"ann\" OGID=\"ann\"\n") % (
            msg, item, quoted_or_hex(name), inode, nametype, GS)

    def file_access(self, pxp):
        msg = self.stamp()
        user = self.rnd.choice(USERS)
        prog = self.rnd.choice(PROGRAMS)
        folder = self.rnd.choice(FOLDERS)
        name = self.rnd.choice(PXP if pxp else FILES)
        relative = self.rnd.random() < 0.5
        shown = name if relative else folder + "/" + name
        lines = [self.syscall(msg, 257, "openat", "yes", 3, 1, user, prog, "pxp"),
                 "type=CWD msg=%s: cwd=%s\n" % (msg, quoted_or_hex(folder)),
                 self.path(msg, 0, shown, "NORMAL", self.rnd.randint(1000, 10 ** 7)),
                 "type=PROCTITLE msg=%s: proctitle=%s\n" % (msg, hexs(prog[1] + "\0" + shown))]
        return lines

    def execve(self):
        msg = self.stamp()
        user = self.rnd.choice(USERS)
        prog = self.rnd.choice(PROGRAMS)
        args = [prog[1]] + self.rnd.sample(ARGS, self.rnd.randint(1, 5))
        execve = "type=EXECVE msg=%s: argc=%d %s\n" % (
            msg, len(args), " ".join("a%d=%s" % (i, quoted_or_hex(a)) for i, a in enumerate(args)))
        return [self.syscall(msg, 59, "execve", "yes", 0, 2, user, prog, "exec"),
                execve,
                "type=CWD msg=%s: cwd=\"/home/%s\"\n" % (msg, user[0]),
                self.path(msg, 0, prog[0], "NORMAL", self.rnd.randint(1000, 10 ** 7)),
                self.path(msg, 1, "/lib64/ld-linux-x86-64.so.2", "NORMAL", 1234),
                "type=PROCTITLE msg=%s: proctitle=%s\n" % (msg, hexs("\0".join(args)))]

    def connect(self):
        msg = self.stamp()
        user = self.rnd.choice(USERS)
        prog = self.rnd.choice(PROGRAMS)
        port = self.rnd.choice([443, 22, 53, 5432])
        host = self.rnd.randint(1, 254)
        saddr = "0200%04X0A0000%02X0000000000000000" % (port, host)
        return [self.syscall(msg, 42, "connect", "yes", 0, 0, user, prog, "net"),
                ("type=SOCKADDR msg=%s: saddr=%s%sSADDR={ saddr_fam=inet laddr=10.0.0.%d lport=%d }\n"
                 % (msg, saddr, GS, host, port)),
                "type=PROCTITLE msg=%s: proctitle=%s\n" % (msg, hexs(prog[1] + "\0--server\0backup.example.com"))]

    def access(self, path):
        """One watch-rule hit on an exact absolute path, as `cat PATH` produces it."""
        msg = self.stamp()
        user = USERS[0]
        prog = PROGRAMS[0]
        return [self.syscall(msg, 257, "openat", "yes", 3, 1, user, prog, "pxp"),
                "type=CWD msg=%s: cwd=%s\n" % (msg, quoted_or_hex(os.path.dirname(path) or "/")),
                self.path(msg, 0, path, "NORMAL", self.rnd.randint(1000, 10 ** 7)),
                "type=PROCTITLE msg=%s: proctitle=%s\n" % (msg, hexs(prog[1] + "\0" + path))]

    def single(self):
        msg = self.stamp()
        uname, uid = self.rnd.choice(USERS)
        kind = self.rnd.choice(["USER_ACCT", "CRED_ACQ", "USER_START", "USER_END", "CRED_DISP",
                                "USER_LOGIN", "SERVICE_START", "SERVICE_STOP", "BPF",
                                "CRYPTO_KEY_USER", "CRYPTO_KEY_USER", "USER_CMD"])
        if kind == "CRYPTO_KEY_USER":
            return [("type=CRYPTO_KEY_USER msg=%s: pid=%d uid=0 auid=4294967295 ses=4294967295 "
                     "subj=unconfined msg='op=destroy kind=server fp=SHA256:%s direction=? spid=%d "
                     "suid=0  exe=\"/usr/sbin/sshd\" hostname=? addr=10.0.0.%d terminal=? res=success'"
                     "%sUID=\"root\" AUID=\"unset\" SUID=\"root\"\n") % (
                msg, self.rnd.randint(300, 99999), "%043x" % self.rnd.getrandbits(172),
                self.rnd.randint(300, 99999), self.rnd.randint(1, 254), GS)]
        if kind == "USER_CMD":
            cmd = "systemctl restart " + self.rnd.choice(["nginx", "smbd", "postgresql", "cron"])
            return [("type=USER_CMD msg=%s: pid=%d uid=%d auid=%d ses=%d subj=unconfined "
                     "msg='cwd=\"/home/%s\" cmd=%s exe=\"/usr/bin/sudo\" terminal=pts/0 res=success'"
                     "%sUID=\"%s\" AUID=\"%s\"\n") % (
                msg, self.rnd.randint(300, 99999), uid, uid, self.rnd.randint(1, 40), uname,
                hexs(cmd), GS, uname, uname)]
        if kind == "BPF":
            return ["type=BPF msg=%s: prog-id=%d op=LOAD\n" % (msg, self.rnd.randint(1, 900))]
        if kind.startswith("SERVICE"):
            return [("type=%s msg=%s: pid=1 uid=0 auid=4294967295 ses=4294967295 subj=unconfined "
                     "msg='unit=systemd-tmpfiles-clean comm=\"systemd\" exe=\"/usr/lib/systemd/systemd\" "
                     "hostname=? addr=? terminal=? res=success'%sUID=\"root\" AUID=\"unset\"\n") % (kind, msg, GS)]
        return [("type=%s msg=%s: pid=%d uid=0 auid=%d ses=%d subj=unconfined msg='op=PAM:accounting "
                 "grantors=pam_permit acct=\"%s\" exe=\"/usr/sbin/sshd\" hostname=10.0.0.%d "
                 "addr=10.0.0.%d terminal=ssh res=success'%sUID=\"root\" AUID=\"%s\"\n") % (
            kind, msg, self.rnd.randint(300, 99999), uid, self.rnd.randint(1, 40), uname,
            self.rnd.randint(1, 254), self.rnd.randint(1, 254), GS, uname)]

    def event(self, pxp_percent, watch_percent):
        r = self.rnd.random() * 100
        if r < pxp_percent:
            return self.file_access(True)
        if r < watch_percent:
            return self.file_access(False)
        if r < watch_percent + 32:
            return self.execve()
        if r < watch_percent + 45:
            return self.connect()
        return self.single()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--pxp-percent", type=float, default=1.0)
    ap.add_argument("--watch-percent", type=float, default=4.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--start-serial", type=int, default=1000)
    ap.add_argument("--start-time", type=float, default=1765700000.0)
    ap.add_argument("--now", action="store_true", help="stamp events from the current time")
    ap.add_argument("--append", action="store_true")
    ap.add_argument("--access", metavar="PATH", help="write one watch hit on PATH only")
    ap.add_argument("--events", type=int, required=False)
    ap.add_argument("--plugin-stream", action="store_true",
                    help="close each event of several records with EOE, as auditd's plugins see it")
    a = ap.parse_args()
    g = Gen(a.seed, a.start_serial, time.time() if a.now else a.start_time)
    if a.access:
        with open(a.out, "a" if a.append else "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(g.access(a.access)))
        print(g.serial)
        return
    if a.events is None:
        ap.error("--events is needed unless --access is given")
    with open(a.out, "a" if a.append else "w", encoding="utf-8", newline="\n") as f:
        buf = []
        for i in range(a.events):
            lines = g.event(a.pxp_percent, a.watch_percent)
            buf.extend(lines)
            if a.plugin_stream and len(lines) > 1:
                buf.append("type=EOE msg=%s: \n" % lines[0].split(" msg=", 1)[1].split(": ", 1)[0])
            if len(buf) > 20000:
                f.write("".join(buf))
                buf = []
        f.write("".join(buf))
    print(g.serial)


if __name__ == "__main__":
    main()
