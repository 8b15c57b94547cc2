// `dishward --check` over sound and broken stations: each problem gives its line and status 78,
// and the station is left exactly as it was.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/snapshot.h"
#include "disposition_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

// Runs the check over stations with known faults and compares its lines, its status and the
// station's files with what each case expects. A CheckCase carries a set-up step and the problem
// lines it should cause; expectCheck builds a sound station, applies the step, runs the check and
// adds the summary line itself. Several tests also run the dry run or the real pass on stations
// prepared the same way, which holds the check's words against what the pass does. Cases that need
// root, another user, a mount or FUSE tools are skipped where these are missing.
struct CheckCase {
  const char* what;
  // A std::function and not a plain pointer, because some set-ups capture a mount's path, a copy
  // mode or the name of an output file.
  std::function<void(Station&)> setUp;
  // The lines in the order the check prints them, without the closing summary. An empty list means
  // a sound station and status 0.
  std::vector<std::string> problems;
};

// A station the check finds sound: the default one with its upload list.
void soundStation(Station& st) { st.writeUploadList({"A.TXT"}); }

// The count picks the wording: 0 gives "no problem found", 1 gives "1 problem found" and 2 gives
// "2 problems found". Warnings and notes are not counted, so a caller passes the number of
// problems, not of lines.
std::string summary(std::size_t problems) {
  if (problems == 0) return "Check done: no problem found.";
  return "Check done: " + std::to_string(problems) +
         (problems == 1 ? " problem found." : " problems found.");
}

// Runs the check on a station made by `c.setUp` and compares its console, status and the
// station before and after.
void expectCheck(const CheckCase& c, bool asOtherUser) {
  Station st;
  soundStation(st);
  // Opened before the case's own set-up, so that a right the case takes away stays taken away when
  // the other user runs the check.
  if (asOtherUser) st.openToAll();
  c.setUp(st);
  // Taken after the set-up, so the comparison at the end sees only what the check itself changed.
  auto before = snapshot(st.root);
  RunResult r = st.run({.when = "1995-04-20 21:45:10",
                        .prefix = asOtherUser ? asNobody() : std::vector<std::string>{},
                        .args = {"--check"}});
  // The summary's number comes from the size of the problem list, so a case that expects a line
  // too many or too few fails on the summary as well.
  std::vector<std::string> lines = c.problems;
  lines.push_back(summary(c.problems.size()));
  EXPECT_EQ(lf(lines), r.console) << c.what;
  EXPECT_EQ("", r.errors) << c.what;
  EXPECT_EQ(c.problems.empty() ? 0 : 78, r.status) << c.what;
  // Nothing written: no trace file, no report, no record; the probes are gone.
  EXPECT_EQ(before, snapshot(st.root)) << c.what;
}

