#!/usr/bin/env python3
"""Copy-mode passes across two file systems, a base commit's build against this one, against
`mv` + `sync`.

Three corpora: 6,000 files of 20 KiB and less, 300 files of 1 KiB to 2 MiB, one file of 1 GiB.
Each corpus gets two loop-mounted ext4 images made without `discard` (the loop devices doing
direct I/O to their images, so `sync` waits for the disk): the station and its incoming
directory on one, the destination directories on the other. Each round times, in an order that
turns from round to round, a whole copy-mode pass (configuration line 16 "Y", console to
/dev/null) of the base build, one of this build, and `mv` of the same files to the other file
system followed by `sync`; before each the incoming directory is filled again from the corpus,
the destination emptied, and everything synced. Prints the medians and the ratios pass /
(mv + sync) as a Markdown table with the machine and both commits, one line per corpus as it
ends, and writes the table to bench/RESULTS-copy-mode.md.

Needs root (losetup, mount) and about 3 GiB free in TMPDIR (or /tmp).

Usage: bench/run-copy-mode [--base COMMIT] [--rounds N] [--only small|mixed|big]
  COMMIT (default d8f033f) is built in a scratch worktree; this build goes to build-bench.
"""
import argparse
import datetime
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SEED = 19950420
DIRS = ["prog", "lists", "in", "log", "report"]
DEST_DIRS = ["fido", "other", "usenet", "rime", "secure", "exclude"]
# name, description, image MiB, files (name, size), target ratio
CORPORA = [
    ("small", "6,000 files of 20 KiB and less", 400,
     lambda rng: [("F%05d.BIN" % i, rng.randint(0, 20 << 10)) for i in range(6000)], 1.15),
    ("mixed", "300 files of 1 KiB to 2 MiB", 700,
     lambda rng: [("F%05d.DAT" % i, (i * 7919 % 2048 + 1) * 1024) for i in range(300)], 1.0),
    ("big", "one file of 1 GiB", 1300, lambda rng: [("BIG.BIN", 1 << 30)], 1.0),
]


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


def build(source, build_dir):
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DDISHWARD_BENCH=ON", "-DDISHWARD_TESTS=OFF"], stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", str(os.cpu_count()), "--target", "dishward"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(build_dir, "dishward")


def git(*args, cwd=None):
    return subprocess.run(["git"] + list(args), capture_output=True, text=True, check=True,
                          cwd=cwd).stdout.strip()


class Image:
    """A loop-mounted ext4 image without discard."""

    def __init__(self, scratch, name, mib):
        self.file = os.path.join(scratch, name + ".img")
        self.mount_point = os.path.join(scratch, name)
        os.makedirs(self.mount_point)
        with open(self.file, "wb") as f:
            f.truncate(mib << 20)
        run(["mkfs.ext4", "-q", "-F", "-E", "nodiscard", self.file])
        self.device = subprocess.run(["losetup", "--direct-io=on", "--show", "-f", self.file],
                                     capture_output=True, text=True, check=True).stdout.strip()
        run(["mount", "-t", "ext4", "-o", "nodiscard", self.device, self.mount_point])

    def close(self):
        subprocess.run(["umount", self.mount_point], stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", self.device], stderr=subprocess.DEVNULL)


def write_random(path, size, rng):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 4 << 20)
            f.write(rng.randbytes(n))
            size -= n


def make_station(root, dest, corpus, files):
    for d in DIRS:
        os.makedirs(os.path.join(root, d))
    for d in DEST_DIRS:
        os.makedirs(os.path.join(dest, d))
    config = ["BENCH", "LINUX", "Bench dish", "Bench, XX", "../lists", "../in",
              dest + "/fido", dest + "/other", dest + "/usenet", dest + "/rime",
              dest + "/secure", "../log", "../report", dest + "/exclude", "Y", "Y", "Y", "Y",
              "Y", "Y", "Y"]
    with open(os.path.join(root, "prog", "DWARD.CFG"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in config))
    with open(os.path.join(root, "lists", "UPLD.LST"), "w", newline="") as f:
        f.write("".join(name + "\r\n" for name, _ in files))


def fill(root, dest, corpus):
    """The incoming directory filled from the corpus, the destination and records emptied."""
    incoming = os.path.join(root, "in")
    for name in os.listdir(incoming):
        os.remove(os.path.join(incoming, name))
    for d in DEST_DIRS:
        for name in os.listdir(os.path.join(dest, d)):
            os.remove(os.path.join(dest, d, name))
    for d in ("prog", "log", "report"):
        for name in os.listdir(os.path.join(root, d)):
            if name != "DWARD.CFG":
                os.remove(os.path.join(root, d, name))
    run(["cp", "--preserve=timestamps", "-t", incoming] +
        [os.path.join(corpus, n) for n in os.listdir(corpus)])
    run(["sync"])


