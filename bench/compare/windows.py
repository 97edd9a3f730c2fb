"""Times tintpress.exe under Wine beside the Linux tintpress on the comparison corpus and writes
the table, as a section of its own, into a Markdown file.

Usage: /usr/bin/python3 windows.py --corpus DIR --linux BIN --exe LABEL=PATH [--exe ...]
           --prefix WINEPREFIX --work DIR [--runs N] [--batch-runs N] [--start-runs N]
           [--doc FILE --command TEXT --desc TEXT]

The figures are CPU time (user + system): of the converting process, from wait4, and for the
Windows runs also what Wine's server spends meanwhile (its /proc/PID/schedstat). The server is
started once and kept up (wineserver -p), so Wine's prefix and server start are not counted;
what each process still pays to start under Wine is measured with `tintpress.exe -h` and shown
subtracted in brackets. Rounds run every binary once in turn, so load from elsewhere (the
fuzzers run at low priority on this machine) falls on all alike; medians, with the spread.
"""

import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
import time

from benchlib import put_section, read_corpus, run_cpu

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
BEGIN = "<!-- windows-under-wine: written by bench/compare/windows.py -->"
END = "<!-- end of windows-under-wine -->"


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", LC_ALL="C.UTF-8")


def start_server(prefix):
    """Sets the prefix up when new, starts a persistent server and returns its pid."""
    env = wine_env(prefix)
    if not os.path.isdir(prefix):
        os.makedirs(prefix)
        subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A server left from the set-up (or an earlier run) would refuse a second one: this prefix
    # is the benchmark's own, so its server is stopped first.
    subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=env)
    subprocess.run([WINESERVER, "-p"], env=env, check=True)
    # The server works in a folder named after the prefix's device and inode.
    st = os.stat(prefix)
    want = "/server-%x-%x" % (st.st_dev, st.st_ino)
    for _ in range(50):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if (os.readlink("/proc/%s/cwd" % pid).endswith(want)
                        and "wineserver" in open("/proc/%s/comm" % pid).read()):
                    return int(pid)
            except OSError:
                pass
        time.sleep(0.1)
    sys.exit("windows.py: Wine's server for %s not found" % prefix)


def stop_server(prefix):
    subprocess.run([WINESERVER, "-k"], env=wine_env(prefix))


def server_seconds(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) * 1e-9


class Binary:
    def __init__(self, label, argv, env=None, server=None):
        self.label, self.argv, self.env, self.server = label, argv, env, server

    def run(self, args):
        """CPU seconds of one run (and of Wine's server meanwhile), or exits on failure."""
        before = server_seconds(self.server) if self.server else 0.0
        seconds, code, err = run_cpu(self.argv + args, self.env)
        after = server_seconds(self.server) if self.server else 0.0
        if code != 0 and args != ["-h"]:
            sys.exit("windows.py: %s %s failed: %s" % (self.label, " ".join(args), err))
        return seconds + (after - before)


