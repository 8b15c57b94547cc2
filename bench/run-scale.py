#!/usr/bin/env python3
"""Whole-pass cost against the size of a pass and of the history.

Builds stations of 1,000, 10,000 and 30,000 small incoming files, each with histories of
10,000, 100,000 and 1,000,000 lines, runs one whole pass in each (console to /dev/null, rename
mode) and prints the time in all and per incoming file as a Markdown table, the best of a few
rounds each. Every pass is checked: all files moved, and the history rewritten with the old lines
and this pass's lines (all of the run's day, so all are kept).

Usage: bench/run-scale [path-to-dishward] [scratch-dir] [rounds]
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import time

FILES = [1000, 10000, 30000]
HISTORY = [10000, 100000, 1000000]
WHEN = "@1995-04-20 21:45:10"  # day 110
DIRS = ["prog", "lists", "in", "fido", "other", "usenet", "rime", "secure", "log", "report",
        "exclude"]


def config_text():
    lines = ["ASUS P5A", "MS-DOS 6.22", "Bench dish", "Bench, XX", "../lists", "../in",
             "../fido", "../other", "../usenet", "../rime", "../secure", "../log", "../report",
             "../exclude", "Y", "", "Y", "Y", "Y", "Y", "Y"]
    return "".join(l + "\r\n" for l in lines)


def history_text(count):
    out = []
    for i in range(count):
        name = "H%07d DAT" % i
        out.append("%s %8d 04/19/1995 20:00:00 %08X 110 20:00 M  \r\n" % (name, i, i * 2654435761 & 0xFFFFFFFF))
    return "".join(out)


def build_station(root, files, history):
    shutil.rmtree(root, ignore_errors=True)
    for d in DIRS:
        os.makedirs(os.path.join(root, d))
    with open(os.path.join(root, "prog", "DWARD.CFG"), "w", newline="") as f:
        f.write(config_text())
    with open(os.path.join(root, "prog", "DWARD.PRC"), "w", newline="") as f:
        f.write(history_text(history))
    names = ["F%07d.DAT" % i for i in range(files)]
    with open(os.path.join(root, "lists", "UPLD.LST"), "w", newline="") as f:
        f.write("".join(n + "\r\n" for n in names[:500]))
    payload = bytes(range(256)) * 8
    for i, n in enumerate(names):
        with open(os.path.join(root, "in", n), "wb") as f:
            f.write(payload[: 512 + (i * 37) % 1536])


def timed_pass(binary, root, files, history, env):
    """Runs one pass in a freshly built station; returns its wall time in seconds."""
    build_station(root, files, history)
    start = time.perf_counter()
    result = subprocess.run(["faketime", "-f", WHEN, binary], cwd=os.path.join(root, "prog"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("pass failed with status %d" % result.returncode)
    moved = len(os.listdir(os.path.join(root, "other")))
    if moved != files:
        sys.exit("only %d of %d files moved" % (moved, files))
    with open(os.path.join(root, "prog", "DWARD.PRC"), "rb") as f:
        lines = f.read().count(b"\r\n")
    if lines != files + history:
        sys.exit("history holds %d lines, not %d" % (lines, files + history))
    return elapsed


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dishward")
    scratch = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="dw-scale-")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    header = describe(scratch)
    env = dict(os.environ, TZ="UTC", NO_FAKE_STAT="1")
    rows = []
    for files in FILES:
        for history in HISTORY:
            root = os.path.join(scratch, "station")
            elapsed = min(timed_pass(binary, root, files, history, env) for _ in range(rounds))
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
    text = "\n".join(out)
    print(text)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS-scale.md"),
              "w") as f:
        f.write(text)


def describe(scratch):
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "unknown CPU")
    parent = os.path.dirname(os.path.abspath(scratch))
    fstype = subprocess.run(["df", "--output=fstype", parent], capture_output=True,
                            text=True).stdout.split()[-1]
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                            cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
    return "%s, %s, Linux %s, stations on %s, commit %s" % (
        datetime.date.today().isoformat(), cpu, os.uname().release, fstype, commit)


if __name__ == "__main__":
    main()
