#include "catalogue/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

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

TEST(Scan, SkippedNameLineShowsTheDirectoryAsAPathAndTheNamePrintable) {
  static const struct {
    const char* dir;
    std::string name;
    const char* line;
  } cases[] = {
      {"../in", "Long Name.text", "Left in place, not a DOS file name: ../in/Long Name.text"},
      {"..\\in", "A.B.C", "Left in place, not a DOS file name: ../in/A.B.C"},
      // A backslash is part of a Linux name, not a directory step.
      {"in", "A\\B.TXT", "Left in place, not a DOS file name: in/A\\B.TXT"},
      {"in", std::string("A\x01" "B\x7F" "\tC"), "Left in place, not a DOS file name: in/A?B??C"},
      {"i\x1b" "n", "LONGNAME99.TXT", "Left in place, not a DOS file name: i?n/LONGNAME99.TXT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.line, skippedNameLine(c.dir, c.name)) << c.dir << " " << c.name;
}

TEST(Scan, CountingPassWarnsOfEachFilePassedOverForItsName) {
  ScratchDir scratch;
  const fs::path& dir = scratch.dir;
  for (const char* name : {"GOOD.TXT", "Long Name.text"}) std::ofstream(dir / name) << name;
  std::string console;
  captureConsole(&console);
  setConsoleQuiet(true);  // a warning: shown in quiet mode too
  int count = countIncomingFiles(dir.string() + "\\*.*");
  setConsoleQuiet(false);
  captureConsole(nullptr);
  EXPECT_EQ(1, count);
  EXPECT_EQ(skippedNameLine(dir.string(), "Long Name.text") + "\n", console);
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