def fmt(v):
    return "%.3f" % v if v < 10 else "%.2f" % v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--linux", required=True)
    ap.add_argument("--exe", action="append", required=True, help="LABEL=PATH, last is main")
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--batch-runs", type=int, default=3)
    ap.add_argument("--start-runs", type=int, default=20)
    ap.add_argument("--cpu", type=int, default=0,
                    help="the logical CPU every process runs on; -1 leaves them free")
    ap.add_argument("--doc")
    ap.add_argument("--command", default="bench/compare/run.sh --windows")
    ap.add_argument("--desc", default="")
    args = ap.parse_args()

    if args.cpu >= 0:
        # Wine's process and its server trade hundreds of messages per run; on two cores each
        # crossing costs a wake-up on the other core, and that cost comes and goes with where
        # the scheduler puts them (up to five times the CPU time of a small file). On one core
        # the figures are steady. Every binary, the Linux one too, runs there.
        os.sched_setaffinity(0, {args.cpu})
    out = os.path.join(args.work, "out-windows")
    os.makedirs(out, exist_ok=True)
    server = start_server(args.prefix)
    try:
        env = wine_env(args.prefix)
        binaries = [Binary("Linux", [args.linux])]
        for given in args.exe:
            label, path = given.split("=", 1)
            binaries.append(Binary(label, [WINE, path], env, server))
        windows = binaries[1:]
        files = read_corpus(args.corpus)

        def outputs(b, name):
            return os.path.join(out, "%s.%d.png" % (name, binaries.index(b)))

        # Untimed: every conversion once, which warms the page cache and gives the bytes that
        # are compared; then Wine's own start, before and after the timed rounds.
        same = {}
        for name, _, path in files:
            if name.startswith("batch-"):
                continue
            for b in binaries:
                b.run([path, outputs(b, name)])
            ref = open(outputs(binaries[0], name), "rb").read()
            same[name] = [open(outputs(b, name), "rb").read() == ref for b in windows]
        start = {b.label: [] for b in windows}

        def measure_start():
            for _ in range(args.start_runs // 2):
                for b in windows:
                    start[b.label].append(b.run(["-h"]))

        measure_start()
        cpu = {}
        for name, kind, path in files:
            print("[%s] %s" % (datetime.datetime.now().strftime("%H:%M:%S"), name),
                  file=sys.stderr)
            cpu[name] = {b.label: [] for b in binaries}
            if name.startswith("batch-"):
                with open(path) as f:
                    batch = [line.strip() for line in f if line.strip()]
                for _ in range(args.batch_runs):
                    for b in binaries:
                        cpu[name][b.label].append(sum(
                            b.run([p, os.path.join(out, "batch.png")]) for p in batch))
                cpu[name]["count"] = len(batch)
                continue
            for _ in range(args.runs):
                for b in binaries:
                    cpu[name][b.label].append(b.run([path, outputs(b, name)]))
        measure_start()
    finally:
        stop_server(args.prefix)

    with open(os.path.join(args.work, "windows-raw.json"), "w") as f:
        json.dump({"cpu": cpu, "start": start, "same": same}, f, indent=1)
    lines = section(args, files, binaries, windows, cpu, start, same)
    table = os.path.join(args.work, "windows.md")
    with open(table, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s" % table, file=sys.stderr)
    if args.doc:
        put_section(args.doc, BEGIN, END, lines)
        print("updated %s" % args.doc, file=sys.stderr)


def section(args, files, binaries, windows, cpu, start, same):
    start_med = {label: statistics.median(v) for label, v in start.items()}
    main_exe = windows[-1]
    lines = []
    w = lines.append
    w(BEGIN)
    w("## The Windows executable under Wine")
    w("")
    w("CPU time (user + system, seconds; median of %d rounds, the batch of %d) of `tintpress.exe` "
      "run by Wine beside the Linux binary on the corpus above. Run on %s; %s." % (
          args.runs, args.batch_runs, datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
          args.desc or "binaries as given"))
    w("")
    w("```")
    w(args.command)
    w("```")
    w("")
    w("- Wine's server is started once and stays up (`wineserver -p`), so neither it nor the "
      "prefix's set-up is counted; the server's own CPU time during each run is. What a process "
      "still pays to start under Wine, measured as `tintpress.exe -h` (median of %d), is %s; "
      "the figures in brackets have it taken off (times the file count for the batch)." % (
          len(start[main_exe.label]),
          ", ".join("%.1f ms for %s" % (start_med[b.label] * 1e3, b.label) for b in windows)))
    w("- Linux: median, and in brackets the fastest round. The ratio compares the Windows "
      "figure after the subtraction with the Linux one: of the medians, then of the fastest "
      "rounds (both sides' minimum, Wine's start taken off at its median).")
    w("- Same bytes: whether each Windows column's output file is byte for byte the Linux "
      "one, in the order of the columns.")
    w("- Spread: (max - min) / median over the rounds, the largest of the Linux and of the "
      "Windows columns: the noise of this machine, where fuzzers ran at low priority on both "
      "cores throughout.")
    w("")
    head = "| File | Linux |"
    rule = "|---|---|"
    for b in windows:
        head += " %s | ratio |" % b.label
        rule += "---|---|"
    head += " Same bytes | Spread, Linux / Windows |"
    rule += "---|---|"
    w(head)
    w(rule)

    def spread(values):
        return (max(values) - min(values)) / statistics.median(values) * 100

    for name, kind, _ in files:
        row = cpu[name]
        med = {b.label: statistics.median(row[b.label]) for b in binaries}
        count = row.get("count", 1)
        low = {b.label: min(row[b.label]) for b in binaries}
        cells = "| %s | %s (%s) |" % (name, fmt(med["Linux"]), fmt(low["Linux"]))
        for b in windows:
            net = med[b.label] - count * start_med[b.label]
            net_low = low[b.label] - count * start_med[b.label]
            cells += " %s (%s) | %.2fx / %.2fx |" % (fmt(med[b.label]), fmt(net),
                                                     net / med["Linux"], net_low / low["Linux"])
        cells += " %s |" % (", ".join("yes" if s else "**no**" for s in same[name])
                            if name in same else "—")
        cells += " %.0f%% / %.0f%% |" % (spread(row["Linux"]),
                                          max(spread(row[b.label]) for b in windows))
        w(cells)
    w(END)
    return lines


if __name__ == "__main__":
    main()
