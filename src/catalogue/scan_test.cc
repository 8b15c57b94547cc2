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
  } cases[] = {
      {18, "Error ->  18 "}, {3, "Error ->  3 "}, {0, "Error ->  0 "}, {-1, "Error -> -1 "}};
  for (const auto& c : cases) EXPECT_EQ(c.line, scanErrorLine(c.code)) << c.code;
  EXPECT_EQ("The incoming directory ../in cannot be searched: Access denied (error 5)",
            searchFailedLine("..\\in", errorText(kAccessDenied)));
  EXPECT_EQ("The incoming directory /bbs/in? cannot be searched: Path not found (error 3)",
            searchFailedLine("/bbs/in\x01", errorText(kPathNotFound)));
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
      {"in",
       std::string("A\x01"
                   "B\x7F"
                   "\tC"),
       "Left in place, not a DOS file name: in/A?B??C"},
      {"i\x1b"
       "n",
       "LONGNAME99.TXT", "Left in place, not a DOS file name: i?n/LONGNAME99.TXT"},
      {"in",
       "LONG\x9B"
       "2JNAME.TXT",
       "Left in place, not a DOS file name: in/LONG?2JNAME.TXT"},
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

// What a pass left in incoming: plain files, whatever their names, but no dotfile (the
// program's temporaries) and no directory; a directory that cannot be searched gives -1 and, in
// the counting pass, the mark that the search failed.
TEST(Scan, FilesLeftAndASearchThatFailed) {
  static const struct {
    const char* name;
    std::vector<std::string> files;
    bool missing;
    int left;
  } cases[] = {
      {"empty", {}, false, 0},
      {"DOS names", {"A.TXT", "PCUSENET.001"}, false, 2},
      {"long names too", {"A.TXT", "Long Name.text"}, false, 2},
      {"no dotfiles", {".dw1-1.tmp", "B"}, false, 1},
      {"no such directory", {}, true, -1},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    fs::path dir = scratch.dir / "in";
    if (!c.missing) fs::create_directories(dir / "SUBDIR");
    for (const std::string& name : c.files) std::ofstream(dir / name) << name;
    std::string pattern = dir.string() + "\\*.*";
    EXPECT_EQ(c.left, countFilesLeft(pattern)) << c.name;
    std::string console;
    captureConsole(&console);
    bool failed = !c.missing;
    countIncomingFiles(pattern, &failed);
    captureConsole(nullptr);
    EXPECT_EQ(c.missing, failed) << c.name;
  }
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
    // Where the directory entry tells a plain file the entry holds its name alone, and the
    // catalogue takes the size from the open file (CataloguePhase); else the size is here.
    for (const DirEntry& e : entries) {
      EXPECT_EQ(12u, e.name.size()) << e.name;
      EXPECT_EQ(e.described ? static_cast<std::int64_t>(
                                  e.name.find(' ') == std::string::npos ? 12 : e.name.find(' '))
                            : 0,
                e.size)
          << e.name;
    }
  }
}

}  // namespace
}  // namespace dw
