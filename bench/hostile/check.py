#!/usr/bin/env python3
"""Runs the command on files built to cost more than their data (many refinement scans, sparse
first AC scans, interlaced first passes, tall palette pictures, empty pictures) and on variations
of them, and holds each run to the memory and CPU budget of docs/robustness.md.

Usage: bench/hostile/check.py [--binary PATH] [--markdown]
Prints one line per file (size, pixels reached, peak RSS and CPU against their budgets) and
exits 1 when a run is over budget, ends by a signal, or changes a file it should not."""
import argparse
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "fuzz"))
import cost_files as cf  # noqa: E402

MIB = 1 << 20


# ---- what the data can reach, read from the file's own structure ----

def png_reach(d):
    w, h = struct.unpack(">II", d[16:24])
    depth, ctype, interlaced = d[24], d[25], d[28]
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bits = depth * channels
    z = zlib.decompressobj()
    raw = 0
    at = 8
    while at + 12 <= len(d):
        n = struct.unpack(">I", d[at:at + 4])[0]
        if d[at + 4:at + 8] == b"IDAT":
            try:
                raw += len(z.decompress(d[at + 8:at + 8 + n]))
            except zlib.error:
                break
        at += n + 12
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)] if interlaced else [(0, 0, 1, 1)]
    pixels = rows = 0
    for x0, y0, dx, dy in passes:
        pw = (w - x0 + dx - 1) // dx if w > x0 else 0
        ph = (h - y0 + dy - 1) // dy if h > y0 else 0
        if not pw or not ph or raw <= 0:
            continue
        row = (pw * bits + 7) // 8 + 1
        r = min(ph, -(-raw // row))
        rows += r
        pixels += r * pw
        raw -= r * row
    stored = 8 if depth == 16 else 4
    return pixels, rows, 8 * stored


def gif_reach(d):
    at = 13
    if d[10] & 0x80:
        at += 3 << ((d[10] & 7) + 1)
    while d[at] == 0x21:
        at += 2
        while d[at]:
            at += d[at] + 1
        at += 1
    w, h = struct.unpack("<HH", d[at + 5:at + 9])
    flags = d[at + 9]
    at += 10
    if flags & 0x80:
        at += 3 << ((flags & 7) + 1)
    minimum = d[at]
    at += 1
    codes = bytearray()
    while at < len(d) and d[at]:
        codes += d[at + 1:at + 1 + d[at]]
        at += d[at] + 1
    clear, lengths = 1 << minimum, [1] * 4096
    width, nxt, prev, pixels, acc, nbits, i = minimum + 1, clear + 2, -1, 0, 0, 0, 0
    while pixels < w * h:
        while nbits < width and i < len(codes):
            acc |= codes[i] << nbits
            nbits += 8
            i += 1
        if nbits < width:
            break
        code = acc & ((1 << width) - 1)
        acc >>= width
        nbits -= width
        if code == clear:
            width, nxt, prev = minimum + 1, clear + 2, -1
            continue
        if code == clear + 1 or code > nxt:
            break
        n = 1 if code < clear else (lengths[prev] + 1 if code == nxt else lengths[code])
        pixels += n
        if prev >= 0 and nxt < 4096:
            lengths[nxt] = lengths[prev] + 1
            nxt += 1
            if nxt == 1 << width and width < 12:
                width += 1
        prev = code
    pixels = min(pixels, w * h)
    return pixels, -(-pixels // w) if w else 0, 1


def jpeg_block_scans(d):
    blocks = scans = 0
    for i in range(len(d) - 9):
        if d[i] != 0xFF:
            continue
        m = d[i + 1]
        if m == 0xDA:
            scans += 1
        if not blocks and 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", d[i + 5:i + 9])
            blocks = d[i + 9] * ((w + 31) // 8) * ((h + 31) // 8)
    return blocks * scans


def budget(data, pixels_out):
    """Release-build budget: (bytes of peak RSS, seconds of CPU)."""
    n = len(data)
    mem = 64 * MIB + 16 * pixels_out
    cpu = 0.02 + 0.1e-6 * pixels_out
    if data[:4] == b"\x89PNG":
        px, rows, per_px = png_reach(data)
        mem += per_px * px + 8192 * rows
        cpu += 0.4e-6 * n + 0.1e-6 * px
    elif data[:4] == b"GIF8":
        px, rows, per_px = gif_reach(data)
        mem += per_px * px + 8192 * rows
        cpu += 0.4e-6 * n + 0.1e-6 * px
    else:
        px = 0
        mem += 16384 * n
        cpu += 4e-6 * n + 2e-9 * jpeg_block_scans(data)
    return mem, cpu, px


# ---- the files ----

def gif_empty_frame():
    out = b"GIF89a" + struct.pack("<HH", 1, 1) + bytes([0x80, 0, 0, 0, 0, 0, 255, 255, 255])
    # Minimum code size 2: a clear code (4) and the end code (5), three bits each.
    out += b"\x2c" + struct.pack("<HHHH", 0, 0, 0, 1) + bytes([0, 2, 1, 0x2C, 0, 0x3B])
    return out


def jpeg_height_zero():
    d = bytearray(cf.refinement_scans(64, 64, 0))
    sof = d.find(b"\xff\xc2")
    d[sof + 5:sof + 7] = b"\x00\x00"
    return bytes(d)


def tall_png(height, ctype, entries=256):
    ihdr = struct.pack(">IIBBBBB", 1, height, 8, ctype, 0, 0, 0)
    body = b"\x89PNG\r\n\x1a\n" + cf.chunk(b"IHDR", ihdr)
    if ctype == 3:
        body += cf.chunk(b"PLTE", bytes(range(256)) * 3 if entries == 256 else bytes(3 * entries))
    return body + cf.chunk(b"IDAT", zlib.compress(bytes(2 * height), 9)) + cf.chunk(b"IEND", b"")


def adam7_passes(width, height, depth, ctype, passes):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bits = depth * channels
    layout = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2)][:passes]
    raw = 0
    for x0, y0, dx, dy in layout:
        pw = (width - x0 + dx - 1) // dx
        ph = (height - y0 + dy - 1) // dy
        raw += ph * ((pw * bits + 7) // 8 + 1)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, ctype, 0, 0, 1)
    z = zlib.compressobj(9)
    stream = b"".join(z.compress(bytes(min(1 << 24, raw - at))) for at in range(0, raw, 1 << 24))
    stream += z.flush()
    return (b"\x89PNG\r\n\x1a\n" + cf.chunk(b"IHDR", ihdr) + cf.chunk(b"IDAT", stream) +
            cf.chunk(b"IEND", b""))


CASES = [
    # (class, title, bytes, expected status or None for either)
    ("refinement", "grey 4096x4096, 1000 refinement scans", lambda: cf.refinement_scans(4096, 4096, 1000), 0),
    ("refinement", "grey 8192x8192, 200 refinement scans", lambda: cf.refinement_scans(8192, 8192, 200), 0),
    ("refinement", "grey 2048x2048, 5000 refinement scans", lambda: cf.refinement_scans(2048, 2048, 5000), 0),
    ("refinement", "grey 16384x2048, 500 refinement scans", lambda: cf.refinement_scans(16384, 2048, 500), 0),
    ("huge pages", "JPEG 16384x16384, one block in 8192", lambda: cf.sparse_first_ac(16384, 16384, 8192), 1),
    ("huge pages", "JPEG 16384x16384, one block in 64", lambda: cf.sparse_first_ac(16384, 16384, 64), 1),
    ("huge pages", "JPEG 65535x8192, one block in 1000", lambda: cf.sparse_first_ac(65535, 8192, 1000), 1),
    ("huge pages", "PNG Adam7 16384x16384 RGBA8, first pass", lambda: adam7_passes(16384, 16384, 8, 6, 1), 1),
    ("huge pages", "PNG Adam7 16384x16384 grey 1-bit, first pass", lambda: adam7_passes(16384, 16384, 1, 0, 1), 1),
    ("huge pages", "PNG Adam7 8192x8192 RGBA16, three passes", lambda: adam7_passes(8192, 8192, 16, 6, 3), 1),
    ("huge pages", "GIF interlaced 16384x16384, first pass", lambda: cf.interlaced_gif_first_pass(16384, 16384), 1),
    ("huge pages", "GIF interlaced 65535x4096, first pass", lambda: cf.interlaced_gif_first_pass(65535, 4096), 1),
    ("palette", "PNG palette 1x2000000, 256 colours", lambda: tall_png(2_000_000, 3), 0),
    ("palette", "PNG grey 1x2000000 (the twin)", lambda: tall_png(2_000_000, 0), 0),
    ("empty", "GIF with a 0x1 first frame", gif_empty_frame, 1),
    ("empty", "JPEG of height 0", jpeg_height_zero, 1),
]


def run(binary, data, workdir, same_file=False):
    src = workdir / "in"
    src.write_bytes(data)
    out = src if same_file else workdir / "out.png"
    old = b"an existing file"
    if not same_file:
        out.write_bytes(old)
    err, stats = workdir / "err", workdir / "stats"
    # GNU time starts the command from its own small process, so the peak it reports is the
    # command's alone.
    with open(err, "wb") as e:
        p = subprocess.run(["/usr/bin/time", "-o", str(stats), "-f", "%x %M %U %S", binary,
                            str(src), str(out)], stderr=e)
    code, rss_kb, user, system = stats.read_text().split()[-4:]
    after = out.read_bytes() if out.exists() else None
    kept = after == (data if same_file else old)
    return (int(code), int(rss_kb) * 1024, float(user) + float(system), kept,
            err.read_text().strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/release/tintpress/tintpress"))
    ap.add_argument("--markdown", action="store_true")
    args = ap.parse_args()
    bad = 0
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        for cls, title, make, want in CASES:
            data = make()
            code, rss, cpu, kept, err = run(args.binary, data, work)
            px_out = 0
            if code == 0:
                w, h = struct.unpack(">II", (work / "out.png").read_bytes()[16:24])
                px_out = w * h
            mem_b, cpu_b, reach = budget(data, px_out)
            ok = code in (0, 1) and (want is None or code == want) and rss <= mem_b and cpu <= cpu_b
            if code == 1:
                ok = ok and kept  # a failed run leaves the output as it was
                if cls == "empty":
                    code2, _, _, kept2, _ = run(args.binary, data, work, same_file=True)
                    ok = ok and code2 == 1 and kept2
            bad += not ok
            rows.append((cls, title, len(data), reach, px_out, rss, mem_b, cpu, cpu_b, code, ok, err))
    if args.markdown:
        print("| Class | File | Bytes | Pixels reached / out | Peak RSS (budget) | CPU (budget) | Status |")
        print("|---|---|---|---|---|---|---|")
        for cls, title, n, reach, px, rss, mb, cpu, cb, code, ok, err in rows:
            print(f"| {cls} | {title} | {n:,} | {reach:,} / {px:,} | {rss / MIB:.0f} MiB ({mb / MIB:.0f}) "
                  f"| {cpu:.2f} s ({cb:.2f}) | {code}{'' if ok else ' OVER'} |")
    else:
        for cls, title, n, reach, px, rss, mb, cpu, cb, code, ok, err in rows:
            print(f"{'ok  ' if ok else 'OVER'} {title}: {n} bytes, reached {reach}, out {px}, "
                  f"RSS {rss / MIB:.0f}/{mb / MIB:.0f} MiB, CPU {cpu:.2f}/{cb:.2f} s, status {code} {err[20:80]}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
