#include "catalogue/crc32.h"

#include <atomic>

// DW_CRC32_NO_CLMUL builds the portable path only, as on other architectures.
#if defined(__x86_64__) && !defined(DW_CRC32_NO_CLMUL)
#define DW_CRC32_X86 1
#include <immintrin.h>
#endif

namespace dw {
namespace {

using Bytes = const unsigned char*;

// ---------------------------------------------------------------------------
// Portable path: slicing-by-16. kTables.t[k][b] is the CRC register after byte b
// followed by k zero bytes; t[0] is the classic byte table.

struct Tables {
  std::uint32_t t[16][256];
};

constexpr Tables makeTables() {
  Tables tb{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) ? 0xEDB88320u : 0u);
    tb.t[0][i] = c;
  }
  for (int s = 1; s < 16; ++s) {
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t c = tb.t[s - 1][i];
      tb.t[s][i] = (c >> 8) ^ tb.t[0][c & 0xffu];
    }
  }
  return tb;
}

constexpr Tables kTables = makeTables();

// Little-endian 32-bit load that is also right on big-endian targets; compiles to one
// mov on x86-64.
inline std::uint32_t load32(Bytes p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// All run functions take and return the raw register (already complemented).
std::uint32_t sliceBy16(std::uint32_t c, Bytes p, std::size_t n) {
  const auto& t = kTables.t;
  while (n >= 16) {
    const std::uint32_t a = load32(p) ^ c;
    const std::uint32_t b = load32(p + 4);
    const std::uint32_t d = load32(p + 8);
    const std::uint32_t e = load32(p + 12);
    c = t[15][a & 0xff] ^ t[14][(a >> 8) & 0xff] ^ t[13][(a >> 16) & 0xff] ^ t[12][a >> 24] ^
        t[11][b & 0xff] ^ t[10][(b >> 8) & 0xff] ^ t[9][(b >> 16) & 0xff] ^ t[8][b >> 24] ^
        t[7][d & 0xff] ^ t[6][(d >> 8) & 0xff] ^ t[5][(d >> 16) & 0xff] ^ t[4][d >> 24] ^
        t[3][e & 0xff] ^ t[2][(e >> 8) & 0xff] ^ t[1][(e >> 16) & 0xff] ^ t[0][e >> 24];
    p += 16;
    n -= 16;
  }
  if (n >= 8) {
    const std::uint32_t a = load32(p) ^ c;
    const std::uint32_t b = load32(p + 4);
    c = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^
        t[3][b & 0xff] ^ t[2][(b >> 8) & 0xff] ^ t[1][(b >> 16) & 0xff] ^ t[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- != 0) c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
  return c;
}

#ifdef DW_CRC32_X86
// ---------------------------------------------------------------------------
// Carry-less multiplication paths. A 16-byte lane loaded little-endian holds 128
// message bits with the first bit (highest power of x) in bit 0. Multiplying its low
// qword by kX(D+32) and its high qword by kX(D-32) gives a 128-bit value congruent to
// the lane times x^D, already aligned with the lane D bits further on, so lanes are
// folded forward by XOR until one is left, then reduced to 32 bits.

#define DW_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
#define DW_VCLMUL_TARGET __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq")))
#define DW_V512_TARGET \
  __attribute__((target("pclmul,sse4.1,avx2,vpclmulqdq,avx512f,avx512vl,avx512bw")))

using namespace crc32_detail;

DW_CLMUL_TARGET inline __m128i load128(Bytes p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Constant pair for folding by D bits: low qword kX(D+32), high qword kX(D-32).
DW_CLMUL_TARGET inline __m128i pair128(std::uint64_t lo, std::uint64_t hi) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

DW_CLMUL_TARGET inline __m128i fold128(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// pshufb masks for the last partial lane: the 16 bytes from offset r rotate a lane by
// r bytes; bit 7 (zero the byte) is set on the bytes that would wrap around.
alignas(32) constexpr unsigned char kTailShuffle[32] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Appends the last r (1..15) bytes before `end` to lane x, which stands for the 16
// bytes before them: x's first r bytes are folded by 128 bits, its other 16 - r bytes
// and the tail bytes form the new lane (loaded in one go from end - 16).
DW_CLMUL_TARGET inline __m128i foldTail(__m128i x, Bytes end, std::size_t r, __m128i k128) {
  const __m128i toEnd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTailShuffle + r));
  const __m128i toFront = _mm_xor_si128(toEnd, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i head = _mm_shuffle_epi8(x, toEnd);
  const __m128i rest = _mm_blendv_epi8(_mm_shuffle_epi8(x, toFront), load128(end - 16), toFront);
  return _mm_xor_si128(fold128(head, k128), rest);
}

// 128 message bits (times x^32) mod P: fold down to 96 and 64 bits, then Barrett.
DW_CLMUL_TARGET inline std::uint32_t reduce128(__m128i x) {
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k = pair128(kX96, kX64);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_srli_si128(x, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x10), _mm_srli_si128(x, 4));
  const __m128i barrett = pair128(kMu, kPoly);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x00);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, mask32), barrett, 0x10);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(q, x), 1));
}

