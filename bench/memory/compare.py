"""Peak memory and CPU time of two tintpress binaries (and the minimal pipeline) per file.

Usage: /usr/bin/python3 bench/memory/compare.py OLD NEW CORPUS [--minipng BIN] [--runs N]

CORPUS is a folder made by bench/compare/make_corpus.py (its files.tsv names the files; the
batch line is left out). Each file is converted RUNS times by each binary in turn, old and new
alternating so that load on the machine hits both alike; the table gives the peak resident set
of the first run and the least user + system CPU time over the runs, and the target peak:
max(decoded picture, filtered rows + compressed data) + 16 MiB.
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
from report import decoded_bytes  # noqa: E402

from PIL import Image  # noqa: E402

MIB = 1 << 20


def run(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(cmd), p.stderr))
    rss = int(p.stderr.strip().splitlines()[-1]) * 1024
    return rss, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("corpus")
    ap.add_argument("--minipng")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    out = tempfile.mkdtemp()
    print("| File | target MiB | old peak MiB | new peak MiB | minimal pipeline peak MiB | "
          "old CPU s | new CPU s | new / old |")
    print("|---|---|---|---|---|---|---|---|")
    with open(os.path.join(args.corpus, "files.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for name, _, path in rows:
        if name.startswith("batch"):
            continue
        tools = {"old": [args.old, path, os.path.join(out, "old.png")],
                 "new": [args.new, path, os.path.join(out, "new.png")]}
        if args.minipng:
            tools["mini"] = [args.minipng, path, os.path.join(out, "mini.png")]
        peak, cpu = {}, {k: [] for k in tools}
        for r in range(args.runs):
            for k, cmd in tools.items():
                rss, t = run(cmd)
                peak.setdefault(k, rss)
                cpu[k].append(t)
        dec, px = decoded_bytes(path)
        h = Image.open(path).size[1]
        target = max(dec, 4 * px + h + os.path.getsize(tools["new"][2])) + 16 * MIB
        old, new = min(cpu["old"]), min(cpu["new"])
        print("| %s | %.1f | %.1f | %.1f | %s | %.3f | %.3f | %.3f |" % (
            name, target / MIB, peak["old"] / MIB, peak["new"] / MIB,
            "%.1f" % (peak["mini"] / MIB) if "mini" in peak else "—", old, new, new / old))


if __name__ == "__main__":
    main()
