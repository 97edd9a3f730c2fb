"""tintpress-batch as a user runs it: a generated tree of every kind with damaged files,
non-images, awkward names and links; clashes; an interruption and the rerun; shards through
GNU parallel; a read-only DST; stand-in commands that crash or hang; a memory control group.

Settings come from the environment: TP_BATCH (the program), TP_TINTPRESS (the command),
TP_EMULATOR (set for a build of another architecture: both run through it)."""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree  # noqa: E402

BATCH = os.environ["TP_BATCH"]
TINTPRESS = os.environ["TP_TINTPRESS"]
EMULATOR = os.environ.get("TP_EMULATOR") or None
SUMMARY = re.compile(rb"^(interrupted: )?(\d+) converted, (\d+) failed, (\d+) skipped(, (\d+) not done)? in [\d.]+ s$")


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tp-batch-")
        self.src = os.path.join(self.dir, "src")
        self.dst = os.path.join(self.dir, "dst")
        os.makedirs(self.src)
        self.command = self.stand_in("exec %s \"$@\"" % self.tintpress_words())

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def tintpress_words(self):
        return ("%s -0 tintpress %s" % (EMULATOR, TINTPRESS)) if EMULATOR else TINTPRESS

    def stand_in(self, body, name="command"):
        """A shell script the batch runs in the command's place."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)
        return path

    def words(self, *args, command=None):
        prog = [EMULATOR, BATCH] if EMULATOR else [BATCH]
        return prog + ["--command", command or self.command] + [os.fsdecode(a) if isinstance(a, bytes) else a for a in args]

    def run_batch(self, *args, command=None, **kw):
        return subprocess.run(self.words(*args, command=command), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=300, **kw)

    def summary(self, err):
        last = err.rstrip(b"\n").split(b"\n")[-1]
        m = SUMMARY.match(last)
        self.assertIsNotNone(m, err)
        return int(m.group(2)), int(m.group(3)), int(m.group(4))

    def outputs(self):
        found = []
        for d, _, files in os.walk(os.fsencode(self.dst)):
            found += [os.path.join(d, f) for f in files]
        return sorted(found)

    def finals(self):
        return [p for p in self.outputs() if b".tintpress-batch-" not in p]

    def assert_no_temporaries(self):
        left = [p for p in self.outputs() if b".tintpress-batch-" in p]
        self.assertEqual(left, [])

    def tintpress_output(self, src):
        out = os.path.join(self.dir, "reference.png")
        cmd = ([EMULATOR, "-0", "tintpress", TINTPRESS] if EMULATOR else [TINTPRESS]) + [src, out]
        subprocess.run(cmd, check=True)
        with open(out, "rb") as f:
            return f.read()


class TreeTest(Case):
    """Every kind, damaged files, non-images, odd names and links, in one run."""

    def make_tree(self):
        s = os.fsencode(self.src)
        files = {}
        for i, kind in enumerate(tree.KINDS):
            files[b"kinds/%s%s" % (kind.encode(), tree.EXTENSION[kind.split("-")[0]].encode())] = tree.image_bytes(kind, seed=i)
        odd = {b"names/with space.jpg": "jpeg", b"names/caf\xe9-latin1.gif": "gif",
               b"names/new\nline.png": "png-rgba", b"names/-leading-dash.png": "png-palette",
               b"names/no-extension": "jpeg", b"names/.hidden.png": "png-rgba",
               b"names/UPPER.JPEG": "jpeg"}
        for name, kind in odd.items():
            files[name] = tree.image_bytes(kind)
        files[b"bad/cut.png"] = tree.damaged(tree.image_bytes("png-rgba", (64, 64)))
        files[b"bad/cut-jpeg.jpg"] = tree.damaged(tree.image_bytes("jpeg", (64, 64)))
        files[b"bad/ctrl\x1b[31m.gif"] = tree.damaged(tree.image_bytes("gif", (64, 64)))
        files[b"other/readme.txt"] = b"text\n"
        files[b"other/empty.png"] = b""
        for rel, data in files.items():
            tree.write(os.path.join(s, rel), data)
        outside = os.path.join(os.fsencode(self.dir), b"outside")
        tree.write(os.path.join(outside, b"far.png"), tree.image_bytes("png-rgba"))
        os.symlink(os.path.join(outside, b"far.png"), os.path.join(s, b"links/file-link.png"), ) if os.makedirs(os.path.join(s, b"links")) is None else None
        os.symlink(outside, os.path.join(s, b"links/folder-link"))
        return files

    def test_converts_every_image_and_names_every_failure(self):
        files = self.make_tree()
        r = self.run_batch("-j", "4", self.src, self.dst)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, b"")
        converted, failed, skipped = self.summary(r.stderr)
        self.assertEqual((converted, failed, skipped), (8 + 7 + 1, 3, 2))
        d = os.fsencode(self.dst)
        expect = {b"kinds/%s.png" % k.encode() for k in tree.KINDS}
        expect |= {b"names/with space.png", b"names/caf\xe9-latin1.png", b"names/new\nline.png",
                   b"names/-leading-dash.png", b"names/no-extension.png", b"names/.hidden.png",
                   b"names/UPPER.png", b"links/file-link.png"}
        self.assertEqual({os.path.relpath(p, d) for p in self.outputs()}, expect)
        for rel in [b"kinds/gif.gif", b"names/new\nline.png", b"names/-leading-dash.png"]:
            out = os.path.join(d, re.sub(rb"\.[a-z]+$", b".png", rel))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.tintpress_output(os.path.join(os.fsencode(self.src), rel)))
        lines = r.stderr.split(b"\n")[:-2]
        self.assertEqual(len(lines), 3, r.stderr)
        for name in [b"bad/cut.png: decode(in): png", b"bad/cut-jpeg.jpg: decode(in): ", b"bad/ctrl\\x1b[31m.gif: decode(in): gif"]:
            self.assertTrue(any(name in l for l in lines), (name, r.stderr))
        self.assertFalse(re.search(rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d", r.stderr), r.stderr)
        self.assert_no_temporaries()

    def test_dry_run_and_list(self):
        self.make_tree()
        r = self.run_batch("--dry-run", self.src, self.dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(self.dst))
        self.assertIn(b"new\\nline.png -> ", r.stdout)
        self.assertEqual(len(r.stdout.splitlines()), 8 + 7 + 3 + 1)
        listed = subprocess.run(["find", self.src + "/kinds", "-name", "*.gif", "-print0"], capture_output=True, check=True).stdout
        r = self.run_batch("--list", "-", self.src, self.dst, input=listed) if False else subprocess.run(
            self.words("--list", "-", self.src, self.dst), input=listed, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.summary(r.stderr), (1, 0, 0))
        self.assertEqual([os.path.relpath(p, os.fsencode(self.dst)) for p in self.outputs()], [b"kinds/gif.png"])

    def test_destination_inside_the_source_is_not_walked(self):
        tree.write(os.path.join(self.src, "a.png"), tree.image_bytes("png-rgba"))
        inside = os.path.join(self.src, "out")
        for _ in range(2):
            r = self.run_batch(self.src, inside)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.summary(r.stderr), (1, 0, 0))


class ClashTest(Case):
    def test_two_inputs_for_one_output_stop_everything(self):
        tree.write(os.path.join(self.src, "pic.jpg"), tree.image_bytes("jpeg"))
        tree.write(os.path.join(self.src, "pic.gif"), tree.image_bytes("gif"))
        tree.write(os.path.join(self.src, "pic.txt"), b"not an image, so no clash\n")
        tree.write(os.path.join(self.src, "x.gif"), tree.image_bytes("gif"))
        tree.write(os.path.join(self.src, "x.png/y.png"), tree.image_bytes("png-rgba"))
        for args in [(), ("--dry-run",)]:
            r = self.run_batch(*args, self.src, self.dst)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn(b"clash: " + os.fsencode(self.dst) + b"/pic.png from ", r.stderr)
            self.assertIn(b"pic.gif", r.stderr)
            self.assertIn(b"pic.jpg", r.stderr)
            self.assertIn(b"clash: " + os.fsencode(self.dst) + b"/x.png from ", r.stderr)
            self.assertNotIn(b"pic.txt", r.stderr)
            self.assertFalse(os.path.exists(self.dst))
        r = self.run_batch("--keep-extension", self.src, self.dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.summary(r.stderr), (4, 0, 1))
        self.assertTrue(os.path.exists(os.path.join(self.dst, "pic.jpg.png")))


class UsageTest(Case):
    def test_help_version_and_errors(self):
        r = self.run_batch("--help")
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertIn(b"Usage: tintpress-batch", r.stdout)
        r = self.run_batch("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, rb"^tintpress-batch \d+\.\d+\.\d+\n$")
        for args in [(), ("--bogus", self.src, self.dst), ("-j", "0", self.src, self.dst),
                     ("--shard", "2/2", self.src, self.dst), (self.src + "/none", self.dst),
                     (self.src, self.src)]:
            r = self.run_batch(*args)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            self.assertEqual(r.stdout, b"")
            self.assertNotEqual(r.stderr, b"")
        r = self.run_batch(self.src, self.dst, command=os.path.join(self.dir, "missing"))
        self.assertEqual(r.returncode, 2)


class BesideTest(Case):
    @unittest.skipIf(EMULATOR, "under an emulator the command beside the program cannot start by itself")
    def test_finds_the_command_beside_it(self):
        tree.write(os.path.join(self.src, "a.gif"), tree.image_bytes("gif"))
        r = subprocess.run([BATCH, "--quiet", self.src, self.dst], capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertTrue(os.path.exists(os.path.join(self.dst, "a.png")))


class InterruptTest(Case):
    def test_ctrl_c_then_skip_existing(self):
        for i in range(40):
            tree.write(os.path.join(self.src, "p%02d.png" % i), tree.image_bytes("png-rgba", seed=i))
        slow = self.stand_in("sleep 0.2\nexec %s \"$@\"" % self.tintpress_words(), "slow")
        p = subprocess.Popen(self.words("-j", "2", self.src, self.dst, command=slow),
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline and len(self.finals()) < 4:
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn(b"interrupted: ", err)
        self.assert_no_temporaries()
        done = self.outputs()
        self.assertTrue(4 <= len(done) < 40, err)
        for path in done:
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        r = self.run_batch("--skip-existing", self.src, self.dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.summary(r.stderr), (40 - len(done), 0, len(done)))

    def test_a_hanging_command_is_stopped(self):
        tree.write(os.path.join(self.src, "a.png"), tree.image_bytes("png-rgba"))
        tree.write(os.path.join(self.src, "b.png"), tree.image_bytes("png-rgba"))
        hang = self.stand_in("exec sleep 600", "hang")
        r = self.run_batch("--timeout", "0.5", self.src, self.dst, command=hang)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.count(b": stopped after 0.5 s\n"), 2, r.stderr)
        p = subprocess.Popen(self.words(self.src, self.dst, command=hang), stderr=subprocess.PIPE)
        time.sleep(0.5)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 130, err)
        self.assertEqual(self.outputs(), [])

    def test_a_crashing_command_fails_its_file_only(self):
        tree.write(os.path.join(self.src, "a.png"), tree.image_bytes("png-rgba"))
        tree.write(os.path.join(self.src, "crash.png"), tree.image_bytes("png-rgba"))
        crash = self.stand_in('case "$1" in *crash*) echo "half a line" >&2; : > "$2"; kill -SEGV $$;; esac\n'
                              'exec %s "$@"' % self.tintpress_words(), "crash")
        r = self.run_batch(self.src, self.dst, command=crash)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(b"crash.png: half a line; ended by signal 11", r.stderr)
        self.assertEqual([os.path.basename(p) for p in self.outputs()], [b"a.png"])


class ReadOnlyTest(Case):
    def test_read_only_destination(self):
        tree.write(os.path.join(self.src, "a.png"), tree.image_bytes("png-rgba"))
        tree.write(os.path.join(self.src, "sub/b.gif"), tree.image_bytes("gif"))
        os.makedirs(self.dst)
        if os.geteuid() == 0:
            # root writes through mode bits: a read-only mount of its own, in a mount namespace.
            if shutil.which("unshare") is None:
                self.skipTest("no unshare")
            words = " ".join("'%s'" % w for w in self.words(self.src, self.dst))
            script = "mount -t tmpfs -o ro none '%s' && exec %s" % (self.dst, words)
            r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                               capture_output=True, timeout=120)
            if r.returncode not in (0, 1, 2) or b"mount:" in r.stderr or b"unshare:" in r.stderr:
                self.skipTest("no mount namespace here: %r" % r.stderr)
        else:
            os.chmod(self.dst, 0o555)
            r = self.run_batch(self.src, self.dst)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(self.summary(r.stderr), (0, 2, 0))
        self.assertRegex(r.stderr, rb"a\.png: open\(out\): .*dst/a\.png: ")
        self.assertIn(b"sub/b.gif: make folder ", r.stderr)


def landlock_abi():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.syscall(444, None, 0, 1)  # landlock_create_ruleset(NULL, 0, VERSION)


class ConfineTest(Case):
    @unittest.skipIf(EMULATOR, "under an emulator the kernel's Landlock is the emulator's to pass on")
    def test_nothing_is_written_outside_the_destination(self):
        if landlock_abi() < 1:
            self.skipTest("no Landlock in this kernel")
        tree.write(os.path.join(self.src, "a.png"), tree.image_bytes("png-rgba"))
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.makedirs(elsewhere)
        # What a converter taken over by its input could try: plant files beside the input and
        # elsewhere, move an output out of DST, make a link that leads out.
        # And read a file outside the trees, to carry it out inside DST.
        secret = os.path.join(self.dir, "secret")
        with open(secret, "w") as f:
            f.write("not for the batch")
        attack = self.stand_in(
            'cat "%s" > "$(dirname "$2")/leak"\n'
            'echo planted > "%s/planted"; echo planted > "%s/planted"\n'
            'mkdir "%s/made"; ln -s /etc "%s/link"\n'
            '%s "$@" || exit 1\n'
            'mv "$2" "%s/moved.png"; exit 0' % (secret, self.src, elsewhere, elsewhere, elsewhere,
                                                 self.tintpress_words(), elsewhere), "attack")
        # Outside the batch the attack works: the stand-in run by hand leaves its files.
        os.makedirs(os.path.join(self.dir, "control"))
        subprocess.run([attack, os.path.join(self.src, "a.png"), os.path.join(self.dir, "control", "a.png")],
                       check=True, capture_output=True)
        self.assertEqual(sorted(os.listdir(elsewhere)), ["link", "made", "moved.png", "planted"])
        shutil.rmtree(elsewhere)
        os.remove(os.path.join(self.src, "planted"))
        os.makedirs(elsewhere)
        with open(os.path.join(self.dir, "control", "leak")) as f:
            self.assertEqual(f.read(), "not for the batch")
        r = self.run_batch(self.src, self.dst, command=attack)
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(sorted(os.listdir(self.src)), ["a.png"])
        # The move out failed, so the output is in place; the secret could not be read.
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.dst)), ["a.png", "leak"])
        self.assertEqual(os.path.getsize(os.path.join(self.dst, "leak")), 0)


class ShardTest(Case):
    @unittest.skipIf(shutil.which("parallel") is None, "GNU parallel is not installed")
    def test_shards_through_gnu_parallel_convert_each_file_once(self):
        images, broken, other = tree.mixed_tree(self.src, 120, seed=5)
        # Under DST: the batch lets its conversions (and this stand-in) write nowhere else.
        log = os.path.join(self.dst, "log")
        logging = self.stand_in('printf "%%s\\n" "$1" >> %s\nexec %s "$@"' % (log, self.tintpress_words()), "logging")
        cmd = " ".join("'%s'" % w for w in self.words("--quiet", "--shard", "{}/4", self.src, self.dst, command=logging))
        r = subprocess.run(["parallel", "--will-cite", "-j", "4", cmd, ":::", "0", "1", "2", "3"],
                           capture_output=True, timeout=300)
        # parallel's status counts the shards that failed: those with a damaged file.
        self.assertTrue(0 < r.returncode <= 4, r.stderr)
        self.assertEqual(r.stderr.count(b": decode(in): "), len(broken), r.stderr)
        with open(log, "rb") as f:
            ran = f.read().splitlines()
        self.assertEqual(sorted(ran), sorted(os.fsencode(p) for p in images + broken))
        self.assertEqual(len(self.outputs()), len(images) + 1)


class MemoryGroupTest(Case):
    """-j 8 in a memory control group too small for eight large conversions at once."""

    LIMIT = 640 << 20

    def make_group(self):
        if EMULATOR:
            self.skipTest("under an emulator memory is the emulator's")
        if os.environ.get("TP_SANITIZE"):
            self.skipTest("the sanitizers' runtime holds memory of its own beside the command's")
        if os.geteuid() != 0:
            self.skipTest("a memory control group needs root")
        name = "tintpress-batch-test-%d" % os.getpid()
        with open("/proc/self/mounts") as f:
            mounts = [l.split() for l in f]
        for dev, d, fstype, opts, *_ in mounts:
            if fstype == "cgroup2" and "memory" in open(os.path.join(d, "cgroup.controllers")).read():
                g = os.path.join(d, name)
                try:
                    with open(os.path.join(d, "cgroup.subtree_control"), "w") as f:
                        f.write("+memory")
                    os.mkdir(g)
                    with open(os.path.join(g, "memory.max"), "w") as f:
                        f.write(str(self.LIMIT))
                    if os.path.exists(os.path.join(g, "memory.swap.max")):
                        with open(os.path.join(g, "memory.swap.max"), "w") as f:
                            f.write("0")
                    return g, "v2"
                except OSError:
                    if os.path.isdir(g):
                        os.rmdir(g)
        for dev, d, fstype, opts, *_ in mounts:
            if fstype == "cgroup" and "memory" in opts.split(","):
                g = os.path.join(d, name)
                try:
                    os.mkdir(g)
                    with open(os.path.join(g, "memory.limit_in_bytes"), "w") as f:
                        f.write(str(self.LIMIT))
                    return g, "v1"
                except OSError:
                    if os.path.isdir(g):
                        os.rmdir(g)
        self.skipTest("no writable memory control group (v2 with the memory controller, or v1)")

    def kills(self, g, version):
        name = "memory.events" if version == "v2" else "memory.oom_control"
        with open(os.path.join(g, name)) as f:
            for line in f:
                if line.startswith("oom_kill "):
                    return int(line.split()[1])
        return 0

    def test_large_pictures_with_eight_jobs_none_killed(self):
        g, version = self.make_group()
        try:
            # 4096 x 4096 RGBA: 64 MiB decoded, 64 MiB of filtered rows; each conversion is
            # planned at 152 MiB, so three at most run side by side under the limit, where eight
            # at once would need far more than it.
            big = tree.image_bytes("png-rgba", (4096, 4096))
            for i in range(12):
                tree.write(os.path.join(self.src, "big%02d.png" % i), big)
            progressive = tree.image_bytes("jpeg-progressive", (4096, 4096))
            for i in range(4):
                tree.write(os.path.join(self.src, "prog%02d.jpg" % i), progressive)

            def enter():
                with open(os.path.join(g, "cgroup.procs"), "w") as f:
                    f.write(str(os.getpid()))
            r = subprocess.run(self.words("-j", "8", self.src, self.dst), capture_output=True,
                               timeout=600, preexec_fn=enter)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.summary(r.stderr), (16, 0, 0))
            self.assertEqual(self.kills(g, version), 0)
        finally:
            for _ in range(100):
                try:
                    os.rmdir(g)
                    break
                except OSError:
                    time.sleep(0.05)


WINDOWS_BATCH = os.environ.get("TP_WINDOWS_BATCH")


@unittest.skipIf(not WINDOWS_BATCH or EMULATOR, "no Windows build named (TP_WINDOWS_BATCH)")
class WindowsTest(Case):
    """tintpress-batch.exe under Wine on a small tree: UTF-16 names, the command beside it,
    a failure line, the summary and the Linux command's bytes."""

    def test_small_tree_under_wine(self):
        files = {"a.png": "png-rgba", "sub/caf\u00e9 \u00fc.jpg": "jpeg", "sub/\u65e5\u672c.gif": "gif",
                 "sub/deep/p.png": "png-palette"}
        for rel, kind in files.items():
            tree.write(os.path.join(self.src, rel), tree.image_bytes(kind))
        tree.write(os.path.join(self.src, "sub/cut.jpg"), tree.damaged(tree.image_bytes("jpeg", (64, 64))))
        tree.write(os.path.join(self.src, "note.txt"), b"text\n")
        wine = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-run")
        # Relative names: Wine maps the current folder, and the batch mirrors what it walks.
        r = subprocess.run([wine, WINDOWS_BATCH, "-j", "2", "src", "dst"], cwd=self.dir,
                           capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(self.summary(r.stderr), (4, 1, 1))
        self.assertIn(b"src/sub/cut.jpg: decode(in): ", r.stderr)
        for rel in files:
            out = os.path.join(self.dst, os.path.splitext(rel)[0] + ".png")
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.tintpress_output(os.path.join(self.src, rel)), rel)
        self.assert_no_temporaries()


if __name__ == "__main__":
    unittest.main()
