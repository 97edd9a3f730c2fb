"""Large pictures of every reader and colour model inside memory control groups of many limits.

Usage: /usr/bin/python3 bench/memory/limits.py TINTPRESS [--work DIR] [--size N]
       [--limits 64,128,...]

Makes N x N pictures (default 8000): PNG grey at 1, 8 and 16 bits, truecolour at 8 and 16 bits,
with alpha, palette, interlaced; GIF; baseline 4:2:0 and progressive JPEG (cjpeg). Each runs once
without a limit (the reference output, peak memory and CPU time), then in a fresh memory control
group (v2 with the memory controller, else v1; needs root) at each limit, over an existing output
file. Every run must end in one of: converted with the reference's bytes, converted
with other bytes and the same pixels (the writer streamed where the reference compressed in one
call; grey pictures stream to the same bytes, so their peak tells the path), or refused with "image too large" and
the old output untouched. A signal, another failure or a partial output is reported as a fault.
Prints a Markdown table; exits 1 when any run is a fault.
"""
import argparse
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

MIB = 1 << 20


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, w, h, depth, ctype, rows, plte=None, interlace=0):
    """`rows` yields each row's samples; interlaced files are made by Pillow instead."""
    c = zlib.compressobj(1)
    parts = [c.compress(b"\0" + r) for r in rows]
    parts.append(c.flush())
    body = [chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))]
    if plte:
        body.append(chunk(b"PLTE", plte))
    body += [chunk(b"IDAT", b"".join(parts)), chunk(b"IEND", b"")]
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"".join(body))


def photo(n):
    """A picture with a photo's kind of detail: gradients under noise."""
    noise = Image.effect_noise((n, n), 24)
    ramp = Image.linear_gradient("L").resize((n, n))
    r = Image.blend(ramp, noise, 0.3)
    g = Image.blend(ramp.rotate(90), noise, 0.2)
    b = Image.blend(ramp.rotate(180), noise.rotate(90), 0.4)
    return Image.merge("RGB", (r, g, b))


NAMES = ["png-grey1.png", "png-grey8.png", "png-grey16.png", "png-rgb8.png", "png-rgb16.png",
         "png-rgba8.png", "png-palette.png", "png-interlaced.png", "gif.gif", "jpeg-baseline.jpg",
         "jpeg-progressive.jpg"]


def make_files(work, n):
    files = {name: os.path.join(work, name) for name in NAMES}
    stamp = os.path.join(work, "size")
    if os.path.exists(stamp) and open(stamp).read() == str(n):
        return files  # made by an earlier run
    files = {}
    rgb = photo(n)
    grey = rgb.convert("L")

    def path(name):
        files[name] = os.path.join(work, name)
        return files[name]

    def raw_rows(im, per):
        data = im.tobytes()
        return (data[y * per:(y + 1) * per] for y in range(im.size[1]))

    def widened(data, per, low):
        """16-bit rows from 8-bit samples: each sample's byte, then `low` of it (a byte map)."""
        table = bytes.maketrans(bytes(range(256)), bytes(low(v) for v in range(256)))
        for y in range(n):
            row = data[y * per:(y + 1) * per]
            out = bytearray(2 * per)
            out[0::2] = row
            out[1::2] = row.translate(table)
            yield bytes(out)

    grey.convert("1").save(path("png-grey1.png"))
    write_png(path("png-grey8.png"), n, n, 8, 0, raw_rows(grey, n))
    gb = grey.tobytes()
    write_png(path("png-grey16.png"), n, n, 16, 0, widened(gb, n, lambda v: v ^ 0x5A))
    rb = rgb.tobytes()
    write_png(path("png-rgb8.png"), n, n, 8, 2, raw_rows(rgb, 3 * n))
    write_png(path("png-rgb16.png"), n, n, 16, 2, widened(rb, 3 * n, lambda v: 0x80))
    rgba = rgb.copy()
    rgba.putalpha(Image.linear_gradient("L").rotate(90).resize((n, n)))
    write_png(path("png-rgba8.png"), n, n, 8, 6, raw_rows(rgba, 4 * n))
    pal = rgb.quantize(256)
    write_png(path("png-palette.png"), n, n, 8, 3, raw_rows(pal, n),
              plte=bytes(pal.getpalette()[:768]))
    rgb.save(path("png-interlaced.png"), interlace=1)
    pal.save(path("gif.gif"))
    ppm = os.path.join(work, "photo.ppm")
    rgb.save(ppm)
    for name, opts in (("jpeg-baseline.jpg", ["-sample", "2x2"]),
                       ("jpeg-progressive.jpg", ["-progressive", "-sample", "1x1"])):
        with open(path(name), "wb") as f:
            subprocess.run(["cjpeg", "-quality", "90", *opts, ppm], stdout=f, check=True)
    os.remove(ppm)
    with open(stamp, "w") as f:
        f.write(str(n))
    return files


def mount_of(fstype, option=None):
    with open("/proc/self/mounts") as f:
        for line in f:
            dev, where, kind, options = line.split()[:4]
            if kind == fstype and (option is None or option in options.split(",")):
                return where
    return None


