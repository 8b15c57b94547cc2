// Fuzzes the exclude list: any bytes as DWARD.EXC, loaded the way the program loads it, and a
// text matched against the entries; the answer must agree with a plain prefix comparison.
// Input: one byte n, then n bytes of text, then the bytes of the list file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "lists/exclude_list.h"
#include "platform/platform.h"

namespace {

// Entry e matches text t: the first e.size() bytes of t are exactly e (e not empty).
bool referenceMatch(const std::vector<std::string>& entries, const std::string& text) {
  for (const std::string& e : entries)
    if (!e.empty() && text.size() >= e.size() && std::memcmp(text.data(), e.data(), e.size()) == 0)
      return true;
  return false;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dwtest::enterScratchDirectory("dw-fuzz-exclude");
  static std::string console;
  if (size == 0) return 0;
  std::size_t textSize = std::min<std::size_t>(data[0], size - 1);
  std::string text(reinterpret_cast<const char*>(data + 1), textSize);
  if (FILE* f = std::fopen("DWARD.EXC", "wb")) {
    std::fwrite(data + 1 + textSize, 1, size - 1 - textSize, f);
    std::fclose(f);
  }
  dw::captureConsole(&console);
  console.clear();
  dw::RunState state;
  try {
    dw::loadExcludeList(state);
  } catch (const dw::RunStop& stop) {
    check(stop.exitStatus == 255);
    return 0;
  }
  const std::vector<std::string>& list = state.excludeList;
  check(list.size() <= dw::kExcludeCapacity);
  check(state.counters.excludeCount == static_cast<int>(list.size()));
  for (const std::string& e : list)
    check(!e.empty() && e.find_first_of(std::string("\r\n\x1A", 3)) == std::string::npos);

  bool match = dw::matchesExcludeList(list, text);
  check(match == referenceMatch(list, text));
  // A longer text with the same beginning still matches; an empty text matches nothing.
  if (match) check(dw::matchesExcludeList(list, text + "X"));
  check(!dw::matchesExcludeList(list, ""));
  // Every entry matches itself and itself followed by anything.
  for (const std::string& e : list) {
    check(dw::matchesExcludeList(list, e));
    check(dw::matchesExcludeList(list, e + text));
  }
  // Each cut of the text matches exactly when the plain comparison says so.
  for (std::size_t n = 0; n < text.size(); ++n)
    check(dw::matchesExcludeList(list, text.substr(0, n)) ==
          referenceMatch(list, text.substr(0, n)));
  return 0;
}
