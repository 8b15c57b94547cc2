// Text as a person reads it: the one rule for what of a name, a list entry or a configuration
// text reaches a terminal or a report.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace dw {

namespace {

// True when one of the eight bytes of `w` is below 0x20 or above 0x7E (each test is exact for
// the word as a whole, which is all it is asked).
bool holdsOtherThanPlain(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  std::uint64_t below = (w - 0x20 * kOnes) & ~w & kHighs;
  std::uint64_t above = ((w + kOnes) | w) & kHighs;
  return (below | above) != 0;
}

bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the valid UTF-8 sequence of two or more bytes that starts at `p` (no overlong
// form, no surrogate, nothing above U+10FFFF); 0 when none starts there.
std::size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  std::size_t left = static_cast<std::size_t>(end - p);
  unsigned char lead = p[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below: an overlong form
    if (lead == 0xED) high = 0x9F;  // above: a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below: an overlong form
    if (lead == 0xF4) high = 0x8F;  // above: beyond U+10FFFF
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!isContinuation(p[i])) return 0;
  return length;
}

}  // namespace

void appendShown(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  out.reserve(out.size() + text.size());
  while (p != end) {
    // Plain bytes are most of every line: eight at a time, then one by one.
    const unsigned char* run = p;
    for (std::uint64_t w; end - p >= 8; p += 8) {
      std::memcpy(&w, p, 8);
      if (holdsOtherThanPlain(w)) break;
    }
    while (p != end && isPlain(*p)) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (std::size_t length = sequenceLength(p, end)) {
      bool c1 = length == 2 && p[0] == 0xC2 && p[1] <= 0x9F;
      if (c1)
        out += '?';
      else
        out.append(reinterpret_cast<const char*>(p), length);
      p += length;
      continue;
    }
    unsigned char c = *p++;
    out += (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) ? '?' : static_cast<char>(c);
  }
}

std::string shownText(std::string_view text) {
  std::string shown;
  appendShown(shown, text);
  return shown;
}

}  // namespace dw
