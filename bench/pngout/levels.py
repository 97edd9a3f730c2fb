#!/usr/bin/env python3
"""Size and time of each compressor setting on the rows the writer really filters.

For every input picture, tintpress converts it once; the IDAT data of its output is inflated
back into the filtered rows, which are then compressed by zlib at level 6 (the reference the
output is held to) and by libdeflate at each of its levels. Prints, per file and setting, the
size as a ratio to zlib level 6 and the time, and a summary per setting: the worst ratio over
the files and the geometric-mean time against libdeflate level 6.

Usage: bench/pngout/levels.py [--binary PATH] [--rounds N] FILE_OR_DIR...
"""
import argparse
import ctypes
import math
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "compare"))
from benchlib import idat_data  # noqa: E402

LEVELS = list(range(1, 13))

lib = ctypes.CDLL("libdeflate.so.0")
lib.libdeflate_alloc_compressor.restype = ctypes.c_void_p
lib.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
lib.libdeflate_zlib_compress.restype = ctypes.c_size_t
lib.libdeflate_zlib_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.c_char_p, ctypes.c_size_t]
lib.libdeflate_zlib_compress_bound.restype = ctypes.c_size_t
lib.libdeflate_zlib_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
lib.libdeflate_free_compressor.argtypes = [ctypes.c_void_p]


def filtered_rows(png):
    return zlib.decompress(idat_data(png))


def best_time(fn, rounds):
    best = math.inf
    for _ in range(rounds):
        t = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t)
    return out, best


def libdeflate(level, raw):
    c = lib.libdeflate_alloc_compressor(level)
    out = ctypes.create_string_buffer(lib.libdeflate_zlib_compress_bound(c, len(raw)))
    n = lib.libdeflate_zlib_compress(c, raw, len(raw), out, len(out))
    lib.libdeflate_free_compressor(c)
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(ROOT / "build/release/tintpress/tintpress"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()
    files = []
    for i in args.inputs:
        p = Path(i)
        files += sorted(f for f in p.iterdir() if f.suffix in (".png", ".jpg", ".gif")) if p.is_dir() else [p]
    worst = {lv: 0.0 for lv in LEVELS}
    logtime = {lv: 0.0 for lv in LEVELS}
    print("file | bytes | zlib-6 | " + " | ".join(f"L{lv}" for lv in LEVELS))
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            out = Path(tmp) / "out.png"
            if subprocess.run([args.binary, str(f), str(out)]).returncode != 0:
                continue
            raw = filtered_rows(out.read_bytes())
            ref, zt = best_time(lambda: len(zlib.compress(raw, 6)), args.rounds)
            cells = []
            t6 = None
            times = {}
            for lv in LEVELS:
                n, t = best_time(lambda: libdeflate(lv, raw), args.rounds)
                times[lv] = t
                worst[lv] = max(worst[lv], n / ref)
                cells.append(f"{n / ref:.3f} {t * 1e3:.1f}ms")
            for lv in LEVELS:
                logtime[lv] += math.log(times[lv] / times[6])
            print(f"{f.name} | {len(raw)} | {ref} {zt * 1e3:.1f}ms | " + " | ".join(cells))
    print("worst ratio to zlib-6 | " + " | ".join(f"L{lv} {worst[lv]:.3f}" for lv in LEVELS))
    print("time / L6 (geo mean) | " + " | ".join(
        f"L{lv} {math.exp(logtime[lv] / max(1, len(files))):.2f}" for lv in LEVELS))


if __name__ == "__main__":
    sys.exit(main())
