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
      {"110", 110, true},    {"110", 112, true},    {"110", 113, false},  {"111", 113, true},
      {"200", 113, true},    {"   ", 2, true},      {"   ", 3, false},    {"1  ", 3, true},
      {" 1 ", 3, true},      {"1 2", 14, true},     {"1 2", 15, false},   {"99A", 100, true},
      {"A99", 100, false},   {"679", 11679, true},  {"677", 11679, true}, {"676", 11679, false},
      {"680", 11679, false}, {"   ", 11679, false}, {"998", 12000, true}, {"999", 12001, true},
      {"997", 12000, false}, {"000", 1000, true},   {"998", 1000, true},  {"997", 1000, false},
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
      line("0000FFFF.PKT", "21:45", 'M'),
      line("AB.ZIP", "21:45", 'M'),
      line("ABC.ZIP", "21:45", 'M'),
      line("PCUSENET.001", "21:45", 'D'),
      line("PCUSENET.001", "21:45", 'K'),
      line("PCUSENET.001", "21:45", 'M'),
      line("PCUSENET.001", "22:10", 'D'),
      line("pcusenet.001", "21:45", 'M'),
      line("\xC4"
           "BC.ZIP",
           "21:45", 'M'),  // bytes of 128 and above sort last
  };
  std::vector<std::string> merged = expected;
  std::reverse(merged.begin(), merged.end());
  std::rotate(merged.begin(), merged.begin() + 3, merged.end());
  sortMergedList(merged);
  EXPECT_EQ(expected, merged);
}

TEST(HistoryRules, MergeTakesThisRunsFlagsAndLeavesOutKeptBackFiles) {
  RunState state;
  state.records = {
      {"C        TXT", "       3", "04/20/1995", "21:30:04", "00000003", "110", "21:45", 'E'},
      {"B        TXT", "       2", "04/20/1995", "21:30:04", "00000002", "110", "21:45", 'K'},
      {"A        TXT", "       1", "04/20/1995", "21:30:04", "00000001", "110", "21:45", 'M'}};
  // The catalogue's lines, as they stood before routing: without flags. The history takes the
  // flags from the records, whether or not the run log was written.
  for (CatalogueRecord r : state.records) {
    r.action = ' ';
    state.lines.push_back(composeCatalogueLine(r));
  }
  state.keepOutOfHistory = {false, true, false};
  std::vector<std::string> merged = passHistoryLines(state);
  ASSERT_EQ(2u, merged.size());
  EXPECT_EQ(composeCatalogueLine(state.records[2]), merged[0]);
  EXPECT_EQ('M', merged[0][61]);
  EXPECT_EQ(composeCatalogueLine(state.records[0]), merged[1]);
}

// A history line of `name` (name field, 12 characters) with `tail` after its day field.
std::string historyLine(std::string_view name, std::string_view day, std::string_view tail = "") {
  std::string line =
      composeCatalogueLine({splitFileName(std::string(name)), "      10", "04/20/1995", "21:30:04",
                            "0A1B2C3D", std::string(day), "20:00", 'M'});
  return line + std::string(tail);
}

// The record a 64-character catalogue line was composed from.
CatalogueRecord recordOf(std::string_view line) {
  auto field = [&](LineField f) { return std::string(lineField(line, f)); };
  const CatalogueLayout& l = kLineFields;
  CatalogueRecord r{field(l.name), field(l.size), field(l.date),  field(l.time),
                    field(l.crc),  field(l.day),  field(l.stamp), line[l.action.at]};
  EXPECT_EQ(line, composeCatalogueLine(r));
  return r;
}

