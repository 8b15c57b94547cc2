// The processed-files history DWARD.PRC, end to end: a missing or empty file, odd line lengths,
// the three-day rule before and after 1999, the merged order and repeated files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "disposition_helpers.h"

namespace dwtest {
namespace {

const std::string kNoHistory =
    "There was not a DWARD.PRC file to process....generating one now ...";

// The phases from "NOT File" to "True File Count Done".
std::vector<std::string> aroundHistoryRead(const std::vector<std::string>& phases) {
  auto a = std::find(phases.begin(), phases.end(), "NOT File");
  auto b = std::find(phases.begin(), phases.end(), "True File Count Done");
  if (a == phases.end() || b == phases.end() || b < a) return {"<not found>"};
  return std::vector<std::string>(a, b + 1);
}

TEST(History, MissingOrEmptyHistoryFile) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty DWARD.PRC" : "no DWARD.PRC");
    Station st;
    st.writeUploadList({"B.TXT", "A.TXT"});
    st.addIncoming("B.TXT", "bee\n");
    st.addIncoming("A.TXT", "ay\n");
    if (empty) st.write("prog/DWARD.PRC", "");
    RunResult r = st.run({.when = "1995-04-20 21:45:10"});
    EXPECT_EQ(0, r.status) << r.console;
    std::string routing = sectionText({moved("A.TXT"), moved("B.TXT")});
    std::string announced = lf({kNoHistory, kSeparatorLine}) + routing;
    EXPECT_EQ(!empty, r.console.find(announced) != std::string::npos) << r.console;
    EXPECT_EQ(std::string::npos,
              r.console.find(kNoHistory + "\n" + kSeparatorLine + "\n" + kSeparatorLine));
    EXPECT_EQ(empty, r.console.find(kNoHistory) == std::string::npos);
    std::vector<std::string> lines = {catalogueLine("A", "TXT", "ay\n", "110", "21:45", 'M'),
                                      catalogueLine("B", "TXT", "bee\n", "110", "21:45", 'M')};
    EXPECT_EQ(historyText(lines), historySection(r.console));
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));

    // The trace line of the read appears only when the file was missing.
    st.remove("prog/DWARD.PRC");
    if (empty) st.write("prog/DWARD.PRC", "");
    st.addIncoming("C.TXT", "sea\n");
    std::vector<std::string> phases = tracedPhases(st, "1995-04-20 21:50:00");
    if (phases.empty()) continue;
    std::vector<std::string> expected = {"NOT File", "True File Count Done"};
    if (!empty) expected.insert(expected.begin() + 1, "Processed Files Read");
    EXPECT_EQ(expected, aroundHistoryRead(phases));
  }
}

TEST(History, LinesOfAnyLengthAreReadAsSixtyFourCharacters) {
  // On day 1 a line without a day number is still within three days, so both come back.
  Station st;
  std::string zed = catalogueLine("Z", "TXT", "zed\n", "1", "09:00", 'M', "01/01/1995 08:00:00");
  std::string shortLine = "ABCDEFGHIJ";
  std::time_t morning = utc("1995-01-01 08:00:00");
  // Rewritten before this pass's clock, as a pass would have left it.
  st.write("prog/DWARD.PRC", crlf({zed + "EXTRA!", shortLine}), morning);
  st.writeUploadList({"Z.TXT", "M.TXT"});
  st.addIncoming("Z.TXT", "zed\n", morning);  // the history's file again: a duplicate
  st.addIncoming("M.TXT", "em\n", morning);
  RunResult r = st.run({.when = "1995-01-01 21:45:10"});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("M.TXT"), duplicate("Z.TXT")}), routingSection(r.console));
  std::vector<std::string> lines = {
      shortLine + std::string(54, ' '),
      catalogueLine("M", "TXT", "em\n", "1", "21:45", 'M', "01/01/1995 08:00:00"), zed,
      catalogueLine("Z", "TXT", "zed\n", "1", "21:45", 'D', "01/01/1995 08:00:00")};
  EXPECT_EQ(historyText(lines), historySection(r.console));
  EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
}

