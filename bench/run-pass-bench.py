#!/usr/bin/env python3
"""Throughput of a whole rename-mode pass on a mixed corpus, a base commit's build against this
one, against the limit of what such a pass must do.

Generates (fixed seed) a 1 GiB file, 100 files of 5 MiB and 6,000 files of 20 KiB and less in
the incoming directory of a scratch station. Each round times, in an order that turns from round
to round, a whole pass of the base build, one of this build (console to /dev/null, configuration
line 16 off) and bench/pass_limit (a plain 256 KiB read() of the same files and one rename() of
each), the page cache re-warmed (every file read once) and the files moved back around each.
Prints the medians with the machine, both commits and the ratios as a Markdown table and writes
it to bench/RESULTS-pass.md. Needs about 2 GiB free in TMPDIR (or /tmp).

Usage: bench/run-pass-bench [--base COMMIT] [--rounds N]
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

SEED = 19950420
BIG = 1 << 30
MEDIUM = (100, 5 << 20)
SMALL = (6000, 20 << 10)
TARGET = 1.15
DIRS = ["prog", "lists", "in", "fido", "other", "usenet", "rime", "secure", "log", "report",
        "exclude"]
CONFIG = ["BENCH", "LINUX", "Bench dish", "Bench, XX", "../lists", "../in", "../fido",
          "../other", "../usenet", "../rime", "../secure", "../log", "../report", "../exclude",
          "Y", "", "Y", "Y", "Y", "Y", "Y"]


def write_random(path, size, rng):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 4 << 20)
            f.write(rng.randbytes(n))
            size -= n


def generate(station):
    """The station with its corpus; returns the names and the bytes in all."""
    for d in DIRS:
        os.makedirs(os.path.join(station, d))
    rng = random.Random(SEED)
    files = [("BIG.BIN", BIG)]
    files += [("M%04d.BIN" % i, MEDIUM[1]) for i in range(MEDIUM[0])]
    files += [("F%05d.BIN" % i, rng.randint(0, SMALL[1])) for i in range(SMALL[0])]
    for name, size in files:
        write_random(os.path.join(station, "in", name), size, rng)
    with open(os.path.join(station, "prog", "DWARD.CFG"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in CONFIG))
    with open(os.path.join(station, "lists", "UPLD.LST"), "w", newline="") as f:
        f.write("".join(name + "\r\n" for name, _ in files))
    subprocess.run(["sync"], check=True)
    return [name for name, _ in files], sum(size for _, size in files)


def warm(directory):
    buffer = bytearray(1 << 20)
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass


def move_back(station, names):
    """Every file from the destination back into the incoming directory; a fresh history."""
    other, incoming = os.path.join(station, "other"), os.path.join(station, "in")
    moved = sorted(os.listdir(other))
    if moved != sorted(names) or os.listdir(incoming):
        sys.exit("the pass did not move every file exactly once")
    for name in moved:
        os.rename(os.path.join(other, name), os.path.join(incoming, name))
    for name in ("DWARD.PRC", "DWARD.NOT"):
        path = os.path.join(station, "prog", name)
        if os.path.exists(path):
            os.remove(path)


def timed(command, cwd):
    start = datetime.datetime.now()
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit("%s failed with status %d" % (command[0], result.returncode))
    return (datetime.datetime.now() - start).total_seconds()


def build(source, build_dir):
    subprocess.run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DDISHWARD_BENCH=ON", "-DDISHWARD_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count()), "--target",
                    "dishward", "pass_limit"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return build_dir


def git(*args):
    return subprocess.run(["git"] + list(args), capture_output=True, text=True,
                          check=True).stdout.strip()


def machine(scratch):
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "unknown CPU")
    fstype = subprocess.run(["df", "--output=fstype", scratch], capture_output=True,
                            text=True).stdout.split()[-1]
    return "%s, %d cores, Linux %s, corpus on %s" % (cpu, os.cpu_count(), os.uname().release,
                                                     fstype)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", default="d8f033f")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    commit = git("rev-parse", "--short", "HEAD") + ("+" if git("status", "--porcelain",
                                                                "--untracked-files=no") else "")
    base_commit = git("rev-parse", "--short", args.base)
    scratch = tempfile.mkdtemp(prefix="dw-bench-pass-")
    base_tree = os.path.join(scratch, "base")
    try:
        subprocess.run(["git", "worktree", "add", "--detach", base_tree, args.base], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("building %s and this tree..." % base_commit, file=sys.stderr)
        base = build(base_tree, os.path.join(base_tree, "build-bench"))
        new = build(".", os.path.abspath("build-bench"))
        station = os.path.join(scratch, "st")
        print("generating the corpus...", file=sys.stderr)
        names, total = generate(station)
        incoming, other = os.path.join(station, "in"), os.path.join(station, "other")
        prog = os.path.join(station, "prog")
        runs = {
            "base": lambda: timed([os.path.join(base, "dishward")], prog),
            "new": lambda: timed([os.path.join(new, "dishward")], prog),
            "limit": lambda: timed([os.path.join(new, "pass_limit"), incoming, other], station),
        }
        order = ["base", "new", "limit"]
        times = {k: [] for k in order}
        for r in range(args.rounds):
            for k in order[r % 3:] + order[:r % 3]:
                warm(incoming)
                times[k].append(runs[k]())
                move_back(station, names)
            print("round %d: %s" % (r + 1, ", ".join("%s %.3f s" % (k, times[k][-1])
                                                     for k in order)), file=sys.stderr)
        where = machine(scratch)
    finally:
        subprocess.run(["git", "worktree", "remove", "--force", base_tree],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)
    med = {k: statistics.median(v) for k, v in times.items()}
    before, after = med["base"] / med["limit"], med["new"] / med["limit"]
    print("%s | mixed corpus, warm | base %s %.3f s (%.2f) | %s %.3f s (%.2f) | limit %.3f s" % (
        where, base_commit, med["base"], before, commit, med["new"], after, med["limit"]),
        file=sys.stderr)
    mib = total / (1 << 20)
    text = "\n".join([
        "# Whole pass against the limit, rename mode, warm",
        "",
        "%s, %s. %d files, %.0f MiB: a 1 GiB file, 100 files of 5 MiB," % (
            datetime.date.today().isoformat(), where, len(names), mib),
        "6,000 files of 20 KiB and less (fixed seed); page cache re-warmed before every timing;",
        "base %s and this tree %s built Release, timed interleaved, medians of %d." % (
            base_commit, commit, args.rounds),
        "",
        "| run | base %s (s) | this %s (s) | limit (s) | ratio before | ratio after | target |" % (
            base_commit, commit),
        "|---|---:|---:|---:|---:|---:|---|",
        "| whole pass, rename mode, console to /dev/null | %.3f | %.3f | %.3f | %.2f | %.2f | "
        "within %.2f: %s |" % (med["base"], med["new"], med["limit"], before, after, TARGET,
                               "met" if after <= TARGET else "NOT met"),
        "",
        "Limit: a plain 256 KiB read() of every file, then one rename() each.",
        ""])
    print(text)
    with open("bench/RESULTS-pass.md", "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
