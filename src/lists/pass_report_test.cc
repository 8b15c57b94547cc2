/*
 * Tests the exact text of the pass report, the choice of the day's first pass, and the files a run
 * leaves behind. The fixture prepares a report directory, a start time and the title; each test
 * then runs detectFirstPass before writePassReport, as the report needs its results. Console
 * output and file contents are compared as whole texts, so an extra or missing line fails.
 */
#include "lists/pass_report.h"

#include "common/console_text.h"
#include "lists/expected_lists.h"
#include "run/config.h"
#include "run/station_names.h"
#include "unit/scratch.h"

namespace dw {
namespace {

// The lines are normalised as the header lines need: their fixed length of 65 characters holds
// only after that step.
ConfigLines headerConfig() {
  ConfigLines c;
  c[1] = "ASUS P5A";
  c[2] = "MS-DOS 6.22 and then some";
  c[3] = "Primestar 36 inch";
  c[4] = "Springfield, IL";
  c[13] = "report";
  normaliseConfigLines(c);
  return c;
}

TEST(PassReport, TitleHeaderAndMissedLinesAreExact) {
  EXPECT_EQ("Dishward v 1.01 Pass Analysis * 04-20-1995 @ 06:00:01 * ",
            composePassTitleText("04-20-1995", "06:00:01"));
  ConfigLines c = headerConfig();
  std::string first = composeFirstHeaderLine(c), second = composeSecondHeaderLine(c);
  // The expected lines are 65 characters (checked where they are spelled).
  EXPECT_EQ(dwtest::kStationHeader1, first);
  EXPECT_EQ(dwtest::kStationHeader2, second);
  // The blanks that fill the name to 12 characters are part of the line.
  EXPECT_EQ("Missed  ... This file was missed this run :  TVLIST.Z    ",
            composeMissedLine(toExpectedName("TVLIST.Z")));
  // The day number becomes the extension as it stands, neither filled to three digits nor cut.
  EXPECT_EQ("report\\DWARD.7", dayPassFileName(c[13], "7"));
  EXPECT_EQ("report\\DWARD.11679", dayPassFileName(c[13], "11679"));
}

TEST(PassReport, OnlyTimesAfterSixCanStartTheDay) {
  // The cases stand on both sides of the limit: 06:00:00 is still too early, one second later is
  // enough.
  static const struct {
    const char* time;
    bool after;
  } cases[] = {
      {"00:00:00", false}, {"05:59:59", false}, {"06:00:00", false},
      {"06:00:01", true},  {"06:01:00", true},  {"23:59:59", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.after, startsAfterSixHundred(c.time)) << c.time;
}

class PassReportFiles : public ScratchTest {
 protected:
  RunState state;
  void SetUp() override {
    ScratchTest::SetUp();
    state.config = headerConfig();
    state.start = {"04-20-1995", "21:45:10", 0};
    state.dayNumberText = "110";
    std::filesystem::create_directories(dir / "report");
    // The title is fixed here with 21:45:10. Tests that change timeText afterwards alter the
    // first-pass decision but not the title.
    composePassTitle(state);
  }
};

TEST_F(PassReportFiles, FirstPassNeedsNoDayFileAndAStartAfterSix) {
  // Both conditions are needed: 21:45:10 fails when the day file exists, and 05:59:59 fails
  // without one.
  static const struct {
    const char* time;
    bool dayFileExists;
    bool first;
  } cases[] = {
      {"05:59:59", false, false}, {"06:00:00", false, false}, {"06:00:01", false, true},
      {"21:45:10", false, true},  {"21:45:10", true, false},  {"05:00:00", true, false},
  };
  for (const auto& c : cases) {
    // The day file of an earlier case would otherwise decide this one.
    std::filesystem::remove(dir / "report/DWARD.110");
    if (c.dayFileExists) put("report/DWARD.110", "kept");
    state.start.timeText = c.time;
    const std::string label = std::string(c.time) + (c.dayFileExists ? " with" : " without");
    detectFirstPass(state);
    EXPECT_EQ(c.dayFileExists, state.dayPassFound) << label;
    EXPECT_EQ(c.first, state.firstPassToday) << label;
    EXPECT_EQ(c.first ? kFirstPassText : kNotFirstPassText, state.passText) << label;
    // The day file name is set for a first pass only and is empty otherwise, even after a case
    // that set it.
    EXPECT_EQ(c.first ? "report\\DWARD.110" : "", state.dayPassFile) << label;
  }
}

TEST_F(PassReportFiles, ReportsMissedNamesNotExcludedToAllThreePlaces) {
  for (const char* name : {"PCUSENET.001", "TVLIST.ZIP", "A.TXT"})
    state.entries.push_back(incoming(name));
  state.totalFiles = 3;
  // Nine names count. Two arrived, "ROSE" covers three and "README.TXT" one, which makes 4
  // excluded. GONE.ZIP twice and SHORT remain, so 3 are missed.
  for (const char* name : {"PCUSENET.001", "GONE.ZIP", "ROSE.TXT", "README.TXT", "GONE.ZIP",
                           "TVLIST.ZIP", "SHORT", "ROSE.DOC", "ROSE", "LATER.ZIP"})
    state.expectedList.push_back(toExpectedName(name));
  state.counters.filesSent = 9;  // LATER.ZIP lies past the count
  // "SHORT." does not cover SHORT, whose sixth character is a filling blank and not a dot.
  state.excludeList = {"ROSE", "README.TXT", "SHORT."};
  state.counters.filesMissed = 0;
  state.start.timeText = "06:00:01";
  detectFirstPass(state);
  ASSERT_FALSE(state.dayPassFound);
  writePassReport(state);

  std::vector<std::string> lines =
      dwtest::passReportHeader("04-20-1995", "21:45:10", "1st Pass Today");
  for (const char* name : {"GONE.ZIP    ", "GONE.ZIP    ", "SHORT       "})
    lines.push_back(std::string("Missed  ... This file was missed this run :  ") + name);
  std::string screen, file;
  // The same lines end in a line feed on the console and in CR LF in the files.
  for (const std::string& l : lines) screen += l + "\n", file += l + "\r\n";
  // The closing separator goes to the console only, so the file texts below do without it.
  EXPECT_EQ(screen + dwtest::kSeparatorLine + "\n", console);
  EXPECT_EQ(file, get("report/DWARD.NOT"));
  EXPECT_EQ(file, get("report/DWARD.110"));
  EXPECT_EQ("report\\DWARD.NOT", state.passReportPath);
  EXPECT_EQ(4, state.counters.missedExcluded);
  EXPECT_EQ(3, state.counters.filesMissed);
}

TEST_F(PassReportFiles, LaterPassRewritesTheReportAndLeavesTheDayFile) {
  // The old text has a line the new report lacks, so the comparison fails if any of it is left
  // behind.
  put("report/DWARD.NOT", "an earlier pass\r\nwith more lines than this one\r\n");
  put("report/DWARD.110", "first pass\r\n");
  state.counters.missedExcluded = 5;  // a stale value never survives the check
  // The start time alone would allow a first pass; the existing day file is what prevents it.
  detectFirstPass(state);
  ASSERT_TRUE(state.dayPassFound);
  writePassReport(state);
  std::string file;
  for (const std::string& l :
       dwtest::passReportHeader("04-20-1995", "21:45:10", "Not the 1st pass"))
    file += l + "\r\n";
  EXPECT_EQ(file, get("report/DWARD.NOT"));
  EXPECT_EQ("first pass\r\n", get("report/DWARD.110"));
  EXPECT_EQ(0, state.counters.missedExcluded);
  EXPECT_EQ(0, state.counters.filesMissed);
}

TEST_F(PassReportFiles, UnwritableReportDirectoryStopsTheRun) {
  // This directory is never created, so opening the report for output fails and the run stops with
  // 255.
  state.config[13] = "absent\\";
  detectFirstPass(state);
  EXPECT_EQ(255, stopStatusOf([&] { writePassReport(state); }));
}

}  // namespace
}  // namespace dw
