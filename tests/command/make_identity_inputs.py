"""Writes pictures of every input kind for the test that the Linux and the Windows executables
give the same output bytes.

Usage: make_identity_inputs.py OUT_DIR

Made with Pillow and pypng; nothing is committed. Most are large enough that their output is
compressed in one call (at least 1 MiB of filtered rows), a few small ones stream.
"""

import os
import random
import sys

import png
from PIL import Image, ImageChops


def photo(w, h, seed):
    """Smooth gradients with an edge and fine noise: neither trivially compressible nor noise."""
    rnd = random.Random(seed)
    grad = Image.linear_gradient("L").resize((w, h))
    radial = Image.radial_gradient("L").resize((w, h))
    noise = Image.frombytes("L", (w, h), rnd.randbytes(w * h)).point(lambda v: v // 8)
    r = ImageChops.add(grad, noise)
    g = ImageChops.add(radial.transpose(Image.Transpose.FLIP_LEFT_RIGHT), noise)
    b = ImageChops.difference(grad.rotate(90, expand=False), radial)
    im = Image.merge("RGB", (r, g, b))
    im.paste((250, 30, 20), (w // 3, h // 3, w // 3 + w // 5, h // 3 + h // 7))
    return im


def write_pypng(path, w, h, rows, **kw):
    with open(path, "wb") as f:
        png.Writer(w, h, greyscale=False, **kw).write(f, rows)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    big = photo(480, 360, 1)
    small = photo(61, 37, 2)
    alpha = Image.linear_gradient("L").rotate(90).resize(big.size)

    def save(name, im, **kw):
        im.save(os.path.join(out, name), **kw)

    save("grey.png", big.convert("L"))
    save("grey-1bit.png", big.convert("1"))
    save("grey-alpha.png", Image.merge("LA", (big.convert("L"), alpha)))
    save("rgb.png", big)
    save("rgba.png", Image.merge("RGBA", (*big.split(), alpha)))
    save("rgb-small.png", small)
    save("palette.png", big.quantize(200), transparency=7)
    save("palette-small.png", small.quantize(16))
    save("grey16.png", big.convert("I").point(lambda v: v * 257).convert("I;16"))

    # 16-bit colour and Adam7 interlacing: Pillow writes neither.
    w, h = big.size
    px = big.load()
    rgba16 = []
    for y in range(h):
        row = []
        for x in range(w):
            r, g, b = px[x, y]
            row += [r * 257, g * 256 + x % 256, b * 257, (x * 65535) // (w - 1)]
        rgba16.append(row)
    write_pypng(os.path.join(out, "rgba16.png"), w, h, rgba16, bitdepth=16, alpha=True)
    write_pypng(os.path.join(out, "rgb16.png"), w, h,
                [[v for i, v in enumerate(row) if i % 4 != 3] for row in rgba16], bitdepth=16)
    write_pypng(os.path.join(out, "rgb-interlaced.png"), w, h,
                [[c for x in range(w) for c in px[x, y]] for y in range(h)], interlace=True)

    save("frame.gif", big.quantize(256), interlace=False)
    save("frame-interlaced.gif", big.quantize(64), interlace=True, transparency=3)
    save("small.gif", small.quantize(8))

    save("baseline-420.jpg", big, quality=90)
    save("baseline-444.jpg", big, quality=90, subsampling=0)
    save("progressive.jpg", big, quality=85, progressive=True)
    save("grey.jpg", big.convert("L"), quality=90)
    save("small.jpg", small, quality=75)


if __name__ == "__main__":
    main()