TEST(Check, EachProblemOfTheStationGivesItsLine) {
  const CheckCase cases[] = {
      {"sound station", [](Station&) {}, {}},
      {"trailing blanks after directory names",
       [](Station& st) {
         // The number in each pair is the line of DWARD.CFG, counted from 1. The blanks follow the
         // default directories' names, so a check that kept them would look for directories that
         // are not there.
         st.setConfig({{5, "../lists "}, {7, "../fido  "}, {12, "../log "}, {13, "../report   "}});
       },
       {}},
      {"no DWARD.CFG",
       [](Station& st) { st.remove("prog/DWARD.CFG"); },
       {"DWARD.CFG is not in the current directory"}},
      {"20 lines",
       [](Station& st) {
         st.config.pop_back();
         st.writeConfig();
       },
       {"DWARD.CFG has 20 lines; it must have exactly 21"}},
      {"22 lines",
       [](Station& st) {
         // An empty line at the end counts like any other, which makes 22.
         st.config.push_back("");
         st.writeConfig();
       },
       {"DWARD.CFG has 22 lines; it must have exactly 21"}},
      {"missing destination",
       [](Station& st) {
         st.setConfig({{9, "../nowhere"}});
       },
       {"DWARD.CFG line 9 (Usenet bag directory): ../nowhere does not exist"}},
      {"missing log directory",
       [](Station& st) {
         st.setConfig({{12, "../nolog"}});
       },
       {"DWARD.CFG line 12 (log directory): ../nolog does not exist"}},
      {"a file for a directory",
       [](Station& st) {
         // The name exists but is a plain file, so the check must tell this apart from a missing
         // directory.
         st.write("afile", "x");
         st.setConfig({{11, "../afile"}});
       },
       {"DWARD.CFG line 11 (weather, news and sport directory): ../afile is not a directory"}},
      {"empty destination",
       [](Station& st) {
         // A path is the configured directory, a slash and the file name. With nothing before the
         // slash, a file would go to the root directory, hence the "into /" in the message.
         st.setConfig({{8, ""}});
       },
       {"DWARD.CFG line 8 (directory for other files): empty, so the pass would move files "
        "into /"}},
      {"blank incoming line",
       [](Station& st) {
         // Blanks at the end of a directory line do not count, so a line of three blanks is judged
         // like an empty one.
         st.setConfig({{6, "   "}});
       },
       {"DWARD.CFG line 6 (incoming directory): empty, so the pass would take the files of / "
        "as incoming files"}},
      {"incoming directory is the program directory",
       [](Station& st) {
         st.setConfig({{6, "../prog"}});
       },
       {"DWARD.CFG line 6 (incoming directory): ../prog is the program directory; the pass "
        "would move its own files"}},
      {"destination is the incoming directory",
       [](Station& st) {
         // The slash at the end must not hide that this is the incoming directory, and the message
         // shows the text as it stands in the line.
         st.setConfig({{10, "../in/"}});
       },
       {"DWARD.CFG line 10 (Rime bundle directory): ../in/ is the incoming directory"}},
      {"destinations that hold the station's own files",
       [](Station& st) {
         // One case for each directory that holds the station's own files: program, lists, log and
         // report. The spellings differ on purpose, with a dot and a final slash among them.
         st.setConfig({{7, "."}, {8, "../lists"}, {9, "../log/"}, {11, "../report"}});
       },
       {"DWARD.CFG line 7 (FidoNet mail directory): . is the program directory; a received "
        "file named like one of the station's own files there stays in incoming",
        "DWARD.CFG line 8 (directory for other files): ../lists is the lists directory; a "
        "received file named like one of the station's own files there stays in incoming",
        "DWARD.CFG line 9 (Usenet bag directory): ../log/ is the log directory; a received "
        "file named like one of the station's own files there stays in incoming",
        "DWARD.CFG line 11 (weather, news and sport directory): ../report is the report "
        "directory; a received file named like one of the station's own files there stays in "
        "incoming"}},
      {"switches that look meant to be on",
       [](Station& st) {
         // Six switches are changed but four lines are expected. "N" and an empty line are plainly
         // off, while "y", " Y", "Yes" and "Y " look like an attempt at Y and are off all the
         // same.
         st.setConfig({{15, "y"}, {16, " Y"}, {17, "Yes"}, {18, "N"}, {19, ""}, {21, "Y "}});
       },
       {"DWARD.CFG line 15 (move excluded files): \"y\" is off; a switch is on only when its "
        "line is exactly Y",
        "DWARD.CFG line 16 (copy mode): \" Y\" is off; a switch is on only when its line is "
        "exactly Y",
        "DWARD.CFG line 17 (expect Usenet bags): \"Yes\" is off; a switch is on only when its "
        "line is exactly Y",
        "DWARD.CFG line 21 (expect sport files): \"Y \" is off; a switch is on only when its "
        "line is exactly Y"}},
      {"missing exclude directory, excluded files moved",
       [](Station& st) { fs::remove(st.path("exclude")); },
       {"DWARD.CFG line 14 (exclude directory): ../exclude does not exist"}},
      {"missing exclude directory, excluded files deleted",
       [](Station& st) {
         fs::remove(st.path("exclude"));
         st.setConfig({{15, ""}});
       },
       {}},
      {"texts that hold controls and UTF-8, shown as the console shows a name",
       [](Station& st) {
         // The two bytes C3 89 are one printable UTF-8 letter and stay. ESC and BEL each become a
         // question mark, and C2 9B, a control character written in two bytes, becomes a single
         // one.
         st.setConfig({{9, "../caf\xC3\x89\x1B]0;X\x07"}, {17, "y\xC2\x9B"}});
       },
       {"DWARD.CFG line 9 (Usenet bag directory): ../caf\xC3\x89?]0;X? does not exist",
        "DWARD.CFG line 17 (expect Usenet bags): \"y?\" is off; a switch is on only when its "
        "line is exactly Y"}},
      {"no upload list",
       [](Station& st) { st.remove("lists/UPLD.LST"); },
       {"Upload list ../lists/UPLD.LST is not there; the pass would end without moving a file"}},
      {"empty lists line: the list's path as the pass builds it",
       [](Station& st) {
         st.setConfig({{5, ""}});
       },
       {"Upload list /UPLD.LST is not there; the pass would end without moving a file"}},
      {"a directory for the upload list",
       [](Station& st) {
         // The sound station already has the list as a file, which must go before a directory can
         // take its name. A directory there counts as no list.
         st.remove("lists/UPLD.LST");
         fs::create_directory(st.path("lists/UPLD.LST"));
       },
       {"Upload list ../lists/UPLD.LST is not there; the pass would end without moving a file"}},
      {"several problems, in line order",
       [](Station& st) {
         st.remove("lists/UPLD.LST");
         st.config[20] = "yes";
         st.config[7] = "../in";
         st.config[13] = "../noreport";
         st.config.push_back("a 22nd line");
         st.writeConfig();
       },
       {"DWARD.CFG has 22 lines; it must have exactly 21",
        "DWARD.CFG line 7 (FidoNet mail directory): ../in is the incoming directory",
        "DWARD.CFG line 13 (report directory): ../noreport does not exist",
        "DWARD.CFG line 20 (expect USA Today files): \"yes\" is off; a switch is on only when "
        "its line is exactly Y",
        "Upload list ../lists/UPLD.LST is not there; the pass would end without moving a file"}},
  };
  for (const CheckCase& c : cases) expectCheck(c, false);
}

