#include "disposition/history.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue.h"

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
  state.records = {{"A        TXT", "       1", "04/20/1995", "21:30:04", "00000001", "110", "21:45",
                    'M'},
                   {"B        TXT", "       2", "04/20/1995", "21:30:04", "00000002", "110", "21:45",
                    'K'},
                   {"C        TXT", "       3", "04/20/1995", "21:30:04", "00000003", "110", "21:45",
                    'E'}};
  for (const CatalogueRecord& r : state.records) state.lines.push_back(composeCatalogueLine(r));
  state.keepOutOfHistory = {false, true, false};
  state.historyList = {withDay("109")};
  std::vector<std::string> merged = mergeHistory(state);
  ASSERT_EQ(3u, merged.size());
  EXPECT_EQ(composeCatalogueLine(state.records[0]), merged[0]);
  EXPECT_EQ('M', merged[0][61]);
  EXPECT_EQ(composeCatalogueLine(state.records[2]), merged[1]);
  EXPECT_EQ(withDay("109"), merged[2]);
  EXPECT_TRUE(state.historyList.empty());
}

}  // namespace
}  // namespace dw
