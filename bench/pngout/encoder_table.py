"""The PNG writer's own DEFLATE encoder on the benchmark pictures, as one Markdown table.

Usage: /usr/bin/python3 encoder_table.py --corpus DIR --tintpress BIN --minipng BIN
           --deflate-sizes BIN --work DIR [--rounds N] [--quick] [--doc FILE] [--command TEXT]

bench/pngout/encoder_table.sh installs what is missing, builds the corpus
(bench/compare/make_corpus.py --encoder-set) and the minimal pipeline, then calls this. For
every file of the corpus:
- tintpress converts it once: the IDAT data of its output is what the writer wrote, and
  inflated it gives the filtered rows, saved as NAME.WxH.raw;
- bench/pngout/deflate_sizes compresses those rows with the own encoder, zlib level 6 and
  libdeflate level 6 (sizes; CPU time, best of N in one process);
- tintpress and the minimal pipeline (bench/compare/minipng.c) convert it in N rounds, each
  round running every conversion once in a shuffled order; the CPU time (user + system, from
  wait4) of a file and program is the median over the rounds.
A set of small files is one case: sums over its files, with the worst file beside them.
--quick: three pictures, ten files of each set, one round.
"""

import argparse
import datetime
import json
import math
import os
import random
import statistics
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))
from benchlib import idat_data, put_section, read_corpus, run_cpu  # noqa: E402

BEGIN = "<!-- deflate-encoder-table: written by bench/pngout/encoder_table.sh -->"
END = "<!-- end of deflate-encoder -->"
QUICK_PICTURES = ["the-mouse", "jpeg-grey", "png-palette"]
QUICK_SET_FILES = 10
PROGRAMS = ["tintpress", "minipng"]
# The encoder's goals: writer / zlib 6 on every file; compression time own / libdeflate 6 in
# geometric mean over the cases, and on the dithered pictures each at most its own figure (where
# the one-pixel chain makes the search dearest); whole-conversion CPU time against the minimal
# pipeline's on every file.
SIZE_LIMIT = 1.0
TIME_MEAN_LIMIT = 0.56
TIME_CASE_LIMITS = {"dither-256-png": 0.79, "dither-256-gif": 0.79, "dither-16-png": 0.61,
                    "dither-16-gif": 0.61}
CONVERSION_LIMIT = 0.7


def log(text):
    print("[%s] %s" % (datetime.datetime.now().strftime("%H:%M:%S"), text), file=sys.stderr)


def geomean(xs):
    return math.exp(sum(math.log(x) for x in xs) / len(xs))


def convert(binary, src, dst):
    seconds, code, err = run_cpu([binary, src, dst])
    if code != 0:
        sys.exit("encoder_table.py: %s %s failed (%d): %s" % (binary, src, code, err))
    return seconds


def rows_of(png_path):
    """(width, height, bytes of IDAT data, filtered rows) of the PNG tintpress wrote."""
    with open(png_path, "rb") as f:
        png = f.read()
    width, height = struct.unpack(">II", png[16:24])
    data = idat_data(png)
    return width, height, len(data), zlib.decompress(data)