// A file system the pass writes with no room left is a problem (the pass would stop at its
// first write there, the lock or a report); one nearly full gets a warning that is no problem.
TEST(Check, AFullOrNearlyFullFileSystemIsNamed) {
  // Mounting a small file system needs root, so for other users the whole test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  static const struct {
    const char* what;
    const char* dir;
    const char* size;
    // In the last case 77 << 19 is 77 * 512 KiB = 38.5 MiB. Of the 40 MiB that leaves about 1.5
    // MiB, which the check shows in whole units as 1 MiB.
    std::size_t fill;  // bytes written to it first
    // The summary is part of these lines, unlike in CheckCase, because the number of lines is not
    // the number of problems: the warning stands above a summary of none.
    std::vector<std::string> lines;
    int status;
  } cases[] = {
      {"a full program directory",
       "prog",
       "256k",
       0,
       {"The file system of . is full (0 KiB free); the pass would stop writing there", summary(1)},
       78},
      {"a full log directory",
       "log",
       "64k",
       0,
       {"The file system of ../log is full (0 KiB free); the pass would stop writing there",
        summary(1)},
       78},
      {"a nearly full destination",
       "usenet",
       "40m",
       (std::size_t{77} << 19),
       {"Warning: the file system of ../usenet is nearly full (1 MiB free)", summary(0)},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st;
    soundStation(st);
    st.setConfig({{16, "Y"}});  // copy mode: a destination may be a file system of its own
    // The new file system is empty and hides what the program directory held. The files are read
    // before the mount and written back after it; without that the check would find no DWARD.CFG.
    std::map<std::string, std::string> kept;
    if (std::string(c.dir) == "prog")
      for (const std::string& name : st.list("prog")) kept[name] = st.read("prog/" + name);
    SmallTmpfs fs(st.path(c.dir), c.size);
    if (!fs.mounted) GTEST_SKIP() << "no tmpfs";
    // This has to come before the filling, which may leave no room for even one byte.
    for (const auto& [name, text] : kept) st.write("prog/" + name, text);
    // Filled to the last byte, or to `fill`.
    std::string filler = st.path(std::string(c.dir) + "/filler");
    // The first form writes an exact number of bytes. The second writes until the file system
    // refuses more, so its error message is expected and thrown away.
    std::string command = c.fill
                              ? "head -c " + std::to_string(c.fill) + " /dev/zero >'" + filler + "'"
                              : "cat /dev/zero >'" + filler + "' 2>/dev/null";
    // Filling to the last byte ends in a failed write by design, so the command's status says
    // nothing about the test.
    [[maybe_unused]] int ignored = std::system(command.c_str());
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .args = {"--check"}});
    EXPECT_EQ(lf(c.lines), r.console);
    EXPECT_EQ(c.status, r.status);
  }
}

