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

Usage: bench/run-cold.py [--base COMMIT] [--rounds N] [--only small|mixed|big]
  COMMIT (default d8f033f) is built in a scratch worktree; this build goes to build-bench.
"""
import os
import random
import sys

import benchlib

# The ratio to the limit each corpus must come within; None: it must not get slower.
TARGETS = {"small": 0.5, "mixed": None, "big": None}


def time_corpus(builds, key, mib, make, rounds):
    """The medians of the base pass, this pass and the limit over one corpus."""
    image = benchlib.Image(builds.scratch, key, mib)
    try:
        root = os.path.join(image.mount_point, "st")
        files = make(random.Random(benchlib.SEED))
        names = [n for n, _ in files]
        benchlib.make_station(root, names)
        rng = random.Random(benchlib.SEED)
        for name, size in files:
            benchlib.write_random(os.path.join(root, "in", name), size, rng)
        prog, incoming, other = (os.path.join(root, d) for d in ("prog", "in", "other"))
        limit = os.path.join(builds.new_dir, "pass_limit")
        runs = {
            "base": lambda: benchlib.timed([os.path.join(builds.base_dir, "dishward")], prog),
            "new": lambda: benchlib.timed([os.path.join(builds.new_dir, "dishward")], prog),
            "limit": lambda: benchlib.timed([limit, incoming, other], root),
        }

        def cold():
            benchlib.run(["sync"])
            image.remount()

        return benchlib.interleave(runs, rounds, before=cold,
                                   after=lambda: benchlib.move_back(root, names))
    finally:
        image.close()


def main():
    args = benchlib.parse_arguments(only=TARGETS)
    benchlib.need_root("run-cold.py", "it builds, mounts and remounts loop-mounted ext4 images "
                       "to drop their page cache before every run")
    with benchlib.Builds(args.base, "dw-bench-cold-", ("dishward", "pass_limit")) as builds:
        rows = benchlib.time_corpora(
            TARGETS, args.only, builds,
            lambda key, mib, make: time_corpus(builds, key, mib, make, args.rounds),
            "limit", "limit")
    out = ["# Cold rename-mode passes against the single-stream limit", "",
           "%s, %s, ext4 on a loop device (direct I/O to its image), remounted before every" % (
               benchlib.today(), benchlib.machine()),
           "run; base %s and this tree %s built Release, timed interleaved, medians of %d." % (
               builds.base_commit, builds.commit, args.rounds),
           "Limit: one stream of 256 KiB read()s of every file, then one rename() each, cold.", "",
           "| corpus | base %s (s) | this %s (s) | limit (s) | ratio before | ratio after | "
           "target |" % (builds.base_commit, builds.commit),
           "|---|---:|---:|---:|---:|---:|---|"]
    for what, target, med in rows:
        before, after = med["base"] / med["limit"], med["new"] / med["limit"]
        goal = ("within %.1f: %s" % (target, "met" if after <= target else "NOT met")
                if target else "not slower: %s" % ("met" if med["new"] <= med["base"] * 1.03
                                                   else "NOT met"))
        out.append("| %s | %.3f | %.3f | %.3f | %.2f | %.2f | %s |" % (
            what, med["base"], med["new"], med["limit"], before, after, goal))
    out.append("")
    benchlib.write_results("RESULTS-cold.md", "\n".join(out), partial=bool(args.only))


if __name__ == "__main__":
    main()
