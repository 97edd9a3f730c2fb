"""Peak memory of tintpress per file of a corpus, against the decoded picture's size.

Usage: /usr/bin/python3 bench/pngout/peak_memory.py CORPUS TINTPRESS [TINTPRESS...]
  CORPUS is a folder with files.tsv (bench/compare/make_corpus.py --encoder-set makes one); the
  sets of small files are left out. For each file and binary: the peak resident set of the
  conversion (the child's ru_maxrss), the picture's size as 8-bit RGBA (width x height x 4, the
  form the writer reads), and what the conversion held beyond it. One Markdown table on
  standard output.
"""
import os
import struct
import sys
import tempfile


def peak_kib(argv):
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("peak_memory.py: %s failed" % " ".join(argv))
    return usage.ru_maxrss


def size_of(png):
    with open(png, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def main():
    corpus, binaries = sys.argv[1], sys.argv[2:]
    rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(corpus, "files.tsv"))]
    rows = [r for r in rows if not r[2].endswith(".list")]
    mib = 1024.0 * 1024.0
    head = "| File | RGBA picture (MiB) | " + " | ".join(
        "peak %d (MiB) | beyond the picture %d (MiB)" % (i + 1, i + 1)
        for i in range(len(binaries))) + " |"
    print(head)
    print("|---|---|" + "---|---|" * len(binaries))
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.png")
        for name, _, path in rows:
            cells = []
            picture = 0
            for b in binaries:
                peak = peak_kib([b, path, out]) * 1024
                w, h = size_of(out)
                picture = w * h * 4
                cells += ["%.1f" % (peak / mib), "%.1f" % ((peak - picture) / mib)]
            print("| %s | %.1f | %s |" % (name, picture / mib, " | ".join(cells)))


if __name__ == "__main__":
    main()
