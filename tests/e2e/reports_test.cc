// The run log, the statistics block and the elapsed-time line, end to end.
#include <gtest/gtest.h>

#include "station.h"

namespace dwtest {
namespace {

// A station with two incoming files that the upload list names, run at 21:45:10 on day 110.
struct TwoFileStation {
  Station st;
  TwoFileStation() {
    st.addIncoming("README.TXT", "hello");
    st.addIncoming("TVLIST.TXT", "");
    st.writeUploadList({"README.TXT", "TVLIST.TXT"});
  }
  // A file's log line: both files are new, so routing moved them (flag M).
  std::string logLine(const std::string& name, const std::string& size,
                      const std::string& content) const {
    const char flag = 'M';
    std::string base = name.substr(0, name.find('.'));
    base.resize(8, ' ');
    return base + " TXT " + size + " 04/20/1995 21:30:04 " + crcText(crcOf(content)) +
           " 110 21:45 " + flag + "  ";
  }
  std::vector<std::string> expectedLog() const {
    std::vector<std::string> log = runLogHeader("04-20-1995", "21:45:10");
    log.push_back(logLine("README.TXT", "       5", "hello"));
    log.push_back(logLine("TVLIST.TXT", "       0", ""));
    return log;
  }
};

// The console from the line that begins with `first` up to the next separator line, inclusive.
std::string sectionFrom(const std::string& console, const std::string& first) {
  std::size_t begin = console.find("\n" + first);
  if (begin == std::string::npos) return "<no " + first + ">";
  std::size_t end = console.find("\n" + kSeparatorLine + "\n", begin + 1);
  if (end == std::string::npos) return console.substr(begin + 1);
  return console.substr(begin + 1, end + kSeparatorLine.size() + 1 - begin);
}

// The fixed words around 5 characters of seconds: blanks, then digits.
bool isElapsedLine(const std::string& line) {
  const std::string head = "Elapsed time to process this pass was  :", tail = " seconds";
  return line.size() == head.size() + 5 + tail.size() && line.rfind(head, 0) == 0 &&
         tailOf(line, tail.size()) == tail && isElapsedField(line.substr(head.size(), 5));
}

TEST(Reports, RunLogIsShownAndReplacesTheOldLog) {
  TwoFileStation s;
  s.st.write("log/DWARD.LOG",
             crlf({"an older log", "", "of more lines", "than", "this run", "has", "written"}));
  RunResult r = s.st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::vector<std::string> log = s.expectedLog();
  EXPECT_EQ(crlf(log), s.st.read("log/DWARD.LOG"));
  EXPECT_EQ(lf(log) + kSeparatorLine + "\n", sectionFrom(r.console, log[0])) << r.console;
}

TEST(Reports, RunThatEndsEarlyLeavesTheLogAlone) {
  Station st;
  st.writeUploadList({"README.TXT"});
  st.write("log/DWARD.LOG", crlf({"the log of an earlier run"}));
  RunResult r = st.run();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(crlf({"the log of an earlier run"}), st.read("log/DWARD.LOG"));
  EXPECT_EQ(std::string::npos, r.console.find("Log File for")) << r.console;
  EXPECT_EQ(std::string::npos, r.console.find("Files Sent")) << r.console;
}

TEST(Reports, StatisticsAndElapsedTimeEndTheConsoleAndThePassReports) {
  TwoFileStation s;
  RunResult r = s.st.run();
  ASSERT_EQ(0, r.status) << r.console;
  // Both files are expected and arrive once the upload list is read; neither is a secure
  // category, so only the sent and received counts and the flag file are non-zero.
  const std::string sent = "  2";
  std::vector<std::string> block = {
      "",
      "Files Sent    : " + sent + "   FidoNet Mail  :   0   FidoNet Found :   0",
      "Files Received: " + sent + "   Secure List   :   0   Secure Found  :   0",
      "Files Missed  :   0   Weather Files :   0   Weather Found :   0",
      "Files Excluded:   0   USA Today List:   0   USA Today Fnd :   0",
      "Exclude List  :   0   Sport Files   :   0   Sports Found  :   0",
      "Flag Files    :   1   Usenet Bags   :   0   Usenet Found  :   0",
      "Extra Files   :   0   Rime Bundles  :   0   Rime Found    :   0",
      "",
      "Your receiving of files on this dish is: 100%",
  };
  // The elapsed seconds depend on the machine; the line's shape does not.
  std::string elapsed = lastLine(r.console);
  ASSERT_NE(r.console, elapsed);
  elapsed.pop_back();  // its line end, checked with the whole tail below
  EXPECT_TRUE(isElapsedLine(elapsed)) << elapsed;
  block.push_back(elapsed);
  const std::string tail = kSeparatorLine + "\n" + lf(block);
  EXPECT_EQ(tail, tailOf(r.console, tail.size()));
  std::string report = s.st.read("report/DWARD.NOT");
  EXPECT_EQ(crlf(block), tailOf(report, crlf(block).size()));
  // A first pass of the day (after 06:00, no day pass file yet) writes the same report twice.
  EXPECT_EQ(report, s.st.read("report/DWARD.110"));
  EXPECT_EQ(traceText("Normal Exit"), s.st.read("prog/DWARD.DBG"));
}

}  // namespace
}  // namespace dwtest
