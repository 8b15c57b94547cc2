#!/usr/bin/env python3
"""Long histories and large passes, today's build against a base commit's.

Two rows, each a whole rename-mode pass (console to /dev/null, page cache warm) under faketime,
the base build and this one timed interleaved in every round, medians of the rounds:
  - 1,000 small incoming files with a history of 5,000,000 lines (the previous pass wrote it
    sorted; this pass's names fall between its lines): wall time and peak memory
    (`/usr/bin/time -f %M`); and the same 1,000 files without a history (peak memory);
  - the time per incoming file of a 100,000-file pass over that of a 10,000-file pass (history
    of 10,000 lines each).
Every pass is checked: all files moved, the history rewritten with the old lines and this pass's.
Prints the rows as a Markdown table with the machine, both commits and the ratios, and writes
it to bench/RESULTS-history.md. Needs about 1.5 GiB free in TMPDIR (or /tmp).

With --damaged, instead: the same 1,000-file pass over the 5,000,000-line history damaged in one
place in its middle (one line out of order, a line of 4,096 NUL bytes, one 50 MB line, a Ctrl-Z
inside a line): peak memory, and the lines the rewritten history holds against the lines it
should hold (this build is checked; the base is only counted). Writes
bench/RESULTS-history-damaged.md. Needs about 2.5 GiB free.

Usage: bench/run-history.py [--base COMMIT] [--rounds N] [--damaged]
  COMMIT (default d8f033f) is built in a scratch worktree; this build goes to build-bench.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

import benchlib
from benchlib import history_line

LAST_REWRITE = 798414310 - 3600  # an hour before benchlib.WHEN


# The damage of --damaged, put in the middle of the history: the text that goes in front of
# line i, or the line that replaces it; and how many lines the rewrite should keep beyond the
# history's own (the out-of-order line is a whole line, kept; the others have no day number).
DAMAGES = {
    "one line out of order": (lambda count: ("insert", history_line(count - 10)), 1),
    "a line of 4,096 NUL bytes": (lambda count: ("insert", "\0" * 4096 + "\r\n"), 0),
    "one 50 MB line": (lambda count: ("insert", "Q" * 50000000 + "\r\n"), 0),
    "a Ctrl-Z inside a line": (
        lambda count: ("replace", history_line(count // 2)[:57] + "\x1a" +
                       history_line(count // 2)[58:]), 0),
}


def write_history(path, count, damage=None):
    """`count` lines in ascending order, as a pass writes them, with `damage` in the middle."""
    with open(path, "w", newline="", encoding="latin-1") as f:
        chunk = []
        for i in range(count):
            line = history_line(i)
            if damage and i == count // 2:
                how, text = DAMAGES[damage][0](count)
                if how == "insert":
                    chunk.append(text)
                else:
                    line = text
            chunk.append(line)
            if len(chunk) == 100000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))


class Station:
    def __init__(self, root, files, history_lines, spread, damage=None):
        self.root, self.files, self.history_lines = root, files, history_lines
        self.expected_lines = files + history_lines + (DAMAGES[damage][1] if damage else 0)
        # Names between the history's lines: H<number>.NEW sorts after H<number> DAT.
        step = max(1, spread // files)
        self.names = ["H%07d.NEW" % (i * step) for i in range(files)]
        benchlib.make_station(root, self.names[:500])
        for i, n in enumerate(self.names):
            benchlib.write_small(os.path.join(root, "in", n), i)
        self.master = os.path.join(root, "history.master")
        if history_lines:
            write_history(self.master, history_lines, damage)

    def reset(self):
        """Files back into the incoming directory, the old history back in place."""
        other, incoming = os.path.join(self.root, "other"), os.path.join(self.root, "in")
        for n in os.listdir(other):
            os.rename(os.path.join(other, n), os.path.join(incoming, n))
        benchlib.clear_records(self.root)
        prc = os.path.join(self.root, "prog", "DWARD.PRC")
        if self.history_lines:
            shutil.copyfile(self.master, prc)
            # Rewritten by a pass an hour before this one, as on a station whose clock is right.
            os.utime(prc, (LAST_REWRITE, LAST_REWRITE))

    def timed_pass(self, binary, checked=True):
        """Wall seconds, peak memory (KiB) and history lines of one pass; `checked`: the
        history must hold every line it should."""
        self.reset()
        report = os.path.join(self.root, "time.out")
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, "faketime", "-f",
                                 benchlib.WHEN, binary], cwd=os.path.join(self.root, "prog"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                env=benchlib.FAKE_ENV)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit("pass failed with status %d" % result.returncode)
        if len(os.listdir(os.path.join(self.root, "other"))) != self.files:
            sys.exit("not every file was moved")
        lines = benchlib.history_lines_in(os.path.join(self.root, "prog", "DWARD.PRC"))
        if checked and lines != self.expected_lines:
            sys.exit("history holds %d lines, not %d" % (lines, self.expected_lines))
        with open(report) as f:
            peak = int(f.read().split()[-1])
        return elapsed, peak, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--damaged", action="store_true")
    args = benchlib.parse_arguments(parser)
    with benchlib.Builds(args.base, "dw-bench-history-") as builds:
        binaries = {"base": os.path.join(builds.base_dir, "dishward"),
                    "new": os.path.join(builds.new_dir, "dishward")}
        print("building the stations...", file=sys.stderr)
        if args.damaged:
            damaged(builds, binaries, args.rounds)
            return
        stations = {
            "long": Station(os.path.join(builds.scratch, "long"), 1000, 5000000, 5000000),
            "none": Station(os.path.join(builds.scratch, "none"), 1000, 0, 5000000),
            "10k": Station(os.path.join(builds.scratch, "10k"), 10000, 10000, 10000),
            "100k": Station(os.path.join(builds.scratch, "100k"), 100000, 10000, 10000),
        }
        results = {(s, b): [] for s in stations for b in binaries}
        for r in range(args.rounds):
            for s, station in stations.items():
                for b in benchlib.rotated(list(binaries), r):
                    results[(s, b)].append(station.timed_pass(binaries[b]))
            print("  round %d: %s" % (r + 1, ", ".join(
                "%s/%s %.3f s %d KiB" % (s, b, *results[(s, b)][-1][:2]) for s, b in results)),
                file=sys.stderr)
    base_commit, commit, machine = builds.base_commit, builds.commit, benchlib.machine()

    def seconds(s, b):
        return statistics.median(r[0] for r in results[(s, b)])

    def peak_mb(s, b):
        return statistics.median(r[1] for r in results[(s, b)]) / 1000.0

    rows = []
    for b in ("base", "new"):
        per10 = seconds("10k", b) / 10000
        per100 = seconds("100k", b) / 100000
        rows.append((b, seconds("long", b), peak_mb("long", b), peak_mb("none", b),
                     per10 * 1e6, per100 * 1e6, per100 / per10))
    (_, t0, m0, n0, a0, b0, q0), (_, t1, m1, n1, a1, b1, q1) = rows
    for what, before, after, target in [
            ("1,000 files, 5,000,000-line history (s)", t0, t1, "%.2f (half)" % (t0 / 2)),
            ("peak memory of that pass (MB)", m0, m1, "64"),
            ("peak memory, same files, no history (MB)", n0, n1, "-"),
            ("per-file time 100,000 / 10,000 files", q0, q1, "1.1")]:
        print("%s | %s | before %s %.3f | after %s %.3f | target %s" % (
            machine, what, base_commit, before, commit, after, target), file=sys.stderr)
    out = ["# Long histories and large passes", "",
           "%s, %s; stations on ext4 (page cache warm), rename mode, console to /dev/null," % (
               benchlib.today(), machine),
           "under faketime; base %s and this tree %s built Release, timed interleaved, medians "
           "of %d." % (base_commit, commit, args.rounds), "",
           "| work | before (%s) | after (%s) | target |" % (base_commit, commit),
           "|---|---:|---:|---|",
           "| 1,000 files with a 5,000,000-line history | %.2f s | %.2f s | at most %.2f s: %s |" % (
               t0, t1, t0 / 2, "met" if t1 <= t0 / 2 else "NOT met"),
           "| peak memory of that pass | %.0f MB | %.1f MB | within 64 MB: %s |" % (
               m0, m1, "met" if m1 <= 64 else "NOT met"),
           "| peak memory, the same 1,000 files without a history | %.1f MB | %.1f MB | - |" % (
               n0, n1),
           "| per file, 10,000-file pass (10,000-line history) | %.1f µs | %.1f µs | - |" % (a0, a1),
           "| per file, 100,000-file pass (10,000-line history) | %.1f µs | %.1f µs | - |" % (b0, b1),
           "| ratio 100,000 / 10,000 per file | %.2f | %.2f | within 1.1: %s |" % (
               q0, q1, "met" if q1 <= 1.1 else "NOT met"),
           ""]
    benchlib.write_results("RESULTS-history.md", "\n".join(out))


def damaged(builds, binaries, rounds):
    """The rows of --damaged: peak memory and lines kept, one station per damage."""
    stations = {d: Station(os.path.join(builds.scratch, "d%d" % k), 1000, 5000000, 5000000, d)
                for k, d in enumerate(DAMAGES)}
    results = {(d, b): [] for d in stations for b in binaries}
    for r in range(rounds):
        for d, station in stations.items():
            for b in benchlib.rotated(list(binaries), r):
                results[(d, b)].append(station.timed_pass(binaries[b], checked=b == "new"))
        print("  round %d: %s" % (r + 1, ", ".join(
            "%s/%s %.3f s %d KiB %d lines" % (d, b, *results[(d, b)][-1]) for d, b in results)),
            file=sys.stderr)
    out = ["# Damaged long histories", "",
           "%s, %s; stations on ext4 (page cache warm), rename mode, console to /dev/null," % (
               benchlib.today(), benchlib.machine()),
           "under faketime; 1,000 files, a 5,000,000-line history damaged in one place in its "
           "middle; base %s and this tree %s built Release, interleaved, medians of %d." % (
               builds.base_commit, builds.commit, rounds), "",
           "| damage | peak memory before (%s) | after (%s) | lines kept before | after | "
           "lines it should keep |" % (builds.base_commit, builds.commit),
           "|---|---:|---:|---:|---:|---:|"]
    for d, station in stations.items():
        def med(b, i):
            return statistics.median(x[i] for x in results[(d, b)])
        out.append("| %s | %.0f MB | %.1f MB | %d | %d | %d |" % (
            d, med("base", 1) / 1000.0, med("new", 1) / 1000.0, med("base", 2), med("new", 2),
            station.expected_lines))
    out.append("")
    benchlib.write_results("RESULTS-history-damaged.md", "\n".join(out))


if __name__ == "__main__":
    main()
