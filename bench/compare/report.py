"""Turns the raw results of run.sh into docs/benchmarks.md and its chart (gnuplot).

Reads RESULTS/files.tsv, RESULTS/memory.tsv and RESULTS/time/NAME.rN.json (hyperfine exports,
one per round) and compares the outputs in OUT/NAME/ with Pillow.
"""
import argparse
import datetime
import json
import math
import os
import platform
import statistics
import struct
import subprocess
import zlib

from PIL import Image, ImageChops

from benchlib import idat_data

TOOLS = ["tintpress", "minipng", "imagemagick", "graphicsmagick", "pillow", "vips", "vips-filter"]
LABELS = {
    "tintpress": "tintpress",
    "minipng": "minimal pipeline",
    "imagemagick": "ImageMagick",
    "graphicsmagick": "GraphicsMagick",
    "pillow": "Pillow",
    "vips": "libvips",
    "vips-filter": "libvips filter=all",
}
# Highest acceptable geometric mean of tintpress time / peer time; libvips at its defaults must
# be beaten outright (strictly below 1.0).
TIME_TARGETS = {
    "imagemagick": (0.5, "<="),
    "graphicsmagick": (0.5, "<="),
    "pillow": (0.5, "<="),
    "vips-filter": (0.5, "<="),
    "vips": (1.0, "<"),
    "minipng": (0.9, "<="),
}
SIZE_TARGET = 1.02
MIB = 1 << 20


