"""Trees of pictures for tintpress-batch: every kind the command reads, damaged files,
non-images and awkward names. Used by the batch tests and the batch benchmark."""

import io
import os
import random

from PIL import Image


def _picture(mode, size, seed):
    w, h = size
    rng = random.Random(seed)
    # Gradients with a noise channel: compresses like a photograph, not like a flat fill.
    across = Image.linear_gradient("L").rotate(90).resize(size)
    down = Image.linear_gradient("L").resize(size)
    noise = Image.frombytes("L", size, rng.randbytes(w * h))
    alpha = down.point(lambda v: 128 + v // 2)
    im = Image.merge("RGBA", (across, down, noise, alpha))
    return im.convert(mode) if mode != "RGBA" else im


def image_bytes(kind, size=(24, 16), seed=0):
    """The bytes of a picture file of one kind."""
    out = io.BytesIO()
    if kind == "png-rgba":
        _picture("RGBA", size, seed).save(out, "PNG")
    elif kind == "png-grey16":
        _picture("L", size, seed).convert("I;16").save(out, "PNG")
    elif kind == "png-palette":
        _picture("RGB", size, seed).convert("P").save(out, "PNG")
    elif kind == "png-interlaced":
        _picture("RGB", size, seed).save(out, "PNG", interlace=1)
    elif kind == "gif":
        _picture("RGB", size, seed).convert("P").save(out, "GIF")
    elif kind == "jpeg":
        _picture("RGB", size, seed).save(out, "JPEG", quality=85)
    elif kind == "jpeg-progressive":
        _picture("RGB", size, seed).save(out, "JPEG", quality=85, progressive=True)
    elif kind == "jpeg-grey":
        _picture("L", size, seed).save(out, "JPEG")
    else:
        raise ValueError(kind)
    return out.getvalue()


KINDS = ["png-rgba", "png-grey16", "png-palette", "png-interlaced", "gif", "jpeg",
         "jpeg-progressive", "jpeg-grey"]
EXTENSION = {"png": ".png", "gif": ".gif", "jpeg": ".jpg"}


def damaged(data):
    """A picture cut short: its signature intact, so it counts as an image that fails."""
    return data[: max(len(data) // 3, 40)]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def mixed_tree(root, count, seed=1, size=(24, 16)):
    """About `count` files under `root` in nested folders: mostly pictures of every kind, one in
    25 damaged, one in 25 not an image. Returns (images, damaged, non_images) as lists of paths
    (bytes)."""
    rng = random.Random(seed)
    cache = {k: image_bytes(k, size, seed) for k in KINDS}
    images, broken, other = [], [], []
    for i in range(count):
        folder = os.path.join(root, "d%02d" % (i % 17), "e%d" % (i % 3))
        r = rng.random()
        kind = KINDS[i % len(KINDS)]
        ext = EXTENSION[kind.split("-")[0]]
        if r < 0.04:
            path = os.path.join(folder, "bad%05d%s" % (i, ext))
            write(path, damaged(cache[kind]))
            broken.append(path)
        elif r < 0.08:
            path = os.path.join(folder, "note%05d.txt" % i)
            write(path, b"not a picture %d\n" % i)
            other.append(path)
        else:
            path = os.path.join(folder, "p%05d%s" % (i, ext))
            write(path, cache[kind])
            images.append(path)
    return images, broken, other
