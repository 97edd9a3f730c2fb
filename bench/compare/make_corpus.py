"""Builds the comparison corpus from the ukui-wallpapers photos with Debian tools and Pillow.

Usage: /usr/bin/python3 make_corpus.py OUTDIR [--quick | --encoder-set | --small-set]

--quick leaves out the photos as shipped, derives the other kinds from pictures of half the
width and height, and makes a batch of 50 instead of 200: a trial run in a few minutes.

--encoder-set makes the pictures the PNG writer's compressor is measured on
(bench/pngout/encoder_table.sh): every photo of the package as shipped, the derived kinds at
full size, and two sets of 100 files of 256x256, one of JPEGs (4:2:0, 4:4:4, progressive, grey)
and one of PNGs (truecolour, RGBA, palette), each listed in a file of its own.

--small-set makes the small files of bench/compare/small_targets.sh: 256x256 JPEGs and PNGs
(small-jpeg, small-png) and icons of 16 to 64 pixels a side as PNG, GIF and JPEG (icon-png,
icon-gif, icon-jpeg), each set in a folder of its own.

Writes OUTDIR/files.tsv (name, kind, path; one line per timed file, a batch or set as one line
whose path is a list file) and the files themselves. Nothing here is committed: the corpus is
rebuilt on each machine from the installed package; the crops are drawn with fixed seeds.
"""
import os
import random
import subprocess
import sys

from PIL import Image

BACKGROUNDS = "/usr/share/backgrounds"
# The first of each pair is the source of the derived files, the second is timed as shipped.
JPEG_PHOTOS = ["string.jpg", "the-mouse.jpg"]
PNG_PHOTOS = ["goldfish.png", "calla.png"]
# Every picture the package ships, all of 3640 to 3840 x 2400.
SHIPPED = ["2004default.jpg", "calla.png", "city.png", "desert.png", "firstgeneration.jpg",
           "fluent-color.png", "focal-ubuntukylin.png", "goldfish.png", "rhythm.jpg",
           "rollpaper.png", "string.jpg", "the-mouse.jpg"]
# Without its date chunks, so that the same corpus comes out byte for byte on every run.
IM = ["/usr/bin/convert-im6.q16", "-define", "png:exclude-chunks=date,time"]


def run(*argv, stdout=None):
    subprocess.run(argv, check=True, stdout=stdout)


def cjpeg(src_ppm, dst, *opts):
    with open(dst, "wb") as f:
        run("cjpeg", "-quality", "90", *opts, src_ppm, stdout=f)