TEST(History, KeepsTheLinesOfTheLastThreeDays) {
  static const struct {
    const char* days[3];    // run dates, the second two and three days after the first
    const char* fields[3];  // their day fields
  } cases[] = {
      {{"1995-04-20", "1995-04-22", "1995-04-23"}, {"110", "112", "113"}},
      {{"2026-12-20", "2026-12-22", "2026-12-23"}, {"677", "679", "680"}},
      {{"1997-09-24", "1997-09-26", "1997-09-27"}, {"998", "000", "001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days[0]);
    Station st;
    std::vector<std::string> lines;
    const char* names[3] = {"A", "B", "C"};
    for (int k = 0; k < 3; ++k) {
      std::string when = std::string(c.days[k]) + " 10:00:00";
      std::string content = std::string(names[k]) + " file\n";
      st.writeUploadList({std::string(names[k]) + ".TXT"});
      st.addIncoming(std::string(names[k]) + ".TXT", content, utc(when) - 60);
      RunResult r = st.run({.when = when});
      ASSERT_EQ(0, r.status) << r.console;
      std::string dateTime = std::string(c.days[k]).substr(5, 2) + "/" +
                             std::string(c.days[k]).substr(8, 2) + "/" +
                             std::string(c.days[k]).substr(0, 4) + " 09:59:00";
      lines.push_back(catalogueLine(names[k], "TXT", content, c.fields[k], "10:00", 'M', dateTime));
      // Two days later the first line is still there; three days later it is gone.
      std::vector<std::string> kept(k == 2 ? lines.begin() + 1 : lines.begin(), lines.end());
      EXPECT_EQ(historyText(kept), historySection(r.console)) << "run " << k;
      EXPECT_EQ(crlf(kept), st.read("prog/DWARD.PRC")) << "run " << k;
    }
  }
}

TEST(History, MergedLinesAreWrittenInByteOrder) {
  Station st;
  std::string bag = catalogueLine("PCUSENET", "001", "bag\n", "110", "08:00", 'M');
  st.write("prog/DWARD.PRC", crlf({bag}));
  st.writeUploadList({"ABC.ZIP", "AB.ZIP", "0000FFFF.PKT"});
  st.addIncoming({{"ABC.ZIP", "abc\n"}, {"AB.ZIP", "ab\n"}, {"0000FFFF.PKT", "packet\n"}});
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
  EXPECT_EQ(0, r.status) << r.console;
  std::vector<std::string> lines = {
      catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M'),
      catalogueLine("AB", "ZIP", "ab\n", "110", "21:45", 'M'),
      catalogueLine("ABC", "ZIP", "abc\n", "110", "21:45", 'M'), bag};
  EXPECT_EQ(historyText(lines), historySection(r.console));
  EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
}

TEST(History, FileSeenAgainTheSameDayGetsALinePerPass) {
  Station st;
  st.writeUploadList({"X.ZIP"});
  const char* passes[] = {"1995-04-20 21:45:10", "1995-04-20 21:45:50", "1995-04-20 22:05:00"};
  for (const char* when : passes) {
    st.addIncoming("X.ZIP", "same bytes\n");
    ASSERT_EQ(0, st.run({.when = when}).status) << when;
  }
  // Equal up to the day field, then by stamp, and within one minute by flag (D before M).
  EXPECT_EQ(crlf({catalogueLine("X", "ZIP", "same bytes\n", "110", "21:45", 'D'),
                  catalogueLine("X", "ZIP", "same bytes\n", "110", "21:45", 'M'),
                  catalogueLine("X", "ZIP", "same bytes\n", "110", "22:05", 'D')}),
            st.read("prog/DWARD.PRC"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ("same bytes\n", st.read("other/X.ZIP"));
}

}  // namespace
}  // namespace dwtest

namespace dwtest {
namespace {

// A history edited out of order (and with odd line lengths and repeated lines) gives the same
// console and files as the same lines in order.
TEST(History, OrderOfTheOldHistoryChangesNothing) {
  std::string kept = catalogueLine("KEPT", "TXT", "kept\n", "109", "08:00", 'M');
  std::string again = catalogueLine("AGAIN", "ZIP", "again\n", "110", "08:00", 'M');
  std::string gone = catalogueLine("GONE", "TXT", "gone\n", "107", "08:00", 'M');
  std::string tail = catalogueLine("ZZ", "TXT", "zz\n", "110", "09:00", 'D');
  std::string shortLine = "SHORT" + std::string(46, ' ') + "110";  // 54 characters
  std::vector<std::string> inOrder = {again, again, kept, kept + "LONGER", shortLine, tail};
  std::vector<std::string> shuffled = {tail, kept + "LONGER", again, shortLine, kept, again, gone};
  inOrder.insert(inOrder.begin() + 2, gone);
  std::string results[2][3];  // console from the history on, history file, run log
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "in order" : "out of order");
    Station st;
    st.write("prog/DWARD.PRC", crlf(k == 0 ? inOrder : shuffled));
    st.writeUploadList({"AGAIN.ZIP", "NEW.TXT"});
    st.addIncoming("AGAIN.ZIP", "again\n");  // a duplicate of two identical old lines
    st.addIncoming("NEW.TXT", "new\n");
    RunResult r = st.run({.when = "1995-04-20 21:45:10"});
    ASSERT_EQ(0, r.status) << r.console;
    EXPECT_EQ(sectionText({duplicate("AGAIN.ZIP"), moved("NEW.TXT")}), routingSection(r.console));
    std::vector<std::string> lines = {again,
                                      again,
                                      catalogueLine("AGAIN", "ZIP", "again\n", "110", "21:45", 'D'),
                                      kept,
                                      kept,
                                      catalogueLine("NEW", "TXT", "new\n", "110", "21:45", 'M'),
                                      shortLine + std::string(10, ' '),
                                      tail};
    EXPECT_EQ(historyText(lines), historySection(r.console));
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
    results[k][0] = r.console.substr(r.console.find("\n\nPlease wait"));
    results[k][1] = st.read("prog/DWARD.PRC");
    results[k][2] = st.read("log/DWARD.LOG");
  }
  for (int f = 0; f < 3; ++f) EXPECT_EQ(results[0][f], results[1][f]) << "output " << f;
}

// A Ctrl-Z inside the history is damage: it costs the line it is in (its text ends there), and
// every line after it is still read, so a file resent after it is still a duplicate.
TEST(History, CtrlZInsideTheHistoryCostsOnlyItsLine) {
  Station st;
  std::string a = catalogueLine("A", "TXT", "ay\n", "110", "08:00", 'M');
  std::string b = catalogueLine("B", "TXT", "bee\n", "110", "08:00", 'M');
  std::string c = catalogueLine("C", "TXT", "sea\n", "110", "08:00", 'M');
  std::string d = catalogueLine("D", "TXT", "dee\n", "110", "08:00", 'M');
  std::string damaged = b.substr(0, 57) + "\x1A" + b.substr(58);  // inside the stamp
  st.write("prog/DWARD.PRC",
           crlf({a, damaged, c,
                 "\x1A"
                 "lost",
                 d}),
           utc("1995-04-20 09:00:00"));
  st.writeUploadList({"D.TXT", "E.TXT"});
  st.addIncoming("D.TXT", "dee\n");  // resent after the Ctrl-Z
  st.addIncoming("E.TXT", "ee\n");
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
  ASSERT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({duplicate("D.TXT"), moved("E.TXT")}), routingSection(r.console));
  std::vector<std::string> lines = {a,
                                    b.substr(0, 57) + std::string(7, ' '),
                                    c,
                                    d,
                                    catalogueLine("D", "TXT", "dee\n", "110", "21:45", 'D'),
                                    catalogueLine("E", "TXT", "ee\n", "110", "21:45", 'M')};
  EXPECT_EQ(historyText(lines), historySection(r.console));
  EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
}

// A pass whose clock is earlier than the history's last rewrite (a board without its clock
// battery, a clock a day back) keeps every old line, says so in one line, and leaves the time
// of the last rewrite as it was, so a next pass on that clock keeps them too; the dry run shows
// the same, and --check warns. A right clock drops the lines older than three days as always.
TEST(History, ClockEarlierThanTheLastRewriteDropsNoLine) {
  const std::string kWarning =
      "The clock is earlier than the last rewrite of DWARD.PRC: this pass drops no line from the "
      "history.";
  const std::string kCheckWarning =
      "The clock is earlier than the last rewrite of DWARD.PRC: a pass drops no line from the "
      "history until the clock is right";
  static const struct {
    const char* what;
    const char* when;
    bool behind;
  } cases[] = {
      {"1970", "1970-01-01 00:05:00", true},
      {"1980", "1980-01-01 00:00:30", true},
      {"one day back", "1995-04-19 21:45:10", true},
      {"a minute back", "1995-04-20 21:59:00", true},
      {"right clock, two days on", "1995-04-22 21:45:10", false},
  };
  const std::time_t rewritten = utc("1995-04-20 22:00:00");
  std::string old1 = catalogueLine("OLD", "ZIP", "old\n", "108", "08:00", 'M');
  std::string old2 = catalogueLine("SEEN", "TXT", "seen\n", "110", "21:45", 'M');
  std::string old3 = catalogueLine("TWO", "TXT", "two\n", "109", "21:45", 'M');
  const std::string history = crlf({old1, old2, old3});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st;
    st.write("prog/DWARD.PRC", history, rewritten);
    st.writeUploadList({"SEEN.TXT", "NEW.TXT"});
    st.addIncoming("SEEN.TXT", "seen\n");  // the history's file resent: a duplicate
    st.addIncoming("NEW.TXT", "new\n");

    RunResult check = st.run({.when = c.when, .args = {"--check"}});
    EXPECT_EQ(c.behind ? 78 : 0, check.status) << check.console;
    EXPECT_EQ(c.behind, check.console.find(kCheckWarning + "\n") != std::string::npos)
        << check.console;
    RunResult dry = st.run({.when = c.when, .args = {"--dry-run"}});
    EXPECT_EQ(0, dry.status) << dry.console;
    EXPECT_EQ(history, st.read("prog/DWARD.PRC"));
    RunResult r = st.run({.when = c.when});
    ASSERT_EQ(0, r.status) << r.console;
    EXPECT_EQ(sectionText({moved("NEW.TXT"), duplicate("SEEN.TXT")}), routingSection(r.console));
    std::string section = historySection(r.console);
    EXPECT_EQ(c.behind, section.find("\n" + kWarning + "\n") != std::string::npos) << section;
    EXPECT_EQ(c.behind,
              historySection(dry.console).find("\n" + kWarning + "\n") != std::string::npos)
        << dry.console;
    std::string now = st.read("prog/DWARD.PRC");
    // Every old line kept, or only those of the last three days.
    for (const std::string& line : {old1, old2, old3}) {
      bool kept = c.behind || line == old2;  // day 112 keeps day 110 only
      EXPECT_EQ(kept, now.find(line + "\r\n") != std::string::npos) << line;
    }
    EXPECT_EQ(c.behind ? 5u : 3u,
              static_cast<std::size_t>(std::count(now.begin(), now.end(), '\n')))
        << now;
    EXPECT_EQ(c.behind ? rewritten : utc(c.when), st.mtime("prog/DWARD.PRC"));
    if (!c.behind) continue;
    // Still behind on the next pass: nothing dropped again.
    st.addIncoming("NEW2.TXT", "new2\n");
    st.writeUploadList({"NEW2.TXT"});
    RunResult again = st.run({.when = c.when});
    ASSERT_EQ(0, again.status) << again.console;
    EXPECT_NE(std::string::npos, historySection(again.console).find("\n" + kWarning + "\n"));
    EXPECT_NE(std::string::npos, st.read("prog/DWARD.PRC").find(old1 + "\r\n"));
  }
}

