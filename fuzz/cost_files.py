#!/usr/bin/env python3
"""Writes small seeds of the shapes whose cost can run ahead of their data: progressive JPEGs
with many refinement scans or sparse first AC scans, an Adam7 PNG and an interlaced GIF that
carry only their first pass. Each seed is cheap as it stands; the fuzzers grow the sizes and
repeat the scans. The same builders make the full-sized files of bench/hostile/check.py.
Usage: cost_files.py OUT_DIR"""
import struct
import sys
import zlib
from pathlib import Path


def segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data


def dht(class_id, symbols):
    # Codes of lengths 1, 2, 3...: the first symbol's code is the single bit 0.
    counts = [1 if n < len(symbols) else 0 for n in range(16)]
    return segment(0xC4, bytes([class_id] + counts + symbols))


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i) & 1
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = self.n = 0

    def done(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def jpeg_start(width, height):
    q = bytes([0] + [1] * 64)
    sof = bytes([8]) + struct.pack(">HH", height, width) + bytes([1, 1, 0x11, 0])
    return b"\xff\xd8" + segment(0xDB, q) + segment(0xC2, sof)


def sos(ss, se, ah_al):
    return segment(0xDA, bytes([1, 1, 0x00, ss, se, ah_al]))


def refinement_scans(width, height, scans):
    """A coefficient at position 63 of every block, then refinement scans over 1..62 that are
    nothing but end-of-band runs."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = jpeg_start(width, height) + dht(0x00, [0])
    dc = Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    out += sos(0, 0, 0x00) + dc.done()
    # AC table: symbol 0x01 (run 0, size 1) is code 0; 0xE0 (a run of 2^14 + 14 bits) is 10.
    out += dht(0x10, [0x01, 0xE0])
    first = Bits()
    for _ in range(blocks):
        first.put(0, 1)  # size-1 coefficient at the band's only position
        first.put(1, 1)  # its sign bit
    out += sos(63, 63, 0x00) + first.done()
    for _ in range(scans):
        run = Bits()
        left = blocks
        while left > 0:
            n = min(left, 32767)
            run.put(0b10, 2)
            run.put(n - (1 << 14) if n >= (1 << 14) else 0, 14)
            left -= n if n >= (1 << 14) else left
        out += sos(1, 62, 0x10) + run.done()
    return out + b"\xff\xd9"


def sparse_first_ac(width, height, every):
    """One first AC scan that sets a coefficient in one block of `every`, then the file ends."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = jpeg_start(width, height)
    # 0x01: one coefficient of size 1; (r, 0): an end-of-band run of 2^r + r bits that skips
    # exactly every - 1 blocks; 0x00: end of band for this block only.
    skip = every - 1
    r = skip.bit_length() - 1
    out += dht(0x10, [0x01, r << 4, 0x00])
    data = Bits()
    for _ in range(0, blocks, every):
        data.put(0, 1)
        data.put(1, 1)
        data.put(0b110, 3)  # end of band: the rest of this block
        data.put(0b10, 2)
        data.put(skip - (1 << r), r)
    return out + sos(1, 63, 0x00) + data.done()


def with_frame(data, width, height):
    """The same file with its frame header claiming another size."""
    d = bytearray(data)
    sof = d.find(b"\xff\xc2")
    d[sof + 5:sof + 9] = struct.pack(">HH", height, width)
    return bytes(d)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def adam7_first_pass(width, height):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 1)
    rows = (height + 7) // 8
    raw = bytes(rows * (1 + 4 * ((width + 7) // 8)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def interlaced_gif_first_pass(width, height):
    out = b"GIF89a" + struct.pack("<HH", width, height) + bytes([0x80, 0, 0, 0, 0, 0, 255, 255, 255])
    out += b"\x2c" + struct.pack("<HHHH", 0, 0, width, height) + bytes([0x40, 2])
    # Codes of the entry being made each time: strings grow by one per code.
    acc = nbits = 0
    width_bits, nxt = 3, 6
    codes = bytearray()
    pixels = 0
    target = width * ((height + 7) // 8)

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width_bits
        while nbits >= 8:
            codes.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    emit(4)
    emit(0)
    pixels, length = 1, 1
    while pixels < target and nxt < 4096:
        emit(nxt)
        length += 1
        pixels += length
        nxt += 1
        if nxt == 1 << width_bits and width_bits < 12:
            width_bits += 1
    while pixels < target:  # the table is full: repeat its longest string
        emit(4095)
        pixels += length
    if nbits:
        codes.append(acc & 0xFF)
    for i in range(0, len(codes), 255):
        part = codes[i:i + 255]
        out += bytes([len(part)]) + part
    return out + b"\x00\x3b"


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    seeds = {
        "cost-refine.jpg": refinement_scans(512, 512, 40),
        "cost-sparse-ac.jpg": sparse_first_ac(1024, 1024, 64),
        # Scans that carry more blocks than the frame claims: cheap as they stand (the scan ends
        # at the frame's last block), one changed size byte away from covering all their data.
        "cost-refine-narrow.jpg": with_frame(refinement_scans(2048, 2048, 100), 512, 512),
        "cost-sparse-narrow.jpg": with_frame(sparse_first_ac(16384, 16384, 8192), 1024, 1024),
        "cost-adam7-first-pass.png": adam7_first_pass(256, 256),
        "cost-interlaced-first-pass.gif": interlaced_gif_first_pass(256, 256),
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
