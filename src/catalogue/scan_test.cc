#include "catalogue/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

TEST(Scan, ErrorLineHasTheCodeBetweenItsSignPositionAndABlank) {
  static const struct {
    int code;
    const char* line;
  } cases[] = {{18, "Error ->  18 "}, {3, "Error ->  3 "}, {0, "Error ->  0 "}, {-1, "Error -> -1 "}};
  for (const auto& c : cases) EXPECT_EQ(c.line, scanErrorLine(c.code)) << c.code;
}

TEST(Scan, CollectingPassStoresNoMoreThanTheCountedFiles) {
  ScratchDir scratch;
  const fs::path& dir = scratch.dir;
  for (const char* name : {"A.B", "ABCDEFGH.TXT", "C"}) std::ofstream(dir / name) << name;
  std::string pattern = dir.string() + "\\*.*";
  EXPECT_EQ(3, countIncomingFiles(pattern));
  static const struct {
    int limit;
    int stored;
  } cases[] = {{5, 3}, {3, 3}, {2, 2}};
  for (const auto& c : cases) {
    std::vector<DirEntry> entries(7);
    int count = -1;
    collectIncomingFiles(entries, count, c.limit, pattern);
    EXPECT_EQ(c.stored, count) << c.limit;
    ASSERT_EQ(static_cast<std::size_t>(c.stored), entries.size()) << c.limit;
    for (const DirEntry& e : entries) {
      EXPECT_EQ(12u, e.name.size()) << e.name;
      EXPECT_EQ(static_cast<std::int64_t>(e.name.find(' ') == std::string::npos
                                              ? 12
                                              : e.name.find(' ')),
                e.size)
          << e.name;
    }
  }
}

}  // namespace
}  // namespace dw