// A pass killed in the middle of routing leaves what it did in DWARD.JRN; the next pass takes
// each act the disk shows done into the history before it reads it, so a file the killed pass
// moved or deleted is never taken for a new one and is recorded once (in copy mode a source
// whose copy was named is deleted as the pass would have), and the journal is emptied. A dry run of
// that pass says what it would add, decides as the pass does and changes nothing.
TEST(History, AKilledPassesActsReachTheHistoryThroughTheJournal) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  const std::string old = catalogueLine("B", "TXT", "bee\n", "109", "20:00", 'M');
  auto line = [](const char* base, const char* content, const char* stamp, char flag) {
    return catalogueLine(base, "TXT", content, "110", stamp, flag);
  };
  struct Case {
    const char* name;
    const char* copyMode;
    const char* kill;  // the call whose entry kills the pass (renames: claims and copies too)
    std::size_t recovered;
    std::vector<std::string> routed;  // the next pass's routing lines
    std::vector<std::string> history;
  };
  const Case cases[] = {
      {"rename mode: A moved, B deleted, killed before C's rename",
       "",
       "inject=renameat2:signal=KILL:when=3",
       2,
       {moved("C.TXT")},
       {line("A", "ay\n", "21:45", 'M'), old, line("B", "bee\n", "21:45", 'D'),
        line("C", "sea\n", "21:50", 'M')}},
      // The sources of the copies go as the killed pass would have deleted them: incoming is
      // empty, and the pass ends there.
      {"copy mode: every copy named, B deleted, killed before a source goes",
       "Y",
       "inject=renameat2:signal=KILL:when=4",
       3,
       {},
       {line("A", "ay\n", "21:45", 'M'), old, line("B", "bee\n", "21:45", 'D'),
        line("C", "sea\n", "21:45", 'M')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto killedPass = [&](Station& st) {
      st.setConfig({{16, c.copyMode}});
      st.writeUploadList({"A.TXT", "B.TXT", "C.TXT"});
      st.addIncoming({{"A.TXT", "ay\n"}, {"B.TXT", "bee\n"}, {"C.TXT", "sea\n"}});
      st.write("prog/DWARD.PRC", crlf({old}));
      RunResult r = st.run({.prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                       "trace=renameat2", "-e", c.kill}});
      EXPECT_NE(0, r.status) << r.console;
      EXPECT_EQ(crlf({old}), st.read("prog/DWARD.PRC"));
    };
    Station st, twin;
    killedPass(st);
    killedPass(twin);
    const std::string when = "1995-04-20 21:50:00";
    RunResult next = st.run({.when = when});
    EXPECT_EQ(0, next.status) << next.console;
    EXPECT_NE(std::string::npos,
              next.console.find("An interrupted pass had handled " + std::to_string(c.recovered) +
                                " files that DWARD.PRC did not hold: they are in it now.\n"))
        << next.console;
    EXPECT_EQ(c.routed.empty() ? "<no routing section>" : sectionText(c.routed),
              routingSection(next.console));
    EXPECT_EQ(crlf(c.history), st.read("prog/DWARD.PRC"));
    EXPECT_EQ("", st.read("prog/DWARD.JRN"));
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
      EXPECT_FALSE(st.exists(std::string("in/") + name));
    EXPECT_EQ("ay\n", st.read("other/A.TXT"));
    EXPECT_EQ("sea\n", st.read("other/C.TXT"));

    RunResult dry = expectDryRunAgrees(twin, next, c.name, {}, when);
    EXPECT_NE(std::string::npos,
              dry.console.find("An interrupted pass had handled " + std::to_string(c.recovered) +
                               " files that DWARD.PRC did not hold: a pass would add them to "
                               "it.\n"))
        << dry.console;
    std::string wouldWrite = "<no history section>";
    if (!c.routed.empty()) {
      wouldWrite = historyText(c.history);
      const std::string heading = "Please wait while I generate a new 'PROCESSED' file";
      wouldWrite.replace(wouldWrite.find(heading), heading.size(),
                         "Please wait while I work out the new 'PROCESSED' file I would generate");
    }
    EXPECT_EQ(wouldWrite, historySection(dry.console));
  }
}

}  // namespace
}  // namespace dwtest
