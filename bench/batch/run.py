#!/usr/bin/python3
"""How tintpress-batch scales, beside the manual page's xargs recipe, and what it costs itself.

  bench/batch/run.py [--build build/release] [--jobs 1,2,4,8] [--repeat 3]

Trees: 200 small files (256x256, every kind the command reads) and 24 large ones (2048x2048
PNG and JPEG). For each -j N: the best wall time of `tintpress-batch -j N` and of
`find | sed | xargs -0 -n2 -PN tintpress` over the same files, files per second, and the
speed-up over -j 1. Then the batch process's own CPU time per file (its own utime + stime from
/proc, its children's not counted) over 2000 small conversions at -j 1.
Not a test: the figures depend on the machine and what else runs on it."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "batch"))
import tree  # noqa: E402


def make_trees(work):
    small = os.path.join(work, "small")
    for i in range(200):
        kind = tree.KINDS[i % len(tree.KINDS)]
        ext = tree.EXTENSION[kind.split("-")[0]]
        tree.write(os.path.join(small, "s%03d%s" % (i, ext)), tree.image_bytes(kind, (256, 256), seed=i))
    large = os.path.join(work, "large")
    for i in range(24):
        kind = ["png-rgba", "jpeg", "jpeg-progressive", "png-palette"][i % 4]
        ext = tree.EXTENSION[kind.split("-")[0]]
        tree.write(os.path.join(large, "l%02d%s" % (i, ext)), tree.image_bytes(kind, (2048, 2048), seed=i))
    return {"200 small": small, "24 large": large}


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def best(repeat, fn):
    return min(fn() for _ in range(repeat))


def batch_run(batch, src, out, j):
    shutil.rmtree(out, ignore_errors=True)
    return timed([batch, "-q", "-j", str(j), src, out])


def xargs_run(tintpress, src, out, j):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    script = ("find %s -type f -print0 | sed -z 'p; s|^%s|%s|; s|\\.[a-z]*$|.png|' | "
              "xargs -0 -n2 -P%d %s" % (src, src, out, j, tintpress))
    return timed(["sh", "-c", script])


def own_cpu_per_file(batch, src, work, rounds=10):
    """The batch process's own CPU per conversion: utime + stime read from /proc just before
    it is reaped (it waits on its last child, so the figure is complete by then)."""
    many = os.path.join(work, "many")
    for r in range(rounds):
        dst = os.path.join(many, "r%d" % r)
        shutil.copytree(src, dst)
    out = os.path.join(work, "many-out")
    shutil.rmtree(out, ignore_errors=True)
    p = subprocess.Popen([batch, "-q", "-j", "1", many, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ticks = os.sysconf("SC_CLK_TCK")
    last = 0
    while p.poll() is None:
        try:
            with open("/proc/%d/stat" % p.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            last = int(fields[11]) + int(fields[12])  # utime, stime of the process alone
        except (OSError, IndexError):
            pass
        time.sleep(0.002)
    files = rounds * len(os.listdir(src))
    return last / ticks / files, files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--jobs", default="")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    batch = os.path.join(a.build, "tintpress", "tintpress-batch")
    tintpress = os.path.join(a.build, "tintpress", "tintpress")
    cores = len(os.sched_getaffinity(0))
    jobs = [int(j) for j in a.jobs.split(",")] if a.jobs else sorted({1, 2, 4, 8, cores} & set(range(1, cores + 1)))
    work = tempfile.mkdtemp(prefix="tp-batch-bench-")
    try:
        trees = make_trees(work)
        print("cores usable: %d" % cores)
        print("%-10s %4s %10s %10s %9s %10s %8s" % ("tree", "-j", "batch s", "files/s", "speed-up", "xargs s", "ratio"))
        for name, src in trees.items():
            n = len(os.listdir(src))
            base = None
            for j in jobs:
                tb = best(a.repeat, lambda: batch_run(batch, src, os.path.join(work, "out"), j))
                tx = best(a.repeat, lambda: xargs_run(tintpress, src, os.path.join(work, "outx"), j))
                base = base or tb
                print("%-10s %4d %10.3f %10.1f %8.2fx %10.3f %7.2fx" % (name, j, tb, n / tb, base / tb, tx, tx / tb))
        per_file, files = own_cpu_per_file(batch, trees["200 small"], work)
        print("batch's own CPU per file (spawn, wait, rename; %d files at -j 1): %.3f ms" % (files, per_file * 1000))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
