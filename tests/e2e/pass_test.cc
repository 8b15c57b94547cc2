// A whole pass over a station that holds every kind of file, compared byte for byte: the
// console, every file written, the trace of every phase, and where each file went.
#include <gtest/gtest.h>

#include "station.h"

namespace dwtest {
namespace {

// Stages one input for each outcome. README.TXT and PCUSENET.001 are on the upload list and
// arrive; GONE.ZIP and both secure-list names never do. ROSE.TXT does not arrive either, but the
// exclude list names its base, ROSE. The expected texts in the first test are worked out from
// these exact names and contents, so a change here has to be carried through there.
void layOutStation(Station& st) {
  st.write("prog/DWARD.EXC", crlf({"TVLIST", "ROSE"}));
  st.writeUploadList({"README.TXT", "PCUSENET.001", "GONE.ZIP", "ROSE.TXT"});
  st.write("lists/SECURE.LST", crlf({"PCUSENET.002", "WEATHMAP.GIF"}));
  // Each line is 64 characters before its CRLF: padded name and extension, size, file date and
  // time, CRC, day of the year, time of the pass and a status letter. The OLD line has the size
  // and CRC of the OLD.ZIP that arrives below, which makes that file a duplicate. Day 107 is old
  // enough to be dropped, day 109 is not.
  st.write("prog/DWARD.PRC",
           crlf({"OLD      ZIP       11 04/20/1995 21:30:04 4E58F9D9 109 20:15 M  ",
                 "AGED     TXT        5 04/10/1995 10:00:00 0A1B2C3D 107 10:00 M  "}));
  st.addIncoming({{"README.TXT", "hello"},
                  {"PCUSENET.001", "bag of news"},
                  {"OLD.ZIP", "seen before"},
                  {"0000FFFF.PKT", "mail"},
                  {"README", ""},
                  {"TVLIST.TXT", "tv"}});
}

TEST(Pass, WholePassOverEveryKindOfFile) {
  Station st;
  layOutStation(st);
  // The given time fixes the stamps in the expected output: 20 April 1995 is day 31 + 28 + 31 + 20
  // = 110, and the pass time is cut to 21:45.
  RunResult r = st.run({.when = "1995-04-20 21:45:10", .input = nullptr});
  ASSERT_EQ(0, r.status) << r.console;
  EXPECT_EQ("", r.errors);

  // The pass report, the run log and the new history, each shown on the console and written.
  std::vector<std::string> report = passReportHeader("04-20-1995", "21:45:10", "1st Pass Today");
  // Names are padded to 12 characters. ROSE.TXT is absent although it is on the upload list and
  // did not arrive, because it is excluded.
  for (const char* name : {"GONE.ZIP    ", "PCUSENET.002", "WEATHMAP.GIF"})
    report.push_back(std::string("Missed  ... This file was missed this run :  ") + name);
  // One line for each incoming file, in byte order, so README with a blank extension precedes
  // README.TXT. The last letter is the outcome: M moved, D deleted as a duplicate, E excluded. An
  // empty file has CRC 00000000.
  const std::vector<std::string> catalogue = {
      "0000FFFF PKT        4 04/20/1995 21:30:04 5126AC48 110 21:45 M  ",
      "OLD      ZIP       11 04/20/1995 21:30:04 4E58F9D9 110 21:45 D  ",
      "PCUSENET 001       11 04/20/1995 21:30:04 C26BC663 110 21:45 M  ",
      "README              0 04/20/1995 21:30:04 00000000 110 21:45 M  ",
      "README   TXT        5 04/20/1995 21:30:04 3610A686 110 21:45 M  ",
      "TVLIST   TXT        2 04/20/1995 21:30:04 B3EC7A04 110 21:45 E  ",
  };
  std::vector<std::string> logLines = runLogHeader("04-20-1995", "21:45:10");
  logLines.insert(logLines.end(), catalogue.begin(), catalogue.end());
  // The new history: this pass's lines and the old line of day 109, in byte order (the aged
  // one of day 107 is dropped).
  std::vector<std::string> history = catalogue;
  // The two OLD lines are equal up to the day, and 109 sorts before 110, so the old line goes
  // straight after the 0000FFFF one.
  history.insert(history.begin() + 1,
                 "OLD      ZIP       11 04/20/1995 21:30:04 4E58F9D9 109 20:15 M  ");
  // The counts tie up: 4 upload names and 2 secure names make 6 sent, which is also 2 received, 3
  // missed and 1 excluded. Of the 6 files that arrived, 2 were listed, leaving 4 extra.
  const std::vector<std::string> statistics = {
      "",
      "Files Sent    :   6   FidoNet Mail  :   0   FidoNet Found :   1",
      "Files Received:   2   Secure List   :   2   Secure Found  :   1",
      "Files Missed  :   3   Weather Files :   1   Weather Found :   0",
      "Files Excluded:   1   USA Today List:   0   USA Today Fnd :   0",
      "Exclude List  :   2   Sport Files   :   0   Sports Found  :   0",
      "Flag Files    :   1   Usenet Bags   :   1   Usenet Found  :   1",
      "Extra Files   :   4   Rime Bundles  :   0   Rime Found    :   0",
      "",
      "Your receiving of files on this dish is:  50%",
      "Elapsed time to process this pass was  :##### seconds",
  };

  std::vector<std::string> console;
  auto show = [&console](const std::vector<std::string>& lines) {
    console.insert(console.end(), lines.begin(), lines.end());
  };
  // CRCs are reported in the order the files were added to incoming, while the moves further down
  // follow the sorted catalogue.
  show({"Checking the CRC-32 value of ../in/README.TXT",
        "Checking the CRC-32 value of ../in/PCUSENET.001",
        "Checking the CRC-32 value of ../in/OLD.ZIP",
        "Checking the CRC-32 value of ../in/0000FFFF.PKT",
        "Checking the CRC-32 value of ../in/README",
        "Checking the CRC-32 value of ../in/TVLIST.TXT", kSeparatorLine});
  show(report);
  show({kSeparatorLine, "Moved   ... This is a new file coming in  :  0000FFFF.PKT",
        "Deleted ... This file is a duplicate      :  OLD.ZIP",
        "Moved   ... This is a new file coming in  :  PCUSENET.001",
        "Moved   ... This is a new file coming in  :  README.   ",
        "Moved   ... This is a new file coming in  :  README.TXT",
        "Moved   ... This was in the Exlude List   :  TVLIST.TXT", kSeparatorLine});
  show(logLines);
  show({kSeparatorLine, "", "", "Please wait while I generate a new 'PROCESSED' file"});
  show(history);
  show({kSeparatorLine});
  show(statistics);
  // The console ends its lines with LF, the written files with CRLF. The elapsed seconds vary from
  // run to run, so they are masked before comparing.
  EXPECT_EQ(bannerText() + lf(console), maskElapsed(r.console));

  // The report file holds the statistics directly after the missed files, but the console shows
  // them last. Appending them before show(report) would put them on the expected console twice.
  report.insert(report.end(), statistics.begin(), statistics.end());
  EXPECT_EQ(crlf(report), maskElapsed(st.read("report/DWARD.NOT")));
  // The copy named after the day of the year must match byte for byte, elapsed time included, so
  // neither side is masked.
  EXPECT_EQ(st.read("report/DWARD.NOT"), st.read("report/DWARD.110"));
  EXPECT_EQ(crlf(logLines), st.read("log/DWARD.LOG"));
  EXPECT_EQ(crlf(history), st.read("prog/DWARD.PRC"));
  // After the pass the trace file is compared with the text for the last phase alone; the order of
  // the phases is checked by the next test.
  EXPECT_EQ(traceText("Normal Exit"), st.read("prog/DWARD.DBG"));

  // Incoming must end empty: the duplicate is deleted and the other five files are spread over the
  // four directories below.
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ(std::vector<std::string>({"0000FFFF.PKT"}), st.list("fido"));
  EXPECT_EQ(std::vector<std::string>({"PCUSENET.001"}), st.list("usenet"));
  EXPECT_EQ(std::vector<std::string>({"README", "README.TXT"}), st.list("other"));
  EXPECT_EQ(std::vector<std::string>({"TVLIST.TXT"}), st.list("exclude"));
  // The whole listing is compared, so a temporary file left behind in the program directory would
  // fail here.
  EXPECT_EQ(std::vector<std::string>(
                {"DWARD.CFG", "DWARD.DBG", "DWARD.EXC", "DWARD.JRN", "DWARD.LCK", "DWARD.PRC"}),
            st.list("prog"));
  // The lock file names the process that held it.
  std::string lock = st.read("prog/DWARD.LCK");
  // Digits, then CRLF: in "1234\r\n" the first non-digit is at 4, which is 6 - 2. The size test
  // comes first because size() - 2 would wrap around on a shorter text.
  EXPECT_TRUE(lock.size() > 2 && lock.find_first_not_of("0123456789") == lock.size() - 2 &&
              lock.substr(lock.size() - 2) == "\r\n")
      << lock;
  // The moved file must carry its own modification time, not the time of the move.
  EXPECT_EQ(kDefaultMtime, st.mtime("other/README.TXT"));
}

TEST(Pass, EveryPhaseLeavesItsTraceLineInOrder) {
  Station st;
  layOutStation(st);
  // Without a history there are no earlier lines to match or to age, yet the phases that read and
  // rebuild it are still expected below.
  st.remove("prog/DWARD.PRC");
  std::vector<std::string> phases = tracedPhases(st, "1995-04-20 21:45:10");
  if (phases.empty()) GTEST_SKIP() << "no strace";
  // The comparison is exact, so adding, renaming or reordering a phase in the program means
  // changing this list too.
  EXPECT_EQ(std::vector<std::string>({"Initialization Complete",
                                      "Set-Up Complete",
                                      "Read The Config File",
                                      "Config Conversion",
                                      "Files Counted",
                                      "Data Collected",
                                      "Data Formatted",
                                      "CRC-32 Complete",
                                      "Julian Calculated",
                                      "Data Sorted",
                                      "Data Complete",
                                      "Exclude List",
                                      "Upload List",
                                      "Secure List",
                                      "1st Pass Analysis",
                                      "NOT File",
                                      "Processed Files Read",
                                      "True File Count Done",
                                      "Files Moved",
                                      "Log File Created",
                                      "New Processed File Ready",
                                      "PRC Sorted",
                                      "PRC Printed",
                                      "Percentages Finished",
                                      "Output Converted",
                                      "Timer Finished",
                                      "Normal Exit"}),
            phases);
}

}  // namespace
}  // namespace dwtest