// A pass whose catalogue and routing gave `lines`: the records and their lines.
void setPassLines(RunState& state, const std::vector<std::string>& lines) {
  state.lines = lines;
  state.records.clear();
  for (const std::string& line : lines) state.records.push_back(recordOf(line));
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
  void rewrite(const std::vector<std::string>* old, const std::vector<std::string>& pass, int today,
               bool expectInOrder) {
    if (old) {
      std::string text;
      for (const std::string& line : *old) text += line + "\r\n";
      put("DWARD.PRC", text);
    }
    RunState state;
    setPassLines(state, pass);
    state.dayNumberText = std::to_string(today);
    readProcessedHistory(state);
    EXPECT_EQ(old != nullptr, state.historyFound);
    EXPECT_EQ(expectInOrder, state.historyInOrder);
    openHistoryRewrite(state);
    console.clear();
    writeProcessedHistory(state);
    std::vector<std::string> kept =
        sortedWhole(old ? *old : std::vector<std::string>{}, old == nullptr, pass, today);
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

// The history is the program's own file: a damaged line (a Ctrl-Z, NUL bytes, an overlong
// line, a line out of order) costs that line at most, never the lines after it, and only the
// damaged lines are held aside in memory; the rewrite is still the whole sort of what was read.
TEST_F(HistoryFile, DamagedLineCostsOnlyThatLine) {
  std::vector<std::string> sorted;  // 300 lines in order, as a pass writes them
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i * 10);
    sorted.push_back(historyLine(name, "110"));
  }
  auto text = [](const std::vector<std::string>& lines) {
    std::string t;
    for (const std::string& line : lines) t += line + "\r\n";
    return t;
  };
  auto with = [&](std::size_t at, const std::string& damaged) {
    std::vector<std::string> lines = sorted;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), damaged);
    return lines;
  };
  const std::string high(64, '\xFF'), nul(5000, '\0'), huge = std::string(3 << 20, 'Q') + "!";
  std::string cut = sorted[150];
  cut[20] = '\x1A';
  std::vector<std::string> highRun = sorted;
  for (int k = 0; k < 3; ++k)
    highRun.insert(highRun.begin() + 100 + k, std::string(64, 'x') + char('a' + k));
  std::vector<std::string> reversed(sorted.rbegin(), sorted.rbegin() + 5);
  reversed.insert(reversed.end(), sorted.begin() + 5, sorted.end());
  static const struct Case {
    const char* what;
    std::string file;                // DWARD.PRC as it stands
    std::vector<std::string> lines;  // the lines it holds, as read
    std::size_t aside;               // at most this many held aside
  } cases[] = {
      {"in order", text(sorted), sorted, 0},
      {"a Ctrl-Z inside a line ends its text", text(with(150, cut)), with(150, cut.substr(0, 20)),
       1},
      {"a line that begins with Ctrl-Z is passed over", text(with(150, "\x1A" + sorted[7])), sorted,
       0},
      {"a Ctrl-Z as the file's last byte", text(sorted) + "\x1A", sorted, 0},
      {"a Ctrl-Z right after the last line's text", text(sorted) + "ZZ\x1A", with(300, "ZZ"), 0},
      {"a line of NUL bytes", text(with(200, nul)), with(200, nul), 1},
      {"a line above every other", text(with(120, high)), with(120, high), 1},
      {"one line out of order", text(with(40, sorted[250])), with(40, sorted[250]), 1},
      {"an overlong line", text(with(60, huge)), with(60, huge), 1},
      {"three lines above every other, ascending", text(highRun), highRun, 3},
      {"the first lines in reverse", text(reversed), reversed, 5},
      {"a damaged first line", text(with(0, high)), with(0, high), 1},
      {"a damaged last line", text(with(300, std::string(64, '\0'))),
       with(300, std::string(64, '\0')), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("DWARD.PRC", c.file);
    RunState state;
    setPassLines(state, {historyLine("F00015.NEW", "110"), historyLine("G.TXT", "110")});
    state.dayNumberText = "110";
    readProcessedHistory(state);
    EXPECT_TRUE(state.historyFound);
    EXPECT_EQ(c.lines.size(), state.historyLineCount);
    EXPECT_LE(state.historyAside.size(), c.aside);
    EXPECT_EQ(state.historyAside.size(), state.historyAsideAt.size());
    console.clear();
    std::vector<std::string> pass = state.lines;
    openHistoryRewrite(state);
    writeProcessedHistory(state);
    std::string expected;
    for (const std::string& line : sortedWhole(c.lines, false, pass, 110))
      expected += line + "\r\n";
    EXPECT_EQ(expected, get("DWARD.PRC"));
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
  put("DWARD.PRC",
      a + "\r\n" + aLater + "\r\n" + b + "\r\n" + historyLine("C.TXT", "110") + "\r\n");
  RunState state;
  std::string incoming = historyLine("A.TXT", "111");
  incoming[61] = ' ';
  state.lines = {incoming, historyLine("X.TXT", "111")};
  readProcessedHistory(state);
  EXPECT_TRUE(state.historyFound);
  EXPECT_EQ(std::vector<std::string>{a}, state.historyList);
  EXPECT_TRUE(state.historyInOrder);
}

}  // namespace
}  // namespace dw
