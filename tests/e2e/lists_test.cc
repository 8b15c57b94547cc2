// Exclude, upload and secure lists, the first pass of the day and the pass report, end to end.
#include <gtest/gtest.h>

#include "record_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

// The console lines the list and pass-report phases print: everything after the separator
// that closes the CRC-32 lines, up to and including the separator after the missed files.
std::string listSection(const std::string& console) {
  std::size_t crcEnd = console.find(kSeparatorLine + "\n", bannerText().size());
  if (crcEnd == std::string::npos) return "<no separator after the CRC-32 lines>";
  std::size_t from = crcEnd + kSeparatorLine.size() + 1;
  std::size_t end = console.find(kSeparatorLine + "\n", from);
  if (end == std::string::npos) return "<no separator after the pass report>";
  return console.substr(from, end + kSeparatorLine.size() + 1 - from);
}

// A report file begins with exactly the lines of the pass report; what the statistics append
// later starts with an empty line and holds no missed line.
void expectReportLines(const std::string& lines, const std::string& file, const std::string& what) {
  EXPECT_EQ(lines, file.substr(0, lines.size())) << what;
  std::string rest = file.substr(std::min(lines.size(), file.size()));
  EXPECT_TRUE(rest.empty() || rest.rfind("\r\n", 0) == 0) << what << ": " << rest;
  EXPECT_EQ(std::string::npos, rest.find("Missed  ...")) << what;
}

// A station with one arrived and one missed file.
void stockStation(Station& st) {
  st.addIncoming("PCUSENET.001", "bag");
  st.writeUploadList({"PCUSENET.001", "GONE.ZIP"});
  st.write("lists/SECURE.LST", crlf({"README.TXT"}));
}

TEST(Lists, FirstPassOfTheDayStartsAfterSixAndWritesTheDayPassFile) {
  static const struct {
    const char* when;
    const char* date;
    const char* dayFile;  // nullptr: no day pass file may appear
  } cases[] = {
      {"1995-04-20 05:59:59", "04-20-1995", nullptr},
      {"1995-04-20 06:00:00", "04-20-1995", nullptr},
      {"1995-04-20 06:00:01", "04-20-1995", "DWARD.110"},
      {"1995-01-07 12:00:00", "01-07-1995", "DWARD.7"},
      {"1997-09-26 12:00:00", "09-26-1997", "DWARD.1000"},
  };
  for (const auto& c : cases) {
    Station st;
    stockStation(st);
    RunResult r = st.run({.when = c.when});
    ASSERT_EQ(0, r.status) << c.when << r.console;
    std::vector<std::string> lines = passReportHeader(
        c.date, std::string(c.when).substr(11), c.dayFile ? "1st Pass Today" : "Not the 1st pass");
    lines.push_back("Missed  ... This file was missed this run :  GONE.ZIP    ");
    EXPECT_EQ(lf(lines) + kSeparatorLine + "\n", listSection(r.console)) << c.when;
    expectReportLines(crlf(lines), st.read("report/DWARD.NOT"), c.when);
    std::vector<std::string> expectedReports = {"DWARD.CSV", "DWARD.NOT"};
    if (c.dayFile) {
      expectedReports.insert(expectedReports.begin(), c.dayFile);
      expectReportLines(crlf(lines), st.read(std::string("report/") + c.dayFile), c.when);
    }
    EXPECT_EQ(expectedReports, st.list("report")) << c.when;
  }
}

TEST(Lists, LaterPassOfTheDayLeavesTheDayPassFileAlone) {
  Station st;
  stockStation(st);
  ASSERT_EQ(0, st.run({.when = "1995-04-20 06:00:01"}).status);
  const std::string dayFile = st.read("report/DWARD.110");
  // The first pass moved the file away; the feed sends another one.
  st.addIncoming("NEWS.TXT", "news");
  st.writeUploadList({"NEWS.TXT"});
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
  ASSERT_EQ(0, r.status) << r.console;
  std::vector<std::string> lines = passReportHeader("04-20-1995", "21:45:10", "Not the 1st pass");
  EXPECT_EQ(lf(lines) + kSeparatorLine + "\n", listSection(r.console));
  expectReportLines(crlf(lines), st.read("report/DWARD.NOT"), "second pass");
  EXPECT_EQ(dayFile, st.read("report/DWARD.110"));
  std::vector<std::string> first = passReportHeader("04-20-1995", "06:00:01", "1st Pass Today");
  first.push_back("Missed  ... This file was missed this run :  GONE.ZIP    ");
  expectReportLines(crlf(first), dayFile, "first pass");
}

