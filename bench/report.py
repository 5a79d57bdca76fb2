#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints every benchmark figure beside its goal (and its peer, as a ratio) as a Markdown table.

  report.py RESULTS_DIR      (the folder tools/bench.sh writes)
"""
import json
import os
import sys


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def median_run(doc, prefix):
    """The median of repeated runs of one benchmark, or its single run."""
    if not doc:
        return None
    single = None
    for b in doc.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if not name.startswith(prefix) or b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            return b
        if b.get("run_type") != "aggregate" and single is None:
            single = b
    return single


def ms(b, key="real_time"):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
    return b[key] * scale


def cpu_ms(b):
    """CPU of the whole process over the timed span, as the benchmark measured it."""
    return b["cpu_ms"] if "cpu_ms" in b else ms(b, "cpu_time")


def fmt_rate(x):
    if x >= 1e6:
        return "%.2f M/s" % (x / 1e6)
    return "%.0f k/s" % (x / 1e3)


def main():
    results = sys.argv[1]
    rows = []  # (figure, measured, goal, holds)

    def row(figure, measured, goal, holds):
        mark = "—" if holds is None else ("holds" if holds else "**misses**")
        rows.append((figure, measured, goal, mark))

    filt = load(os.path.join(results, "record_filter.json"))
    instructions = {}
    try:
        with open(os.path.join(results, "instructions.txt")) as f:
            for line in f:
                which, count, collected = line.split()
                if collected:
                    instructions[which] = int(collected) / int(count)
    except (OSError, ValueError):
        pass

    def instr(which):
        return " (%.0f instructions/record)" % instructions[which] if which in instructions else ""

    for prefix, which, figure, goal in [
            ("BM_FilterOtherSourceOrCode", "other", "record filter, other source or code", 20e6),
            ("BM_FilterAccessWithoutPxp", "plain", "record filter, 4663 without \".pxp\"", 2e6),
            ("BM_FilterAccessToPxp/bitmap_absent", "pxp_absent", "record filter, \".pxp\", bitmap absent", 2e5),
            ("BM_FilterAccessToPxp/bitmap_present", "pxp_present", "record filter, \".pxp\", bitmap present", 2e5)]:
        b = median_run(filt, prefix)
        if b:
            rate = b["items_per_second"]
            row(figure, fmt_rate(rate) + instr(which), "≥ " + fmt_rate(goal), rate >= goal)

    layer_instr = {}
    try:
        with open(os.path.join(results, "layer_instructions.txt")) as f:
            for line in f:
                case, count, collected = line.split()
                layer_instr[case] = int(collected) / int(count)
    except (OSError, ValueError):
        pass

    def per_event(case):
        return "; %.0f instructions/event" % layer_instr[case] if case in layer_instr else ""

    layer = load(os.path.join(results, "audit_layer.json"))
    aus = median_run(layer, "BM_PeerAusearchRaw")
    p = median_run(layer, "BM_PassOverNewEvents")
    if p:
        events = int(p.get("new_events", 0))
        instr = layer_instr.get("PassOverNewEvents")
        row("one pass (read + filter) of %d new events" % events,
            "%.0f ms (%.0f ms CPU%s)" % (ms(p), cpu_ms(p), per_event("PassOverNewEvents")),
            "≤ 120 ms CPU, ≤ 8,000 instructions/event",
            cpu_ms(p) <= 120 and (instr is None or instr <= 8000))
        row("threads started while reading the burst", "%d" % int(p.get("threads_added", 0)), "none",
            int(p.get("threads_added", 0)) == 0)
        if aus:
            ratio = ms(aus) / ms(p)
            row("the pass vs `ausearch --raw` over the same events (same run)",
                "%.2f× its speed (ausearch %.0f ms, the pass %.0f ms)" % (ratio, ms(aus), ms(p)),
                "≥ 2×", ratio >= 2)
    for name in ["BM_OpenAndSeekBigLog", "BM_OpenAndSeekHugeLog"]:
        o = median_run(layer, name)
        if not o:
            continue
        huge = name.endswith("HugeLog")
        row("open a %.0f MB log and seek to its newest record" % o.get("log_MB", 0),
            "%.0f ms (%.0f ms CPU; %d events numbered; resident memory %+.2f MB; %d threads started)"
            % (ms(o), cpu_ms(o), int(o.get("events_numbered", 0)), o.get("rss_growth_MB", 0),
               int(o.get("threads_added", 0))),
            "≤ 50 ms, no thread, memory flat" if huge else "—",
            (ms(o) <= 50 and int(o.get("threads_added", 0)) == 0 and o.get("rss_growth_MB", 0) <= 0.5)
            if huge else None)

    def latency_rows(doc, prefix, what, goals):
        lat = doc.get(prefix + "latency_ms", [])
        if lat:
            med, worst = doc[prefix + "latency_median_ms"], doc[prefix + "latency_worst_ms"]
            row("%s, %d tries: median" % (what, len(lat)), "%.0f ms" % med, "≤ %d ms" % goals[0], med <= goals[0])
            row("%s, %d tries: worst" % (what, len(lat)), "%.0f ms" % worst, "≤ %d ms" % goals[1], worst <= goals[1])

    # The picture follows the read: the watcher wakes the window after the pass.
    small, wall = (50, 150), (150, 300)
    audited = load(os.path.join(results, "program_auditd.json"))
    if audited:
        latency_rows(audited, "auditd_", "audited read to picture (real auditd)", small)
        latency_rows(audited, "auditd_wall_", "audited read to picture (real auditd), 3840×2160 over 1920×1080",
                     wall)
    relayed = load(os.path.join(results, "program_relay.json"))
    if relayed:
        latency_rows(relayed, "relay_", "audited read to picture through the relay (real auditd)", (10, 30))
    bench = load(os.path.join(results, "relay_bench.json"))
    if bench:
        share = bench["relay_cpu_share_of_auparse"]
        row("relay CPU per event vs a bare libauparse feed loop (same run, %d events)" % bench["relay_events"],
            "%.2f× (relay %.0f ns, libauparse %.0f ns a event; %d kept)"
            % (share, bench["relay_ns_per_event"], bench["auparse_feed_ns_per_event"], bench["relay_kept"]),
            "≤ 0.5×", share <= 0.5)
    rd = load(os.path.join(results, "relay.json"))
    if rd:
        one, ten = rd.get("relay_rss_kb_after_1m_events"), rd.get("relay_rss_kb_after_10m_events")
        if one and ten:
            row("relay resident memory after 1M / 10M events", "%.1f / %.1f MB" % (one / 1024, ten / 1024),
                "≤ 4 MB, flat", ten <= 4096 and ten - one <= 256)
        if "flood_reads" in rd:
            whole = (not rd["flood_queue_full"] and rd["flood_kernel_lost"] == 0 and
                     rd["flood_in_audit_log"] == rd["flood_reads"] and
                     rd["flood_pxp_in_relay_log"] == rd["flood_pxp_reads"])
            row("auditd with the relay under a flood of audited reads, 10 s",
                "%d reads/s; %d of %d in audit.log, %d of %d \".pxp\" reads in the relay's log; kernel lost %d; "
                "queue full: %s; relay %.2f s CPU"
                % (rd["flood_reads_per_second"], rd["flood_in_audit_log"], rd["flood_reads"],
                   rd["flood_pxp_in_relay_log"], rd["flood_pxp_reads"], rd["flood_kernel_lost"],
                   "yes" if rd["flood_queue_full"] else "no", rd["flood_relay_cpu_seconds"]),
                "nothing lost", whole)
        elif "flood_skipped" in rd:
            row("auditd with the relay under a flood of audited reads", "not run: " + rd["flood_skipped"],
                "nothing lost", None)
    prog = load(os.path.join(results, "program.json"))
    if prog:
        latency_rows(prog, "", "open-to-picture", small)
        latency_rows(prog, "wall_", "open-to-picture, 3840×2160 bitmaps over a 1920×1080 window", wall)
        for key, label in [("idle_cpu_percent_display", "display mode"), ("idle_cpu_percent_layout", "layout mode")]:
            if key in prog:
                row("CPU while idle, " + label, "%.3f%% of a core" % prog[key], "< 0.1%", prog[key] < 0.1)
        idle = prog.get("rss_idle_mb_display")
        if idle is not None:
            row("resident memory idle (display mode)", "%.1f MB" % idle, "≤ 40 MB", idle <= 40)
        if "rss_idle_mb_layout" in prog:
            row("resident memory idle (layout mode)", "%.1f MB" % prog["rss_idle_mb_layout"], "≤ 40 MB",
                prog["rss_idle_mb_layout"] <= 40)
        after = prog.get("rss_after_burst_mb")
        if after is not None and idle is not None:
            growth = after - idle
            row("resident memory after %d events" % prog.get("burst_events", 0),
                "%.1f MB (%+.1f MB; watcher through the burst in %s s)" % (after, growth, prog.get("burst_caught_up_s")),
                "≤ +0.5 MB", growth <= 0.5)
        long_after = prog.get("rss_after_long_burst_mb")
        if long_after is not None and idle is not None:
            growth = long_after - idle
            row("resident memory after %d events" % prog.get("long_burst_events", 0),
                "%.1f MB (%+.1f MB; watcher through them in %s s)" % (long_after, growth,
                                                                      prog.get("long_burst_caught_up_s")),
                "≤ +0.5 MB", growth <= 0.5)

    print("| figure | this machine | goal | |")
    print("|---|---|---|---|")
    for figure, measured, goal, mark in rows:
        print("| %s | %s | %s | %s |" % (figure, measured, goal, mark))
    loads = []
    for name in ("load-before.txt", "load-after.txt"):
        try:
            with open(os.path.join(results, name)) as f:
                loads.append(f.read().split("load average:")[1].strip())
        except (OSError, IndexError):
            pass
    if loads:
        print("\nLoad average (1, 5, 15 min) before and after: " + " / ".join(loads))


if __name__ == "__main__":
    main()
