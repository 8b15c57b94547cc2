#include "disposition/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "catalogue/catalogue.h"
#include "unit/scratch.h"

namespace dw {
namespace {

// A 64-character line whose day field (characters 52-54) holds `day`.
std::string withDay(std::string_view day) {
  std::string line(64, ' ');
  line.replace(0, 12, "README   TXT");
  line.replace(51, day.size(), day);
  return line;
}

TEST(HistoryRules, ThreeDayRule) {
  static const struct {
    const char* field;
    int today;
    bool kept;
  } cases[] = {
      {"110", 110, true},  {"110", 112, true},   {"110", 113, false}, {"111", 113, true},
      {"200", 113, true},  {"   ", 2, true},     {"   ", 3, false},   {"1  ", 3, true},
      {" 1 ", 3, true},    {"1 2", 14, true},    {"1 2", 15, false},  {"99A", 100, true},
      {"A99", 100, false}, {"679", 11679, true}, {"677", 11679, true}, {"676", 11679, false},
      {"680", 11679, false}, {"   ", 11679, false}, {"998", 12000, true}, {"999", 12001, true},
      {"997", 12000, false}, {"000", 1000, true},  {"998", 1000, true},  {"997", 1000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.kept, keepHistoryLine(withDay(c.field), c.today))
        << "\"" << c.field << "\" on day " << c.today;
}

TEST(HistoryRules, LinesAreFittedToSixtyFourCharacters) {
  std::string longLine = withDay("110") + "EXTRA!";
  EXPECT_EQ(withDay("110"), fitHistoryLine(longLine));
  EXPECT_EQ("ABCDEFGHIJ" + std::string(54, ' '), fitHistoryLine("ABCDEFGHIJ"));
  EXPECT_EQ(std::string(64, ' '), fitHistoryLine(""));
}

TEST(HistoryRules, SortIsByteOrderOfTheWholeLine) {
  auto line = [](std::string name, std::string stamp, char flag) {
    return composeCatalogueLine({splitFileName(name), "      10", "04/20/1995", "21:30:04",
                                 "0A1B2C3D", "110", stamp, flag});
  };
  std::vector<std::string> expected = {
      std::string(64, '\0'),  // sorts before every line
      line("0000FFFF.PKT", "21:45", 'M'), line("AB.ZIP", "21:45", 'M'),
      line("ABC.ZIP", "21:45", 'M'),      line("PCUSENET.001", "21:45", 'D'),
      line("PCUSENET.001", "21:45", 'K'), line("PCUSENET.001", "21:45", 'M'),
      line("PCUSENET.001", "22:10", 'D'), line("pcusenet.001", "21:45", 'M'),
      line("\xC4" "BC.ZIP", "21:45", 'M'),  // bytes of 128 and above sort last
  };
  std::vector<std::string> merged = expected;
  std::reverse(merged.begin(), merged.end());
  std::rotate(merged.begin(), merged.begin() + 3, merged.end());
  sortMergedList(merged);
  EXPECT_EQ(expected, merged);
}

TEST(HistoryRules, MergeTakesThisRunsFlagsAndLeavesOutKeptBackFiles) {
  RunState state;
  state.records = {{"C        TXT", "       3", "04/20/1995", "21:30:04", "00000003", "110", "21:45",
                    'E'},
                   {"B        TXT", "       2", "04/20/1995", "21:30:04", "00000002", "110", "21:45",
                    'K'},
                   {"A        TXT", "       1", "04/20/1995", "21:30:04", "00000001", "110", "21:45",
                    'M'}};
  for (const CatalogueRecord& r : state.records) state.lines.push_back(composeCatalogueLine(r));
  state.keepOutOfHistory = {false, true, false};
  std::vector<std::string> merged = passHistoryLines(state);
  ASSERT_EQ(2u, merged.size());
  EXPECT_EQ(composeCatalogueLine(state.records[2]), merged[0]);
  EXPECT_EQ('M', merged[0][61]);
  EXPECT_EQ(composeCatalogueLine(state.records[0]), merged[1]);
}

// A history line of `name` (name field, 12 characters) with `tail` after its day field.
std::string historyLine(std::string_view name, std::string_view day, std::string_view tail = "") {
  std::string line = composeCatalogueLine({splitFileName(std::string(name)), "      10",
                                           "04/20/1995", "21:30:04", "0A1B2C3D", std::string(day),
                                           "20:00", 'M'});
  return line + std::string(tail);
}

class HistoryFile : public ScratchTest {
 protected:
  // The history the program wrote before it streamed the file: every old line fitted, the blank
  // line of a missing file, this run's lines, all sorted, then the three-day rule.
  static std::vector<std::string> sortedWhole(const std::vector<std::string>& old, bool missing,
                                              const std::vector<std::string>& pass, int today) {
    std::vector<std::string> all = pass;
    for (const std::string& line : old) all.push_back(fitHistoryLine(line));
    if (missing) all.push_back(std::string(64, ' '));
    std::sort(all.begin(), all.end());
    std::vector<std::string> kept;
    for (const std::string& line : all)
      if (keepHistoryLine(line, today)) kept.push_back(line);
    return kept;
  }

  // Runs the read and the rewrite over `old` (nullptr: no file) with this run's `pass` lines.
  void rewrite(const std::vector<std::string>* old, const std::vector<std::string>& pass,
               int today, bool expectInOrder) {
    if (old) {
      std::string text;
      for (const std::string& line : *old) text += line + "\r\n";
      put("DWARD.PRC", text);
    }
    RunState state;
    state.lines = pass;
    state.dayNumberText = std::to_string(today);
    EXPECT_EQ(old == nullptr, readProcessedHistory(state));
    EXPECT_EQ(expectInOrder, state.historyInOrder);
    console.clear();
    writeProcessedHistory(state);
    std::vector<std::string> kept = sortedWhole(old ? *old : std::vector<std::string>{},
                                                old == nullptr, pass, today);
    std::string file, shown = "\n\n" + std::string(kGeneratingHistory) + "\n";
    for (const std::string& line : kept) {
      file += line + "\r\n";
      shown += line + "\n";
    }
    EXPECT_EQ(file, get("DWARD.PRC"));
    EXPECT_EQ(shown + kSeparatorLine + "\n", console);
  }
};

TEST_F(HistoryFile, RewriteEqualsSortingEverythingWhole) {
  const std::string a = historyLine("A.TXT", "110"), b = historyLine("B.TXT", "109"),
                    c = historyLine("C.TXT", "108"), d = historyLine("D.TXT", "107"),
                    z = historyLine("Z.TXT", "110");
  const std::string shortLine = "AB", controlLine = std::string("AB\x10") + std::string(70, 'x');
  static const struct {
    const char* what;
    std::vector<std::string> old;
    std::vector<std::string> pass;
    bool inOrder;
  } cases[] = {
      {"sorted, pass lines between and around", {b, d}, {a, c, z}, true},
      {"the same out of order", {d, b}, {a, c, z}, false},
      {"only old lines", {a, b, d, z}, {}, true},
      {"empty history", {}, {c, a}, true},
      {"identical lines in the history and the pass", {a, a, c, c}, {a, c}, true},
      {"identical lines out of order", {c, a, c, a}, {c}, false},
      {"old line older than three days", {d, historyLine("E.TXT", "106")}, {a}, true},
      // In order as bytes, but not once fitted: a blank sorts after code 16.
      {"short line before a control character", {shortLine, controlLine, z}, {b}, false},
      // Out of order as bytes, equal once cut to 64 characters.
      {"long lines equal in 64 characters", {a + "zz", a + "aa", b + "!"}, {c}, true},
      {"long and short lines of one file", {historyLine("A.TXT", "110", "TAIL")}, {a}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rewrite(&c.old, c.pass, 110, c.inOrder);
  }
}

TEST_F(HistoryFile, MissingHistoryIsOneBlankLine) {
  // The blank line has day 0: kept on days 1 and 2, dropped from day 3 on.
  for (int today : {1, 2, 3, 110, 1000}) {
    SCOPED_TRACE(today);
    std::remove("DWARD.PRC");
    rewrite(nullptr, {historyLine("A.TXT", std::to_string(today % 1000))}, today, true);
  }
}

TEST_F(HistoryFile, KeepsOneLineForEachKeyOfThisPass) {
  const std::string a = historyLine("A.TXT", "110"), b = historyLine("B.TXT", "110");
  std::string aLater = a;
  aLater.replace(55, 5, "22:10");
  put("DWARD.PRC", a + "\r\n" + aLater + "\r\n" + b + "\r\n" + historyLine("C.TXT", "110") +
                       "\r\n");
  RunState state;
  std::string incoming = historyLine("A.TXT", "111");
  incoming[61] = ' ';
  state.lines = {incoming, historyLine("X.TXT", "111")};
  EXPECT_FALSE(readProcessedHistory(state));
  EXPECT_EQ(std::vector<std::string>{a}, state.historyList);
  EXPECT_TRUE(state.historyInOrder);
}

}  // namespace
}  // namespace dw