// Lane x stands for everything before p; consumes the remaining n bytes.
DW_CLMUL_TARGET inline std::uint32_t finish(__m128i x, Bytes p, std::size_t n) {
  const __m128i k128 = pair128(kX160, kX96);
  while (n >= 16) {
    x = _mm_xor_si128(fold128(x, k128), load128(p));
    p += 16;
    n -= 16;
  }
  if (n != 0) x = foldTail(x, p + n, n, k128);
  return reduce128(x);
}

// 128-bit path: four lanes (64 bytes) per round.
DW_CLMUL_TARGET std::uint32_t pclmulRun(std::uint32_t c, Bytes p, std::size_t n) {
  if (n < 16) return sliceBy16(c, p, n);
  __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  if (n < 64) return finish(x0, p + 16, n - 16);
  __m128i x1 = load128(p + 16);
  __m128i x2 = load128(p + 32);
  __m128i x3 = load128(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = pair128(kX544, kX480);
  while (n >= 64) {
    x0 = _mm_xor_si128(fold128(x0, k512), load128(p));
    x1 = _mm_xor_si128(fold128(x1, k512), load128(p + 16));
    x2 = _mm_xor_si128(fold128(x2, k512), load128(p + 32));
    x3 = _mm_xor_si128(fold128(x3, k512), load128(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k256 = pair128(kX288, kX224);
  x2 = _mm_xor_si128(x2, fold128(x0, k256));
  x3 = _mm_xor_si128(x3, fold128(x1, k256));
  x3 = _mm_xor_si128(x3, fold128(x2, pair128(kX160, kX96)));
  return finish(x3, p, n);
}

DW_VCLMUL_TARGET inline __m256i load256(Bytes p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

DW_VCLMUL_TARGET inline __m256i pair256(std::uint64_t lo, std::uint64_t hi) {
  const auto l = static_cast<long long>(lo);
  const auto h = static_cast<long long>(hi);
  return _mm256_set_epi64x(h, l, h, l);
}

DW_VCLMUL_TARGET inline __m256i fold256(__m256i y, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00),
                          _mm256_clmulepi64_epi128(y, k, 0x11));
}

// 256-bit path: four 32-byte registers (128 bytes) per round; shorter input goes to
// the 128-bit path.
DW_VCLMUL_TARGET std::uint32_t vpclmulRun(std::uint32_t c, Bytes p, std::size_t n) {
  if (n < 128) return pclmulRun(c, p, n);
  __m256i y0 =
      _mm256_xor_si256(load256(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(c)));
  __m256i y1 = load256(p + 32);
  __m256i y2 = load256(p + 64);
  __m256i y3 = load256(p + 96);
  p += 128;
  n -= 128;
  const __m256i k1024 = pair256(kX1056, kX992);
  while (n >= 128) {
    y0 = _mm256_xor_si256(fold256(y0, k1024), load256(p));
    y1 = _mm256_xor_si256(fold256(y1, k1024), load256(p + 32));
    y2 = _mm256_xor_si256(fold256(y2, k1024), load256(p + 64));
    y3 = _mm256_xor_si256(fold256(y3, k1024), load256(p + 96));
    p += 128;
    n -= 128;
  }
  const __m256i k512 = pair256(kX544, kX480);
  y2 = _mm256_xor_si256(y2, fold256(y0, k512));
  y3 = _mm256_xor_si256(y3, fold256(y1, k512));
  const __m256i k256 = pair256(kX288, kX224);
  y3 = _mm256_xor_si256(y3, fold256(y2, k256));
  while (n >= 32) {
    y3 = _mm256_xor_si256(fold256(y3, k256), load256(p));
    p += 32;
    n -= 32;
  }
  const __m128i x = _mm_xor_si128(_mm256_extracti128_si256(y3, 1),
                                  fold128(_mm256_castsi256_si128(y3), pair128(kX160, kX96)));
  return finish(x, p, n);
}

DW_V512_TARGET inline __m512i load512(Bytes p) { return _mm512_loadu_si512(p); }

DW_V512_TARGET inline __m512i pair512(std::uint64_t lo, std::uint64_t hi) {
  const auto l = static_cast<long long>(lo);
  const auto h = static_cast<long long>(hi);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Both products of each lane and `more`, XORed in one instruction.
DW_V512_TARGET inline __m512i fold512(__m512i z, __m512i k, __m512i more) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00),
                                   _mm512_clmulepi64_epi128(z, k, 0x11), more, 0x96);
}

// 512-bit path: four 64-byte registers (256 bytes) per round, then one register 64 bytes at a
// time; shorter input goes to the 256-bit path.
DW_V512_TARGET std::uint32_t vpclmul512Run(std::uint32_t c, Bytes p, std::size_t n) {
  if (n < 256) return vpclmulRun(c, p, n);
  __m512i z0 =
      _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i z1 = load512(p + 64);
  __m512i z2 = load512(p + 128);
  __m512i z3 = load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = pair512(kX2080, kX2016);
  while (n >= 256) {
    z0 = fold512(z0, k2048, load512(p));
    z1 = fold512(z1, k2048, load512(p + 64));
    z2 = fold512(z2, k2048, load512(p + 128));
    z3 = fold512(z3, k2048, load512(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k1024 = pair512(kX1056, kX992);
  z2 = fold512(z0, k1024, z2);
  z3 = fold512(z1, k1024, z3);
  const __m512i k512 = pair512(kX544, kX480);
  z3 = fold512(z2, k512, z3);
  while (n >= 64) {
    z3 = fold512(z3, k512, load512(p));
    p += 64;
    n -= 64;
  }
  // The low 32 bytes stand 256 bits before the high 32 bytes (the masked extracts spare the
  // compiler an undefined register).
  const __m256i k256 = pair256(kX288, kX224);
  __m256i y = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, z3, 1),
                               fold256(_mm512_maskz_extracti64x4_epi64(0xFF, z3, 0), k256));
  while (n >= 32) {
    y = _mm256_xor_si256(fold256(y, k256), load256(p));
    p += 32;
    n -= 32;
  }
  const __m128i x = _mm_xor_si128(_mm256_extracti128_si256(y, 1),
                                  fold128(_mm256_castsi256_si128(y), pair128(kX160, kX96)));
  return finish(x, p, n);
}

#undef DW_CLMUL_TARGET
#undef DW_VCLMUL_TARGET
#undef DW_V512_TARGET
#endif  // DW_CRC32_X86

using Run = std::uint32_t (*)(std::uint32_t, Bytes, std::size_t);

struct Choice {
  Run run;
  const char* name;
};

Choice choose() {
#ifdef DW_CRC32_X86
  if (crc32_detail::cpuHasVpclmul512()) return {vpclmul512Run, "avx512-vpclmulqdq"};
  if (crc32_detail::cpuHasVpclmul()) return {vpclmulRun, "vpclmulqdq"};
  if (crc32_detail::cpuHasPclmul()) return {pclmulRun, "pclmulqdq"};
#endif
  return {sliceBy16, "slice-by-16"};
}

std::uint32_t resolveAndRun(std::uint32_t c, Bytes p, std::size_t n);

// Starts at resolveAndRun, which swaps in the chosen path on the first call. Constant-
// initialized, so it is safe from other static initializers; racing first calls store
// the same value.
std::atomic<Run> gRun{resolveAndRun};

std::uint32_t resolveAndRun(std::uint32_t c, Bytes p, std::size_t n) {
  const Run run = choose().run;
  gRun.store(run, std::memory_order_relaxed);
  return run(c, p, n);
}

inline std::uint32_t runComplemented(Run run, std::uint32_t crc, const void* data,
                                     std::size_t size) {
  if (size == 0) return crc;
  return ~run(~crc, static_cast<Bytes>(data), size);
}

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
  return runComplemented(gRun.load(std::memory_order_relaxed), crc, data, size);
}

const std::uint32_t* crc32Table() { return kTables.t[0]; }

const char* crc32Method() {
  static const char* const name = choose().name;
  return name;
}

namespace crc32_detail {

std::uint32_t crc32Portable(std::uint32_t crc, const void* data, std::size_t size) {
  return runComplemented(sliceBy16, crc, data, size);
}

#ifdef DW_CRC32_X86
std::uint32_t crc32Pclmul(std::uint32_t crc, const void* data, std::size_t size) {
  return runComplemented(pclmulRun, crc, data, size);
}

std::uint32_t crc32Vpclmul(std::uint32_t crc, const void* data, std::size_t size) {
  return runComplemented(vpclmulRun, crc, data, size);
}

bool cpuHasPclmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

bool cpuHasVpclmul() {
  __builtin_cpu_init();
  return cpuHasPclmul() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

std::uint32_t crc32Vpclmul512(std::uint32_t crc, const void* data, std::size_t size) {
  return runComplemented(vpclmul512Run, crc, data, size);
}

// The compiler's check of each AVX-512 feature includes the system's saving of its registers.
bool cpuHasVpclmul512() {
  __builtin_cpu_init();
  return cpuHasVpclmul() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}
#else
std::uint32_t crc32Pclmul(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32Portable(crc, data, size);
}

std::uint32_t crc32Vpclmul(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32Portable(crc, data, size);
}

std::uint32_t crc32Vpclmul512(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32Portable(crc, data, size);
}

bool cpuHasPclmul() { return false; }
bool cpuHasVpclmul() { return false; }
bool cpuHasVpclmul512() { return false; }
#endif

}  // namespace crc32_detail
}  // namespace dw