TEST(Check, WhatTheRunningUserMayNotDo) {
  // Permission bits do not hold root back, so these cases prove something only when the check runs
  // as another user.
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  // The modes pick the right that is missing. 0555 lets the user list a directory but not create
  // in it, 0333 lets the user create but not list, and 0 closes it altogether. The check therefore
  // has separate words for reading and for writing.
  const CheckCase cases[] = {
      {"sound station, another user", [](Station&) {}, {}},
      {"read-only destination",
       [](Station& st) { st.chmod("usenet", 0555); },
       {"DWARD.CFG line 9 (Usenet bag directory): the pass cannot write in ../usenet: Access "
        "denied (error 5: Permission denied)"}},
      {"read-only incoming directory",
       [](Station& st) { st.chmod("in", 0555); },
       {"DWARD.CFG line 6 (incoming directory): the pass cannot write in ../in: Access denied "
        "(error 5: Permission denied)"}},
      {"unlistable incoming directory",
       [](Station& st) { st.chmod("in", 0333); },
       {"DWARD.CFG line 6 (incoming directory): the pass cannot read ../in: Access denied (error "
        "5: Permission denied)"}},
      {"read-only report directory",
       [](Station& st) { st.chmod("report", 0555); },
       {"DWARD.CFG line 13 (report directory): the pass cannot write in ../report: Access denied "
        "(error 5: Permission denied)"}},
      {"read-only exclude directory",
       [](Station& st) { st.chmod("exclude", 0555); },
       {"DWARD.CFG line 14 (exclude directory): the pass cannot write in ../exclude: Access denied "
        "(error 5: Permission denied)"}},
      {"closed lists directory",
       [](Station& st) { st.chmod("lists", 0); },
       {"DWARD.CFG line 5 (lists directory): the pass cannot read ../lists: Access denied (error "
        "5: Permission denied)"}},
      {"destination behind a closed directory",
       [](Station& st) {
         // The inner directory is made first, while its parent is still open. With the parent at
         // mode 0 the user cannot even look the inner one up, so the check says it cannot be
         // reached and not that it does not exist.
         fs::create_directories(st.path("deep/fido"));
         st.chmod("deep", 0);
         st.setConfig({{7, "../deep/fido"}});
       },
       {"DWARD.CFG line 7 (FidoNet mail directory): ../deep/fido cannot be reached (a directory "
        "on the way is closed)"}},
      {"unreadable upload list",
       [](Station& st) { st.chmod("lists/UPLD.LST", 0); },
       {"Upload list ../lists/UPLD.LST cannot be read: Access denied (error 5: Permission "
        "denied)"}},
      {"unreadable secure list",
       [](Station& st) {
         // The sound station has no secure list and gets no problem line for that. The list is a
         // problem only when it is there and cannot be read, so the case has to create it first.
         st.write("lists/SECURE.LST", crlf({"PCUSENET.001"}));
         st.chmod("lists/SECURE.LST", 0);
       },
       {"Secure list ../lists/SECURE.LST cannot be read: Access denied (error 5: Permission "
        "denied)"}},
      {"unreadable exclude list and history",
       [](Station& st) {
         // Both files may be absent without a problem, so they are created and then closed. Two
         // lines are expected: the first unreadable file does not end the check.
         st.write("prog/DWARD.EXC", crlf({"ROSE"}));
         st.write("prog/DWARD.PRC", "");
         st.chmod("prog/DWARD.EXC", 0);
         st.chmod("prog/DWARD.PRC", 0);
       },
       {"Exclude list DWARD.EXC cannot be read: Access denied (error 5: Permission denied)",
        "History DWARD.PRC cannot be read: Access denied (error 5: Permission denied)"}},
      {"read-only program directory",
       [](Station& st) { st.chmod("prog", 0555); },
       {"The pass cannot write in the program directory (DWARD.DBG, DWARD.PRC): Access denied "
        "(error 5: Permission denied)"}},
      {"unreadable DWARD.CFG",
       [](Station& st) { st.chmod("prog/DWARD.CFG", 0); },
       {"DWARD.CFG cannot be read: Access denied (error 5: Permission denied)"}},
  };
  // Passing true opens the station to all users and runs the check through the prefix for the
  // other user.
  for (const CheckCase& c : cases) expectCheck(c, true);
}

// In rename mode a destination on another file system stops the pass at its first move; in
// copy mode it is fine.
TEST(Check, DestinationOnAnotherFileSystem) {
  // This station only helps to find a directory on a second file system. The stations that are
  // checked are made inside expectCheck.
  Station probe;
  ForeignDirectory foreign(probe);
  if (foreign.path.empty()) GTEST_SKIP() << "no second file system available";
  const std::string other = foreign.path;
  for (const char* copyMode : {"", "Y"}) {
    const CheckCase c = {
        "usenet bags on another file system",
        [&](Station& st) {
          st.setConfig({{9, other}, {16, copyMode}});
        },
        *copyMode ? std::vector<std::string>{}
                  : std::vector<std::string>{"DWARD.CFG line 9 (Usenet bag directory): " + other +
                                             " is on another file system than the incoming "
                                             "directory; with line 16 not Y every move there stops "
                                             "the pass"}};
    expectCheck(c, false);
  }
  // The snapshots in expectCheck cover only the station's own root, so this directory outside it
  // needs a look of its own.
  EXPECT_TRUE(fs::is_empty(other));  // the probe is gone
}

