// Timing of the byte-level file routines on a generated corpus: fileCrc32 and zlib's crc32()
// against a plain read() of the same files, and copyFile against cp --preserve=timestamps.
//   file_bench generate DIR   writes the corpus (a 1 GiB file; 6,000 files of 20 KiB and less)
//   file_bench measure DIR    times every method and prints a Markdown table
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "catalogue/file_routines.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Works in two modes that share nothing but the directory they are given, so the corpus must be
// generated before it is measured. Measuring lists both corpora once, then hands the work of each
// method as a closure to one timing loop, which resets the output where needed, warms the page
// cache and keeps the shortest run. Reading and checksumming are set against the plain read time,
// copying against a child cp process. A step that fails through the common error exit ends the
// program at once, even with part of the table printed.
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kBigSize = std::size_t{1} << 30;
constexpr int kSmallCount = 6000;
constexpr std::size_t kSmallMax = 20 * 1024;
// A fixed seed gives the same corpus each time with one standard library; another may draw other
// file sizes, since the algorithm of uniform_int_distribution is left to the implementation.
constexpr unsigned kSeed = 19950420;
constexpr int kRepeats = 3;

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void writeRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& random) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("create " + path.string());
  std::vector<std::uint64_t> block(kBlock / 8);
  // A size of 300,000 is written as 262,144 and then 37,856 bytes, and a size of 0 leaves an empty
  // file. A short write counts as failure. The generator is shared by reference, so its sequence
  // runs on from file to file.
  while (size > 0) {
    for (auto& word : block) word = random();
    std::size_t n = std::min(size, kBlock);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) fail("write " + path.string());
    size -= n;
  }
  ::close(fd);
}

void generate(const fs::path& dir) {
  std::mt19937_64 random(kSeed);
  fs::create_directories(dir / "big");
  fs::create_directories(dir / "small");
  writeRandomFile(dir / "big" / "BIG.BIN", kBigSize, random);
  std::uniform_int_distribution<std::size_t> size(0, kSmallMax);
  for (int i = 0; i < kSmallCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.BIN", i);
    writeRandomFile(dir / "small" / name, size(random), random);
  }
}

struct Corpus {
  std::string title;
  std::vector<std::string> files;
  std::size_t bytes = 0;
};

Corpus loadCorpus(const fs::path& dir, const std::string& title) {
  Corpus c{title, {}, 0};
  for (const auto& e : fs::directory_iterator(dir)) {
    c.files.push_back(e.path().string());
    c.bytes += static_cast<std::size_t>(e.file_size());
  }
  // Directory order is unspecified; sorting gives each method the same sequence of files.
  std::sort(c.files.begin(), c.files.end());
  return c;
}

