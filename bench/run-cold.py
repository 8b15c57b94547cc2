#!/usr/bin/env python3
"""Cold rename-mode passes, today's build against a base commit's, against the single-stream limit.

Three corpora, each on its own loop-mounted ext4 image (the loop device opens its image with
O_DIRECT, so a read after a remount goes to the disk, not to the page cache of the image file):
6,000 files of 20 KiB and less, 300 files of 1 KiB to 2 MiB, one file of 1 GiB. Each round times,
in an order that turns from round to round, a whole pass of the base build, a whole pass of this
build (console to /dev/null, configuration line 16 off) and bench/pass_limit (one stream of
256 KiB read()s of every file, then one rename() each), every one cold: the files moved back,
the image unmounted and mounted again before it. Prints the medians and the ratios pass / limit
as a Markdown table with the machine and both commits, and writes it to bench/RESULTS-cold.md.

Needs root (losetup, mount) and about 2 GiB free in TMPDIR (or /tmp).

Usage: bench/run-cold [--base COMMIT] [--rounds N] [--only small|mixed|big]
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
DIRS = ["prog", "lists", "in", "fido", "other", "usenet", "rime", "secure", "log", "report",
        "exclude"]
CONFIG = ["BENCH", "LINUX", "Bench dish", "Bench, XX", "../lists", "../in", "../fido",
          "../other", "../usenet", "../rime", "../secure", "../log", "../report", "../exclude",
          "Y", "", "Y", "Y", "Y", "Y", "Y"]
# name, description, image MiB, files (name, size), target ratio or None (must not get slower)
CORPORA = [
    ("small", "6,000 files of 20 KiB and less", 400,
     lambda rng: [("F%05d.BIN" % i, rng.randint(0, 20 << 10)) for i in range(6000)], 0.5),
    ("mixed", "300 files of 1 KiB to 2 MiB", 700,
     lambda rng: [("F%05d.DAT" % i, (i * 7919 % 2048 + 1) * 1024) for i in range(300)], None),
    ("big", "one file of 1 GiB", 1300, lambda rng: [("BIG.BIN", 1 << 30)], None),
]


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


def build(source, build_dir):
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DDISHWARD_BENCH=ON", "-DDISHWARD_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", str(os.cpu_count()), "--target", "dishward",
         "pass_limit"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "dishward")


def git(*args, cwd=None):
    return subprocess.run(["git"] + list(args), capture_output=True, text=True, check=True,
                          cwd=cwd).stdout.strip()


class Image:
    """A loop-mounted ext4 image holding one station."""

    def __init__(self, scratch, name, mib):
        self.file = os.path.join(scratch, name + ".img")
        self.mount_point = os.path.join(scratch, name)
        os.makedirs(self.mount_point)
        with open(self.file, "wb") as f:
            f.truncate(mib << 20)
        run(["mkfs.ext4", "-q", "-F", "-E", "nodiscard", self.file])
        self.device = subprocess.run(["losetup", "--direct-io=on", "--show", "-f", self.file],
                                     capture_output=True, text=True, check=True).stdout.strip()
        self.mount()

    def mount(self):
        run(["mount", "-t", "ext4", self.device, self.mount_point])

    def remount(self):
        """Unmounted and mounted again: nothing of it is left in the page cache."""
        run(["umount", self.mount_point])
        self.mount()

    def close(self):
        subprocess.run(["umount", self.mount_point], stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", self.device], stderr=subprocess.DEVNULL)


def write_random(path, size, rng):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 4 << 20)
            f.write(rng.randbytes(n))
            size -= n


def make_station(root, files, rng):
    for d in DIRS:
        os.makedirs(os.path.join(root, d))
    for name, size in files:
        write_random(os.path.join(root, "in", name), size, rng)
    with open(os.path.join(root, "prog", "DWARD.CFG"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in CONFIG))
    with open(os.path.join(root, "lists", "UPLD.LST"), "w", newline="") as f:
        f.write("".join(name + "\r\n" for name, _ in files))


def move_back(root, names):
    """Every file from the destination back into the incoming directory; no history."""
    other, incoming = os.path.join(root, "other"), os.path.join(root, "in")
    moved = sorted(os.listdir(other))
    if moved != sorted(names) or os.listdir(incoming):
        sys.exit("the run did not move every file exactly once")
    for name in moved:
        os.rename(os.path.join(other, name), os.path.join(incoming, name))
    for name in os.listdir(os.path.join(root, "prog")):
        if name != "DWARD.CFG":
            os.remove(os.path.join(root, "prog", name))
    for d in ("log", "report"):
        for name in os.listdir(os.path.join(root, d)):
            os.remove(os.path.join(root, d, name))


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
        sys.exit("bench/run-cold needs root: it builds, mounts and remounts loop-mounted ext4 "
                 "images to drop their page cache before every run")
    repo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    os.chdir(repo)
    commit = git("rev-parse", "--short", "HEAD") + ("+" if git("status", "--porcelain",
                                                                "--untracked-files=no") else "")
    base_commit = git("rev-parse", "--short", args.base)
    scratch = tempfile.mkdtemp(prefix="dw-bench-cold-")
    images = []
    try:
        base_tree = os.path.join(scratch, "base")
        run(["git", "worktree", "add", "--detach", base_tree, args.base],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("building %s and this tree..." % base_commit, file=sys.stderr)
        base = build(base_tree, os.path.join(base_tree, "build-bench"))
        new = build(".", os.path.abspath("build-bench"))
        limit = os.path.join(os.path.abspath("build-bench"), "pass_limit")
        rows = []
        for key, what, mib, make, target in CORPORA:
            if args.only and key != args.only:
                continue
            print("corpus: %s" % what, file=sys.stderr)
            image = Image(scratch, key, mib)
            images.append(image)
            root = os.path.join(image.mount_point, "st")
            files = make(random.Random(SEED))
            make_station(root, files, random.Random(SEED))
            names = [n for n, _ in files]
            prog, incoming, other = (os.path.join(root, d) for d in ("prog", "in", "other"))
            runs = {
                "base": lambda: timed([base], prog),
                "new": lambda: timed([new], prog),
                "limit": lambda: timed([limit, incoming, other], root),
            }
            order = ["base", "new", "limit"]
            times = {k: [] for k in order}
            for r in range(args.rounds):
                for k in order[r % 3:] + order[:r % 3]:
                    run(["sync"])
                    image.remount()
                    times[k].append(runs[k]())
                    move_back(root, names)
                print("  round %d: %s" % (r + 1, ", ".join("%s %.3f s" % (k, times[k][-1])
                                                           for k in order)), file=sys.stderr)
            med = {k: statistics.median(v) for k, v in times.items()}
            rows.append((what, target, med, len(names), sum(s for _, s in files)))
            line = "%s | %s | base %s %.3f s (%.2f) | %s %.3f s (%.2f) | limit %.3f s" % (
                machine(), what, base_commit, med["base"], med["base"] / med["limit"], commit,
                med["new"], med["new"] / med["limit"], med["limit"])
            print(line, file=sys.stderr)
            image.close()
            images.remove(image)
    finally:
        for image in images:
            image.close()
        subprocess.run(["git", "worktree", "remove", "--force", os.path.join(scratch, "base")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)
    out = ["# Cold rename-mode passes against the single-stream limit", "",
           "%s, %s, ext4 on a loop device (direct I/O to its image), remounted before every" % (
               datetime.date.today().isoformat(), machine()),
           "run; base %s and this tree %s built Release, timed interleaved, medians of %d." % (
               base_commit, commit, args.rounds),
           "Limit: one stream of 256 KiB read()s of every file, then one rename() each, cold.", "",
           "| corpus | base %s (s) | this %s (s) | limit (s) | ratio before | ratio after | "
           "target |" % (base_commit, commit),
           "|---|---:|---:|---:|---:|---:|---|"]
    for what, target, med, count, total in rows:
        before, after = med["base"] / med["limit"], med["new"] / med["limit"]
        goal = ("within %.1f: %s" % (target, "met" if after <= target else "NOT met")
                if target else "not slower: %s" % ("met" if med["new"] <= med["base"] * 1.03
                                                   else "NOT met"))
        out.append("| %s | %.3f | %.3f | %.3f | %.2f | %.2f | %s |" % (
            what, med["base"], med["new"], med["limit"], before, after, goal))
    out.append("")
    text = "\n".join(out)
    print(text)
    if not args.only:
        with open("bench/RESULTS-cold.md", "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