// DWARD.CFG however an editor or a hostile hand writes it: the check reads the lines the pass
// reads. Line 7 names a directory that is not there, so the check must find that line as line 7
// and no other problem; with line 7 put right, the dry run and the pass move a FidoNet file
// there.
TEST(Check, ReadsTheConfigurationAsThePassDoes) {
  // Starts at entry 1, since entry 0 is no line of the file, and puts the line end after the last
  // line too. The lines are passed by value, so a case can replace one without changing the
  // station's config.
  auto joined = [](std::vector<std::string> lines, const std::string& end) {
    std::string text;
    for (std::size_t n = 1; n < lines.size(); ++n) text += lines[n] + end;
    return text;
  };
  const std::string longLine(2 * 1024 * 1024, 'M');
  const struct {
    const char* what;
    std::function<std::string(std::vector<std::string>)> text;
  } cases[] = {
      {"a byte-order mark", [&](auto l) { return "\xEF\xBB\xBF" + joined(l, "\r\n"); }},
      {"LF line ends", [&](auto l) { return joined(l, "\n"); }},
      {"CR line ends", [&](auto l) { return joined(l, "\r"); }},
      {"a Ctrl-Z after line 21, then more lines",
       [&](auto l) { return joined(l, "\r\n") + "\x1a" + "junk\r\nmore junk\r\n"; }},
      {"a first line of 2 MiB",
       [&](auto l) {
         l[1] = longLine;
         return joined(l, "\r\n");
       }},
      {"a byte-order mark and a 2 MiB line 4, LF",
       [&](auto l) {
         l[4] = longLine;
         return "\xEF\xBB\xBF" + joined(l, "\n");
       }},
  };
  for (const auto& c : cases) {
    Station st;
    soundStation(st);
    st.config[7] = "../nowhere";
    st.write("prog/DWARD.CFG", c.text(st.config));
    RunResult check = st.run({.args = {"--check"}});
    EXPECT_EQ(
        lf({"DWARD.CFG line 7 (FidoNet mail directory): ../nowhere does not exist", summary(1)}),
        check.console)
        << c.what;
    EXPECT_EQ(78, check.status) << c.what;

    st.config[7] = "../fido";
    st.write("prog/DWARD.CFG", c.text(st.config));
    EXPECT_EQ(lf({summary(0)}), st.run({.args = {"--check"}}).console) << c.what;
    st.addIncoming("0000FFFF.PKT", "mail");
    RunResult dry = st.run({.args = {"--dry-run"}});
    EXPECT_EQ(0, dry.status) << c.what << "\n" << dry.console;
    // The line end right after ../fido matters: a carriage return left on the directory name would
    // stand between the two and fail the search.
    EXPECT_NE(std::string::npos, dry.console.find("0000FFFF.PKT to ../fido\n")) << c.what;
    // The dry run must leave the file in place, and the real pass below still needs it.
    EXPECT_EQ("mail", st.read("in/0000FFFF.PKT")) << c.what;
    RunResult pass = st.run();
    EXPECT_EQ(0, pass.status) << c.what << "\n" << pass.console;
    EXPECT_EQ("mail", st.read("fido/0000FFFF.PKT")) << c.what;
  }
}