// Reads every file with 256 KiB reads, handing each block to `use`.
void readEach(const Corpus& c, const std::function<void(const unsigned char*, std::size_t)>& use) {
  // Page-aligned, as the program's own buffer: a misaligned one slows the kernel's copy.
  static unsigned char* buffer = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
  for (const std::string& f : c.files) {
    int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) fail("open " + f);
    for (;;) {
      ssize_t n = ::read(fd, buffer, kBlock);
      if (n < 0) fail("read " + f);
      // End of file is caught before the callback, so `use` gets at least one byte; timeRead
      // relies on that when it reads p[n - 1].
      if (n == 0) break;
      use(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
}

void warm(const Corpus& c) {
  readEach(c, [](const unsigned char*, std::size_t) {});
}

double seconds(const std::function<void()>& run) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of kRepeats runs, each after `prepare` and a fresh read of the corpus into the cache.
double best(
    const Corpus& c, const std::function<void()>& run,
    const std::function<void()>& prepare = [] {}) {
  double least = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    // Preparation and warming stay outside the timed span. Warming comes last so that the run
    // finds its input in memory, as far as memory holds the corpus. The minimum is kept because
    // interference from other work mostly adds time.
    prepare();
    warm(c);
    least = std::min(least, seconds(run));
  }
  return least;
}

// Storing results in a volatile keeps the optimizer from dropping the loops that compute them.
volatile std::uint32_t sink;

double timeRead(const Corpus& c) {
  return best(c, [&] {
    std::uint32_t x = 0;
    readEach(c, [&](const unsigned char* p, std::size_t n) { x += p[n - 1]; });
    sink = x;
  });
}

double timeZlib(const Corpus& c) {
  // One chained CRC over all files: the same work as one CRC per file.
  return best(c, [&] {
    std::uint32_t crc = 0;
    readEach(c, [&](const unsigned char* p, std::size_t n) {
      crc = static_cast<std::uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
    });
    sink = crc;
  });
}

double timeFileCrc(const Corpus& c) {
  return best(c, [&] {
    std::uint32_t x = 0;
    for (const std::string& f : c.files) {
      dw::CrcResult r = dw::fileCrc32(f);
      if (r.error) fail("fileCrc32 " + f);
      x ^= r.crc;
    }
    sink = x;
  });
}

void resetDir(const fs::path& out) {
  // Whatever is in `out` is deleted, so a repeat creates its files anew instead of overwriting
  // those of the run before.
  fs::remove_all(out);
  fs::create_directories(out);
  ::sync();  // the previous run's copies are not written back during the next timing
}

double timeCopyFile(const Corpus& c, const fs::path& out) {
  return best(
      c,
      [&] {
        for (const std::string& f : c.files)
          // Nothing flushed, as cp does not flush either.
          if (dw::copyFile(f, (out / fs::path(f).filename()).string(), dw::Promise::whole) != 0)
            fail("copyFile " + f);
      },
      [&] { resetDir(out); });
}

double timeCp(const Corpus& c, const fs::path& out) {
  std::vector<std::string> args = {"cp", "--preserve=timestamps", "-t", out.string()};
  args.insert(args.end(), c.files.begin(), c.files.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must therefore stay alive and unchanged
  // until the last run.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return best(
      c,
      [&] {
        pid_t pid = ::fork();
        if (pid == 0) {
          ::execvp("cp", argv.data());
          // With exit() the child would flush its copy of the parent's stdio buffer and could
          // print table rows twice. The status 127 makes the check below fail.
          _exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("cp");
      },
      [&] { resetDir(out); });
}

void measure(const fs::path& dir) {
  const Corpus corpora[] = {loadCorpus(dir / "big", "1 GiB file"),
                            loadCorpus(dir / "small", "6,000 files of 20 KiB and less")};
  std::printf("| Corpus | Method | Seconds | MiB/s | Ratio to read() |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  for (const Corpus& c : corpora) {
    double limit = timeRead(c);
    const struct {
      const char* method;
      double time;
    } rows[] = {
        {"plain 256 KiB read() (the limit)", limit},
        {"fileCrc32", timeFileCrc(c)},
        {"zlib crc32(), same 256 KiB reads", timeZlib(c)},
    };
    // The ratio is the read time over the method's time: 0.50 means the method took twice as long
    // as plain reading.
    for (const auto& r : rows)
      std::printf("| %s | %s | %.3f | %.0f | %.2f |\n", c.title.c_str(), r.method, r.time,
                  static_cast<double>(c.bytes) / (1 << 20) / r.time, limit / r.time);
  }
  std::printf(
      "\n| Corpus | copyFile seconds | cp --preserve=timestamps seconds | copyFile speed / cp "
      "speed |\n");
  std::printf("|---|---:|---:|---:|\n");
  for (const Corpus& c : corpora) {
    fs::path out = dir / "out";
    double ours = timeCopyFile(c, out);
    double cp = timeCp(c, out);
    fs::remove_all(out);
    // A cp time of 2 s against 1 s for copyFile prints 2.00, so values above 1 mean copyFile was
    // faster.
    std::printf("| %s | %.3f | %.3f | %.2f |\n", c.title.c_str(), ours, cp, cp / ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_bench generate|measure DIR\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "generate") {
    generate(argv[2]);
  } else if (mode == "measure") {
    measure(argv[2]);
  } else {
    std::fprintf(stderr, "usage: file_bench generate|measure DIR\n");
    return 2;
  }
  return 0;
}