class Group:
    """A memory control group of its own with one limit."""

    def __init__(self, limit, name):
        self.dir = None
        v2 = mount_of("cgroup2")
        if v2 and "memory" in open(os.path.join(v2, "cgroup.controllers")).read():
            try:
                with open(os.path.join(v2, "cgroup.subtree_control"), "w") as f:
                    f.write("+memory")
            except OSError:
                pass
            d = os.path.join(v2, name)
            try:
                os.mkdir(d)
                self._put(d, "memory.max", limit)
                self._put(d, "memory.swap.max", 0)
                self.dir, self.peak_file = d, "memory.peak"
                return
            except OSError:
                self._remove(d)
        v1 = mount_of("cgroup", "memory")
        if v1:
            d = os.path.join(v1, name)
            os.mkdir(d)
            self._put(d, "memory.limit_in_bytes", limit)
            self.dir, self.peak_file = d, "memory.max_usage_in_bytes"
            return
        raise SystemExit("no writable memory control group")

    @staticmethod
    def _put(d, name, value):
        with open(os.path.join(d, name), "w") as f:
            f.write(str(value))

    @staticmethod
    def _remove(d):
        try:
            os.rmdir(d)
        except OSError:
            pass

    def enter(self):
        self._put(self.dir, "cgroup.procs", os.getpid())

    def peak(self):
        try:
            return int(open(os.path.join(self.dir, self.peak_file)).read())
        except OSError:
            return 0

    def close(self):
        self._remove(self.dir)


def run(tintpress, src, out, group=None):
    """Status, standard error, peak resident set and CPU time of one run. GNU time starts the
    command, so the peak is the command's own, not this large process's before it was replaced."""
    with open(os.path.join(os.path.dirname(out), "stderr.txt"), "w+") as err:
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M %U %S", "-o", err.name + ".time",
                              tintpress, src, out], stderr=err,
                             preexec_fn=group.enter if group else None)
        p.wait()
        err.seek(0)
        text = err.read().strip()
    with open(err.name + ".time") as f:
        fields = f.read().split()[-3:]
    return p.returncode, text, int(fields[0]) * 1024, float(fields[1]) + float(fields[2])


def pixels(path):
    with Image.open(path) as im:
        return im.convert("RGBA").tobytes()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tintpress")
    ap.add_argument("--work", default="build/memory-limits")
    ap.add_argument("--size", type=int, default=8000)
    ap.add_argument("--limits", default="48,96,160,256,384,512,768,1024")
    args = ap.parse_args()
    tintpress = os.path.realpath(args.tintpress)
    os.makedirs(args.work, exist_ok=True)
    files = make_files(args.work, args.size)
    limits = [int(x) for x in args.limits.split(",")]
    print("| File | store, MiB | no limit: peak MiB, CPU s | " +
          " | ".join("%d MiB" % l for l in limits) + " |")
    print("|---|---|---|" + "---|" * len(limits))
    faults = 0
    for name, src in files.items():
        ref = os.path.join(args.work, name + ".ref.png")
        status, err, rss, cpu = run(tintpress, src, ref)
        if status != 0:
            print("| %s | reference run failed: %s |" % (name, err))
            faults += 1
            continue
        ref_bytes = open(ref, "rb").read()
        ref_pixels = None
        cells = []
        for limit in limits:
            out = os.path.join(args.work, name + ".out.png")
            with open(out, "wb") as f:
                f.write(b"kept")
            group = Group(limit * MIB, "tintpress-limits-%d" % os.getpid())
            try:
                status, err, _, _ = run(tintpress, src, out, group)
                peak = group.peak()
            finally:
                group.close()
            got = open(out, "rb").read()
            if status == 0 and got == ref_bytes:
                cell = "same bytes (%d)" % (peak // MIB)
            elif status == 0:
                if ref_pixels is None:
                    ref_pixels = pixels(ref)
                ok = pixels(out) == ref_pixels
                cell = "other bytes (%d)" % (peak // MIB) if ok else "**wrong pixels**"
                faults += not ok
            elif status == 1 and err.endswith("image too large") and got == b"kept":
                cell = "refused"
            else:
                cell = "**fault: status %d, %s, output %d bytes**" % (status, err[-80:], len(got))
                faults += 1
            cells.append(cell)
        store = {"png-grey1": 1, "png-grey8": 1, "png-palette": 1, "gif": 1, "png-grey16": 2,
                 "png-rgb8": 4, "png-rgba8": 4, "png-interlaced": 4, "png-rgb16": 8,
                 "jpeg-baseline": 1.5, "jpeg-progressive": 6.375}[os.path.splitext(name)[0]]
        print("| %s | %.0f | %.0f, %.2f | %s |" % (
            name, store * args.size ** 2 / MIB, rss / MIB, cpu, " | ".join(cells)))
    print()
    print("Cells: the output against the unconstrained run's and the group's peak use in MiB "
          "(the output's page cache included), or the refusal.")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