// What stands at the name of a file the pass writes: the check reports each refusal the pass
// would stop on, asked of the same preflight, and the pass does stop there.
TEST(Check, WhatStandsAtAnOutputNameIsReportedAsThePassWouldRefuseIt) {
  // The check and the pass describe the same refusal in different words, so each has its own text
  // here.
  const std::string notPlain =
      " is not a plain file (a symlink, directory, FIFO or device is in its place); the pass "
      "would stop";
  const std::string stopWords =
      ": not a plain file (a symlink, directory, FIFO or device is in its place)";
  // The link points at a real file with content. If the check wrote through the link, that file
  // would change and the snapshots would differ.
  auto symlinkAt = [](const char* at) {
    return [at](Station& st) {
      st.write("victim", "precious\n");
      fs::create_symlink(st.path("victim"), st.path(at));
    };
  };
  auto fifoAt = [](const char* at) {
    // ASSERT_EQ returns from the function it stands in, which is this lambda and not the test. A
    // failed mkfifo is reported, but the case still runs on.
    return [at](Station& st) { ASSERT_EQ(0, ::mkfifo(st.path(at).c_str(), 0644)); };
  };
  const struct {
    CheckCase check;
    bool asOtherUser;
    // This can be 0 although the check reports a problem: a pass that cannot add its record to
    // DWARD.CSV says so and still finishes.
    int passStatus;
    std::string passLine;  // a line the pass prints
  } cases[] = {
      {{"symlink at the lock file",
        symlinkAt("prog/DWARD.LCK"),
        {"Lock file DWARD.LCK" + notPlain}},
       false,
       255,
       "Run stopped: Access denied (error 5) creating DWARD.LCK" + stopWords},
      {{"FIFO at the lock file", fifoAt("prog/DWARD.LCK"), {"Lock file DWARD.LCK" + notPlain}},
       false,
       255,
       "Run stopped: Access denied (error 5) creating DWARD.LCK" + stopWords},
      {{"FIFO at the trace file", fifoAt("prog/DWARD.DBG"), {"Trace file DWARD.DBG" + notPlain}},
       false,
       255,
       "Run stopped: Access denied (error 5) creating DWARD.DBG" + stopWords},
      {{"FIFO at the run log", fifoAt("log/DWARD.LOG"), {"Run log ../log/DWARD.LOG" + notPlain}},
       false,
       255,
       "Run stopped: Access denied (error 5) creating ../log/DWARD.LOG" + stopWords},
      {{"symlink at the pass report",
        symlinkAt("report/DWARD.NOT"),
        {"Pass report ../report/DWARD.NOT" + notPlain}},
       false,
       255,
       "Run stopped: Access denied (error 5) creating ../report/DWARD.NOT" + stopWords},
      {{"directory at the history",
        [](Station& st) { fs::create_directory(st.path("prog/DWARD.PRC")); },
        {"History DWARD.PRC" + notPlain}},
       false,
       255,
       "Run stopped: Access denied (error 5) replacing DWARD.PRC" + stopWords},
      {{"hard link at the pass record",
        [](Station& st) {
          // A hard link is a plain file by type, so looking at the type alone would miss it. What
          // gives it away is that the file has a second name.
          st.write("victim", "precious\n");
          fs::create_hard_link(st.path("victim"), st.path("report/DWARD.CSV"));
        },
        {"Pass record ../report/DWARD.CSV is not a plain file (a hard link: the file has another "
         "name as well); the pass would stop"}},
       false,
       0,
       "Pass record not written: Access denied (error 5) appending ../report/DWARD.CSV"},
      // Another user's lock file is made again where the program directory lets the pass.
      {{"another user's lock file",
        [](Station& st) {
          // The file belongs to the user who runs the test and is read-only, so the pass's user
          // cannot open it for writing. That user may still replace it, because the directory is
          // writable.
          st.write("prog/DWARD.LCK", "");
          st.chmod("prog/DWARD.LCK", 0444);
        },
        {}},
       true,
       0,
       "Your receiving of files on this dish is: 100%"},
      {{"another user's lock file in a program directory the pass's user may not change",
        [](Station& st) {
          // Here the directory is closed to changes as well, so the lock file can be neither
          // opened for writing nor replaced. Two lines are expected, one for the directory and one
          // for the lock file.
          st.write("prog/DWARD.LCK", "");
          st.chmod("prog/DWARD.LCK", 0444);
          st.chmod("prog", 0555);
        },
        {"The pass cannot write in the program directory (DWARD.DBG, DWARD.PRC): Access denied "
         "(error 5: Permission denied)",
         "Lock file DWARD.LCK cannot be written: Access denied (error 5: Permission denied); the "
         "pass would stop"}},
       true,
       255,
       "Run stopped: Access denied (error 5: Permission denied) creating DWARD.LCK"},
  };
  for (const auto& c : cases) {
    // Goes on to the next case and does not skip the test, so the cases that need no other user
    // still run.
    if (c.asOtherUser && !canRunAsNobody()) continue;
    expectCheck(c.check, c.asOtherUser);
    // The check ran on a station of its own that is gone by now. The pass gets a new one with the
    // same fault, set up in the same order.
    Station st;
    soundStation(st);
    st.addIncoming("A.TXT", "aaa\n");
    if (c.asOtherUser) st.openToAll();
    c.check.setUp(st);
    std::vector<std::string> prefix = c.asOtherUser ? asNobody() : std::vector<std::string>{};
    // Opening a FIFO can wait forever for the other end. The time limit stands before the change
    // of user, so it covers the whole command, and a run that hangs ends after 20 seconds with a
    // status no case expects.
    prefix.insert(prefix.begin(), {"timeout", "20"});
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = prefix});
    EXPECT_EQ(c.passStatus, r.status) << c.check.what << "\n" << r.console;
    // The line end put in front lets the search match a whole line even when it is the first one
    // on the console.
    EXPECT_NE(std::string::npos, ("\n" + r.console).find("\n" + c.passLine + "\n"))
        << c.check.what << "\n"
        << r.console;
  }
}

// Two mounts of one file system (bind mounts, as a unit's ReadWritePaths= makes them): rename
// cannot cross them. The check says so, and the dry run stops where the pass stops; in copy mode
// all is well.
TEST(Check, SplitMountsAreTwoFileSystemsForARename) {
  for (const char* copyMode : {"", "Y"}) {
    // Three stations with the same content: one for the real pass, one for the dry run and one for
    // the check. A shared one would not do, since the pass moves the files the others look at.
    Station st, dry, check;
    for (Station* s : {&st, &dry, &check}) {
      s->setConfig({{16, copyMode}});
      s->addIncoming("A.TXT", "aaa\n");
      s->addIncoming("PCUSENET.001", "bag\n");
      s->writeUploadList({"A.TXT", "PCUSENET.001"});
    }
    // Each usenet directory becomes a mount point of its own. Linux refuses a rename between two
    // mounts even when the same file system lies behind both.
    BindMount a(st.path("usenet")), b(dry.path("usenet")), c(check.path("usenet"));
    if (!a.mounted || !b.mounted || !c.mounted) GTEST_SKIP() << "needs root to bind-mount";
    RunResult checked = check.run({.args = {"--check"}});
    if (*copyMode) {
      EXPECT_EQ(lf({summary(0)}), checked.console);
    } else {
      EXPECT_EQ(lf({"DWARD.CFG line 9 (Usenet bag directory): ../usenet is on another file "
                    "system than the incoming directory; with line 16 not Y every move there "
                    "stops the pass",
                    summary(1)}),
                checked.console);
    }
    RunResult r = st.run();
    EXPECT_EQ(*copyMode ? 0 : 255, r.status) << r.console;
    EXPECT_EQ(
        *copyMode
            ? ""
            : "Run stopped: Not the same device (error 17: Invalid cross-device link) renaming "
              "../in/PCUSENET.001 "
              "to ../usenet/PCUSENET.001\n",
        stopLineOf(r.console));
    // Uses the station the pass has not touched, so the dry run starts from the same files the
    // pass started from.
    expectDryRunAgrees(dry, r, std::string("split mounts, copy mode ") + copyMode);
  }
}

