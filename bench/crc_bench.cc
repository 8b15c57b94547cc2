// Throughput of dw::crc32Update and each of its paths against zlib's crc32(), single
// thread, on one large buffer and on many small ones (warm in cache).
// Usage: crc_bench [seconds per cell, default 0.3]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "catalogue/crc32.h"

namespace {

using Fn = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// Gives zlib's crc32() the signature of Fn, so that it can sit in the table beside the dw
// functions and be recognised there by its address.
std::uint32_t zlibCrc(std::uint32_t crc, const void* data, std::size_t size) {
  // zlib takes a uInt length; the benchmark pieces stay far below 4 GiB.
  return static_cast<std::uint32_t>(
      crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

struct Method {
  const char* name;
  Fn fn;
  // When false, main prints a dash and never calls fn, which may use instructions this CPU lacks.
  bool available;
};

struct Piece {
  std::size_t offset;
  std::size_t size;
};

struct Workload {
  std::string name;
  std::vector<Piece> pieces;
  // Must equal the sum of the piece sizes: measure() takes it as the work of one pass.
  std::size_t bytes = 0;
};

// Volatile, so the store counts as an effect and the CRC calls that feed it cannot be optimised
// away.
volatile std::uint32_t sink;

// Best of three runs of at least `seconds` each, in GB/s (1e9 bytes per second).
double measure(Fn fn, const unsigned char* arena, const Workload& w, double seconds) {
  double best = 0;
  for (int rep = 0; rep < 3; ++rep) {
    std::uint64_t bytes = 0;
    std::uint32_t acc = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    // The clock is read after whole passes, so bytes and elapsed cover the same work even when the
    // last pass overruns. At least one pass runs, even with `seconds` at 0.
    do {
      // Each piece is a CRC of its own starting from 0, so the start and finish cost of a call
      // counts for small sizes.
      for (const Piece& p : w.pieces) acc ^= fn(0, arena + p.offset, p.size);
      bytes += w.bytes;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    sink = acc;
    best = std::max(best, static_cast<double>(bytes) / elapsed / 1e9);
  }
  return best;
}

// Consecutive pieces of `size` bytes covering `span` bytes of the arena.
Workload fixed(const std::string& name, std::size_t size, std::size_t span) {
  Workload w{name, {}, 0};
  // A tail shorter than `size` is left out: 61 B pieces in 64 KiB give 1074 pieces and 65,514
  // bytes, with 22 bytes unused.
  for (std::size_t off = 0; off + size <= span; off += size) {
    w.pieces.push_back({off, size});
    w.bytes += size;
  }
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
  constexpr std::size_t kArena = 64u << 20;
  std::vector<unsigned char> arena(kArena);
  // The fixed seed repeats the arena bytes and, as the same generator goes on to draw them, the
  // mixed lengths.
  std::mt19937_64 rng(42);
  for (auto& b : arena) b = static_cast<unsigned char>(rng());

  namespace d = dw::crc32_detail;
  const Method methods[] = {
      {"zlib", zlibCrc, true},
      {"slice-by-16", d::crc32Portable, true},
      {"pclmulqdq", d::crc32Pclmul, d::cpuHasPclmul()},
      {"vpclmulqdq", d::crc32Vpclmul, d::cpuHasVpclmul()},
      {"avx512", d::crc32Vpclmul512, d::cpuHasVpclmul512()},
      {"crc32Update", dw::crc32Update, true},
  };

  std::vector<Workload> loads;
  loads.push_back(fixed("64 MiB x1", kArena, kArena));
  loads.push_back(fixed("1 MiB", 1u << 20, 4u << 20));
  loads.push_back(fixed("128 KiB", 128u << 10, 1u << 20));
  loads.push_back(fixed("20 KiB", 20u << 10, 1u << 20));
  loads.push_back(fixed("4 KiB", 4u << 10, 1u << 20));
  loads.push_back(fixed("1000 B", 1000, 1u << 20));
  loads.push_back(fixed("256 B", 256, 256u << 10));
  loads.push_back(fixed("61 B", 61, 64u << 10));
  Workload mixed{"mixed 1..20 KiB", {}, 0};
  std::uniform_int_distribution<std::size_t> len(1, 20u << 10);
  for (std::size_t off = 0;;) {
    const std::size_t n = len(rng);
    // Ends at the first piece that would pass 4 MiB. Lengths are at least 1, so `off` always
    // grows.
    if (off + n > (4u << 20)) break;
    mixed.pieces.push_back({off, n});
    mixed.bytes += n;
    off += n;
  }
  loads.push_back(mixed);

  std::printf("crc32Update uses: %s\nGB/s, single thread, best of 3\n\n", dw::crc32Method());
  std::printf("%-16s", "workload");
  for (const Method& m : methods) std::printf(" %12s", m.name);
  std::printf(" %10s\n", "vs zlib");
  for (const Workload& w : loads) {
    std::printf("%-16s", w.name.c_str());
    double zlib = 0, dispatched = 0;
    for (const Method& m : methods) {
      if (!m.available) {
        std::printf(" %12s", "-");
        continue;
      }
      const double gbs = measure(m.fn, arena.data(), w, seconds);
      // The two sides of the ratio are picked by function address, so renaming or reordering rows
      // does not disturb it.
      if (m.fn == zlibCrc) zlib = gbs;
      if (m.fn == dw::crc32Update) dispatched = gbs;
      std::printf(" %12.2f", gbs);
      // A cell takes about three times `seconds`, so it is shown as soon as it is known.
      std::fflush(stdout);
    }
    std::printf(" %9.1fx\n", dispatched / zlib);
  }
  return 0;
}
