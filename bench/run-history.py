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

Usage: bench/run-history [--base COMMIT] [--rounds N] [--damaged]
  COMMIT (default d8f033f) is built in a scratch worktree; this build goes to build-bench.
"""
import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WHEN = "@1995-04-20 21:45:10"  # day 110: every history line below is kept
LAST_REWRITE = 798414310 - 3600  # an hour before WHEN
DIRS = ["prog", "lists", "in", "fido", "other", "usenet", "rime", "secure", "log", "report",
        "exclude"]
CONFIG = ["ASUS P5A", "MS-DOS 6.22", "Bench dish", "Bench, XX", "../lists", "../in", "../fido",
          "../other", "../usenet", "../rime", "../secure", "../log", "../report", "../exclude",
          "Y", "", "Y", "Y", "Y", "Y", "Y"]
ENV = dict(os.environ, TZ="UTC", NO_FAKE_STAT="1")


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


def git(*args):
    return subprocess.run(["git"] + list(args), capture_output=True, text=True,
                          check=True).stdout.strip()


def build(source, build_dir):
    run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
         "-DDISHWARD_BENCH=ON", "-DDISHWARD_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", str(os.cpu_count()), "--target", "dishward"],
        stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "dishward")


def history_line(i):
    return "H%07d DAT %8d 04/19/1995 20:00:00 %08X 110 20:00 M  \r\n" % (
        i, i % 99991, i * 2654435761 & 0xFFFFFFFF)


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
        for d in DIRS:
            os.makedirs(os.path.join(root, d))
        with open(os.path.join(root, "prog", "DWARD.CFG"), "w", newline="") as f:
            f.write("".join(l + "\r\n" for l in CONFIG))
        # Names between the history's lines: H<number>.NEW sorts after H<number> DAT.
        step = max(1, spread // files)
        self.names = ["H%07d.NEW" % (i * step) for i in range(files)]
        with open(os.path.join(root, "lists", "UPLD.LST"), "w", newline="") as f:
            f.write("".join(n + "\r\n" for n in self.names[:500]))
        payload = bytes(range(256)) * 8
        for i, n in enumerate(self.names):
            with open(os.path.join(root, "in", n), "wb") as f:
                f.write(payload[: 512 + (i * 37) % 1536])
        self.master = os.path.join(root, "history.master")
        if history_lines:
            write_history(self.master, history_lines, damage)

    def reset(self):
        """Files back into the incoming directory, the old history back in place."""
        other, incoming = os.path.join(self.root, "other"), os.path.join(self.root, "in")
        for n in os.listdir(other):
            os.rename(os.path.join(other, n), os.path.join(incoming, n))
        prc = os.path.join(self.root, "prog", "DWARD.PRC")
        if os.path.exists(prc):
            os.remove(prc)
        if self.history_lines:
            shutil.copyfile(self.master, prc)
            # Rewritten by a pass an hour before this one, as on a station whose clock is right.
            os.utime(prc, (LAST_REWRITE, LAST_REWRITE))
        for d in ("log", "report"):
            for n in os.listdir(os.path.join(self.root, d)):
                os.remove(os.path.join(self.root, d, n))

    def timed_pass(self, binary, checked=True):
        """Wall seconds, peak memory (KiB) and history lines of one pass; `checked`: the
        history must hold every line it should."""
        self.reset()
        report = os.path.join(self.root, "time.out")
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, "faketime", "-f",
                                 WHEN, binary], cwd=os.path.join(self.root, "prog"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=ENV)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit("pass failed with status %d" % result.returncode)
        if len(os.listdir(os.path.join(self.root, "other"))) != self.files:
            sys.exit("not every file was moved")
        with open(os.path.join(self.root, "prog", "DWARD.PRC"), "rb") as f:
            lines = sum(block.count(b"\r\n") for block in iter(lambda: f.read(1 << 24), b""))
        if checked and lines != self.expected_lines:
            sys.exit("history holds %d lines, not %d" % (lines, self.expected_lines))
        with open(report) as f:
            peak = int(f.read().split()[-1])
        return elapsed, peak, lines


def machine():
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "unknown CPU")
    return "%s, %d cores, Linux %s" % (cpu, os.cpu_count(), os.uname().release)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", default="d8f033f")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--damaged", action="store_true")
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    commit = git("rev-parse", "--short", "HEAD") + (
        "+" if git("status", "--porcelain", "--untracked-files=no") else "")
    base_commit = git("rev-parse", "--short", args.base)
    scratch = tempfile.mkdtemp(prefix="dw-bench-history-")
    base_tree = os.path.join(scratch, "base")
    try:
        run(["git", "worktree", "add", "--detach", base_tree, args.base],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("building %s and this tree..." % base_commit, file=sys.stderr)
        binaries = {"base": build(base_tree, os.path.join(base_tree, "build-bench")),
                    "new": build(".", os.path.abspath("build-bench"))}
        print("building the stations...", file=sys.stderr)
        if args.damaged:
            damaged(scratch, binaries, args.rounds, base_commit, commit)
            return
        stations = {
            "long": Station(os.path.join(scratch, "long"), 1000, 5000000, 5000000),
            "none": Station(os.path.join(scratch, "none"), 1000, 0, 5000000),
            "10k": Station(os.path.join(scratch, "10k"), 10000, 10000, 10000),
            "100k": Station(os.path.join(scratch, "100k"), 100000, 10000, 10000),
        }
        results = {(s, b): [] for s in stations for b in binaries}
        for r in range(args.rounds):
            for s, station in stations.items():
                order = ["base", "new"] if r % 2 == 0 else ["new", "base"]
                for b in order:
                    results[(s, b)].append(station.timed_pass(binaries[b]))
            print("  round %d: %s" % (r + 1, ", ".join(
                "%s/%s %.3f s %d KiB" % (s, b, *results[(s, b)][-1][:2]) for s, b in results)),
                file=sys.stderr)
    finally:
        subprocess.run(["git", "worktree", "remove", "--force", base_tree],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)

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
            machine(), what, base_commit, before, commit, after, target), file=sys.stderr)
    out = ["# Long histories and large passes", "",
           "%s, %s; stations on ext4 (page cache warm), rename mode, console to /dev/null," % (
               datetime.date.today().isoformat(), machine()),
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
    text = "\n".join(out)
    print(text)
    with open("bench/RESULTS-history.md", "w") as f:
        f.write(text)


def damaged(scratch, binaries, rounds, base_commit, commit):
    """The rows of --damaged: peak memory and lines kept, one station per damage."""
    stations = {d: Station(os.path.join(scratch, "d%d" % k), 1000, 5000000, 5000000, d)
                for k, d in enumerate(DAMAGES)}
    results = {(d, b): [] for d in stations for b in binaries}
    for r in range(rounds):
        for d, station in stations.items():
            for b in (["base", "new"] if r % 2 == 0 else ["new", "base"]):
                results[(d, b)].append(station.timed_pass(binaries[b], checked=b == "new"))
        print("  round %d: %s" % (r + 1, ", ".join(
            "%s/%s %.3f s %d KiB %d lines" % (d, b, *results[(d, b)][-1]) for d, b in results)),
            file=sys.stderr)
    out = ["# Damaged long histories", "",
           "%s, %s; stations on ext4 (page cache warm), rename mode, console to /dev/null," % (
               datetime.date.today().isoformat(), machine()),
           "under faketime; 1,000 files, a 5,000,000-line history damaged in one place in its "
           "middle; base %s and this tree %s built Release, interleaved, medians of %d." % (
               base_commit, commit, rounds), "",
           "| damage | peak memory before (%s) | after (%s) | lines kept before | after | "
           "lines it should keep |" % (base_commit, commit),
           "|---|---:|---:|---:|---:|---:|"]
    for d, station in stations.items():
        def med(b, i):
            return statistics.median(x[i] for x in results[(d, b)])
        out.append("| %s | %.0f MB | %.1f MB | %d | %d | %d |" % (
            d, med("base", 1) / 1000.0, med("new", 1) / 1000.0, med("base", 2), med("new", 2),
            station.expected_lines))
    out.append("")
    text = "\n".join(out)
    print(text)
    with open("bench/RESULTS-history-damaged.md", "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