// An exFAT destination through FUSE gives each spelling of a name its own inode number: the
// probe judges folding by name, so the check reports it.
TEST(Check, CaseFoldingDestinationThroughFuse) {
  Station st;
  fs::create_directory(st.path("exfat"));
  ExfatMount exfat(st.path("exfat"));
  if (!exfat.mounted) GTEST_SKIP() << "needs root, /dev/fuse, exfat-fuse and exfatprogs";
  const CheckCase c = {"exFAT destination",
                       [&](Station& s) {
                         // The mount is a second file system, so copy mode is switched on. Without
                         // it the check would add a line about moves between file systems.
                         s.setConfig({{8, exfat.path}, {16, "Y"}});
                       },
                       {"DWARD.CFG line 8 (directory for other files): " + exfat.path +
                        " folds the case of names; two received names that differ only in case "
                        "would replace each other"}};
  expectCheck(c, false);
  // The mount lies outside the station that expectCheck compares, so files left behind there would
  // go unnoticed without this line.
  EXPECT_TRUE(fs::is_empty(exfat.path));  // the probes are gone

  // The pass and the dry run agree on it.
  Station real;
  // The pass leaves A.TXT in its destination, while the dry run has to meet an empty one, so each
  // gets a mount of its own.
  fs::create_directory(real.path("exfat"));
  ExfatMount realExfat(real.path("exfat"));
  // The first mount worked, so the tools are there, and a failure now is an error and no reason to
  // skip.
  ASSERT_TRUE(realExfat.mounted);
  for (Station* s : {&st, &real}) {
    s->addIncoming("A.TXT", "aaa\n");
    s->writeUploadList({"A.TXT"});
  }
  st.setConfig({{8, exfat.path}, {16, "Y"}});
  real.setConfig({{8, realExfat.path}, {16, "Y"}});
  RunResult r = real.run();
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ("aaa\n", real.read("exfat/A.TXT"));
  RunResult d = expectDryRunAgrees(st, r, "exFAT destination");
  EXPECT_NE(std::string::npos,
            d.console.find("\nWould move... This is a new file coming in  :  A.TXT to " +
                           exfat.path + "\n"))
      << d.console;
}

// A program directory on a file system whose permission bits are fixed (exFAT through FUSE):
// the lock file can never be 0600, so the pass takes it as the file system gives it, a first
// pass and a later one alike, the dry run with it; --check says what that leaves open.
TEST(Check, ProgramDirectoryWhoseFileSystemFixesPermissionBits) {
  Station st, dry;
  // The mounts can be made only once each program directory has been rebuilt, hence the optional.
  // They are declared after the stations and so are destroyed before them.
  std::optional<ExfatMount> mounts[2];
  Station* both[] = {&st, &dry};
  for (int k = 0; k < 2; ++k) {
    Station& s = *both[k];
    s.addIncoming("A.TXT", "aaa\n");
    s.writeUploadList({"A.TXT"});
    // Read before the directory is removed and written back after the mount, which would hide a
    // file written earlier.
    std::string config = s.read("prog/DWARD.CFG");
    fs::remove_all(s.path("prog"));
    fs::create_directory(s.path("prog"));
    mounts[k].emplace(s.path("prog"));
    if (!mounts[k]->mounted) GTEST_SKIP() << "needs root, /dev/fuse, exfat-fuse and exfatprogs";
    s.write("prog/DWARD.CFG", config);
  }
  RunResult check = st.run({.args = {"--check"}});
  // Both problems are warnings about who else could interfere. The check counts them and returns
  // 78, yet the pass below runs through with status 0.
  EXPECT_EQ(78, check.status);
  EXPECT_EQ(lf({"The program directory is on a FUSE file system, whose locks do not reach other "
                "machines: a pass on another machine in it is not kept out (DWARD.LCK)",
                "Lock file DWARD.LCK is on a file system whose permission bits are fixed: the "
                "pass takes it as the file system gives it, and any user who may open it there "
                "may hold it and keep every pass out",
                "Check done: 2 problems found."}),
            check.console);
  RunResult r = st.run();
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ("", stopLineOf(r.console));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("other"));
  expectDryRunAgrees(dry, r, "exFAT program directory");
  // A lock file there from an earlier pass is taken as it is.
  ASSERT_TRUE(st.exists("prog/DWARD.LCK"));
  // The second pass starts an hour nowhere near the first file's run only in name: what matters is
  // that it finds the lock file already there and still moves B.TXT beside A.TXT.
  st.addIncoming("B.TXT", "bbb\n");
  st.writeUploadList({"B.TXT"});
  r = st.run({.when = "1995-04-20 22:00:00"});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("other"));
}

