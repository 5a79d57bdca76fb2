#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Figures of glimmerpane-relay as a process, beside the in-process ones of relay_bench.

  - memory: the real binary fed ten million events on its standard input (a generated plugin
    stream, over and over), its resident memory read after the first million and at the end;
  - flood (root, the kernel's audit, no auditd running): an auditd of our own with the relay as
    its plugin, and reads of watched files as fast as one process a core makes them for ten seconds,
    one in a hundred of a ".pxp" file. Every read must be in auditd's log and every ".pxp" read
    in the relay's, and the kernel must have lost nothing.

  relay_driver.py --relay build-bench/glimmerpane-relay --stream burst.stream --out relay.json
                  [--events-per-stream 100000] [--flood-seconds 10]
"""
import argparse
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def load(name, path):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


auditd_with_relay = load("auditd_with_relay", os.path.join(HERE, "..", "tests", "e2e", "auditd_with_relay.py"))


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def as_nobody(args):
    """The relay as root would insist on its own user; the memory figure needs none of that."""
    if os.geteuid() == 0:
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *args]
    return args


def memory(relay, stream, per_stream, results):
    with open(stream, "rb") as f:
        data = f.read()
    work = tempfile.mkdtemp(prefix="glimmerpane-relay-memory-")
    os.chmod(work, 0o777)
    try:
        process = subprocess.Popen(as_nobody([relay, os.path.join(work, "reads.log")]),
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        rounds, start = 0, time.monotonic()
        for target in (1_000_000, 10_000_000):
            while rounds * per_stream < target:
                process.stdin.write(data)
                rounds += 1
            process.stdin.flush()
            time.sleep(1.0)  # the pipe's last 64 KB read, the relay waits for more
            results[f"relay_rss_kb_after_{target // 1_000_000}m_events"] = status_kb(process.pid, "VmRSS")
        results["relay_events_fed"] = rounds * per_stream
        results["relay_feed_seconds"] = round(time.monotonic() - start, 1)
        results["relay_peak_rss_kb"] = status_kb(process.pid, "VmHWM")
        process.stdin.close()
        said = process.stderr.read().decode(errors="replace")
        process.wait(timeout=60)
        if said.strip():
            results["relay_said"] = said.strip()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def flood(relay, seconds, results):
    if os.geteuid() != 0:
        results["flood_skipped"] = "needs root"
        return
    status = auditd_with_relay.AuditdWithRelay.kernel_status()
    if "enabled" not in status or status["enabled"] == 2:
        results["flood_skipped"] = "the kernel's audit is not available or locked"
        return
    if status.get("pid") and os.path.exists(f"/proc/{status['pid']}"):
        results["flood_skipped"] = f"an auditd already runs (pid {status['pid']})"
        return
    work = tempfile.mkdtemp(prefix="glimmerpane-relay-flood-")
    os.chmod(work, 0o755)  # the relay, once it is its own user, walks through to its log
    undo = []
    accounts = auditd_with_relay.RelayAccounts()
    try:
        if status["enabled"] != 1:
            subprocess.run(["auditctl", "-e", "1"], check=True, capture_output=True)
            undo.append(["auditctl", "-e", str(status["enabled"])])
        watched = os.path.join(work, "watched")
        os.mkdir(watched)
        for name in ("notes.txt", "plan.pxp"):
            with open(os.path.join(watched, name), "w") as f:
                f.write("x\n")
        key = f"glimmerpane-flood-{os.getpid()}"
        rule = ["-w", watched, "-p", "r", "-k", key]
        subprocess.run(["auditctl", *rule], check=True, capture_output=True)
        undo.append(["auditctl", "-W", *rule[1:]])
        # The kernel's own backlog is the machine's setting; the flood must not be lost there
        # before auditd even sees it, so it is raised for the run and put back.
        if status.get("backlog_limit", 0) < 8192:
            subprocess.run(["auditctl", "-b", "8192"], check=True, capture_output=True)
            undo.append(["auditctl", "-b", str(status.get("backlog_limit", 64))])
        relay_log = os.path.join(work, "relay", "reads.log")
        auditd = auditd_with_relay.AuditdWithRelay(os.path.join(work, "audit"), relay, relay_log)
        auditd.start()
        undo.append(auditd)
        lost_before = auditd.kernel_status().get("lost", 0)
        cpu_before = cpu_ticks(auditd.relay_pids())

        notes, plan = os.path.join(watched, "notes.txt"), os.path.join(watched, "plan.pxp")
        reads, pxp = flood_reads(notes, plan, seconds, workers=os.cpu_count() or 1)
        results["flood_reads"] = reads
        results["flood_reads_per_second"] = round(reads / seconds)
        results["flood_pxp_reads"] = pxp

        def counted():
            with open(auditd.audit_log, "rb") as f:
                logged = len(re.findall(rb"type=SYSCALL[^\n]*key=\"" + key.encode() + b"\"", f.read()))
            text = b""
            for suffix in (".3", ".2", ".1", ""):
                try:
                    with open(relay_log + suffix, "rb") as f:
                        text += f.read()
                except FileNotFoundError:
                    pass
            relayed = len(re.findall(rb"type=SYSCALL", text))
            return logged, relayed

        deadline = time.monotonic() + 120
        logged, relayed = counted()
        while (logged < reads or relayed < pxp) and time.monotonic() < deadline:
            time.sleep(0.5)
            logged, relayed = counted()
        results["flood_in_audit_log"] = logged
        results["flood_pxp_in_relay_log"] = relayed
        results["flood_kernel_lost"] = auditd.kernel_status().get("lost", 0) - lost_before
        results["flood_relay_cpu_seconds"] = round((cpu_ticks(auditd.relay_pids()) - cpu_before) / os.sysconf("SC_CLK_TCK"), 2)
        results["flood_relay_rss_kb"] = max((status_kb(p, "VmRSS") or 0) for p in auditd.relay_pids())
        said = auditd.said()
        results["flood_queue_full"] = "queue" in said.lower() and "full" in said.lower()
        if said.strip():
            results["flood_said"] = said.strip()[-500:]
    finally:
        for step in reversed(undo):
            if isinstance(step, list):
                subprocess.run(step, capture_output=True)
            else:
                step.stop()
        accounts.remove()
        shutil.rmtree(work, ignore_errors=True)


def flood_reads(notes, plan, seconds, workers):
    """Reads of `notes`, every hundredth of `plan`, from `workers` processes at once for
    `seconds`; returns the reads and the ".pxp" reads made."""
    pipes = []
    end = time.monotonic() + seconds
    for _ in range(workers):
        read_end, write_end = os.pipe()
        if os.fork() == 0:
            os.close(read_end)
            reads = 0
            while time.monotonic() < end:
                for _ in range(100):
                    fd = os.open(plan if reads % 100 == 0 else notes, os.O_RDONLY)
                    os.read(fd, 1)
                    os.close(fd)
                    reads += 1
            os.write(write_end, str(reads).encode())
            os._exit(0)
        os.close(write_end)
        pipes.append(read_end)
    reads = pxp = 0
    for read_end in pipes:
        n = int(os.read(read_end, 64) or b"0")
        os.close(read_end)
        os.wait()
        reads += n
        pxp += (n + 99) // 100
    return reads, pxp


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relay", required=True)
    ap.add_argument("--stream", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--events-per-stream", type=int, default=100000)
    ap.add_argument("--flood-seconds", type=float, default=10.0)
    a = ap.parse_args()
    results = {}
    relay = os.path.abspath(a.relay)
    memory(relay, a.stream, a.events_per_stream, results)
    flood(relay, a.flood_seconds, results)
    with open(a.out, "w") as f:
        json.dump(results, f, indent=1)
    print(json.dumps(results, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
