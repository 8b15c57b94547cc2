"""What the benchmark scripts share: builds of a base commit and of this tree, loop-mounted
images, scratch stations and their corpora, interleaved timing, and the machine line of a table.

A script imports it from its own folder (`import benchlib`); nothing here prints a table.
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

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DEFAULT_BASE = "d8f033f"
SEED = 19950420
# The run day of the faketime benches: day 110, so every history line below is kept.
WHEN = "@1995-04-20 21:45:10"
FAKE_ENV = dict(os.environ, TZ="UTC", NO_FAKE_STAT="1")
SOURCE_DIRS = ["prog", "lists", "in", "log", "report"]
DEST_DIRS = ["fido", "other", "usenet", "rime", "secure", "exclude"]


def run(command, **kw):
    return subprocess.run(command, check=True, **kw)


def git(*args, cwd=REPO):
    return subprocess.run(["git"] + list(args), capture_output=True, text=True, check=True,
                          cwd=cwd).stdout.strip()


def this_commit():
    """HEAD's short name, with a "+" when tracked files differ from it."""
    dirty = git("status", "--porcelain", "--untracked-files=no")
    return git("rev-parse", "--short", "HEAD") + ("+" if dirty else "")


def build(source, build_dir, targets=("dishward",)):
    """A Release build of `targets` from `source` into `build_dir`; returns `build_dir`. The
    compiler's output is shown only when the build fails."""
    for command in (["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DDISHWARD_BENCH=ON", "-DDISHWARD_TESTS=OFF"],
                    ["cmake", "--build", build_dir, "-j", str(os.cpu_count()), "--target"] +
                    list(targets)):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("%s\n%s\nbuilding %s failed" % (result.stdout, result.stderr, source))
    return build_dir


def parse_arguments(parser=None, only=None):
    """The command line, with --base and --rounds as every base-against-this bench takes them,
    and --only KEY when `only` names the keys it may take."""
    parser = parser or argparse.ArgumentParser()
    parser.add_argument("--base", default=DEFAULT_BASE,
                        help="commit built in a scratch worktree (default %s)" % DEFAULT_BASE)
    parser.add_argument("--rounds", type=int, default=5)
    if only:
        parser.add_argument("--only", choices=list(only))
    return parser.parse_args()


def need_root(script, why):
    if os.geteuid() != 0:
        sys.exit("bench/%s needs root: %s" % (script, why))


