// The command line end to end: --help, --version, usage errors, the quiet pass, and the
// statistics block of a pass with more than 999 files.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/snapshot.h"
#include "disposition_helpers.h"
#include "record_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

// Compared in full with the console output, so a change to the program's help text, even to its
// spacing or line breaks, has to be repeated here.
const std::string kUsage = lf({
    "Usage: dishward [OPTION]...",
    "Sorts the files of the broadcast feed's incoming directory after a reception pass.",
    "Run it in the directory that holds DWARD.CFG, or name that directory with -C; with no",
    "option it runs one pass.",
    "",
    "  -C, --station DIR       change to DIR first, the station's program directory (several:",
    "                          each from the one before)",
    "      --check             check DWARD.CFG and the station, report every problem, change",
    "                          nothing",
    "  -n, --dry-run           work out the whole pass and print it, change nothing",
    "  -q, --quiet             run the pass; print only warnings, kept files and a stop",
    "      --metrics FILE      after the pass, write its figures to FILE (node_exporter",
    "                          textfile)",
    "      --metrics-station NAME",
    "                          label the metrics file's series station=\"NAME\" (one",
    "                          collector, several stations)",
    "      --log-file FILE     append a line to FILE for each file moved, copied, deleted or",
    "                          kept: its size, CRC-32 and where it went",
    "  -h, --help              show this help and exit",
    "  -V, --version           show the version and exit",
    "",
    "Exit status:",
    "  0    the pass is done, or ended early on its own (no DWARD.CFG, no files, no upload list)",
    "  64   unknown option or stray argument, or a station directory it cannot enter",
    "  75   another pass holds the station's lock; nothing was touched",
    "  78   --check found a problem",
    "  255  the pass stopped on a failure it cannot handle",
});

// The number 1.01 also stands in routingSection in disposition_helpers.h, which finds the end of
// its section by the run log title; a new version number has to change in both places.
const std::string kVersion = lf({
    "dishward 1.01",
    "Copyright (C) 2026 The Dishward developers.",
    "License MIT: <https://opensource.org/licenses/MIT>.",
    "This is free software: you are free to change and redistribute it.",
    "There is NO WARRANTY, to the extent permitted by law.",
});

// The caller passes the whole first line, with the "dishward: " prefix, and this adds the hint
// line. The rows for a station directory that cannot be entered spell out their text instead,
// because no hint follows there.
std::string usageError(const std::string& line) { return lf({line, "Try 'dishward --help'."}); }

// Options that run no pass: what they print, where, their status, and a station left as it was.
TEST(CommandLine, OptionsThatRunNoPass) {
  // One row is one run of the program. The expected text is compared exactly and not searched for,
  // so stray output fails a row too.
  static const struct {
    std::vector<std::string> args;
    int status;
    // Both streams are checked in every row: an empty string asserts that nothing was printed on
    // that stream.
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, kUsage, ""},
      {{"--version"}, 0, kVersion, ""},
      {{"--quiet", "--help"}, 0, kUsage, ""},
      {{"--bogus"}, 64, "", usageError("dishward: unrecognized option '--bogus'")},
      {{"-h"}, 0, kUsage, ""},
      {{"-V"}, 0, kVersion, ""},
      {{"-qh"}, 0, kUsage, ""},
      {{"-x"}, 64, "", usageError("dishward: invalid option -- 'x'")},
      {{"-C"}, 64, "", usageError("dishward: option requires an argument -- 'C'")},
      // Help and version need no station: a directory that is not there does not matter.
      {{"-C", "../nowhere", "--version"}, 0, kVersion, ""},
      // A station directory that cannot be entered: one line, no pass, no check.
      {{"-C", "../nowhere"},
       64,
       "",
       "dishward: cannot enter the station directory '../nowhere': Path not found (error 3: No "
       "such file or directory)\n"},
      {{"--station=../nowhere", "--check"},
       64,
       "",
       "dishward: cannot enter the station directory '../nowhere': Path not found (error 3: No "
       "such file or directory)\n"},
      {{"-C", "DWARD.CFG", "-n"},
       64,
       "",
       "dishward: cannot enter the station directory 'DWARD.CFG': Path not found (error 3: Not a "
       "directory)\n"},
      {{"DWARD.CFG"}, 64, "", usageError("dishward: unexpected argument 'DWARD.CFG'")},
      {{"--quiet", "now"}, 64, "", usageError("dishward: unexpected argument 'now'")},
      {{"--help", "--bogus"}, 64, "", usageError("dishward: unrecognized option '--bogus'")},
      {{"--version=2"},
       64,
       "",
       usageError("dishward: option '--version' doesn't allow an argument")},
      {{"--metrics"}, 64, "", usageError("dishward: option '--metrics' requires an argument")},
      {{"--metrics", "--check"},
       64,
       "",
       usageError("dishward: option '--metrics' requires an argument")},
      {{"--check", "--quiet"},
       64,
       "",
       usageError("dishward: option '--quiet' is for a pass, not '--check'")},
      // Unique prefixes are the option; one that begins two names is none.
      {{"--vers"}, 0, kVersion, ""},
      {{"--he", "--ver"}, 0, kUsage, ""},
      {{"--me=m.prom"},
       64,
       "",
       usageError("dishward: option '--me=m.prom' is ambiguous; possibilities: '--metrics' "
                  "'--metrics-station'")},
      // An unknown option is a usage error wherever it stands, even after the operands.
      {{"now", "--bogus"}, 64, "", usageError("dishward: unrecognized option '--bogus'")},
      {{"--check", "--metrics=m.prom"},
       64,
       "",
       usageError("dishward: option '--metrics' is for a pass, not '--check'")},
  };
  for (const auto& c : cases) {
    // The joined arguments serve only as the failure message, to tell which row broke.
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    // Each row gets a fresh station with one incoming file and a list naming it. A pass started by
    // mistake would then have work to do, and the snapshots would differ.
    Station st;
    st.addIncoming("A.TXT", "aaa\n");
    st.writeUploadList({"A.TXT"});
    // Taken after the setup and just before the run, so that only what the program does can make a
    // difference.
    auto before = snapshot(st.root);
    RunResult r = st.run({.args = c.args});
    EXPECT_EQ(c.status, r.status) << args;
    EXPECT_EQ(c.out, r.console) << args;
    EXPECT_EQ(c.err, r.errors) << args;
    EXPECT_EQ(before, snapshot(st.root)) << args;
  }
}