def deflate_sizes(binary, rounds, raws):
    """deflate_sizes's figures for each NAME.WxH.raw, by file name."""
    p = subprocess.run([binary, "--rounds", str(rounds)] + raws, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit("encoder_table.py: deflate_sizes failed (%d):\n%s%s" % (p.returncode, p.stdout,
                                                                        p.stderr))
    out = {}
    for line in p.stdout.splitlines()[1:]:
        # file | ours ms | zlib6 ms | ld6 ms | ours/zlib6 | ours/ld6 | time ours/ld6
        cells = line.split(" | ")
        (own, t_own), (z6, _), (ld6, t_ld6) = (c.split() for c in cells[1:4])
        out[cells[0]] = dict(own=int(own), z6=int(z6), ld6=int(ld6), t_own=float(t_own),
                             t_ld6=float(t_ld6), time=float(cells[6]))
    missing = [r for r in raws if os.path.basename(r) not in out]
    if missing:
        sys.exit("encoder_table.py: no figures from deflate_sizes for %s" % ", ".join(missing))
    return out


def measure(args, cases):
    """Per file of every case: its rows' sizes and compression times, the bytes the writer
    wrote, and the CPU time of each conversion in each round."""
    out_dir = os.path.join(args.work, "out")
    raw_dir = os.path.join(args.work, "raw")
    files = {}
    for name, _, paths in cases:
        log("%s: rows and compression (%d file%s)" % (name, len(paths), "s" * (len(paths) > 1)))
        os.makedirs(os.path.join(out_dir, name), exist_ok=True)
        os.makedirs(raw_dir, exist_ok=True)
        raws = {}
        for src in paths:
            stem = os.path.splitext(os.path.basename(src))[0]
            outs = {p: os.path.join(out_dir, name, "%s.%s.png" % (stem, p)) for p in PROGRAMS}
            # Untimed: gives the rows, and puts the input and both programs in the page cache.
            for p in PROGRAMS:
                convert(getattr(args, p), src, outs[p])
            w, h, writer, rows = rows_of(outs["tintpress"])
            raw = os.path.join(raw_dir, "%s.%s.%dx%d.raw" % (name, stem, w, h))
            with open(raw, "wb") as f:
                f.write(rows)
            raws[src] = raw
            files[src] = dict(case=name, w=w, h=h, writer=writer, outs=outs,
                              cpu={p: [] for p in PROGRAMS})
        # Rows of the big pictures are 35 MB each: gone as soon as they are measured.
        figures = deflate_sizes(args.deflate_sizes, args.rounds, list(raws.values()))
        for src, raw in raws.items():
            files[src].update(figures[os.path.basename(raw)])
            os.remove(raw)
    jobs = [(src, p) for src in files for p in PROGRAMS]
    for r in range(args.rounds):
        log("conversions, round %d of %d (%d runs)" % (r + 1, args.rounds, len(jobs)))
        random.Random(r).shuffle(jobs)
        for src, p in jobs:
            files[src]["cpu"][p].append(convert(getattr(args, p), src, files[src]["outs"][p]))
    for f in files.values():
        f["med"] = {p: statistics.median(f["cpu"][p]) for p in PROGRAMS}
        del f["outs"]
    return files


def summarise(cases, files):
    """One row per case: sums over its files, and per file the ratios."""
    rows = []
    for name, kind, paths in cases:
        fs = [files[p] for p in paths]
        total = {k: sum(f[k] for f in fs) for k in ("own", "z6", "ld6", "writer", "t_own",
                                                     "t_ld6")}
        cpu = {p: sum(f["med"][p] for f in fs) for p in PROGRAMS}
        labels = [name] if len(fs) == 1 else [name + "/" + os.path.basename(p) for p in paths]
        per_file = {
            "writer": [(f["writer"] / f["z6"], l) for f, l in zip(fs, labels)],
            "time": [(f["time"], l) for f, l in zip(fs, labels)],
            "conversion": [(f["med"]["tintpress"] / f["med"]["minipng"], l)
                           for f, l in zip(fs, labels)],
        }
        rows.append(dict(
            name=name, kind=kind, count=len(fs), size="%dx%d" % (fs[0]["w"], fs[0]["h"]),
            **total, cpu=cpu, per_file=per_file,
            # A lone picture's writer is named when it is not the own encoder.
            writer_is=("own" if fs[0]["writer"] == fs[0]["own"] else
                       "zlib 6" if fs[0]["writer"] == fs[0]["z6"] else "other"),
            r_own_z6=total["own"] / total["z6"], r_writer=total["writer"] / total["z6"],
            r_own_ld6=total["own"] / total["ld6"], r_time=total["t_own"] / total["t_ld6"],
            r_conv=cpu["tintpress"] / cpu["minipng"]))
    return rows


def time_over(row):
    """Whether a case misses its own time goal (only the dithered pictures have one)."""
    limit = TIME_CASE_LIMITS.get(row["name"])
    return limit is not None and row["r_time"] > limit


def bold_if(text, over):
    return "**%s**" % text if over else text


def table(rows):
    lines = [
        "| File | Size | own encoder, bytes | zlib 6 | libdeflate 6 | own / zlib 6 | "
        "writer / zlib 6 | own / ld 6 | compression time own / ld 6 (ms) | "
        "conversion CPU tintpress / minimal (ms) |",
        "|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        pf = r["per_file"]
        cells = [r["name"] if r["count"] == 1 else "%s (%d files)" % (r["name"], r["count"]),
                 r["size"], "{:,}".format(r["own"]), "{:,}".format(r["z6"]),
                 "{:,}".format(r["ld6"]), "%.3f" % r["r_own_z6"]]
        if r["count"] == 1:
            cells.append(bold_if("%.3f" % r["r_writer"], r["r_writer"] > SIZE_LIMIT) +
                         ("" if r["writer_is"] == "own" else " (%s)" % r["writer_is"]))
            cells.append("%.3f" % r["r_own_ld6"])
            cells.append(bold_if("%.2f" % r["r_time"], time_over(r)) +
                         " (%.1f / %.1f)" % (r["t_own"], r["t_ld6"]))
            cells.append(bold_if("%.2f" % r["r_conv"], r["r_conv"] > CONVERSION_LIMIT) +
                         " (%.0f / %.0f)" % (r["cpu"]["tintpress"] * 1e3,
                                             r["cpu"]["minipng"] * 1e3))
        else:
            worst = {k: max(v) for k, v in pf.items()}
            cells.append("%.3f, worst %s" % (r["r_writer"], bold_if(
                "%.3f" % worst["writer"][0], worst["writer"][0] > SIZE_LIMIT)))
            cells.append("%.3f" % r["r_own_ld6"])
            cells.append("%.2f, worst %.2f (%.1f / %.1f)" % (
                r["r_time"], worst["time"][0], r["t_own"], r["t_ld6"]))
            cells.append("%.2f, per file median %.2f, worst %s (%.0f / %.0f)" % (
                r["r_conv"], statistics.median(v for v, _ in pf["conversion"]),
                bold_if("%.2f" % worst["conversion"][0],
                        worst["conversion"][0] > CONVERSION_LIMIT),
                r["cpu"]["tintpress"] * 1e3, r["cpu"]["minipng"] * 1e3))
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def summary(rows):
    """Geometric means over the cases, the worst file for each ratio, and the goals."""
    def mean(key):
        return geomean([r[key] for r in rows])

    # Every file counts on its own: a lone picture, or one file of a set.
    every = {k: [v for r in rows for v in r["per_file"][k]] for k in rows[0]["per_file"]}

    def worst(key):
        return "%.3f (%s)" % max(every[key])

    def over(key, limit):
        n = sum(v > limit for v, _ in every[key])
        return "met" if n == 0 else "**not met**: %d of %d files over" % (n, len(every[key]))

    def within(value, limit):
        return "met" if value <= limit else "**not met**"

    def dithered():
        missed = [r["name"] for r in rows if time_over(r)]
        return "met" if not missed else "**not met**: " + ", ".join(missed)

    n = len(rows)
    return [
        "Geometric mean over the %d cases (a set counts once, by its sums): own / zlib 6 %.3f, "
        "writer / zlib 6 %.3f, own / libdeflate 6 %.3f, compression time own / libdeflate 6 "
        "%.2f, conversion CPU tintpress / minimal %.2f." % (
            n, mean("r_own_z6"), mean("r_writer"), mean("r_own_ld6"), mean("r_time"),
            mean("r_conv")),
        "",
        "Worst file (of %d, the sets' files one by one): writer / zlib 6 %s; compression time "
        "own / libdeflate 6 %s; conversion CPU tintpress / minimal %s." % (
            len(every["writer"]), worst("writer"), worst("time"), worst("conversion")),
        "",
        "Goals: writer / zlib 6 at most %.2f on every file, %s; compression time own / "
        "libdeflate 6 at most %.2f in geometric mean, %s, and on the dithered pictures at most "
        "%s, %s; conversion at most %.1f x the minimal pipeline's CPU time on every file, %s." % (
            SIZE_LIMIT, over("writer", SIZE_LIMIT), TIME_MEAN_LIMIT,
            within(mean("r_time"), TIME_MEAN_LIMIT),
            ", ".join("%.2f (%s)" % (v, k) for k, v in TIME_CASE_LIMITS.items()),
            dithered(), CONVERSION_LIMIT, over("conversion", CONVERSION_LIMIT)),
    ]


def shown(path):
    """A binary's path as the table names it: from the tree's top when it lies inside."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    path = os.path.abspath(path)
    return os.path.relpath(path, root) if path.startswith(root + os.sep) else path


def section(args, rows):
    rev = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                          "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    return [
        BEGIN,
        "Measured on %s (load average at the end %.2f %.2f %.2f), %d round%s, with the tree "
        "at %s; the binaries measured: tintpress `%s`, the encoders' bench `%s` and the minimal "
        "pipeline `%s`:" % (
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), *os.getloadavg(), args.rounds,
            "s" * (args.rounds > 1), rev or "?", shown(args.tintpress),
            shown(args.deflate_sizes), shown(args.minipng)),
        "",
        "```",
        args.command,
        "```",
        "",
        "- Bytes: the zlib stream of each file's filtered rows (what tintpress filtered, "
        "inflated back from its output), compressed by `bench/pngout/deflate_sizes`: the own "
        "encoder, zlib 6 and libdeflate 6. Writer: the IDAT data tintpress wrote, named where "
        "it is not the own encoder's stream.",
        "- Compression time: CPU time of each compressor on the same rows, best of the rounds, "
        "in one process.",
        "- Conversion CPU: user + system time of the whole conversion, median over the rounds; "
        "each round runs every file through both programs once, in a shuffled order. The "
        "minimal pipeline is `bench/compare/minipng.c` (libjpeg-turbo, libspng, giflib, "
        "libdeflate 6).",
        "- A set counts as one case: its sums, with its worst file; in bold what misses a goal "
        "below.",
        "",
    ] + table(rows) + [""] + summary(rows) + [END]


def main():
    ap = argparse.ArgumentParser()
    for a in ("--corpus", "--tintpress", "--minipng", "--deflate-sizes", "--work"):
        ap.add_argument(a, required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--doc")
    ap.add_argument("--command", default="bench/pngout/encoder_table.sh")
    args = ap.parse_args()

    cases = []
    for name, kind, path in read_corpus(args.corpus):
        if path.endswith(".list"):
            with open(path) as f:
                paths = [line.strip() for line in f if line.strip()]
            cases.append((name, kind, paths[:QUICK_SET_FILES] if args.quick else paths))
        elif not args.quick or name in QUICK_PICTURES:
            cases.append((name, kind, [path]))
    os.makedirs(args.work, exist_ok=True)
    files = measure(args, cases)
    with open(os.path.join(args.work, "encoder-raw.json"), "w") as f:
        json.dump(files, f, indent=1)
    lines = section(args, summarise(cases, files))
    md = os.path.join(args.work, "encoder-table.md")
    with open(md, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines[1:-1]))
    log("wrote %s and encoder-raw.json beside it" % md)
    if args.doc:
        if not put_section(args.doc, BEGIN, END, lines, append=False):
            sys.exit("encoder_table.py: %s has no line %s above %s" % (args.doc, BEGIN, END))
        log("updated %s" % args.doc)


if __name__ == "__main__":
    main()