TEST(Lists, MissedLinesSkipArrivedAndExcludedNames) {
  Station st;
  st.setConfig({{20, "Y "}, {21, "y"}});  // USA Today and sport files are not expected
  for (const char* name : {"PCUSENET.001", "PCUSENET.002", "TVLIST", "SPORTS.TXT"})
    st.addIncoming(name, name);
  // ROSE and README.TXT cover their expected names; a blank line, lower case, trailing blanks
  // and the catalogue form cover none.
  st.write("prog/DWARD.EXC", crlf({"ROSE", "", "README.TXT", "pcusenet", "FOO ", "BAR   ZIP"}));
  st.writeUploadList({"PCUSENET.001    123456 04-20-95", "tvlist", "TVLIST", "PCUSENET.009",
                      "GONE.ZIP", "0000FFFF.PKT", "ROSE.TXT", "README.TXT", "GONE.ZIP", "FOO.TXT",
                      "BAR.ZIP", "TV"});
  st.write("lists/SECURE.LST", crlf({"PCUSENET.002", "SHOWCASE.GIF", "USATODAY.TXT", "05",
                                     "SPORTS.TXT", "SPORTS.ZIP", "RADAR1.GIF", "PCUSENET.003"}));
  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::vector<std::string> lines = passReportHeader("04-20-1995", "21:45:10", "1st Pass Today");
  for (const char* name : {"tvlist      ", "PCUSENET.009", "GONE.ZIP    ", "0000FFFF.PKT",
                           "GONE.ZIP    ", "FOO.TXT     ", "BAR.ZIP     ", "TV          ",
                           "SHOWCASE.GIF", "05          ", "RADAR1.GIF  ", "PCUSENET.003"})
    lines.push_back(std::string("Missed  ... This file was missed this run :  ") + name);
  EXPECT_EQ(lf(lines) + kSeparatorLine + "\n", listSection(r.console));
  expectReportLines(crlf(lines), st.read("report/DWARD.NOT"), "pass report");
  expectReportLines(crlf(lines), st.read("report/DWARD.110"), "day pass file");
}

TEST(Lists, ListMessagesComeBeforeThePassReport) {
  Station st;
  stockStation(st);
  st.remove("lists/SECURE.LST");
  std::vector<std::string> exclude;
  for (int i = 1; i <= 66; ++i) exclude.push_back(numberedName("X", i, ""));
  st.write("prog/DWARD.EXC", crlf(exclude));
  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::vector<std::string> lines = {
      "2 lines of DWARD.EXC were ignored: the exclude list holds at most 64 entries.",
      "I could not find the SECURE.LST.  Please check the DWARD.CFG file for help."};
  for (const std::string& line : passReportHeader("04-20-1995", "21:45:10", "1st Pass Today"))
    lines.push_back(line);
  lines.push_back("Missed  ... This file was missed this run :  GONE.ZIP    ");
  EXPECT_EQ(lf(lines) + kSeparatorLine + "\n", listSection(r.console));
}

// A report is read on a terminal as the console is: an upload list entry or a station text
// that holds an escape sequence shows it as "?" there, a UTF-8 name as it is; in a dry run too.
TEST(Lists, ReportsShowEntriesAndStationTextsAsTheConsoleDoes) {
  auto layOut = [](Station& st) {
    st.addIncoming("PCUSENET.001", "bag");
    st.write("lists/SECURE.LST", "");
    // Station texts, as DWARD.CFG gives them: a title sequence, a UTF-8 C1 control, a letter.
    st.setConfig({{1, "\x1B]0;PWNED\x07"}, {3, "\xC2\x9BJ Dish"}, {4, "\xC3\x89VRY, FR"}});
    st.writeUploadList({"PCUSENET.001", "\x1B]0;PWNED\x07", "CAF\xC3\x89.TXT", "A\x9BJ.TXT",
                        "\xC2\x85NEL.TXT", "\xE2\x82\xAC.TXT"});
  };
  Station st, dry;
  layOut(st);
  layOut(dry);
  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::vector<std::string> lines = {
      "Dishward v 1.01 Pass Analysis * 04-20-1995 @ 21:45:10 * 1st Pass Today",
      "",
      "Motherboard: ?]0;PWNED?       Dish Type: ?J Dish" + std::string(16, ' '),
      "Environment: MS-DOS 6.22      City / ST: \xC3\x89VRY, FR" + std::string(15, ' '),
      "",
      "Missed  ... This file was missed this run :  ?]0;PWNED?  ",
      "Missed  ... This file was missed this run :  CAF\xC3\x89.TXT   ",
      "Missed  ... This file was missed this run :  A?J.TXT     ",
      "Missed  ... This file was missed this run :  ?NEL.TXT   ",
      "Missed  ... This file was missed this run :  \xE2\x82\xAC.TXT     ",
  };
  EXPECT_EQ(lf(lines) + kSeparatorLine + "\n", listSection(r.console));
  expectReportLines(crlf(lines), st.read("report/DWARD.NOT"), "pass report");
  expectReportLines(crlf(lines), st.read("report/DWARD.110"), "day pass file");
  RunResult d = expectDryRunAgrees(dry, r, "reports");
  EXPECT_EQ(lf(lines) + kSeparatorLine + "\n", listSection(d.console));
}

TEST(Lists, MissingUploadListEndsTheRunBeforeAnyReport) {
  Station st;
  st.addIncoming("PCUSENET.001", "bag");
  st.write("lists/SECURE.LST", crlf({"PCUSENET.001"}));
  st.write("prog/DWARD.EXC", crlf({"ROSE"}));
  RunResult r = st.run();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(bannerText() +
                lf({"Checking the CRC-32 value of ../in/PCUSENET.001", kSeparatorLine,
                    "I could not find the UPLD.LST.  Please check the DWARD.CFG file for help."}),
            r.console);
  EXPECT_EQ(traceText("Exclude List"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.DBG", "DWARD.EXC", "DWARD.LCK"}),
            st.list("prog"));
  // Only the pass record: of the lists, only the exclude list (one entry) was read.
  EXPECT_EQ(std::vector<std::string>({"DWARD.CSV"}), st.list("report"));
  EXPECT_EQ(std::vector<std::string>(
                {record("no-upload-list", "0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,1,0,0,0,0,0,0,0,0,0,0")}),
            passRecords(st));
  EXPECT_TRUE(st.list("log").empty());
  EXPECT_EQ(std::vector<std::string>({"PCUSENET.001"}), st.list("in"));
}

}  // namespace
}  // namespace dwtest