// -C DIR runs the station in DIR from anywhere, exactly as a run there: the same console, the
// same files, the metrics file named relative to DIR; several -C each from the one before. The
// directory the program was started in is left as it was.
TEST(CommandLine, StationDirectoryRunsThePassThere) {
  // Each row pairs a run that reaches its station through options with the run started directly in
  // such a station; both must give the same result.
  static const struct {
    const char* name;
    std::vector<std::string> args;  // STATION stands for the station's root
    // The arguments of the direct run: the same options without the station directory, with
    // shortened names written out.
    std::vector<std::string> direct;
  } cases[] = {
      {"-C", {"-C", "STATION/prog"}, {}},
      {"--station=", {"--station=STATION/prog"}, {}},
      {"-C twice", {"-C", "STATION", "-C", "prog"}, {}},
      {"with -q and --metrics",
       {"-qC", "STATION/prog", "--metrics", "m.prom"},
       {"-q", "--metrics", "m.prom"}},
      {"--check", {"--check", "-C", "STATION/prog"}, {"--check"}},
      {"-n", {"-nC", "STATION/prog"}, {"-n"}},
      {"prefixes", {"--dry", "--stat", "STATION/prog"}, {"--dry-run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The program starts in `here`, is sent to `there`, and `twin` is the reference, run directly.
    // `there` and `twin` get the same files, so any difference in their results comes from the way
    // the station was reached.
    Station here, there, twin;
    for (Station* st : {&there, &twin}) {
      st->addIncoming("A.TXT", "aaa\n");
      st->writeUploadList({"A.TXT"});
      st->write("lists/SECURE.LST", "");
    }
    // Without its own DWARD.CFG, `here` cannot stand in for the target: a run that ignored the
    // option would end early with the missing file message and not match the twin's console.
    here.remove("prog/DWARD.CFG");
    auto hereBefore = snapshot(here.root);
    std::vector<std::string> args;
    // Copied by value, because the placeholder is replaced in the string and the table is const.
    for (std::string a : c.args) {
      // 7 is the length of "STATION". The search is case-sensitive, so in "--station=STATION/prog"
      // the option name stays and only the placeholder becomes the root. Only the first occurrence
      // is replaced, which is enough for these rows.
      if (a.find("STATION") != std::string::npos) a.replace(a.find("STATION"), 7, there.root);
      args.push_back(a);
    }
    RunResult r = here.run({.args = args});
    // The direct run needs a station of its own, since a pass moves files and a second one in the
    // same place would start from a different state.
    RunResult direct = twin.run({.args = c.direct});
    EXPECT_EQ(direct.status, r.status) << r.console << r.errors;
    // The elapsed time is masked on both sides, as two runs need not take equally long.
    EXPECT_EQ(maskElapsed(direct.console), maskElapsed(r.console));
    EXPECT_EQ(direct.errors, r.errors);
    // This also catches a metrics file written relative to the starting directory: m.prom has to
    // turn up in the station's prog directory, which the comparison of the prog lists below
    // covers.
    EXPECT_EQ(hereBefore, snapshot(here.root));
    EXPECT_EQ(twin.list("in"), there.list("in"));
    EXPECT_EQ(twin.list("other"), there.list("other"));
    EXPECT_EQ(twin.list("prog"), there.list("prog"));
    // The placeholder lets a row pass when neither station has the file, and fail when only one of
    // them has it.
    EXPECT_EQ(twin.exists("prog/DWARD.PRC") ? twin.read("prog/DWARD.PRC") : "<none>",
              there.exists("prog/DWARD.PRC") ? there.read("prog/DWARD.PRC") : "<none>");
  }
}

// A station whose pass prints every kind of line quiet mode keeps: a name DOS cannot hold, an
// older copy overwritten, a file kept because its target is itself.
void stockWarnings(Station& st) {
  st.setConfig({{11, "../in"}});  // TVLIST.TXT's destination is the incoming directory
  // A.TXT is the ordinary case, whose move quiet mode must not mention. The other three each cause
  // one kind of line that it keeps.
  st.addIncoming({{"A.TXT", "aaa\n"},
                  {"B.TXT", "new b\n"},
                  {"TVLIST.TXT", "tv\n"},
                  {"Long Name.text", "odd"}});
  // The older copy has to be in place before the pass, or B.TXT would overwrite nothing and give
  // no warning.
  st.write("other/B.TXT", "old b\n");
  st.writeUploadList({"A.TXT", "B.TXT", "TVLIST.TXT"});
  st.write("lists/SECURE.LST", "");
}

// True when the lines of `part` appear in `whole` in the same order.
bool inOrder(const std::string& part, const std::string& whole) {
  // The newline in front lets the first line be matched like the others, from one line break to
  // the next.
  const std::string text = "\n" + whole;
  std::size_t at = 0, from = 0;
  // An empty `part` skips the loop and counts as in order.
  while (from < part.size()) {
    // Every line of `part` must end in a newline, the last one too, because the next line is taken
    // to start at `end` + 1.
    std::size_t end = part.find('\n', from);
    // With a line break on both sides only a whole line matches: "ab" is not found inside "abc".
    std::string line = "\n" + part.substr(from, end + 1 - from);
    std::size_t found = text.find(line, at);
    if (found == std::string::npos) return false;
    // Stepping back by one leaves the closing newline to open the next line. For "a\nb\n" the text
    // is "\na\nb\n": "a" matches at 0, `at` becomes 0 + 3 - 1 = 2, and "\nb\n" is found right
    // there. Without the step, adjacent lines would be missed.
    at = found + line.size() - 1;
    from = end + 1;
  }
  return true;
}

TEST(CommandLine, QuietPassShowsOnlyWarningsAndKeptFiles) {
  // Two stations with the same contents, so that the quiet pass can be compared with the normal
  // one in what it prints and in what it does.
  Station quiet, loud;
  stockWarnings(quiet);
  stockWarnings(loud);
  RunResult q = quiet.run({.args = {"--quiet"}});
  RunResult l = loud.run();
  // Both passes must have finished before their output and files are worth comparing, hence ASSERT
  // here.
  ASSERT_EQ(0, q.status) << q.console;
  ASSERT_EQ(0, l.status) << l.console;
  // The lines are listed in the order the pass prints them, which matters to both comparisons
  // below.
  std::vector<std::string> lines = {"Left in place, not a DOS file name: ../in/Long Name.text"};
  // Inside this loop `l` is a line of text and hides the normal pass's result of the same name;
  // after the loop `l` is that result again.
  for (const std::string& l : overwriteWarningLines("incoming", "../other/B.TXT"))
    lines.push_back(l);
  lines.push_back("Kept    ... Source and target are one file :  TVLIST.TXT");
  const std::string expected = lf(lines);
  EXPECT_EQ(expected, q.console);
  EXPECT_EQ("", q.errors);
  // The normal pass prints other lines in between, so only the presence and order of the quiet
  // lines are checked.
  EXPECT_TRUE(inOrder(expected, l.console)) << l.console;
  // The same pass: the same files, the same reports.
  for (const char* file : {"prog/DWARD.PRC", "prog/DWARD.DBG", "log/DWARD.LOG", "report/DWARD.NOT",
                           "report/DWARD.110", "other/B.TXT"})
    EXPECT_EQ(loud.read(file), quiet.read(file)) << file;
  EXPECT_EQ(passRecords(loud), passRecords(quiet));
  EXPECT_EQ(loud.list("in"), quiet.list("in"));
  EXPECT_EQ(loud.list("other"), quiet.list("other"));
}

TEST(CommandLine, QuietPassShowsTheStopLineAndTheEarlyEnds) {
  static const struct {
    const char* what;
    // A plain function pointer, so the setup lambdas cannot capture anything and work only on the
    // station they are given.
    void (*setUp)(Station&);
    int status;
    std::string console;
    std::vector<std::string> leftIncoming;
  } cases[] = {
      {"a stop",
       [](Station& st) {
         // Sends A.TXT to a directory that does not exist. The rename fails, the pass stops with
         // status 255, and the file has to be still in the incoming directory.
         st.setConfig({{8, "../nowhere"}});
         st.addIncoming("A.TXT", "aaa\n");
         st.writeUploadList({"A.TXT"});
         st.write("lists/SECURE.LST", "");
       },
       255,
       "Run stopped: Path not found (error 3: No such file or directory) renaming ../in/A.TXT to "
       "../nowhere/A.TXT\n",
       {"A.TXT"}},
      {"no files: a routine end, nothing to say",
       [](Station& st) { st.writeUploadList({"A.TXT"}); },
       0,
       "",
       {}},
      {"no incoming directory at all: the search's error line shows",
       [](Station& st) {
         // The list is present so that the missing directory is the only thing wrong with this
         // station.
         st.writeUploadList({"A.TXT"});
         st.remove("in");
       },
       0,
       "Error ->  3 \nThe incoming directory ../in cannot be searched: Path not found (error 3: No "
       "such file or directory)\n",
       {}},
      {"files but no upload list: the pass leaves them, and says so",
       [](Station& st) { st.addIncoming("A.TXT", "aaa\n"); },
       0,
       "I could not find the UPLD.LST.  Please check the DWARD.CFG file for help.\n",
       {"A.TXT"}},
      {"no DWARD.CFG",
       [](Station& st) { st.remove("prog/DWARD.CFG"); },
       0,
       lf({"You have to have the DWARD.CFG file in the same directory with DWARD.EXE.",
           "It is best to run all of the Dishward files from the same directory.",
           "I recommend something like C:\\DWARD or similar."}),
       {}},
  };
  for (const auto& c : cases) {
    Station st;
    c.setUp(st);
    RunResult r = st.run({.args = {"--quiet"}});
    EXPECT_EQ(c.status, r.status) << c.what;
    EXPECT_EQ(c.console, r.console) << c.what;
    EXPECT_EQ(c.leftIncoming, st.list("in")) << c.what;
  }
}

// 1,234 files that no list names: the extra-files counter keeps all four digits.
TEST(CommandLine, StatisticsOfAPassWithMoreThan999Files) {
  Station st;
  for (int i = 1; i <= 1234; ++i) {
    char name[16];
    // The names run from F0001.TXT to F1234.TXT, all distinct and short enough for DOS; a longer
    // name would be left in place and not counted. Nine characters and the terminator fit the
    // buffer.
    std::snprintf(name, sizeof name, "F%04d.TXT", i);
    st.addIncoming(name, "x");
  }
  // Empty, but it has to exist: with files waiting and no list the pass would end early and print
  // no statistics.
  st.writeUploadList({});
  st.write("lists/SECURE.LST", "");
  RunResult r = st.run();
  // On failure only the text from the last separator on is shown, not the output for more than a
  // thousand files.
  ASSERT_EQ(0, r.status) << r.console.substr(r.console.rfind(kSeparatorLine));
  // Counts are padded to three places, so 1234 pushes the rest of its row one column to the right.
  // With nothing listed nothing can be missed, and the percentage is expected to be 100.
  const std::vector<std::string> block = {
      "",
      "Files Sent    :   0   FidoNet Mail  :   0   FidoNet Found :   0",
      "Files Received:   0   Secure List   :   0   Secure Found  :   0",
      "Files Missed  :   0   Weather Files :   0   Weather Found :   0",
      "Files Excluded:   0   USA Today List:   0   USA Today Fnd :   0",
      "Exclude List  :   0   Sport Files   :   0   Sports Found  :   0",
      "Flag Files    :   1   Usenet Bags   :   0   Usenet Found  :   0",
      "Extra Files   : 1234   Rime Bundles  :   0   Rime Found    :   0",
      "",
      "Your receiving of files on this dish is: 100%",
  };
  EXPECT_NE(std::string::npos, r.console.find(kSeparatorLine + "\n" + lf(block)));
  // The report holds the same block as the console, but with CRLF line ends.
  EXPECT_NE(std::string::npos, st.read("report/DWARD.NOT").find(crlf(block)));
  EXPECT_EQ(1234u, st.list("other").size());
  // Exactly one record is expected for the pass, and the four-digit count must be whole in both
  // fields that carry it.
  EXPECT_EQ(std::vector<std::string>(
                {record("normal", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,1234,0,0,1234,0,0,0,100")}),
            passRecords(st));
}

}  // namespace
}  // namespace dwtest
