# SPDX-License-Identifier: MIT
"""Audit events in auditd's own line format, for tests that feed a log to the program."""

_serial = [70000]


def _stamp(serial):
    return "audit(1765700000.%03d:%d)" % (serial % 1000, serial)


def file_access(path, cwd="/srv/plans", serial=None):
    """A successful read of `path` caught by a watch rule: SYSCALL, CWD, PATH, PROCTITLE."""
    if serial is None:
        _serial[0] += 1
        serial = _serial[0]
    s = _stamp(serial)
    name = path.encode().hex().upper() if " " in path else '"%s"' % path
    title = ("cat\0" + path).encode().hex().upper()
    return (
        f"type=SYSCALL msg={s}: arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c "
        f"a1=7ffc2d3e4a10 a2=0 a3=0 items=1 ppid=2211 pid=4321 auid=1000 uid=1000 gid=1000 "
        f"euid=1000 suid=1000 fsuid=1000 egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=7 "
        f"comm=\"cat\" exe=\"/usr/bin/cat\" subj=unconfined key=\"glimmerpane\"\n"
        f"type=CWD msg={s}: cwd=\"{cwd}\"\n"
        f"type=PATH msg={s}: item=0 name={name} inode=10952918 dev=fe:00 mode=0100644 ouid=0 "
        f"ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\n"
        f"type=PROCTITLE msg={s}: proctitle={title}\n")


def user_login():
    _serial[0] += 1
    return (f"type=USER_LOGIN msg={_stamp(_serial[0])}: pid=812 uid=0 auid=1000 ses=3 "
            f"subj=unconfined msg='op=login id=1000 exe=\"/usr/sbin/sshd\" hostname=10.0.0.7 "
            f"addr=10.0.0.7 terminal=ssh res=success'\n")


def as_plugin_input(event, node):
    """One event as auditd hands it to its plugins on a machine whose auditd.conf names it
    `node` (name_format): every record prefixed with node=NAME, and an EOE record closing it."""
    lines = event.splitlines()
    stamp = lines[0].split(" msg=", 1)[1].split(": ", 1)[0]
    return "".join(f"node={node} {line}\n" for line in lines + [f"type=EOE msg={stamp}: "])
