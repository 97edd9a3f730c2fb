"""Pieces the benchmark scripts share: the corpus list, CPU time of one run, the IDAT data of a
PNG, and a section of a Markdown file that a script rewrites on its own."""

import os
import re
import struct
import subprocess
import tempfile


def read_corpus(corpus):
    """(name, kind, path) for each line of CORPUS/files.tsv (bench/compare/make_corpus.py)."""
    rows = []
    with open(os.path.join(corpus, "files.tsv")) as f:
        for line in f:
            name, kind, path = line.rstrip("\n").split("\t")
            rows.append((name, kind, path))
    return rows


def run_cpu(argv, env=None):
    """Runs argv once; returns its CPU time (user + system, seconds, from wait4), its exit code
    and the first 300 bytes of its standard error."""
    # Standard error goes to a file: a child may leave processes behind that keep a pipe open.
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return usage.ru_utime + usage.ru_stime, p.returncode, err.read(300)


def idat_data(png):
    """The PNG's IDAT chunk data, joined: its zlib stream."""
    at, data = 8, []
    while at + 8 <= len(png):
        n, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IDAT":
            data.append(png[at + 8:at + 8 + n])
        at += n + 12
    return b"".join(data)


def put_section(doc, begin, end, lines, append=True):
    """Replaces the text from the line `begin` to the line `end` in `doc` with `lines` (which
    hold both), or appends them when `append`; the rest stays as it was. Returns whether the
    file was written."""
    text = open(doc).read() if os.path.exists(doc) else ""
    block = "\n".join(lines)
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
    if pattern.search(text):
        text = pattern.sub(lambda _: block, text)
    elif append:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    else:
        return False
    with open(doc, "w") as f:
        f.write(text)
    return True