class Builds:
    """A scratch directory holding a worktree of `base`, built, and this tree built into
    build-bench. Used with `with`; the worktree and the scratch directory go at the end.
    Members: scratch, base_dir, new_dir (build directories), base_commit, commit."""

    def __init__(self, base, prefix, targets=("dishward",)):
        self.base, self.prefix, self.targets = base, prefix, targets

    def __enter__(self):
        os.chdir(REPO)
        self.commit = this_commit()
        self.base_commit = git("rev-parse", "--short", self.base)
        self.scratch = tempfile.mkdtemp(prefix=self.prefix)
        self.base_tree = os.path.join(self.scratch, "base")
        try:
            run(["git", "worktree", "add", "--detach", self.base_tree, self.base],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print("building %s and this tree..." % self.base_commit, file=sys.stderr)
            self.base_dir = build(self.base_tree, os.path.join(self.base_tree, "build-bench"),
                                  self.targets)
            self.new_dir = build(REPO, os.path.join(REPO, "build-bench"), self.targets)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run(["git", "worktree", "remove", "--force", self.base_tree], cwd=REPO,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False


class Image:
    """A loop-mounted ext4 image made without discard; the loop device does direct I/O to the
    image file, so a read after a remount and a `sync` both go to the disk."""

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
        run(["mount", "-t", "ext4", "-o", "nodiscard", self.device, self.mount_point])

    def remount(self):
        """Unmounted and mounted again: nothing of it is left in the page cache."""
        run(["umount", self.mount_point])
        self.mount()

    def close(self):
        subprocess.run(["umount", self.mount_point], stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", self.device], stderr=subprocess.DEVNULL)


def config_lines(dest="..", copy_mode=False):
    """DWARD.CFG's lines for a bench station: destinations under `dest`, every prefix on."""
    where = lambda d: "%s/%s" % (dest, d)
    return (["BENCH", "LINUX", "Bench dish", "Bench, XX", "../lists", "../in"] +
            [where(d) for d in ("fido", "other", "usenet", "rime", "secure")] +
            ["../log", "../report", where("exclude"), "Y", "Y" if copy_mode else "", "Y", "Y",
             "Y", "Y", "Y"])


def write_crlf(path, lines):
    with open(path, "w", newline="", encoding="latin-1") as f:
        f.write("".join(line + "\r\n" for line in lines))


def make_station(root, upload, dest=None, copy_mode=False):
    """The station's directories, DWARD.CFG and UPLD.LST naming `upload`; the destination
    directories under `dest` (default: beside the others)."""
    for d in SOURCE_DIRS:
        os.makedirs(os.path.join(root, d))
    for d in DEST_DIRS:
        os.makedirs(os.path.join(dest or root, d))
    write_crlf(os.path.join(root, "prog", "DWARD.CFG"),
               config_lines(dest or "..", copy_mode))
    write_crlf(os.path.join(root, "lists", "UPLD.LST"), upload)


def clear_records(root):
    """Everything the passes wrote in prog, log and report but DWARD.CFG."""
    for d in ("prog", "log", "report"):
        for name in os.listdir(os.path.join(root, d)):
            if name != "DWARD.CFG":
                os.remove(os.path.join(root, d, name))


def check_moved(incoming, other, names):
    if sorted(os.listdir(other)) != sorted(names) or os.listdir(incoming):
        sys.exit("the pass did not move every file exactly once")


def move_back(root, names):
    """Every file from the destination back into the incoming directory; no history."""
    other, incoming = os.path.join(root, "other"), os.path.join(root, "in")
    check_moved(incoming, other, names)
    for name in names:
        os.rename(os.path.join(other, name), os.path.join(incoming, name))
    clear_records(root)


def write_random(path, size, rng):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 4 << 20)
            f.write(rng.randbytes(n))
            size -= n


_PAYLOAD = bytes(range(256)) * 8


def write_small(path, i):
    """The i-th small file of the history benches: 512 to 2,047 bytes."""
    with open(path, "wb") as f:
        f.write(_PAYLOAD[: 512 + (i * 37) % 1536])


def history_line(i):
    """Line i of a history a previous pass wrote on day 110; ascending in i."""
    return "H%07d DAT %8d 04/19/1995 20:00:00 %08X 110 20:00 M  \r\n" % (
        i, i % 99991, i * 2654435761 & 0xFFFFFFFF)


def history_lines_in(path):
    with open(path, "rb") as f:
        return sum(block.count(b"\r\n") for block in iter(lambda: f.read(1 << 24), b""))


def timed(command, cwd, env=None):
    """Wall seconds of `command`, its output to /dev/null; a failure ends the bench."""
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, env=env)
    if result.returncode != 0:
        sys.exit("%s failed with status %d" % (command[0], result.returncode))
    return time.perf_counter() - start


def rotated(order, r):
    """`order` turned by round `r`, so that no run always goes first."""
    k = r % len(order)
    return order[k:] + order[:k]


def interleave(runs, rounds, before=lambda: None, after=lambda: None):
    """Times each of `runs` (name: callable returning seconds) once a round, in an order that
    turns from round to round, `before` and `after` around each; returns the medians."""
    order = list(runs)
    times = {k: [] for k in order}
    for r in range(rounds):
        for k in rotated(order, r):
            before()
            times[k].append(runs[k]())
            after()
        print("  round %d: %s" % (r + 1, ", ".join("%s %.3f s" % (k, times[k][-1])
                                                   for k in order)), file=sys.stderr)
    return {k: statistics.median(v) for k, v in times.items()}


# The corpora of the loop-mounted benches: key, description, image MiB, and the files (name,
# size) made from a random.Random.
CORPORA = [
    ("small", "6,000 files of 20 KiB and less", 400,
     lambda rng: [("F%05d.BIN" % i, rng.randint(0, 20 << 10)) for i in range(6000)]),
    ("mixed", "300 files of 1 KiB to 2 MiB", 700,
     lambda rng: [("F%05d.DAT" % i, (i * 7919 % 2048 + 1) * 1024) for i in range(300)]),
    ("big", "one file of 1 GiB", 1300, lambda rng: [("BIG.BIN", 1 << 30)]),
]


def time_corpora(targets, only, builds, time_corpus, reference, label):
    """Times each of CORPORA, or only the one keyed `only`, with `time_corpus(key, mib, make)`,
    which answers the medians by run name; prints a line for each as it ends, with the ratios
    to the run `reference` (shown as `label`). Returns (description, targets[key], medians) for
    each."""
    rows = []
    for key, what, mib, make in CORPORA:
        target = targets[key]
        if only and key != only:
            continue
        print("corpus: %s" % what, file=sys.stderr)
        med = time_corpus(key, mib, make)
        rows.append((what, target, med))
        print("%s | %s | base %s %.3f s (%.2f) | %s %.3f s (%.2f) | %s %.3f s" % (
            machine(), what, builds.base_commit, med["base"], med["base"] / med[reference],
            builds.commit, med["new"], med["new"] / med[reference], label, med[reference]),
            file=sys.stderr)
    return rows


def machine():
    """The CPU, its cores and the kernel."""
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), "unknown CPU")
    return "%s, %d cores, Linux %s" % (cpu, os.cpu_count(), os.uname().release)


def fstype(path):
    """The type of the file system `path` is on."""
    return subprocess.run(["df", "--output=fstype", path], capture_output=True,
                          text=True).stdout.split()[-1]


def today():
    return datetime.date.today().isoformat()


def write_results(name, text, partial=False):
    """Prints the table and, unless it is `partial` (a part of the runs asked for), writes it
    to bench/`name`."""
    print(text)
    if not partial:
        with open(os.path.join(REPO, "bench", name), "w") as f:
            f.write(text)
