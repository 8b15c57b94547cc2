#include "reports/pass_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace dw {
namespace {

// A pass that got as far as routing: records with every action, one of them kept.
RunState routedPass() {
  RunState s;
  s.start.dateText = "04-20-1995";
  s.start.timeText = "21:45:10";
  for (char action : {'M', 'K', 'D', 'E', 'M', 'E', ' '}) {
    CatalogueRecord r;
    r.action = action;
    s.records.push_back(r);
  }
  s.keepOutOfHistory = {false, false, false, false, true, true, false};
  s.routedRecords = 6;  // the last one not reached
  RunCounters& c = s.counters;
  c.filesSent = 1234, c.fidoMail = 2, c.fidoFound = 3, c.filesReceived = 1000;
  c.secureList = 5, c.secureFound = 6, c.filesMissed = 7, c.weatherFiles = 8;
  c.weatherFound = 9, c.filesExcluded = 99, c.usaTodayList = 11, c.usaTodayFound = 12;
  c.excludeCount = 13, c.sportFiles = 14, c.sportsFound = 15, c.usenetBags = 17;
  c.usenetFound = 18, c.extraFiles = -19, c.rimeBundles = 20, c.rimeFound = 21;
  c.missedExcluded = 10;
  return s;
}

TEST(PassRecord, EndWordOfEachWayAPassEnds) {
  EXPECT_EQ("normal", passEndWord(RunStop{0}));
  EXPECT_EQ("no-files", passEndWord(RunStop{0, 0, "no-files"}));
  EXPECT_EQ("no-upload-list", passEndWord(RunStop{0, 0, "no-upload-list"}));
  EXPECT_EQ("stopped-5", passEndWord(RunStop{255, 5}));
  EXPECT_EQ("stopped-39", passEndWord(RunStop{255, 39}));
  // No files because the incoming directory could not be searched: the record says so.
  RunState s;
  s.start.dateText = "04-20-1995";
  s.incomingSearchFailed = true;
  EXPECT_EQ("no-incoming", summarisePass(s, RunStop{0, 0, "no-files"}, 0).end);
  EXPECT_EQ("stopped-5", summarisePass(s, RunStop{255, 5}, 0).end);
}

TEST(PassRecord, RecordOfAStoppedPassCarriesItsCountersFullWidth) {
  RunState s = routedPass();
  PassSummary p = summarisePass(s, RunStop{255, 5}, 12.345);
  // Files excluded as the block would show it (missedExcluded), the kept files apart from
  // moved and excluded ones, no reception figure before the statistics.
  EXPECT_EQ(
      "1995-04-20,21:45:10,110,stopped-5,1234,2,3,1000,5,6,7,8,9,10,11,12,13,14,15,1,17,18,"
      "-19,20,21,2,1,1,2,0,12.35",
      passRecordLine(p));
  EXPECT_EQ(255, p.exitStatus);
  EXPECT_EQ(0.0, p.receptionRatio);
}

TEST(PassRecord, StopInsideRoutingKeepsTheFileItStoppedAt) {
  // Records M K D E M E and one not reached; the stop's record is the one routing or the copy
  // batch had in hand, which need not be the last one flagged.
  static const struct {
    const char* what;
    std::optional<std::size_t> stoppedRecord;
    int moved, duplicates, excluded, kept;
  } cases[] = {
      {"at the second excluded file", 5, 3, 1, 1, 1},
      // The copy batch's commit, deleting the first file's source after later files were
      // dealt with.
      {"at the first file", 0, 2, 1, 2, 1},
      // A stop after routing (writing the run log, say), or in the flush after the last file.
      {"with no file in hand", std::nullopt, 3, 1, 2, 0},
  };
  for (const auto& c : cases) {
    RunState s = routedPass();
    s.keepOutOfHistory.assign(s.records.size(), false);
    s.stoppedRecord = c.stoppedRecord;
    PassSummary p = summarisePass(s, RunStop{255, 5}, 0);
    EXPECT_EQ(c.moved, p.moved) << c.what;
    EXPECT_EQ(c.duplicates, p.duplicates) << c.what;
    EXPECT_EQ(c.excluded, p.excluded) << c.what;
    EXPECT_EQ(c.kept, p.kept) << c.what;
  }
}

TEST(PassRecord, EveryFileRoutingLeftInIncomingCountsAsKept) {
  // Routing leaves a kept file's flag blank; one kept before any action was taken (its CRC-32
  // unread, or changed while it was read) is kept all the same. Files not reached are not.
  static const struct {
    const char* what;
    std::vector<bool> keptOut;
    std::size_t routed;
    int moved, kept;
  } cases[] = {
      {"CRC-32 unread, then a move", {true, false}, 2, 1, 1},
      {"both kept", {true, true}, 2, 0, 2},
      {"a stop at the first, the second not reached", {true, true}, 1, 0, 1},
  };
  for (const auto& c : cases) {
    RunState s;
    s.start.dateText = "04-20-1995";
    s.records.resize(2);
    s.records[1].action = 'M';
    for (std::size_t i = 0; i < 2; ++i)
      if (c.keptOut[i]) s.records[i].action = ' ';
    s.keepOutOfHistory = c.keptOut;
    s.routedRecords = c.routed;
    if (c.routed == 1) s.stoppedRecord = 0;
    PassSummary p = summarisePass(s, RunStop{0}, 0);
    EXPECT_EQ(c.moved, p.moved) << c.what;
    EXPECT_EQ(c.kept, p.kept) << c.what;
  }
}

TEST(PassRecord, RecordOfANormalPassCarriesItsReception) {
  RunState s = routedPass();
  s.counters = RunCounters{};
  s.counters.filesSent = 8, s.counters.filesReceived = 3;
  s.percentText = " 38%";
  s.start.dateText = "01-01-2026";
  s.start.timeText = "00:00:01";
  PassSummary p = summarisePass(s, RunStop{0}, 0);
  EXPECT_EQ(
      "2026-01-01,00:00:01,11324,normal,8,0,0,3,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,2,1,1,2,"
      "38,0.00",
      passRecordLine(p));
  EXPECT_DOUBLE_EQ(0.375, p.receptionRatio);
  // Nothing announced: everything that was announced arrived.
  s.counters.filesSent = 0, s.counters.filesReceived = 0;
  EXPECT_DOUBLE_EQ(1.0, summarisePass(s, RunStop{0}, 0).receptionRatio);
}

TEST(PassRecord, HeaderHasTheThirtyOneColumns) {
  // Stations' files and their readers hold this header: its names and their order stay.
  EXPECT_EQ(
      "date,time,day,end,files_sent,fidonet_mail,fidonet_found,files_received,secure_list,"
      "secure_found,files_missed,weather_files,weather_found,files_excluded,usa_today_list,"
      "usa_today_found,exclude_list,sport_files,sports_found,flag_files,usenet_bags,usenet_found,"
      "extra_files,rime_bundles,rime_found,moved,duplicates,excluded,kept,reception_percent,"
      "elapsed_seconds",
      passRecordHeader());
  EXPECT_EQ(31u, passRecordColumns().size());
  RunState s = routedPass();
  std::string line = passRecordLine(summarisePass(s, RunStop{0}, 1));
  EXPECT_EQ(30, std::count(line.begin(), line.end(), ','));
}

TEST(PassRecord, EachColumnShowsItsOwnFigure) {
  // Every counter and figure set to a value of its own: each column must show the one its
  // name says, so a column wired to the wrong field is caught.
  PassSummary p;
  p.date = "2026-12-25", p.time = "21:00:00", p.day = 360, p.end = "normal";
  RunCounters& c = p.counters;
  c.filesSent = 101, c.fidoMail = 102, c.fidoFound = 103, c.filesReceived = 104;
  c.secureList = 105, c.secureFound = 106, c.filesMissed = 107, c.weatherFiles = 108;
  c.weatherFound = 109, c.filesExcluded = 110, c.usaTodayList = 111, c.usaTodayFound = 112;
  c.excludeCount = 113, c.sportFiles = 114, c.sportsFound = 115, c.flagFiles = 116;
  c.usenetBags = 117, c.usenetFound = 118, c.extraFiles = 119, c.rimeBundles = 120;
  c.rimeFound = 121;
  p.moved = 122, p.duplicates = 123, p.excluded = 124, p.kept = 125, p.receptionPercent = 126;
  p.elapsedSeconds = 1.5;
  static const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"date", "2026-12-25"},      {"time", "21:00:00"},      {"day", "360"},
      {"end", "normal"},           {"files_sent", "101"},     {"fidonet_mail", "102"},
      {"fidonet_found", "103"},    {"files_received", "104"}, {"secure_list", "105"},
      {"secure_found", "106"},     {"files_missed", "107"},   {"weather_files", "108"},
      {"weather_found", "109"},    {"files_excluded", "110"}, {"usa_today_list", "111"},
      {"usa_today_found", "112"},  {"exclude_list", "113"},   {"sport_files", "114"},
      {"sports_found", "115"},     {"flag_files", "116"},     {"usenet_bags", "117"},
      {"usenet_found", "118"},     {"extra_files", "119"},    {"rime_bundles", "120"},
      {"rime_found", "121"},       {"moved", "122"},          {"duplicates", "123"},
      {"excluded", "124"},         {"kept", "125"},           {"reception_percent", "126"},
      {"elapsed_seconds", "1.50"},
  };
  auto columns = passRecordColumns();
  ASSERT_EQ(std::size(cases), columns.size());
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(cases[i].name, columns[i].name) << i;
    EXPECT_EQ(cases[i].value, columns[i].value(p)) << cases[i].name;
    if (i != 0) line += ',';
    line += cases[i].value;
  }
  EXPECT_EQ(line, passRecordLine(p));
}

}  // namespace
}  // namespace dw
