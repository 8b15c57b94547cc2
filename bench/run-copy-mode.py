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

Usage: bench/run-copy-mode.py [--base COMMIT] [--rounds N] [--only small|mixed|big]
  COMMIT (default d8f033f) is built in a scratch worktree; this build goes to build-bench.
"""
import os
import random
import shutil
import sys
import time

import benchlib

# The ratio to mv + sync each corpus must come within.
TARGETS = {"small": 1.15, "mixed": 1.0, "big": 1.0}


def fill(root, dest, corpus):
    """The incoming directory filled from the corpus, the destination and records emptied."""
    incoming = os.path.join(root, "in")
    for name in os.listdir(incoming):
        os.remove(os.path.join(incoming, name))
    for d in benchlib.DEST_DIRS:
        for name in os.listdir(os.path.join(dest, d)):
            os.remove(os.path.join(dest, d, name))
    benchlib.clear_records(root)
    benchlib.run(["cp", "--preserve=timestamps", "-t", incoming] +
                 [os.path.join(corpus, n) for n in os.listdir(corpus)])
    benchlib.run(["sync"])


def time_corpus(builds, key, mib, make, rounds):
    """The medians of the base pass, this pass and mv + sync over one corpus."""
    files = make(random.Random(benchlib.SEED))
    names = [n for n, _ in files]
    corpus = os.path.join(builds.scratch, key + "-corpus")
    os.makedirs(corpus)
    rng = random.Random(benchlib.SEED)
    for name, size in files:
        benchlib.write_random(os.path.join(corpus, name), size, rng)
    images = []
    try:
        source = benchlib.Image(builds.scratch, key + "-source", mib)
        images.append(source)
        target_fs = benchlib.Image(builds.scratch, key + "-dest", mib)
        images.append(target_fs)
        root, dest = os.path.join(source.mount_point, "st"), target_fs.mount_point
        benchlib.make_station(root, names, dest=dest, copy_mode=True)
        prog, incoming, other = (os.path.join(root, "prog"), os.path.join(root, "in"),
                                 os.path.join(dest, "other"))

        def mv_sync():
            start = time.perf_counter()
            benchlib.run(["mv", "-t", other] + [os.path.join(incoming, n) for n in names])
            benchlib.run(["sync"])
            return time.perf_counter() - start

        runs = {"base": lambda: benchlib.timed([os.path.join(builds.base_dir, "dishward")], prog),
                "new": lambda: benchlib.timed([os.path.join(builds.new_dir, "dishward")], prog),
                "mv": mv_sync}
        return benchlib.interleave(runs, rounds, before=lambda: fill(root, dest, corpus),
                                   after=lambda: benchlib.check_moved(incoming, other, names))
    finally:
        for image in images:
            image.close()
        shutil.rmtree(corpus)


def main():
    args = benchlib.parse_arguments(only=TARGETS)
    benchlib.need_root("run-copy-mode.py", "it builds and mounts loop-mounted ext4 images")
    with benchlib.Builds(args.base, "dw-bench-copy-") as builds:
        rows = benchlib.time_corpora(
            TARGETS, args.only, builds,
            lambda key, mib, make: time_corpus(builds, key, mib, make, args.rounds),
            "mv", "mv + sync")
    out = ["# Copy-mode passes across two file systems against mv + sync", "",
           "%s, %s, two ext4 images without `discard` on loop devices (direct I/O to their" % (
               benchlib.today(), benchlib.machine()),
           "images): incoming on one, the destinations on the other; base %s and this tree %s" % (
               builds.base_commit, builds.commit),
           "built Release, timed interleaved, medians of %d; sources synced before each run." %
           args.rounds, "",
           "| corpus | base %s (s) | this %s (s) | mv + sync (s) | ratio before | ratio after | "
           "target |" % (builds.base_commit, builds.commit),
           "|---|---:|---:|---:|---:|---:|---|"]
    for what, target, med in rows:
        before, after = med["base"] / med["mv"], med["new"] / med["mv"]
        out.append("| %s | %.3f | %.3f | %.3f | %.2f | %.2f | within %.2f: %s |" % (
            what, med["base"], med["new"], med["mv"], before, after, target,
            "met" if after <= target else "NOT met"))
    out.append("")
    benchlib.write_results("RESULTS-copy-mode.md", "\n".join(out), partial=bool(args.only))


if __name__ == "__main__":
    main()
