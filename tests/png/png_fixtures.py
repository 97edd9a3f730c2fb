#!/usr/bin/python3
"""Writes reference PNGs with pypng and, beside each, the samples pypng decodes from it.

Usage: png_fixtures.py OUT_DIR [CORPUS_DIR]

For every generated file NAME.png a NAME.txt holds what an independent decoder sees:
  line 1: width height color_type bit_depth
  line 2: tRNS key values (grey, or red green blue), empty when there is no key
  line 3: number of palette entries, then one line per entry: r g b alpha has_alpha
  then the raw samples, one image row per line (indices for paletted images).
When CORPUS_DIR is given, OUT_DIR/corpus.txt lists each corpus PNG (path relative to
CORPUS_DIR) with its expectation file, or "-" when pypng cannot decode it.
"""

import os
import random
import struct
import sys
import warnings

import png

# Corpus files with odd chunk orders make pypng warn; only its samples matter here.
warnings.filterwarnings("ignore")


def chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, out = 8, {}
    while pos + 8 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        out.setdefault(kind, data[pos + 8:pos + 8 + length])
        if kind == b"IEND":
            break
        pos += 12 + length
    return out


def describe(path, txt):
    """Decodes `path` with pypng and writes the expectation file `txt`."""
    c = chunks(path)
    ihdr = c[b"IHDR"]
    width, height, depth, color_type = struct.unpack(">IIBB", ihdr[:10])
    w, h, rows, _ = png.Reader(filename=path).read()
    rows = [list(r) for r in rows]
    key = []
    palette = []
    trns = c.get(b"tRNS", b"")
    if color_type == 0 and trns:
        key = [struct.unpack(">H", trns[:2])[0]]
    elif color_type == 2 and trns:
        key = list(struct.unpack(">HHH", trns[:6]))
    elif color_type == 3:
        plte = c[b"PLTE"]
        k = len(plte) // 3
        n = max(k, len(trns))
        for i in range(n):
            rgb = list(plte[3 * i:3 * i + 3]) if i < k else [0, 0, 0]
            palette.append(rgb + ([trns[i], 1] if i < len(trns) else [255, 0]))
    with open(txt, "w") as f:
        f.write(f"{w} {h} {color_type} {depth}\n")
        f.write(" ".join(map(str, key)) + "\n")
        f.write(f"{len(palette)}\n")
        for e in palette:
            f.write(" ".join(map(str, e)) + "\n")
        for r in rows:
            f.write(" ".join(map(str, r)) + "\n")


def generate(out):
    rnd = random.Random(1234)
    cases = []
    for depth in (1, 2, 4, 8, 16):
        cases += [("gray", depth, None), ("gray", depth, "key")]
    for depth in (8, 16):
        cases += [("rgb", depth, None), ("rgb", depth, "key"), ("ga", depth, None),
                  ("rgba", depth, None)]
    for depth in (1, 2, 4, 8):
        cases += [("pal", depth, None), ("pal", depth, "trns")]
    sizes = [(13, 11)]
    tiny = [(1, 1), (2, 2), (3, 5), (9, 1), (1, 9), (8, 8)]
    for kind, depth, extra in cases:
        for interlace in (False, True):
            these = sizes
            if interlace and kind in ("pal", "rgb") and depth in (1, 16):
                these = sizes + tiny
            for (w, h) in these:
                name = f"{kind}{depth}{'-' + extra if extra else ''}{'-i' if interlace else ''}-{w}x{h}"
                write_case(out, name, rnd, kind, depth, extra, interlace, w, h)


def write_case(out, name, rnd, kind, depth, extra, interlace, w, h):
    top = (1 << depth) - 1
    planes = {"gray": 1, "rgb": 3, "ga": 2, "rgba": 4, "pal": 1}[kind]
    opts = dict(bitdepth=depth, interlace=interlace)
    # Small IDAT chunks for the interlaced files, so the stream crosses chunk boundaries.
    if interlace:
        opts["chunk_limit"] = 37
    if kind == "pal":
        entries = min(1 << depth, 7 if depth > 1 else 2)
        pal = [tuple(rnd.randrange(256) for _ in range(3)) for _ in range(entries)]
        if extra == "trns":
            cut = max(1, entries - 2)
            pal = [p + (rnd.randrange(256),) for p in pal[:cut]] + pal[cut:]
        opts["palette"] = pal
        top = entries - 1
    else:
        opts["greyscale"] = kind in ("gray", "ga")
        opts["alpha"] = kind in ("ga", "rgba")
    rows = [[rnd.randint(0, top) for _ in range(w * planes)] for _ in range(h)]
    if extra == "key":
        if kind == "gray":
            keyv = 0x1234 if depth == 16 else rnd.randint(0, top)
            opts["transparent"] = keyv
            for y in range(h):
                for x in range(0, w, 3):
                    rows[y][x] = keyv
            if depth == 16:
                rows[0][1] = 0x1235
        else:
            keyv = tuple(rnd.randint(0, top) for _ in range(3))
            opts["transparent"] = keyv
            for y in range(h):
                for x in range(0, w, 3):
                    rows[y][3 * x:3 * x + 3] = keyv
            # Near misses: one channel differs.
            if w > 1:
                rows[0][3:6] = (keyv[0], keyv[1], (keyv[2] + 1) & top)
    path = os.path.join(out, name + ".png")
    with open(path, "wb") as f:
        png.Writer(w, h, **opts).write(f, rows)
    describe(path, os.path.join(out, name + ".txt"))


def corpus(out, root):
    lines = []
    exp_dir = os.path.join(out, "corpus")
    os.makedirs(exp_dir, exist_ok=True)
    for dirpath, _, files in sorted(os.walk(root)):
        for fn in sorted(files):
            if not fn.endswith(".png"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, fn), root)
            txt = os.path.join(exp_dir, rel.replace("/", "_") + ".txt")
            try:
                describe(os.path.join(dirpath, fn), txt)
                lines.append(f"{rel} {txt}")
            except Exception:  # pypng refuses it: decode-only check
                lines.append(f"{rel} -")
    with open(os.path.join(out, "corpus.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    generate(out)
    if len(sys.argv) > 2 and os.path.isdir(sys.argv[2]):
        corpus(out, sys.argv[2])
    else:
        with open(os.path.join(out, "corpus.txt"), "w") as f:
            f.write("")


if __name__ == "__main__":
    main()
