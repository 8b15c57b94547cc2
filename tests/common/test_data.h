// Test data for unit and end-to-end tests: random bytes from a seeded generator, and the
// CRC-32 of bytes as zlib computes it, the reference the program is held to.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace dwtest {

// `size` bytes from `rng`, four to a draw.
inline std::string randomBytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 4) {
    std::uint32_t word = static_cast<std::uint32_t>(rng());
    for (std::size_t k = 0; k < 4 && at + k < size; ++k)
      bytes[at + k] = static_cast<char>(word >> (8 * k));
  }
  return bytes;
}

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  return randomBytes(rng, size);
}

inline std::uint32_t crcOf(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The CRC-32 as the catalogue shows it: eight upper-case hexadecimal digits.
inline std::string crcText(std::uint32_t crc) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
  return hex;
}

}  // namespace dwtest
