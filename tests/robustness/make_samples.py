#!/usr/bin/python3
"""Writes small valid PNG, GIF and JPEG files of every kind the readers accept into a folder.

The damaged-file sweep cuts and corrupts them, and the fuzzers start from them. PNGs come from
pypng, GIFs from Pillow and ImageMagick, JPEGs from cjpeg/jpegtran and Pillow.
Usage: make_samples.py OUT_DIR
"""
import io
import os
import random
import subprocess
import sys

import png
from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20261214)
W, H = 13, 9  # odd sizes, so partial bytes, partial Adam7 passes and partial MCUs all occur


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def pixels(channels, maxval, w=W, h=H):
    return [[rng.randint(0, maxval) for _ in range(w * channels)] for _ in range(h)]


# PNG: every colour type and bit depth, plain and Adam7, with and without transparency.
def write_png(name, rows, w=W, h=H, **kw):
    buf = io.BytesIO()
    png.Writer(w, h, **kw).write(buf, rows)
    save(name, buf.getvalue())


for interlace in (0, 1):
    tag = "i" if interlace else "n"
    for depth in (1, 2, 4, 8, 16):
        m = (1 << depth) - 1
        write_png(f"png_gray{depth}_{tag}.png", pixels(1, m), greyscale=True, bitdepth=depth,
                  interlace=interlace)
        write_png(f"png_gray{depth}_trns_{tag}.png", pixels(1, m), greyscale=True,
                  bitdepth=depth, transparent=m // 2, interlace=interlace)
    for depth in (8, 16):
        m = (1 << depth) - 1
        write_png(f"png_rgb{depth}_{tag}.png", pixels(3, m), greyscale=False, bitdepth=depth,
                  interlace=interlace)
        write_png(f"png_rgb{depth}_trns_{tag}.png", pixels(3, m), greyscale=False,
                  bitdepth=depth, transparent=(1, 2, 3), interlace=interlace)
        write_png(f"png_graya{depth}_{tag}.png", pixels(2, m), greyscale=True, alpha=True,
                  bitdepth=depth, interlace=interlace)
        write_png(f"png_rgba{depth}_{tag}.png", pixels(4, m), greyscale=False, alpha=True,
                  bitdepth=depth, interlace=interlace)
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        pal = [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255)) for _ in range(n)]
        write_png(f"png_pal{depth}_{tag}.png", pixels(1, n - 1), palette=pal, bitdepth=depth,
                  interlace=interlace)
        pal_a = [c + (rng.randint(0, 255),) for c in pal[: max(1, n // 2)]] + pal[max(1, n // 2):]
        write_png(f"png_pal{depth}_trns_{tag}.png", pixels(1, n - 1), palette=pal_a,
                  bitdepth=depth, interlace=interlace)
# Image data split over many small IDAT chunks, and a one-pixel image.
write_png("png_rgb8_chunked.png", pixels(3, 255), greyscale=False, bitdepth=8, chunk_limit=7)
write_png("png_one_pixel.png", [[7]], w=1, h=1, greyscale=True, bitdepth=8)


# GIF: plain, interlaced, transparent, a local colour table, two frames.
def picture(mode, w=W, h=H):
    im = Image.new("RGB", (w, h))
    im.putdata([(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255))
                for _ in range(w * h)])
    return im.convert(mode, palette=Image.ADAPTIVE, colors=16) if mode == "P" else im


def write_gif(name, im, **kw):
    buf = io.BytesIO()
    im.save(buf, "GIF", **kw)
    save(name, buf.getvalue())


write_gif("gif_plain.gif", picture("P"), interlace=False)
write_gif("gif_interlaced.gif", picture("P", 21, 19), interlace=True)
write_gif("gif_transparent.gif", picture("P"), interlace=False, transparency=3)
write_gif("gif_two_frames.gif", picture("P"), save_all=True,
          append_images=[picture("P")], interlace=False, duration=10)
write_gif("gif_big_palette.gif", picture("RGB", 40, 30).quantize(256), interlace=False)
tmp = os.path.join(out, "tmp.ppm")
picture("RGB").save(tmp)
save("gif_local_table.gif", subprocess.run(
    ["convert", tmp, "-colors", "8", "+map", "-page", "20x16+3+4", "gif:-"],
    check=True, capture_output=True).stdout)

# JPEG: grey, every chroma ratio, restart intervals, progressive, CMYK and RGB.
big = picture("RGB", 35, 27)
big.save(tmp)
gray = os.path.join(out, "tmp.pgm")
big.convert("L").save(gray)


def cjpeg(name, *args, src=tmp):
    save(name, subprocess.run(["cjpeg", *args, src], check=True, capture_output=True).stdout)


cjpeg("jpeg_gray.jpg", "-grayscale", src=gray)
for s in ("1x1", "2x1", "2x2", "1x2", "4x1", "4x2"):
    cjpeg(f"jpeg_{s}.jpg", "-sample", s)
cjpeg("jpeg_restart.jpg", "-sample", "2x2", "-restart", "1B")
cjpeg("jpeg_rgb.jpg", "-rgb")
cjpeg("jpeg_extended.jpg", "-quality", "3", "-sample", "2x2")
cjpeg("jpeg_progressive.jpg", "-progressive", "-sample", "2x2")
cjpeg("jpeg_progressive_gray.jpg", "-progressive", "-grayscale", src=gray)
cjpeg("jpeg_progressive_restart.jpg", "-progressive", "-restart", "2B")
cjpeg("jpeg_arithmetic.jpg", "-arithmetic")  # refused as unsupported: its header paths count
buf = io.BytesIO()
big.convert("CMYK").save(buf, "JPEG", quality=90)
save("jpeg_cmyk.jpg", buf.getvalue())
buf = io.BytesIO()
big.convert("CMYK").save(buf, "JPEG", quality=90, progressive=True)
save("jpeg_cmyk_progressive.jpg", buf.getvalue())
os.remove(tmp)
os.remove(gray)
