/*
 * Checks how exclude entries match a file in two spellings, the blank-filled expected name and the
 * catalogue line, and how DWARD.EXC is loaded. The matching tests call the function directly. The
 * loading tests write the file into a scratch directory, then compare the stored entries, the
 * excludeCount counter and the captured console text.
 */
#include "lists/exclude_list.h"

#include "catalogue/catalogue.h"
#include "lists/expected_lists.h"
#include "unit/scratch.h"

namespace dw {
namespace {

// The 64-character catalogue line of a file, as routing matches it.
std::string catalogueLineOf(const std::string& name) {
  // The name is the only part that varies between cases; the other fields are fixed filler behind
  // it.
  CatalogueRecord r;
  r.name = splitFileName(name);
  r.size = formatFileSize(10);
  r.date = "04/20/1995";
  r.time = "21:30:04";
  r.crc = "0123ABCD";
  r.day = "110";
  r.stamp = "21:45";
  return composeCatalogueLine(r);
}

TEST(ExcludeList, MatchesExpectedNamesAndCatalogueLinesByPrefix) {
  // The two spellings part after the base name. README.TXT stays "README.TXT  " as an expected
  // name but begins "README   TXT" in the catalogue line, so an entry with a dot fits only the
  // first. "ROSE " fails on "ROSE.TXT" at its fifth character.
  static const struct {
    const char* entry;
    const char* file;
    bool expectedName, catalogueLine;
  } cases[] = {
      {"PCUSENET", "PCUSENET.001", true, true},  // a name prefix matches both
      {"ROSE", "ROSE.TXT", true, true},
      {"TVLIST", "TVLIST.ZIP", true, true},
      {"README.TXT", "README.TXT", true, false},  // a dot: expected names only
      {"FOO.", "FOO.TXT", true, false},
      {"ROSE ", "ROSE.TXT", false, true},             // trailing blanks: catalogue lines only
      {"PCUSENET 001", "PCUSENET.001", false, true},  // catalogue form
      {"README   TXT", "README.TXT", false, true},
      {"pcusenet", "PCUSENET.001", false, false},       // lower case matches nothing
      {"PCUSENET.001X", "PCUSENET.001", false, false},  // longer than the name
      {"ROSES", "ROSE.TXT", false, false},
  };
  for (const auto& c : cases) {
    // The first entry never fits, so a match shows that the search goes on past a failing entry.
    std::vector<std::string> list = {"NOTHING", c.entry};
    EXPECT_EQ(c.expectedName, matchesExcludeList(list, toExpectedName(c.file)))
        << c.entry << " / " << c.file;
    EXPECT_EQ(c.catalogueLine, matchesExcludeList(list, catalogueLineOf(c.file)))
        << c.entry << " / " << c.file;
  }
}

TEST(ExcludeList, EmptyListAndEmptyEntryMatchNothing) {
  EXPECT_FALSE(matchesExcludeList({}, "PCUSENET.001"));
  // An empty text begins every string, so without its own rule an empty entry would exclude all
  // files.
  EXPECT_FALSE(matchesExcludeList({""}, "PCUSENET.001"));
  EXPECT_FALSE(matchesExcludeList({"PCUSENET"}, ""));
}

using ExcludeListFile = ScratchTest;

TEST_F(ExcludeListFile, LoadsEveryNonBlankLineAsRead) {
  // A line is dropped when it has no characters at all. Two blanks stay as an entry, "rose " keeps
  // its case and trailing blank, and LAST counts without a line end.
  static const struct {
    const char* content;  // nullptr: no file
    std::vector<std::string> entries;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"PCUSENET\r\nROSE\r\n", {"PCUSENET", "ROSE"}},
      {"PCUSENET\r\n\r\n  \r\nrose \r\nLAST", {"PCUSENET", "  ", "rose ", "LAST"}},
      {"\r\n\r\n", {}},
  };
  for (const auto& c : cases) {
    // The cases share one directory, so the file of the case before must go first.
    std::filesystem::remove("DWARD.EXC");
    if (c.content) put("DWARD.EXC", c.content);
    RunState state;
    // The old entry must vanish in every case, even when there is no file to read.
    state.excludeList = {"STALE"};
    loadExcludeList(state);
    EXPECT_EQ(c.entries, state.excludeList) << (c.content ? c.content : "(no file)");
    EXPECT_EQ(static_cast<int>(c.entries.size()), state.counters.excludeCount);
  }
  EXPECT_EQ("", console);
}

TEST_F(ExcludeListFile, KeepsTheFirst64EntriesAndSaysHowManyWereIgnored) {
  static const struct {
    int lines;
    const char* console;
  } cases[] = {
      {64, ""},
      {65, "1 line of DWARD.EXC was ignored: the exclude list holds at most 64 entries.\n"},
      {70, "6 lines of DWARD.EXC were ignored: the exclude list holds at most 64 entries.\n"},
  };
  for (const auto& c : cases) {
    std::string text = "\r\n";  // blank lines never count against the capacity
    for (int i = 1; i <= c.lines; ++i)
      text.append("E").append(std::to_string(i)).append("\r\n\r\n");
    put("DWARD.EXC", text);
    console.clear();
    RunState state;
    loadExcludeList(state);
    EXPECT_EQ(64, state.counters.excludeCount) << c.lines;
    // back() below needs a list that is not empty, so a wrong size stops the test here.
    ASSERT_EQ(64u, state.excludeList.size());
    // E64 in last place shows that the earliest lines are kept and the later ones dropped.
    EXPECT_EQ("E64", state.excludeList.back());
    EXPECT_EQ(c.console, console) << c.lines;
  }
}

}  // namespace
}  // namespace dw
