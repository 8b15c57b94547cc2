#!/usr/bin/env python3
"""Whole-pass cost against the size of a pass and of the history.

Builds stations of 1,000, 10,000 and 30,000 small incoming files, each with histories of
10,000, 100,000 and 1,000,000 lines, runs one whole pass in each (console to /dev/null, rename
mode) and prints the time in all and per incoming file as a Markdown table, the best of a few
rounds each. Every pass is checked: all files moved, and the history rewritten with the old lines
and this pass's lines (all of the run's day, so all are kept).

Usage: bench/run-scale.py [path-to-dishward] [scratch-dir] [rounds]
"""
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib

FILES = [1000, 10000, 30000]
HISTORY = [10000, 100000, 1000000]


def build_station(root, files, history):
    shutil.rmtree(root, ignore_errors=True)
    names = ["F%07d.DAT" % i for i in range(files)]
    benchlib.make_station(root, names[:500])
    with open(os.path.join(root, "prog", "DWARD.PRC"), "w", newline="") as f:
        f.write("".join(benchlib.history_line(i) for i in range(history)))
    for i, n in enumerate(names):
        benchlib.write_small(os.path.join(root, "in", n), i)


def timed_pass(binary, root, files, history):
    """Runs one pass in a freshly built station; returns its wall time in seconds."""
    build_station(root, files, history)
    elapsed = benchlib.timed(["faketime", "-f", benchlib.WHEN, binary],
                             os.path.join(root, "prog"), env=benchlib.FAKE_ENV)
    moved = len(os.listdir(os.path.join(root, "other")))
    if moved != files:
        sys.exit("only %d of %d files moved" % (moved, files))
    lines = benchlib.history_lines_in(os.path.join(root, "prog", "DWARD.PRC"))
    if lines != files + history:
        sys.exit("history holds %d lines, not %d" % (lines, files + history))
    return elapsed


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dishward")
    scratch = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="dw-scale-")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    header = describe(scratch)
    rows = []
    for files in FILES:
        for history in HISTORY:
            root = os.path.join(scratch, "station")
            elapsed = min(timed_pass(binary, root, files, history) for _ in range(rounds))
            rows.append((files, history, elapsed))
            print("%6d files, %8d history lines: %.3f s" % (files, history, elapsed), file=sys.stderr)
    shutil.rmtree(scratch, ignore_errors=True)
    by = {(f, h): e for f, h, e in rows}
    ratio = (by[(30000, 10000)] / 30000) / (by[(1000, 10000)] / 1000)
    out = ["# Whole pass against the size of the pass and of the history", "",
           "%s. Rename mode, small files (512 to 2,047 bytes), all history lines of the run's" %
           header,
           "day (all kept), console to /dev/null, page cache warm, single thread, best of %d." %
           rounds, "",
           "| incoming files | history lines | whole pass (s) | per file (µs) |",
           "|---:|---:|---:|---:|"]
    for files, history, elapsed in rows:
        out.append("| %d | %d | %.3f | %.1f |" % (files, history, elapsed, elapsed / files * 1e6))
    out += ["",
            "Per-file time at 30,000 files over that at 1,000 (10,000 history lines): %.2f "
            "(target: within 1.5)." % ratio,
            "Whole pass with a 1,000,000-line history merged, sorted and rewritten: %.2f s with "
            "1,000 files, %.2f s with 30,000 (target: under 5 s)." % (
                by[(1000, 1000000)], by[(30000, 1000000)]), ""]
    benchlib.write_results("RESULTS-scale.md", "\n".join(out))


def describe(scratch):
    parent = os.path.dirname(os.path.abspath(scratch))
    return "%s, %s, stations on %s, commit %s" % (
        benchlib.today(), benchlib.machine(), benchlib.fstype(parent),
        benchlib.git("rev-parse", "--short", "HEAD"))


if __name__ == "__main__":
    main()
