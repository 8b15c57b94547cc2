#!/usr/bin/env python3
"""Throughput of a whole rename-mode pass on a mixed corpus, a base commit's build against this
one, against the limit of what such a pass must do.

Generates (fixed seed) a 1 GiB file, 100 files of 5 MiB and 6,000 files of 20 KiB and less, and
copies them with cp into the incoming directory of a scratch station. Each round times, in an order that turns from round
to round, a whole pass of the base build, one of this build (console to /dev/null, configuration
line 16 off) and bench/pass_limit (a plain 256 KiB read() of the same files and one rename() of
each), the page cache re-warmed (every file read once) and the files moved back around each.
Prints the medians with the machine, both commits and the ratios as a Markdown table and writes
it to bench/RESULTS-pass.md. Needs about 2 GiB free in TMPDIR (or /tmp).

Usage: bench/run-pass-bench.py [--base COMMIT] [--rounds N]
  COMMIT (default d8f033f) is built in a scratch worktree; this build goes to build-bench.
"""
import os
import random
import shutil
import subprocess
import sys

import benchlib

BIG = 1 << 30
MEDIUM = (100, 5 << 20)
SMALL = (6000, 20 << 10)
TARGET = 1.15


def generate(station):
    """The station with its corpus; returns the names and the bytes in all."""
    rng = random.Random(benchlib.SEED)
    files = [("BIG.BIN", BIG)]
    files += [("M%04d.BIN" % i, MEDIUM[1]) for i in range(MEDIUM[0])]
    files += [("F%05d.BIN" % i, rng.randint(0, SMALL[1])) for i in range(SMALL[0])]
    benchlib.make_station(station, [name for name, _ in files])
    # Written elsewhere, then copied in by cp, so the page cache holds the files as a writer of
    # small pieces leaves them (a feed's receiver does), not as one large write would.
    source = station + "-source"
    os.makedirs(source)
    for name, size in files:
        benchlib.write_random(os.path.join(source, name), size, rng)
    subprocess.run(["cp", "-r", source + "/.", os.path.join(station, "in")], check=True)
    shutil.rmtree(source)
    subprocess.run(["sync"], check=True)
    return [name for name, _ in files], sum(size for _, size in files)


def warm(directory):
    buffer = bytearray(1 << 20)
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb", buffering=0) as f:
            while f.readinto(buffer):
                pass


def main():
    args = benchlib.parse_arguments()
    with benchlib.Builds(args.base, "dw-bench-pass-", ("dishward", "pass_limit")) as builds:
        station = os.path.join(builds.scratch, "st")
        print("generating the corpus...", file=sys.stderr)
        names, total = generate(station)
        incoming, other = os.path.join(station, "in"), os.path.join(station, "other")
        prog = os.path.join(station, "prog")
        runs = {
            "base": lambda: benchlib.timed([os.path.join(builds.base_dir, "dishward")], prog),
            "new": lambda: benchlib.timed([os.path.join(builds.new_dir, "dishward")], prog),
            "limit": lambda: benchlib.timed([os.path.join(builds.new_dir, "pass_limit"),
                                             incoming, other], station),
        }
        med = benchlib.interleave(runs, args.rounds, before=lambda: warm(incoming),
                                  after=lambda: benchlib.move_back(station, names))
        where = "%s, corpus on %s" % (benchlib.machine(), benchlib.fstype(builds.scratch))
    before, after = med["base"] / med["limit"], med["new"] / med["limit"]
    print("%s | mixed corpus, warm | base %s %.3f s (%.2f) | %s %.3f s (%.2f) | limit %.3f s" % (
        where, builds.base_commit, med["base"], before, builds.commit, med["new"], after,
        med["limit"]), file=sys.stderr)
    mib = total / (1 << 20)
    text = "\n".join([
        "# Whole pass against the limit, rename mode, warm",
        "",
        "%s, %s. %d files, %.0f MiB: a 1 GiB file, 100 files of 5 MiB," % (
            benchlib.today(), where, len(names), mib),
        "6,000 files of 20 KiB and less (fixed seed), copied in by cp; page cache re-warmed before",
        "every timing;",
        "base %s and this tree %s built Release, timed interleaved, medians of %d." % (
            builds.base_commit, builds.commit, args.rounds),
        "",
        "| run | base %s (s) | this %s (s) | limit (s) | ratio before | ratio after | target |" % (
            builds.base_commit, builds.commit),
        "|---|---:|---:|---:|---:|---:|---|",
        "| whole pass, rename mode, console to /dev/null | %.3f | %.3f | %.3f | %.2f | %.2f | "
        "within %.2f: %s |" % (med["base"], med["new"], med["limit"], before, after, TARGET,
                               "met" if after <= TARGET else "NOT met"),
        "",
        "Limit: a plain 256 KiB read() of every file, then one rename() each.",
        ""])
    benchlib.write_results("RESULTS-pass.md", text)


if __name__ == "__main__":
    main()
