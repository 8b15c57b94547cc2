/*
 * Checks the statistics in two layers. The plain tests feed numbers to the functions that form
 * fields, lines, percentage and elapsed time and compare the exact text. The ReportFixture tests
 * then write a prepared block and elapsed line and compare the console and the report files byte
 * by byte, for a first pass, a later pass, changed paths and a missing directory. They rest on an
 * order the code needs: percentage first, then the block built from it, then the writing.
 */
#include "reports/statistics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "lists/pass_report.h"
#include "platform/platform.h"
#include "run/station_names.h"

#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

TEST(Statistics, CounterFieldKeepsThreeCharactersUpTo999AndEveryDigitAbove) {
  // A negative number gets no sign blank, so -1234 is five characters, loses its first two and
  // leaves "234"; -123 loses its minus the same way. From 1000 on the value returns early and
  // nothing is cut.
  static const struct {
    int value;
    const char* field;
  } cases[] = {
      {0, "  0"},
      {7, "  7"},
      {10, " 10"},
      {99, " 99"},
      {100, "100"},
      {999, "999"},
      {1000, "1000"},
      {1234, "1234"},
      {32767, "32767"},
      {40000, "40000"},
      {2147483647, "2147483647"},
      // Negative counters keep their last three characters, as always.
      {-5, " -5"},
      {-12, "-12"},
      {-123, "123"},
      {-1234, "234"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field, counterField(c.value)) << c.value;
}

TEST(Statistics, SevenLinesCarryTheCountersUnderTheirLabels) {
  // The counters set here differ from one another, so two fields swapped in the block would show.
  RunCounters c;
  c.filesSent = 40, c.fidoMail = 2, c.fidoFound = 1;
  c.filesReceived = 36, c.secureList = 120, c.secureFound = 17;
  c.filesMissed = 2, c.weatherFiles = 9, c.weatherFound = 8;
  c.filesExcluded = 3, c.usaTodayList = 4, c.usaTodayFound = 5;
  c.excludeCount = 234, c.sportFiles = 6, c.sportsFound = 0;
  c.usenetBags = 11, c.usenetFound = 10;  // flagFiles stays 1
  c.extraFiles = -3, c.rimeBundles = 7, c.rimeFound = 999;
  static constexpr std::string_view expected[] = {
      "Files Sent    :  40   FidoNet Mail  :   2   FidoNet Found :   1",
      "Files Received:  36   Secure List   : 120   Secure Found  :  17",
      "Files Missed  :   2   Weather Files :   9   Weather Found :   8",
      "Files Excluded:   3   USA Today List:   4   USA Today Fnd :   5",
      "Exclude List  : 234   Sport Files   :   6   Sports Found  :   0",
      "Flag Files    :   1   Usenet Bags   :  11   Usenet Found  :  10",
      "Extra Files   :  -3   Rime Bundles  :   7   Rime Found    : 999",
  };
  // Up to 999 every line is 63 characters.
  static_assert(std::all_of(std::begin(expected), std::end(expected),
                            [](std::string_view line) { return line.size() == 63; }));
  EXPECT_EQ(std::vector<std::string>(std::begin(expected), std::end(expected)), statisticLines(c));
}

// The labels and gaps take 3 * 16 + 2 * 3 = 54 characters. Three fields of 3 make 63; the last
// line here has fields of 4, 5 and 5 and grows to 68.
TEST(Statistics, ACounterOf1000OrMoreGrowsItsLine) {
  RunCounters c;
  c.extraFiles = 1234;
  c.secureList = 1000, c.secureFound = 999;
  c.rimeBundles = 12345, c.rimeFound = 40000;
  std::vector<std::string> lines = statisticLines(c);
  EXPECT_EQ("Files Received:   0   Secure List   : 1000   Secure Found  : 999", lines[1]);
  EXPECT_EQ("Extra Files   : 1234   Rime Bundles  : 12345   Rime Found    : 40000", lines[6]);
  // The other lines stay 63 characters.
  EXPECT_EQ("Files Sent    :   0   FidoNet Mail  :   0   FidoNet Found :   0", lines[0]);
}

TEST(Statistics, ReceptionPercentageRoundsHalfToEvenInExtendedPrecision) {
  // 1 of 8 is 12.5 and goes to the even 12, 3 of 8 is 37.5 and goes to 38. 59 of 200 is 29.5 on
  // paper, which as a true half would go to 30; 29 comes out because the rounded long double
  // quotient leaves the product just below the half. A change to another precision or order of
  // steps can break this case.
  static const struct {
    int received, missedExcluded, sent, percent;
    const char* text;
  } cases[] = {
      {36, 2, 40, 95, " 95%"},  {1, 0, 8, 12, " 12%"},   {3, 0, 8, 38, " 38%"},
      {1, 0, 3, 33, " 33%"},    {2, 0, 3, 67, " 67%"},   {59, 0, 200, 29, " 29%"},
      {0, 59, 200, 29, " 29%"}, {23, 0, 40, 58, " 58%"}, {40, 0, 40, 100, "100%"},
      {38, 2, 40, 100, "100%"}, {0, 0, 5, 0, " 0%"},     {1, 0, 20, 5, " 5%"},
      {0, 0, 0, 100, "100%"},
  };
  for (const auto& c : cases) {
    int percent = receptionPercentage(c.received, c.missedExcluded, c.sent);
    EXPECT_EQ(c.percent, percent) << c.received << "+" << c.missedExcluded << " of " << c.sent;
    EXPECT_EQ(c.text, percentageText(percent)) << percent;
  }
}

TEST(Statistics, BlockIsFramedByEmptyLinesAndEndsWithThePercentage) {
  RunState state;
  state.counters.filesSent = 40;
  state.counters.filesReceived = 36;
  state.counters.missedExcluded = 2;
  state.counters.filesExcluded = 9;  // set aside by routing; the block shows missedExcluded
  // Must come before buildStatisticLines, which copies percentText into the block: (2 + 36) / 40 *
  // 100 gives 95.
  computeReceptionPercentage(state);
  buildStatisticLines(state);
  EXPECT_EQ(" 95%", state.percentText);
  EXPECT_EQ(2, state.counters.filesExcluded);
  std::vector<std::string> expected{""};
  // Built after the block, when filesExcluded has already changed from 9 to 2; built earlier it
  // would expect the 9.
  for (const std::string& line : statisticLines(state.counters)) expected.push_back(line);
  expected.push_back("");
  expected.push_back("Your receiving of files on this dish is:  95%");
  EXPECT_EQ(expected, state.statisticLines);
  // Index 0 is the empty line, so index 4 is the fourth statistic line.
  EXPECT_EQ("Files Excluded:   2   USA Today List:   0   USA Today Fnd :   0",
            state.statisticLines[4]);
}

TEST(Statistics, ElapsedSecondsAreCutToWholeSeconds) {
  // 0.99 is written "0.99", cut to "0" and then cleared, so only the sign blank and padding stay.
  // 1e-5 is under the 1e-4 limit and not 0, so no digits are formed at all. 12345.6 gives a blank
  // and five digits, six characters, which are kept whole.
  static const struct {
    float seconds;
    const char* text;
  } cases[] = {
      {12.9f, "   12"},     {125.0f, "  125"},
      {0.5f, "     "},      {0.0f, "    0"},
      {0.99f, "     "},     {1e-5f, "     "},
      {1.0f, "    1"},      {59.999f, "   59"},
      {9999.9f, " 9999"},   {12345.6f, " 12345"},
      {86399.5f, " 86399"}, {1.99999988f, "    2"},  // seven significant digits give 2
      {-3.5f, "   -3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, elapsedSecondsText(c.seconds)) << c.seconds;
}

TEST(Statistics, ElapsedTimeAcrossMidnightAddsADay) {
  // From 86398 to 3 the difference is -86395, and adding 86400 gives 5. These values are exact as
  // floats, so plain equality holds.
  static const struct {
    float start, end, elapsed;
  } cases[] = {
      {78310.0f, 78322.5f, 12.5f},
      {100.0f, 100.0f, 0.0f},
      {86398.0f, 3.0f, 5.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.elapsed, elapsedSeconds(c.start, c.end)) << c.start << " to " << c.end;
  EXPECT_EQ("Elapsed time to process this pass was  :   12 seconds", elapsedTimeLine("   12"));
}

// A report directory in a scratch place, with the state pointing at it.
struct ReportFixture : ScratchTest {
  RunState state;

  void SetUp() override {
    ScratchTest::SetUp();
    state.config[13] = dir.string() + "\\";
    state.dayNumberText = "110";
    // Set as the pass report phase sets them.
    state.passReportPath = passReportFileName(state.config[13]);
    state.dayPassFile = dayPassFileName(state.config[13], state.dayNumberText);
    state.counters.filesSent = 3;
    state.counters.filesReceived = 2;
    // 2 of 3 is 66.67, shown as 67%. The block built next takes this text, so the two calls cannot
    // change places.
    computeReceptionPercentage(state);
    buildStatisticLines(state);
    // A fixed text in place of composeElapsedLine, which reads the clock and would make the
    // expected files vary.
    state.elapsedLine = elapsedTimeLine("    0");
  }
  std::string read(const std::string& name) { return get(name); }
  // The text one pass should leave: the block, then the elapsed line, each closed by `end`. The
  // console is compared with "\n", the files with "\r\n".
  std::string joined(const char* end) {
    std::string text;
    for (const std::string& line : state.statisticLines) text += line + end;
    return text + state.elapsedLine + end;
  }
  // Keeps the order joined expects, with the block ahead of the elapsed line.
  void writeBoth() {
    writeStatisticsBlock(state);
    writeElapsedLine(state);
  }
};

TEST_F(ReportFixture, FirstPassAppendsToBothReports) {
  put("DWARD.NOT", "header\r\n");
  put("DWARD.110", "day header\r\n");
  state.firstPassToday = true;
  writeBoth();
  EXPECT_EQ(joined("\n"), console);
  EXPECT_EQ("header\r\n" + joined("\r\n"), read("DWARD.NOT"));
  EXPECT_EQ("day header\r\n" + joined("\r\n"), read("DWARD.110"));
  EXPECT_EQ("Your receiving of files on this dish is:  67%", state.statisticLines.back());
}

TEST_F(ReportFixture, LaterPassLeavesTheDayPassFileAlone) {
  put("DWARD.110", "earlier pass\r\n");
  // firstPassToday is not set here, so reportTargets gives the pass report alone. DWARD.NOT does
  // not exist yet and is created by the append.
  writeBoth();
  EXPECT_EQ(joined("\n"), console);
  EXPECT_EQ(joined("\r\n"), read("DWARD.NOT"));
  EXPECT_EQ("earlier pass\r\n", read("DWARD.110"));
}

TEST_F(ReportFixture, BlockAndElapsedLineGoWhereThePassReportPhaseSaidItsFilesAre) {
  // The report directory line no longer names the files: only the paths the phase set count.
  state.config[13] = (dir / "elsewhere").string() + "\\";
  state.passReportPath = dir.string() + "\\PASS.NOT";
  state.dayPassFile = dir.string() + "\\PASS.110";
  state.firstPassToday = true;
  writeBoth();
  EXPECT_EQ(joined("\r\n"), read("PASS.NOT"));
  EXPECT_EQ(joined("\r\n"), read("PASS.110"));
  // A file under the usual name would mean the path had been built again from the configuration.
  EXPECT_FALSE(std::filesystem::exists(dir / "DWARD.NOT"));
}

TEST_F(ReportFixture, MissingReportDirectoryStopsTheRun) {
  // Only the directory is missing, not just the file: openAppend creates a missing file but has no
  // place for it here.
  state.passReportPath = (dir / "gone").string() + "\\DWARD.NOT";
  EXPECT_EQ(255, stopStatusOf([&] { writeStatisticsBlock(state); }));
}

}  // namespace
}  // namespace dw