def sh(*argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def deb_version(pkg):
    return sh("dpkg-query", "-W", "-f=${Version}", pkg) or "?"


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def geomean(xs):
    xs = [x for x in xs if x and x > 0]
    return math.exp(sum(math.log(x) for x in xs) / len(xs)) if xs else float("nan")


def decoded_bytes(path):
    """Bytes of the picture as tintpress holds it while decoding, and w * h: the store of its
    kind, or for a progressive JPEG the coefficients (2 bytes a sample, an 8-byte mask a block)."""
    with open(path, "rb") as f:
        head = f.read(64)
    im = Image.open(path)
    w, h = im.size
    px = w * h
    if head.startswith(b"\x89PNG"):
        _, _, depth, ctype = struct.unpack(">IIBB", head[16:26])
        with open(path, "rb") as f:
            keyed = b"tRNS" in f.read()  # good enough: only our own corpus files pass here
        wide = depth == 16
        per = {0: (4 if keyed else 1) * (2 if wide else 1), 2: 8 if wide else 4, 3: 1,
               4: 8 if wide else 4, 6: 8 if wide else 4}[ctype]
        return per * px, px
    if head.startswith(b"GIF"):
        return px, px
    if im.mode == "L":
        return px, px
    if im.mode == "CMYK":
        return 4 * px, px
    layers = getattr(im, "layer", None)
    samples = 3 * px
    if layers and len(layers) == 3:
        hy, vy = layers[0][1], layers[0][2]
        samples = px + sum(px * l[1] * l[2] // (hy * vy) for l in layers[1:])
    if im.info.get("progressive") or im.info.get("progression"):
        return samples * 2 + samples // 8, px
    return samples, px


def output_check(out_dir, name):
    """Max channel difference between tintpress's and the minimal pipeline's pixels, or a note."""
    a, b = os.path.join(out_dir, name, "tintpress.png"), os.path.join(out_dir, name, "minipng.png")
    try:
        with open(a, "rb") as f:
            head = f.read(29)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[24:26] != b"\x08\x06" or head[28] != 0:
            return "not a plain 8-bit RGBA PNG"
        ia, ib = Image.open(a), Image.open(b)
        if ia.size != ib.size:
            return "size differs"
        diff = ImageChops.difference(ia, ib)
        hi = max(hi for _, hi in diff.getextrema())
        if hi == 0:
            return "identical"
        marks = [band.point(lambda v: 255 if v else 0) for band in diff.split()]
        any_band = marks[0]
        for m in marks[1:]:
            any_band = ImageChops.lighter(any_band, m)
        changed = any_band.histogram()[255]
        return "max diff %d, %.2f%% of pixels" % (hi, 100.0 * changed / (ia.size[0] * ia.size[1]))
    except (OSError, ValueError) as e:
        return "unreadable (%s)" % e


def zlib6_reference(png):
    """Size of the file tintpress would write if its own filtered rows went through zlib at
    level 6 (32 KiB IDAT chunks), or None when the output cannot be read."""
    try:
        with open(png, "rb") as f:
            rows = zlib.decompress(idat_data(f.read()))
    except (OSError, zlib.error):
        return None
    z = len(zlib.compress(rows, 6))
    return 8 + 25 + 12 * -(-z // 32768) + z + 12


def fmt_s(t):
    return "—" if t is None else ("%.3f" % t if t < 10 else "%.2f" % t)


def fmt_mb(b):
    return "—" if not b else "%.2f" % (b / MIB)


def chart(path_png, names, wall, title):
    """Grouped bars: for every file, each peer's median time divided by tintpress's."""
    data = path_png[:-4] + ".dat"
    peers = TOOLS[1:]
    with open(data, "w") as f:
        f.write("file " + " ".join('"%s"' % LABELS[t] for t in peers) + "\n")
        for n in names:
            tp = wall[n].get("tintpress")
            f.write('"%s" ' % n + " ".join(
                "%.4f" % (wall[n][t] / tp) if tp and wall[n].get(t) else "NaN" for t in peers) +
                "\n")
    colours = ["#7f7f7f", "#1f77b4", "#17becf", "#2ca02c", "#ff7f0e", "#bcbd22"]
    plot = ", ".join("'%s' using %d:xtic(1) title columnhead lc rgb '%s'" %
                     (data, i + 2, colours[i]) for i in range(len(peers)))
    script = """
set terminal pngcairo size 1500,650 font ',11'
set output '%s'
set title '%s'
set style data histograms
set style histogram clustered gap 1.5
set style fill solid 0.85 border -1
set boxwidth 0.9
set yrange [0:*]
set ylabel 'peer time / tintpress time (above 1: tintpress is faster)'
set grid ytics
set xtics rotate by -25 nomirror
set key top left horizontal opaque
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 2 lc rgb '#d62728'
set style textbox opaque noborder
set label 'tintpress = 1' at graph 0.005, first 1 left front boxed tc rgb '#d62728'
set arrow from graph 0, first 2 to graph 1, first 2 nohead dt 2 lw 1.5 lc rgb '#d62728'
set label '2 = target for ImageMagick, GraphicsMagick, Pillow, libvips filter=all' at graph 0.005, first 2 left front boxed tc rgb '#d62728'
plot %s
""" % (path_png, title, plot)
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def main():
    ap = argparse.ArgumentParser()
    for a in ("--results", "--out", "--doc", "--command", "--tintpress", "--runs", "--slow-runs",
              "--batch-runs"):
        ap.add_argument(a, required=True)
    args = ap.parse_args()
    res = args.results

    files = read_tsv(os.path.join(res, "files.tsv"))
    names = [r[0] for r in files]
    kinds = {r[0]: r[1] for r in files}
    paths = {r[0]: r[2] for r in files}
    mem = {}
    for row in read_tsv(os.path.join(res, "memory.tsv"))[1:]:
        name, tool, status, rss, size = row
        mem[(name, tool)] = (int(status), int(rss) * 1024, int(size))

    wall, cpu, nruns = {}, {}, {}
    for n in names:
        per_tool_wall, per_tool_cpu = {}, {}
        r = 1
        while os.path.exists(os.path.join(res, "time", "%s.r%d.json" % (n, r))):
            with open(os.path.join(res, "time", "%s.r%d.json" % (n, r))) as f:
                for result in json.load(f)["results"]:
                    t = result["command"]
                    if any(c != 0 for c in result.get("exit_codes", [0])):
                        continue
                    per_tool_wall.setdefault(t, []).extend(result["times"])
                    per_tool_cpu.setdefault(t, []).append(result["user"] + result["system"])
            r += 1
        wall[n] = {t: statistics.median(v) for t, v in per_tool_wall.items() if v}
        cpu[n] = {t: statistics.median(v) for t, v in per_tool_cpu.items() if v}
        nruns[n] = {t: len(v) for t, v in per_tool_wall.items()}

    singles = [n for n in names if not n.startswith("batch-")]
    batches = [n for n in names if n.startswith("batch-")]

    def ratio(n, peer, table=wall):
        a, b = table[n].get("tintpress"), table[n].get(peer)
        return a / b if a and b else None

    lines = []
    w = lines.append
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    cpu_model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu_model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_total = int(f.readline().split()[1]) * 1024

    w("# Conversion speed, output size and memory beside peer tools")
    w("")
    w("Each tool turns the same file into an 8-bit RGBA PNG (colour type 6). Run on %s; the "
      "figures are from one machine and move with its load, so compare the ratios more than the "
      "seconds." % now)
    w("")
    quick = "--quick" in args.command
    w("Reproduce (installs what it lacks with apt-get, builds everything, %s):" %
      ("a few minutes; a trial run on smaller pictures" if quick else "about 20 minutes"))
    w("")
    w("```")
    w(args.command)
    w("```")
    w("")
    w("`bench/compare/run.sh --quick` does one file per kind with 3 runs in a few minutes and "
      "writes its report under `build/bench-compare/` instead of here.")
    w("")
    w("## Machine and tools")
    w("")
    w("| | |")
    w("|---|---|")
    w("| CPU | %s, %s logical cores (`nproc`) |" % (cpu_model, sh("nproc")))
    w("| Memory | %.1f GiB |" % (mem_total / (1 << 30)))
    w("| System | %s, kernel %s |" % (sh("sh", "-c", ". /etc/os-release && echo $PRETTY_NAME"),
                                       platform.release()))
    w("| Load average at the end | %.2f %.2f %.2f |" % os.getloadavg())
    w("| tintpress | %s |" % args.tintpress)
    w("| minimal pipeline | `bench/compare/minipng.c`, gcc -O3: libjpeg-turbo %s, libspng %s, "
      "giflib %s, libdeflate %s |" % (deb_version("libjpeg62-turbo"), deb_version("libspng0"),
                                      deb_version("libgif7"), deb_version("libdeflate0")))
    w("| ImageMagick | %s: `convert-im6.q16 IN PNG32:OUT` |" % deb_version("imagemagick-6.q16"))
    w("| GraphicsMagick | %s: `gm convert IN PNG32:OUT` |" % deb_version("graphicsmagick"))
    w("| Pillow | %s: `open(IN).convert('RGBA').save(OUT, 'PNG')` |" % deb_version("python3-pil"))
    w("| libvips | %s: `bench/compare/vipsrgba.c` loads, converts to sRGB, adds alpha when "
      "missing and calls `pngsave` at its defaults, or with `filter=all` (libpng's adaptive "
      "filter choice) |" % deb_version("libvips42"))
    w("| hyperfine | %s |" % deb_version("hyperfine"))
    w("")
    w("## Method")
    w("")
    dims = sorted({"%dx%d" % Image.open(paths[n]).size for n in singles})
    w("- Corpus: photos from Debian's `ukui-wallpapers` and files "
      "derived from them with `djpeg`/`cjpeg`/`jpegtran`, ImageMagick and Pillow "
      "(`bench/compare/make_corpus.py`), %s pixels; the batch is %s small 256x256 files of "
      "eight kinds, converted one process per file by a shell loop (`bench/compare/batch.sh`)." %
      (" and ".join(dims), batches[0].split("-")[1] if batches else "no"))
    w("- Every tool first converts every file once untimed: that run gives the peak memory "
      "(maximum resident set from GNU `time -f %M`; for the batch, the largest single "
      "conversion), the output size, and warms the page cache.")
    w("- Timed runs: `hyperfine -N --runs 1` per round, each round running every tool once in "
      "turn, so load from elsewhere on the machine falls on all tools alike. %s rounds; "
      "ImageMagick, GraphicsMagick, Pillow and libvips filter=all, several times slower, "
      "take part in the first %s only; the batch gets %s, each run already summing its files. "
      "Figures are medians of wall-clock time." % (
          args.runs, args.slow_runs,
          "one timed run" if args.batch_runs == "1" else "%s rounds" % args.batch_runs))
    w("- tintpress works on one thread. ImageMagick and GraphicsMagick (OpenMP) and libvips "
      "(its thread pool) may use both cores; their wall time is what a user waits, and the CPU "
      "time table below shows the work.")
    w("- Size reference: the filtered rows of tintpress's own output, inflated and compressed "
      "again with zlib at level 6 (Python's `zlib.compress(rows, 6)` over the system zlib %s), "
      "in a file with the same chunks; the size target compares with that." % zlib.ZLIB_RUNTIME_VERSION)
    w("- The writer's own DEFLATE encoder is measured apart, on a corpus of its own "
      "(`bench/compare/make_corpus.py --encoder-set`: the 12 photos as shipped, the 10 derived "
      "kinds at full size, and two sets of 100 files of 256x256): "
      "`bench/pngout/encoder_table.sh --doc` writes its section below (about 5 minutes; "
      "`--quick` tries the script in under a minute).")
    w("")

    # ---- Targets.
    w("## Targets")
    w("")
    w("Geometric mean over the %d single files of tintpress's median time divided by the "
      "peer's (below 1 means tintpress is faster); the batch is listed on its own." %
      len(singles))
    w("")
    w("| Compared with | Target | Geometric mean | Batch | Met |")
    w("|---|---|---|---|---|")
    met_all, unmet = True, []
    for peer in ["imagemagick", "graphicsmagick", "pillow", "vips-filter", "vips", "minipng"]:
        limit, op = TIME_TARGETS[peer]
        g = geomean([ratio(n, peer) for n in singles])
        b = ratio(batches[0], peer) if batches else None
        ok = (g < limit) if op == "<" else (g <= limit)
        met_all &= ok
        if not ok:
            unmet.append("%s (%.2fx)" % (LABELS[peer], g))
        w("| %s | %s %.1fx | %.2fx | %s | %s |" % (
            LABELS[peer], "≤" if op == "<=" else "<", limit, g,
            "%.2fx" % b if b else "—", "yes" if ok else "**no**"))
    slowest = max(singles, key=lambda n: ratio(n, "minipng") or 0) if singles else None
    worst = ratio(slowest, "minipng") if slowest else None
    no_slower = worst is not None and worst < 1.0
    if not no_slower:
        unmet.append("no file slower than the minimal pipeline (%s %.2fx)" % (slowest, worst or 0))
    w("| minimal pipeline, every file | < 1.0x on each | slowest %.2fx (%s) | — | %s |" % (
        worst or 0, slowest, "yes" if no_slower else "**no**"))
    size_ratios, zref = {}, {}
    for n in singles:
        t = mem.get((n, "tintpress"))
        zref[n] = zlib6_reference(os.path.join(args.out, n, "tintpress.png"))
        if t and t[0] == 0 and zref[n]:
            size_ratios[n] = t[2] / zref[n]
    worst_size = max(size_ratios.values()) if size_ratios else float("nan")
    size_ok = bool(size_ratios) and worst_size <= SIZE_TARGET
    w("| output size vs zlib level 6 on the same rows | ≤ %.2fx on every file | %.3fx "
      "(worst %.3fx) | — | %s |" % (SIZE_TARGET, geomean(list(size_ratios.values())), worst_size,
                                   "yes" if size_ok else "**no**"))
    limits, over = {}, []
    for n in singles:
        dec, px = decoded_bytes(paths[n])
        t = mem.get((n, "tintpress"))
        h = Image.open(paths[n]).size[1]
        filtered = 4 * px + h
        compressed = t[2] if t else 0
        limits[n] = max(dec, filtered + compressed) + 16 * MIB
        t = mem.get((n, "tintpress"))
        if not t or t[0] != 0 or t[1] > limits[n]:
            over.append(n)
    w("| peak memory | ≤ max(decoded picture, filtered rows + compressed data) + 16 MiB | %d of %d "
      "files within | "
      "— | %s |" % (len(singles) - len(over), len(singles), "yes" if not over else "**no**"))
    w("")
    failed = sorted({(n, t) for (n, t), v in mem.items() if v[0] != 0})
    if failed:
        w("Failed conversions (left out of the timings): " +
          ", ".join("%s on %s" % (LABELS.get(t, t), n) for n, t in failed) + ".")
        w("")

    # ---- Chart and tables.
    w("![Each peer's median time divided by tintpress's, per file](%s.png)" %
      os.path.basename(args.doc)[:-3])
    w("")
    w("## Median wall time, seconds (tintpress / peer in brackets)")
    w("")
    w("| File | Kind | " + " | ".join(LABELS[t] for t in TOOLS) + " |")
    w("|---|---|" + "---|" * len(TOOLS))
    for n in names:
        cells = [fmt_s(wall[n].get("tintpress"))]
        for t in TOOLS[1:]:
            r = ratio(n, t)
            cells.append(fmt_s(wall[n].get(t)) + (" (%.2fx)" % r if r else ""))
        w("| %s | %s | %s |" % (n, kinds[n], " | ".join(cells)))
    w("")
    w("## Median CPU time (user + system), seconds")
    w("")
    w("| File | " + " | ".join(LABELS[t] for t in TOOLS) + " |")
    w("|---|" + "---|" * len(TOOLS))
    for n in names:
        w("| %s | %s |" % (n, " | ".join(fmt_s(cpu[n].get(t)) for t in TOOLS)))
    w("")
    w("## Output size, MiB")
    w("")
    w("zlib-6 is tintpress's own filtered rows recompressed with zlib at level 6; the last column "
      "checks tintpress's pixels against the minimal pipeline's (JPEG decoders may differ by "
      "rounding; PNG and GIF should be identical).")
    w("")
    w("| File | " + " | ".join(LABELS[t] for t in TOOLS) +
      " | zlib-6 | tintpress / zlib-6 | Pixels vs minimal pipeline |")
    w("|---|" + "---|" * (len(TOOLS) + 3))
    for n in names:
        sizes = [fmt_mb(mem.get((n, t), (1, 0, 0))[2] if mem.get((n, t), (1,))[0] == 0 else 0)
                 for t in TOOLS]
        zs = fmt_mb(zref.get(n))
        sr = "%.3f" % size_ratios[n] if n in size_ratios else "—"
        check = output_check(args.out, n) if n in singles else "—"
        w("| %s | %s | %s | %s | %s |" % (n, " | ".join(sizes), zs, sr, check))
    w("")
    w("## Peak memory, MiB")
    w("")
    w("Limit: the larger of the decoded picture as tintpress holds it (1 byte per pixel for grey, "
      "palette and GIF, 1.5 for 4:2:0 and 3 for 4:4:4 JPEG, 4 or 8 for truecolour PNG, and a "
      "progressive JPEG's coefficients, 2.125 bytes a sample, while it decodes) and the filtered "
      "rows (1 + 4 × width bytes a row) with the compressed data, + 16 MiB. The rows the writer "
      "has filtered go back to the system as it goes, so the two are never held in full at once.")
    w("")
    w("| File | " + " | ".join(LABELS[t] for t in TOOLS) + " | tintpress limit |")
    w("|---|" + "---|" * (len(TOOLS) + 1))
    for n in names:
        cells = []
        for t in TOOLS:
            v = mem.get((n, t))
            cells.append(fmt_mb(v[1]) if v and v[0] == 0 else "failed")
        lim = fmt_mb(limits[n]) if n in limits else "—"
        if n in over:
            lim += " (**exceeded**)"
        w("| %s | %s | %s |" % (n, " | ".join(cells), lim))
    w("")
    w("## Verdict")
    w("")
    if not size_ok:
        unmet.append("output size (worst %.3fx zlib level 6, on %s)" % (
            worst_size, max(size_ratios, key=size_ratios.get) if size_ratios else "no file"))
    if over:
        unmet.append("peak memory (%s)" % ", ".join(over))
    w("All targets met." if not unmet else "Targets met: all but " + "; ".join(unmet) + ".")

    doc = args.doc
    with open(doc, "w") as f:
        f.write("\n".join(lines) + "\n")
    chart(doc[:-3] + ".png", names, wall,
          "How much longer each peer takes than tintpress to make an 8-bit RGBA PNG (median "
          "wall time, %s)" % now)


if __name__ == "__main__":
    main()
