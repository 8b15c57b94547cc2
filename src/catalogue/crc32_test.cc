/*
 * Checks each CRC-32 path and the dispatching entry point against zlib, and the folding constants
 * against bit-at-a-time arithmetic. The table of paths feeds one parameterized fixture, which
 * skips a path when the CPU lacks its instructions. Random inputs come from fixed seeds, so a
 * failing length, alignment or seed fails again on the next run. The plain tests at the end
 * compare the byte table, the reported method name and the constants.
 */
#include "catalogue/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace d = dw::crc32_detail;

using Fn = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// `available` has to be asked before `fn` is called: a carry-less path run on a CPU without its
// instructions would stop the whole test program.
struct Path {
  const char* name;
  Fn fn;
  bool (*available)();
};

bool always() { return true; }

// gtest finds this by argument-dependent lookup; without it a failing parameter would be printed
// as raw bytes.
void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

const Path kPaths[] = {
    {"portable", d::crc32Portable, always},
    {"pclmul", d::crc32Pclmul, d::cpuHasPclmul},
    {"vpclmul", d::crc32Vpclmul, d::cpuHasVpclmul},
    {"vpclmul512", d::crc32Vpclmul512, d::cpuHasVpclmul512},
    {"dispatched", dw::crc32Update, always},
};

// Returns crc unchanged for n = 0, as the tested paths do, because zlib is then not called.
std::uint32_t zlibCrc(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  // Fed in pieces that fit zlib's uInt length.
  while (n != 0) {
    const std::size_t piece = n < (1u << 30) ? n : (1u << 30);
    crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(piece)));
    p += piece;
    n -= piece;
  }
  return crc;
}

// The standard fixes the output of mt19937_64, so a seed gives the same bytes with every library.
std::vector<unsigned char> randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Exactly `size` bytes on a 64-byte boundary, so the sanitizers flag any read past
// either end of the input and `offset` sets the alignment exactly.
struct ExactBuffer {
  explicit ExactBuffer(std::size_t size)
      : bytes(static_cast<unsigned char*>(::operator new[](size, std::align_val_t{64}))) {}
  // Must pass the same alignment as the allocation; copying is deleted because two owners would
  // free the block twice.
  ~ExactBuffer() { ::operator delete[](bytes, std::align_val_t{64}); }
  ExactBuffer(const ExactBuffer&) = delete;
  ExactBuffer& operator=(const ExactBuffer&) = delete;
  unsigned char* bytes;
};

class Crc32PathTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so `fn` is not reached.
    if (!GetParam().available()) GTEST_SKIP() << GetParam().name << " not supported by this CPU";
  }
};