def check_moved(root, dest, names):
    moved = sorted(os.listdir(os.path.join(dest, "other")))
    if moved != sorted(names) or os.listdir(os.path.join(root, "in")):
        sys.exit("the run did not move every file exactly once")


def timed(command, cwd):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit("%s failed with status %d" % (command[0], result.returncode))
    return time.perf_counter() - start


def machine():
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "unknown CPU")
    return "%s, %d cores, Linux %s" % (cpu, os.cpu_count(), os.uname().release)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", default="d8f033f")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=[c[0] for c in CORPORA])
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench/run-copy-mode needs root: it builds and mounts loop-mounted ext4 images")
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    commit = git("rev-parse", "--short", "HEAD") + ("+" if git("status", "--porcelain",
                                                                "--untracked-files=no") else "")
    base_commit = git("rev-parse", "--short", args.base)
    scratch = tempfile.mkdtemp(prefix="dw-bench-copy-")
    images = []
    rows = []
    try:
        base_tree = os.path.join(scratch, "base")
        run(["git", "worktree", "add", "--detach", base_tree, args.base],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("building %s and this tree..." % base_commit, file=sys.stderr)
        base = build(base_tree, os.path.join(base_tree, "build-bench"))
        new = build(".", os.path.abspath("build-bench"))
        for key, what, mib, make, target in CORPORA:
            if args.only and key != args.only:
                continue
            print("corpus: %s" % what, file=sys.stderr)
            files = make(random.Random(SEED))
            names = [n for n, _ in files]
            corpus = os.path.join(scratch, key + "-corpus")
            os.makedirs(corpus)
            rng = random.Random(SEED)
            for name, size in files:
                write_random(os.path.join(corpus, name), size, rng)
            source = Image(scratch, key + "-source", mib)
            images.append(source)
            target_fs = Image(scratch, key + "-dest", mib)
            images.append(target_fs)
            root = os.path.join(source.mount_point, "st")
            dest = target_fs.mount_point
            make_station(root, dest, corpus, files)
            prog, incoming, other = (os.path.join(root, "prog"), os.path.join(root, "in"),
                                     os.path.join(dest, "other"))

            def mv_sync():
                start = time.perf_counter()
                run(["mv", "-t", other] + [os.path.join(incoming, n) for n in names])
                run(["sync"])
                return time.perf_counter() - start

            runs = {"base": lambda: timed([base], prog), "new": lambda: timed([new], prog),
                    "mv": mv_sync}
            order = ["base", "new", "mv"]
            times = {k: [] for k in order}
            for r in range(args.rounds):
                for k in order[r % 3:] + order[:r % 3]:
                    fill(root, dest, corpus)
                    times[k].append(runs[k]())
                    check_moved(root, dest, names)
                print("  round %d: %s" % (r + 1, ", ".join("%s %.3f s" % (k, times[k][-1])
                                                           for k in order)), file=sys.stderr)
            med = {k: statistics.median(v) for k, v in times.items()}
            rows.append((what, target, med))
            print("%s | %s | base %s %.3f s (%.2f) | %s %.3f s (%.2f) | mv + sync %.3f s" % (
                machine(), what, base_commit, med["base"], med["base"] / med["mv"], commit,
                med["new"], med["new"] / med["mv"], med["mv"]), file=sys.stderr)
            for image in (source, target_fs):
                image.close()
                images.remove(image)
            shutil.rmtree(corpus)
    finally:
        for image in images:
            image.close()
        subprocess.run(["git", "worktree", "remove", "--force", os.path.join(scratch, "base")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)
    out = ["# Copy-mode passes across two file systems against mv + sync", "",
           "%s, %s, two ext4 images without `discard` on loop devices (direct I/O to their" % (
               datetime.date.today().isoformat(), machine()),
           "images): incoming on one, the destinations on the other; base %s and this tree %s" % (
               base_commit, commit),
           "built Release, timed interleaved, medians of %d; sources synced before each run." %
           args.rounds, "",
           "| corpus | base %s (s) | this %s (s) | mv + sync (s) | ratio before | ratio after | "
           "target |" % (base_commit, commit),
           "|---|---:|---:|---:|---:|---:|---|"]
    for what, target, med in rows:
        before, after = med["base"] / med["mv"], med["new"] / med["mv"]
        out.append("| %s | %.3f | %.3f | %.3f | %.2f | %.2f | within %.2f: %s |" % (
            what, med["base"], med["new"], med["mv"], before, after, target,
            "met" if after <= target else "NOT met"))
    out.append("")
    text = "\n".join(out)
    print(text)
    if not args.only:
        with open("bench/RESULTS-copy-mode.md", "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
