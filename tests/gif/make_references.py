"""Makes GIFs with Pillow and ImageMagick and records what Pillow decodes from them.

Usage: make_references.py OUT_DIR [CORPUS_DIR]

For every GIF made in OUT_DIR, and for every .gif under CORPUS_DIR (read in place, never
copied), writes NAME.ref: a line "x0 y0 x1 y1 PATH" giving the first frame's rectangle and the
GIF's path, then the frame's pixels as straight RGBA bytes, row by row.
"""

import glob
import os
import shutil
import subprocess
import sys

from PIL import Image


def picture(w, h, colours):
    """A paletted picture with smooth areas and edges, using `colours` palette entries."""
    im = Image.new("P", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 7 + y * 3) // 5 + ((x ^ y) & 4)) % colours
    palette = []
    for i in range(colours):
        palette += [(i * 53) & 255, (i * 101 + 17) & 255, 255 - i]
    im.putpalette(palette)
    return im


def make_pillow(out):
    made = []

    def save(name, im, **kw):
        path = os.path.join(out, name + ".gif")
        im.save(path, **kw)
        made.append(path)

    save("pillow_256", picture(83, 61, 256), interlace=False)
    save("pillow_256_interlaced", picture(83, 61, 256), interlace=True)
    save("pillow_2", picture(40, 33, 2), interlace=False)
    save("pillow_5", picture(19, 27, 5), interlace=True)
    save("pillow_16", picture(64, 64, 16), interlace=False)
    save("pillow_transparent", picture(50, 20, 32), transparency=3, interlace=False)
    frames = [picture(36, 24, 64), picture(36, 24, 8)]
    save("pillow_animation", frames[0], save_all=True, append_images=frames[1:],
         duration=100, loop=0)
    return made


def make_imagemagick(out):
    if shutil.which("convert") is None:
        return []
    recipes = {
        "magick_plasma": ["-size", "97x61", "plasma:fractal", "-colors", "200"],
        "magick_interlaced": ["-size", "97x61", "plasma:fractal", "-colors", "30",
                              "-interlace", "GIF"],
        "magick_offset": ["-size", "30x40", "gradient:red-blue", "-colors", "16",
                          "-repage", "100x100+10+20"],
    }
    made = []
    for name, args in recipes.items():
        path = os.path.join(out, name + ".gif")
        subprocess.run(["convert", "-seed", "7"] + args + [path], check=True)
        made.append(path)
    return made


def reference(path, ref_path):
    im = Image.open(path)
    box = im.tile[0][1]
    rgba = im.convert("RGBA").crop(box)
    with open(ref_path, "wb") as f:
        f.write(("%d %d %d %d %s\n" % (box[0], box[1], box[2], box[3], path)).encode())
        f.write(rgba.tobytes())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for path in make_pillow(out) + make_imagemagick(out):
        reference(path, path[:-4] + ".ref")
    if len(sys.argv) > 2 and os.path.isdir(sys.argv[2]):
        corpus_out = os.path.join(out, "corpus")
        os.makedirs(corpus_out, exist_ok=True)
        for path in sorted(glob.glob(os.path.join(sys.argv[2], "**", "*.gif"), recursive=True)):
            name = os.path.basename(path)[:-4]
            reference(path, os.path.join(corpus_out, name + ".ref"))


if __name__ == "__main__":
    main()