TEST_P(Crc32PathTest, CheckValue) {
  // The published check value of this CRC. Nine bytes are below the 16 the carry-less paths need,
  // so each path ends in sliceBy16 here: one 8-byte step, then one single byte.
  EXPECT_EQ(GetParam().fn(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(GetParam().fn(0x1234abcdu, nullptr, 0), 0x1234abcdu) << "empty input keeps crc";
}

// Every length through 4096 covers each way in and out of the folding loops and every
// tail length; each alignment 0..15; the input ends where its allocation ends.
TEST_P(Crc32PathTest, EveryLengthAndAlignmentMatchesZlib) {
  constexpr std::size_t kMaxLength = 4096;
  const std::vector<unsigned char> source = randomBytes(kMaxLength + 16, 1);
  for (std::size_t align = 0; align < 16; ++align) {
    for (std::size_t n = 0; n <= kMaxLength; ++n) {
      // With align 3 and n 20 this allocates 23 bytes and the input is bytes 3 to 22, the last one
      // allocated.
      ExactBuffer buf(align + n);
      std::memcpy(buf.bytes + align, source.data() + align, n);
      const unsigned char* p = buf.bytes + align;
      ASSERT_EQ(GetParam().fn(0, p, n), zlibCrc(0, p, n))
          << "length " << n << " alignment " << align;
    }
  }
}

TEST_P(Crc32PathTest, LargeBuffersMatchZlib) {
  struct Case {
    const char* pattern;
    std::size_t size;
    std::size_t offset;
  };
  // The odd sizes leave work for the steps after the main loop. (8 << 20) - 1 leaves 255 bytes
  // after the 256-byte rounds, which the 512-bit path takes as three blocks of 64, one of 32, one
  // of 16 and a tail of 15.
  const Case cases[] = {
      {"random", (5u << 20) + 13, 0},  {"random", (8u << 20) - 1, 3},
      {"random", (3u << 20) + 255, 9}, {"zeros", (2u << 20) + 7, 1},
      {"ones", (4u << 20) + 129, 15},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> v = randomBytes(c.offset + c.size, c.size);
    if (std::string(c.pattern) == "zeros") std::fill(v.begin(), v.end(), 0x00);
    if (std::string(c.pattern) == "ones") std::fill(v.begin(), v.end(), 0xff);
    const unsigned char* p = v.data() + c.offset;
    EXPECT_EQ(GetParam().fn(0, p, c.size), zlibCrc(0, p, c.size))
        << c.pattern << " size " << c.size << " offset " << c.offset;
  }
}

// Pieces of random sizes (empty, tail-sized, mid, large) must chain like one call.
TEST_P(Crc32PathTest, ChainedCallsMatchZlib) {
  const std::vector<unsigned char> v = randomBytes((1u << 20) + 77, 2);
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    std::mt19937_64 rng(seed);
    const std::size_t limits[] = {0, 15, 300, 70000};
    std::uint32_t got = 0, want = 0;
    std::size_t at = 0;
    for (int piece = 0; at < v.size(); ++piece) {
      // Limit 0 gives an empty piece, which leaves `at` in place; the loop still ends because
      // later draws pick other limits. The min cuts the last piece to what is left.
      const std::size_t limit = limits[rng() % 4];
      const std::size_t n = std::min<std::size_t>(rng() % (limit + 1), v.size() - at);
      got = GetParam().fn(got, v.data() + at, n);
      want = zlibCrc(want, v.data() + at, n);
      ASSERT_EQ(got, want) << "seed " << seed << " piece " << piece << " at " << at << " size "
                           << n;
      at += n;
    }
    EXPECT_EQ(got, zlibCrc(0, v.data(), v.size())) << "seed " << seed;
  }
}

// The names become part of the test names, so entries of kPaths need unique names of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, Crc32PathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32Table, MatchesZlibTable) {
  const std::uint32_t* t = dw::crc32Table();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  // 128 is shifted right seven times to reach 1, and the eighth step then leaves just the
  // polynomial.
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
  const z_crc_t* z = get_crc_table();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], z[i]) << "entry " << i;
}

TEST(Crc32Dispatch, MethodMatchesCpu) {
  const std::string method = dw::crc32Method();
  // Widest first, in the order choose() asks: a CPU with the 512-bit path passes the narrower
  // checks too.
  const char* want = d::cpuHasVpclmul512() ? "avx512-vpclmulqdq"
                     : d::cpuHasVpclmul()  ? "vpclmulqdq"
                     : d::cpuHasPclmul()   ? "pclmulqdq"
                                           : "slice-by-16";
  EXPECT_EQ(method, want);
}

// Reference arithmetic in the unreflected form, one bit at a time.
constexpr std::uint64_t kP = 0x104C11DB7ULL;

// Multiplies by x n times, subtracting P whenever bit 32 appears, so r stays below 2^32. For n =
// 32 the result is 0x04C11DB7.
std::uint64_t xPowModP(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ULL << 32)) r ^= kP;
  }
  return r;
}

std::uint64_t reflect(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// floor(x^64 / P) by long division, shifting in one numerator bit at a time.
std::uint64_t barrettMu() {
  std::uint64_t rem = 0, q = 0;
  // The numerator has 65 bits with only the top one set. The remainder first reaches bit 32 at i =
  // 32, so the quotient has 33 bits.
  for (int i = 64; i >= 0; --i) {
    rem = (rem << 1) | (i == 64 ? 1 : 0);
    q <<= 1;
    if (rem & (1ULL << 32)) {
      rem ^= kP;
      q |= 1;
    }
  }
  return q;
}

TEST(Crc32Constants, DerivedFromPolynomial) {
  struct Case {
    std::uint64_t value;
    unsigned exponent;
  };
  const Case cases[] = {{d::kX2080, 2080}, {d::kX2016, 2016}, {d::kX1056, 1056}, {d::kX992, 992},
                        {d::kX544, 544},   {d::kX480, 480},   {d::kX288, 288},   {d::kX224, 224},
                        {d::kX160, 160},   {d::kX96, 96},     {d::kX64, 64}};
  // The reflected 32-bit remainder fills bits 0 to 31; the shift moves it to bits 1 to 32, where
  // the folding code expects it. The two 33-bit Barrett values below need no shift.
  for (const Case& c : cases)
    EXPECT_EQ(c.value, reflect(xPowModP(c.exponent), 32) << 1) << "x^" << c.exponent;
  EXPECT_EQ(d::kMu, reflect(barrettMu(), 33));
  EXPECT_EQ(d::kPoly, reflect(kP, 33));
}

}  // namespace
