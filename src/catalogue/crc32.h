// CRC-32 (zlib/PNG/zip flavour) of catalogued file contents, with a run-time chosen fast path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dw {

// Continues a CRC-32 over `size` bytes at `data`; same contract as zlib's crc32():
// start with crc = 0, feed the previous result to continue over the next piece.
// Returns the CRC-32 of everything fed so far; size 0 returns crc (data may be null).
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);

// The 256-entry byte table of the reflected polynomial 0xEDB88320 (entry 128 is the
// polynomial itself). Static storage, never null.
const std::uint32_t* crc32Table();

// Name of the path crc32Update uses on this CPU: "avx512-vpclmulqdq" (512-bit),
// "vpclmulqdq" (256-bit), "pclmulqdq" or "slice-by-16". Static string.
const char* crc32Method();

namespace crc32_detail {

// Each path with crc32Update's contract. The carry-less paths must only be called when
// the matching cpuHas*() is true; on non-x86 builds they fall back to the portable path.
std::uint32_t crc32Portable(std::uint32_t crc, const void* data, std::size_t size);
std::uint32_t crc32Pclmul(std::uint32_t crc, const void* data, std::size_t size);
std::uint32_t crc32Vpclmul(std::uint32_t crc, const void* data, std::size_t size);
std::uint32_t crc32Vpclmul512(std::uint32_t crc, const void* data, std::size_t size);

// Whether this CPU (and OS, for the AVX state) can run crc32Pclmul / crc32Vpclmul /
// crc32Vpclmul512 (AVX-512 F, VL and BW with VPCLMULQDQ).
bool cpuHasPclmul();
bool cpuHasVpclmul();
bool cpuHasVpclmul512();

// Folding constants: kXn is x^n mod P, bit-reflected into bits 1..32. Folding a 16-byte
// lane forward by D bits multiplies its first qword by kX(D+32), its second by kX(D-32).
inline constexpr std::uint64_t kX2080 = 0x11542778aULL;
inline constexpr std::uint64_t kX2016 = 0x1322d1430ULL;
inline constexpr std::uint64_t kX1056 = 0x1e88ef372ULL;
inline constexpr std::uint64_t kX992 = 0x14a7fe880ULL;
inline constexpr std::uint64_t kX544 = 0x154442bd4ULL;
inline constexpr std::uint64_t kX480 = 0x1c6e41596ULL;
inline constexpr std::uint64_t kX288 = 0x0f1da05aaULL;
inline constexpr std::uint64_t kX224 = 0x15a546366ULL;
inline constexpr std::uint64_t kX160 = 0x1751997d0ULL;
inline constexpr std::uint64_t kX96 = 0x0ccaa009eULL;
inline constexpr std::uint64_t kX64 = 0x163cd6124ULL;
// Barrett reduction: floor(x^64 / P) and P itself, both 33-bit and bit-reflected.
inline constexpr std::uint64_t kMu = 0x1f7011641ULL;
inline constexpr std::uint64_t kPoly = 0x1db710641ULL;

}  // namespace crc32_detail
}  // namespace dw