def transparent(base):
    """An RGBA picture whose alpha runs from clear at the left edge to opaque at the right,
    with a fully clear disc in the middle: real transparency on every row."""
    w, h = base.size
    ramp = Image.linear_gradient("L").rotate(90, expand=True).resize((w, h))
    ramp = ramp.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
    hole = Image.radial_gradient("L").resize((w // 2, h // 2)).point(lambda v: 0 if v < 96 else 255)
    ramp.paste(0, (w // 4, h // 4), hole.point(lambda v: 255 - v))
    out = base.convert("RGBA")
    out.putalpha(ramp)
    return out


BATCH_KINDS = ["jpg420", "jpg444", "jpgprog", "jpggrey", "pngrgb", "pngrgba", "pngpal", "gif"]


def batch(out, photos, count, kinds=BATCH_KINDS, name="batch", seed=1):
    """count small 256x256 files of the given kinds in turn, cut from the photos, in
    OUT/NAME/; returns the list file OUT/NAME.list that names them."""
    rng = random.Random(seed)
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        src = photos[i % len(photos)]
        x, y = rng.randrange(0, src.width - 256), rng.randrange(0, src.height - 256)
        tile = src.crop((x, y, x + 256, y + 256))
        kind = kinds[i % len(kinds)]
        ext = ".jpg" if kind.startswith("jpg") else ".gif" if kind == "gif" else ".png"
        p = os.path.join(folder, "%03d-%s%s" % (i, kind, ext))
        if kind == "jpg420":
            tile.save(p, quality=90, subsampling="4:2:0")
        elif kind == "jpg444":
            tile.save(p, quality=90, subsampling="4:4:4")
        elif kind == "jpgprog":
            tile.save(p, quality=90, progressive=True)
        elif kind == "jpggrey":
            tile.convert("L").save(p, quality=90)
        elif kind == "pngrgb":
            tile.save(p)
        elif kind == "pngrgba":
            transparent(tile).save(p)
        else:
            tile.quantize(256).save(p)
        paths.append(p)
    lst = os.path.join(out, name + ".list")
    with open(lst, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    return lst


def shipped_kind(path):
    """How a shipped photo is stored, for files.tsv."""
    im = Image.open(path)
    if im.format == "JPEG":
        layers = getattr(im, "layer", [])
        sub = "4:4:4" if all(l[1] == layers[0][1] and l[2] == layers[0][2] for l in layers) \
            else "4:2:0" if len(layers) == 3 and layers[0][1:3] == (2, 2) else "subsampled"
        prog = ", progressive" if im.info.get("progressive") or im.info.get("progression") else ""
        return "JPEG %s%s, as shipped" % (sub, prog)
    return "%s %s, as shipped" % (im.format, im.mode)


def derived(out, add, quick):
    """The derived kinds, each from one photo's pixels; returns the two photos the small files
    are cut from."""
    # Derived JPEGs start from the first JPEG photo's pixels.
    ppm = os.path.join(out, "base.ppm")
    with open(ppm, "wb") as f:
        scale = ["-scale", "1/2"] if quick else []
        run("djpeg", *scale, os.path.join(BACKGROUNDS, JPEG_PHOTOS[0]), stdout=f)
    p = os.path.join(out, "jpeg-420.jpg")
    cjpeg(ppm, p)
    add("jpeg-420", "JPEG baseline 4:2:0", p)
    p = os.path.join(out, "jpeg-444.jpg")
    cjpeg(ppm, p, "-sample", "1x1")
    add("jpeg-444", "JPEG baseline 4:4:4", p)
    p = os.path.join(out, "jpeg-progressive.jpg")
    with open(p, "wb") as f:
        run("jpegtran", "-progressive", "-copy", "none", os.path.join(out, "jpeg-420.jpg"), stdout=f)
    add("jpeg-progressive", "JPEG progressive 4:2:0", p)
    p = os.path.join(out, "jpeg-grey.jpg")
    cjpeg(ppm, p, "-grayscale")
    add("jpeg-grey", "JPEG greyscale", p)
    os.remove(ppm)

    # Derived PNGs and the GIF start from the first PNG photo's pixels.
    base = Image.open(os.path.join(BACKGROUNDS, PNG_PHOTOS[0])).convert("RGB")
    if quick:
        base = base.resize((base.width // 2, base.height // 2), Image.Resampling.BOX)
    p = os.path.join(out, "png-rgb.png")
    base.save(p)
    add("png-rgb", "PNG truecolour 8-bit", p)
    p = os.path.join(out, "png-palette.png")
    base.quantize(256).save(p)
    add("png-palette", "PNG palette (256 colours)", p)
    p = os.path.join(out, "png-16.png")
    run(*IM, os.path.join(out, "png-rgb.png"), "-depth", "16", "PNG48:" + p)
    add("png-16", "PNG truecolour 16-bit", p)
    p = os.path.join(out, "png-alpha.png")
    transparent(base).save(p)
    add("png-alpha", "PNG RGBA with transparency", p)
    p = os.path.join(out, "png-interlaced.png")
    run(*IM, os.path.join(out, "png-rgb.png"), "-interlace", "PNG", "PNG24:" + p)
    add("png-interlaced", "PNG truecolour, Adam7 interlaced", p)
    p = os.path.join(out, "gif-256.gif")
    base.quantize(256).save(p)
    add("gif-256", "GIF 256 colours", p)

    return [base, Image.open(os.path.join(BACKGROUNDS, JPEG_PHOTOS[0])).convert("RGB")]


def dithered_and_grainy(out, add, base):
    """The encoder set's hard cases, from the first PNG photo's pixels: the photo
    error-diffused (Floyd-Steinberg) to 256 and to 16 colours, each as a palette PNG and as a
    GIF, which is what most GIFs are; and the photo with camera-like grain (luma and chroma
    noise drawn with a fixed seed), an RGB PNG whose rows hardly repeat."""
    import numpy
    for colours in (256, 16):
        palette = base.quantize(colours)
        dithered = base.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
        for ext, fmt in ((".png", "PNG palette"), (".gif", "GIF")):
            name = "dither-%d-%s" % (colours, ext[1:])
            p = os.path.join(out, name + ext)
            dithered.save(p)
            add(name, "%s, %d colours error-diffused" % (fmt, colours), p)
    rng = numpy.random.default_rng(7)
    pixels = numpy.asarray(base, dtype=numpy.float32)
    luma = rng.normal(0, 9, pixels.shape[:2])[..., None]
    chroma = rng.normal(0, 4, pixels.shape)
    grainy = numpy.clip(pixels + luma + chroma + 0.5, 0, 255).astype(numpy.uint8)
    p = os.path.join(out, "png-grain.png")
    Image.fromarray(grainy, "RGB").save(p)
    add("png-grain", "PNG truecolour with camera-like grain", p)


def small_set(out, add):
    """Small files cut from two photos with fixed seeds: ten of 256x256 per kind, and icons of
    each side from 16 to 64 pixels."""
    photos = [Image.open(os.path.join(BACKGROUNDS, f)).convert("RGB")
              for f in (JPEG_PHOTOS[0], PNG_PHOTOS[0])]
    rng = random.Random(7)
    sets = {"small-jpeg": [], "small-png": [], "icon-png": [], "icon-gif": [], "icon-jpeg": []}

    def cut(side):
        src = photos[rng.randrange(len(photos))]
        x, y = rng.randrange(0, src.width - 1024), rng.randrange(0, src.height - 1024)
        # Icons are pictures brought down to their size, not crops of a few pixels.
        return src.crop((x, y, x + 1024, y + 1024)).resize((side, side), Image.Resampling.LANCZOS)

    for i in range(10):
        tile = cut(256)
        sets["small-jpeg"].append(("%02d.jpg" % i, lambda p, t=tile: t.save(p, quality=90)))
        sets["small-png"].append(("%02d.png" % i, lambda p, t=tile: t.save(p)))
    for side in (16, 24, 32, 40, 48, 64):
        for j in range(2):
            icon = cut(side)
            name = "%02d-%d" % (side, j)
            sets["icon-png"].append((name + ".png", lambda p, t=icon: transparent(t).save(p)))
            sets["icon-gif"].append((name + ".gif", lambda p, t=icon: t.quantize(256).save(p)))
            sets["icon-jpeg"].append((name + ".jpg", lambda p, t=icon: t.save(p, quality=90)))
    for name, files in sets.items():
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        for f, save in files:
            save(os.path.join(folder, f))
        add(name, "%d files" % len(files), folder)


def main():
    out = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    encoder_set = "--encoder-set" in sys.argv[2:]
    if "--small-set" in sys.argv[2:]:
        os.makedirs(out, exist_ok=True)
        rows = []
        small_set(out, lambda *r: rows.append(r))
        with open(os.path.join(out, "files.tsv"), "w") as f:
            f.write("".join("\t".join(r) + "\n" for r in rows))
        return
    if quick and encoder_set:
        sys.exit("make_corpus.py: --quick and --encoder-set do not go together")
    os.makedirs(out, exist_ok=True)
    rows = []

    def add(name, kind, path):
        rows.append((name, kind, path))

    if encoder_set:
        for f in SHIPPED:
            p = os.path.join(BACKGROUNDS, f)
            add(os.path.splitext(f)[0], shipped_kind(p), p)
    elif not quick:
        add("jpeg-photo", "JPEG photo (4:4:4, as shipped)", os.path.join(BACKGROUNDS, JPEG_PHOTOS[1]))
        add("png-photo", "PNG photo (RGBA, as shipped)", os.path.join(BACKGROUNDS, PNG_PHOTOS[1]))

    photos = derived(out, add, quick)
    if encoder_set:
        dithered_and_grainy(out, add, photos[0])

    if encoder_set:
        add("set-jpeg", "100 JPEGs of 256x256 (4:2:0, 4:4:4, progressive, grey in turn)",
            batch(out, photos, 100, ["jpg420", "jpg444", "jpgprog", "jpggrey"], "set-jpeg", 2))
        add("set-png", "100 PNGs of 256x256 (truecolour, RGBA, palette in turn)",
            batch(out, photos, 100, ["pngrgb", "pngrgba", "pngpal"], "set-png", 3))
    else:
        count = 50 if quick else 200
        add("batch-%d" % count, "batch of %d small files (256x256, mixed)" % count,
            batch(out, photos, count))

    with open(os.path.join(out, "files.tsv"), "w") as f:
        f.write("".join("\t".join(r) + "\n" for r in rows))


if __name__ == "__main__":
    main()