// Run as root on a station another user owns, the check judges access for root, which may do
// what the pass's user may not: it says so, and still reports every problem.
TEST(Check, RunAsRootOnAnotherUsersStationSaysSo) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root";
  Station st;
  soundStation(st);
  // The whole station is handed to user 65534 while the test goes on as root, which is the
  // mismatch the note is about.
  std::string chown = "chown -R 65534:65534 '" + st.root + "'";
  ASSERT_EQ(0, std::system(chown.c_str()));
  // Root may write here in spite of the mode, so the first check finds no problem. The second, run
  // as the owner, must find this one.
  st.chmod("usenet", 0555);
  RunResult r = st.run({.args = {"--check"}});
  // The system may have no name for this user. getpwuid then returns null, and the expected text
  // falls back to the bare number.
  const struct passwd* entry = ::getpwuid(65534);
  std::string owner = entry ? std::string(entry->pw_name) + " (user 65534)" : "user 65534";
  // The note is no problem: the summary still counts none and the status stays 0.
  EXPECT_EQ(lf({"Note: checked as root (user 0), who may do what the station's owner " + owner +
                    " may not: access is judged for the user who runs the check; run it as the "
                    "user the pass runs as",
                summary(0)}),
            r.console);
  EXPECT_EQ(0, r.status);
  // As the owner, the read-only destination shows.
  r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody(), .args = {"--check"}});
  EXPECT_EQ(lf({"DWARD.CFG line 9 (Usenet bag directory): the pass cannot write in ../usenet: "
                "Access denied (error 5: Permission denied)",
                summary(1)}),
            r.console);
}

// A FUSE file system (bindfs) over a scratch directory, mounted for the object's life (root
// only); `path` is empty when it cannot be mounted.
struct FuseMount {
  // Members are destroyed after the destructor's body has run, so both directories still exist
  // while the file system is being unmounted.
  ScratchDir source{"dw-fuse-src"}, mountPoint{"dw-fuse"};
  std::string path;
  FuseMount() {
    if (::geteuid() != 0 || !haveTool("bindfs") || !haveTool("fusermount")) return;
    std::string command =
        "bindfs " + source.dir.string() + " " + mountPoint.dir.string() + " >/dev/null 2>&1";
    // Set only when the mount worked. The destructor relies on this and unmounts nothing when the
    // path is empty.
    if (std::system(command.c_str()) == 0) path = mountPoint.dir.string();
  }
  ~FuseMount() {
    if (path.empty()) return;
    // A failed unmount is not reported; the result is stored only to be dropped on the next line.
    int unmounted = std::system(("fusermount -u " + path + " >/dev/null 2>&1").c_str());
    (void)unmounted;
  }
};

// A station whose program and incoming directories are on a file system whose locks stay on
// this machine: the check names both.
TEST(Check, DirectoriesTheLockHangsOnOnAFuseFileSystemAreNamed) {
  // Declared outside the inner block, so the station made in that block is gone before the file
  // system under it is unmounted.
  FuseMount fuse;
  if (fuse.path.empty()) GTEST_SKIP() << "needs root, bindfs and FUSE";
  {
    // The station is built below the mount, so all its directories are on FUSE. Only the incoming
    // and the program directory are named, since those are the ones the lock depends on.
    Station st(fuse.path);
    soundStation(st);
    auto before = snapshot(st.root);
    RunResult r = st.run({.args = {"--check"}});
    EXPECT_EQ(lf({"DWARD.CFG line 6 (incoming directory): ../in is on a FUSE file system, whose "
                  "locks do not reach other machines: a pass on another machine that uses it is "
                  "not kept out",
                  "The program directory is on a FUSE file system, whose locks do not reach "
                  "other machines: a pass on another machine in it is not kept out (DWARD.LCK)",
                  summary(2)}),
              r.console);
    EXPECT_EQ(78, r.status);
    EXPECT_EQ(before, snapshot(st.root));
    // The pass itself locks there as anywhere.
    r = st.run();
    // The two problems concern passes on other machines, so a single pass on this one must end
    // normally.
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  }
}

}  // namespace
}  // namespace dwtest
