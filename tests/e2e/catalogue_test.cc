// The scan of the incoming directory and the CRC-32 progress lines, end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "record_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

// Runs whole passes on fresh stations and compares their console, files and log with text built
// beforehand. The tests move from an incoming directory with nothing to take, through one where
// plain files stand beside entries the scan must leave alone, to the log lines of the catalogued
// files. Each case prepares its station first, takes any listing it needs while the incoming files
// are still in place, and only then runs the pass.
TEST(IncomingScan, NoPlainFileEndsTheRunAfterTheConfiguration) {
  static const struct {
    const char* what;
    // A plain function pointer, which only a lambda without captures converts to, so a case here
    // works on nothing but the station it is given.
    void (*setUp)(Station&);
    const char* before;  // console lines before the error line
    const char* errorLine;
  } cases[] = {
      {"empty directory", [](Station&) {}, "", "Error ->  18 "},
      {"missing directory", [](Station& st) { st.remove("in"); }, "",
       "Error ->  3 \nThe incoming directory ../in cannot be searched: Path not found (error 3: No "
       "such file or directory)"},
      {"only a subdirectory, a dotfile and a symlink",
       [](Station& st) {
         st.write("in/SUB/INNER.TXT", "inner");
         st.addIncoming(".hidden", "dot");
         fs::create_symlink("../prog/DWARD.CFG", st.path("in/LINK.TXT"));
       },
       "", "Error ->  18 "},
      {"only a name DOS cannot hold", [](Station& st) { st.addIncoming("Long Name.text", "odd"); },
       "Left in place, not a DOS file name: ../in/Long Name.text\n", "Error ->  18 "},
      // Lines beyond the 21st are never read, and LF-only line ends read the same.
      {"a configuration with LF line ends and lines past the 21st",
       [](Station& st) {
         // Entry 0 of the config is no line of the file, so the text starts at entry 1. The 21
         // lines and four extra ones make 25, and the run must end as it does for the empty
         // directory.
         std::string text;
         for (int n = 1; n <= 21; ++n) text += st.config[n] + "\n";
         text += "extra 22\nextra 23\nextra 24\nextra 25\n";
         st.write("prog/DWARD.CFG", text);
       },
       "", "Error ->  18 "},
  };
  for (const auto& c : cases) {
    Station st;
    c.setUp(st);
    // Listed after the set-up and before the run, so the comparison further down shows anything
    // the pass added or took away.
    const std::vector<std::string> incoming = st.list("in");
    RunResult r = st.run();
    EXPECT_EQ(0, r.status) << c.what;
    EXPECT_EQ(bannerText() + c.before + noFilesText(c.errorLine), r.console) << c.what;
    EXPECT_EQ(traceText("Config Conversion"), st.read("prog/DWARD.DBG")) << c.what;
    // Nothing else is written anywhere but the pass record.
    EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.DBG", "DWARD.LCK"}), st.list("prog"))
        << c.what;
    EXPECT_EQ(incoming, st.list("in")) << c.what;
    for (const char* dir : {"lists", "fido", "other", "usenet", "rime", "secure", "log", "exclude"})
      EXPECT_EQ(std::vector<std::string>(), st.list(dir)) << c.what << ": " << dir;
    EXPECT_EQ(std::vector<std::string>({"DWARD.CSV"}), st.list("report")) << c.what;
    // A directory that cannot be searched is no empty feed: the record says so.
    const char* end = st.exists("in") ? "no-files" : "no-incoming";
    EXPECT_EQ(std::vector<std::string>({record(end, kNothingCounted)}), passRecords(st)) << c.what;
  }
}

TEST(IncomingScan, CataloguesOnlyThePlainFilesWithDosNames) {
  Station st;
  const std::set<std::string> plain = {"README.TXT", "A.B",          "ABCDEFGH.TXT", "README",
                                       "EMPTY",      "PCUSENET.001", "X.Y"};
  for (const std::string& name : plain) st.addIncoming(name, name == "EMPTY" ? "" : name + "\r\n");
  st.write("in/SUB/INNER.TXT", "inner");
  st.addIncoming(".hidden", "dot");
  fs::create_symlink("README.TXT", st.path("in/LINK.TXT"));
  const std::time_t oddTime = utc("1995-04-01 10:00:00");
  st.addIncoming("Long Name.text", "odd", oddTime);

  // The progress lines follow the directory's own order.
  std::string progress;
  // The iterator gives names in no promised order, so the expected lines come from walking the
  // same directory, not from the sorted set. The walk has to come after the last file is added and
  // before the run.
  for (const auto& e : fs::directory_iterator(st.path("in"))) {
    std::string name = e.path().filename().string();
    if (!plain.count(name)) continue;
    progress += "Checking the CRC-32 value of ../in/" + name + "\n";
  }
  const std::string expected = bannerText() +
                               "Left in place, not a DOS file name: ../in/Long Name.text\n" +
                               progress + kSeparatorLine + "\n";

  RunResult r = st.run();
  EXPECT_EQ(0, r.status);
  // Only the start of the console is compared. It ends with the separator line, so a progress line
  // for the subdirectory, the dotfile or the symlink would push that line away and fail the test.
  EXPECT_EQ(expected, r.console.substr(0, expected.size()));
  // One line for the oddly named file, and it stays as it was.
  EXPECT_EQ(r.console.find("Long Name.text"), r.console.rfind("Long Name.text"));
  EXPECT_EQ("odd", st.read("in/Long Name.text"));
  EXPECT_EQ(oddTime, st.mtime("in/Long Name.text"));
  EXPECT_TRUE(fs::is_symlink(st.path("in/LINK.TXT")));
  EXPECT_EQ("inner", st.read("in/SUB/INNER.TXT"));
  EXPECT_EQ("dot", st.read("in/.hidden"));
}

}  // namespace
}  // namespace dwtest

namespace dwtest {
namespace {

TEST(Catalogue, RunLogShowsEveryFieldAndTheSortedOrder) {
  Station st;
  st.writeUploadList({});
  st.addIncoming("README.TXT", "hello");
  // DOS times count seconds in twos: 59 / 2 gives 29, and 29 * 2 shows as 58 in the log.
  st.addIncoming("A.B", "ab", utc("2107-12-31 23:59:59"));  // the last DOS time, seconds halved
  // The CRC-32 of the digits 1 to 9 is the well-known check value CBF43926, and that of no bytes
  // is 00000000.
  st.addIncoming({{"ABCDEFGH.TXT", "123456789"},
                  {"README", "no extension"},
                  {"EMPTY", ""},
                  {"PCUSENET.001", "bag"}});
  st.addIncoming("X.Y", "xy", utc("1980-01-01 00:00:00"));
  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::vector<std::string> log = runLogHeader("04-20-1995", "21:45:10");
  // Names are padded to eight characters and extensions to three. README with a blank extension
  // sorts before README TXT, whatever order the files were added in.
  for (const char* line : {"A        B          2 12/31/2107 23:59:58 9E83486D 110 21:45 M  ",
                           "ABCDEFGH TXT        9 04/20/1995 21:30:04 CBF43926 110 21:45 M  ",
                           "EMPTY               0 04/20/1995 21:30:04 00000000 110 21:45 M  ",
                           "PCUSENET 001        3 04/20/1995 21:30:04 1B226841 110 21:45 M  ",
                           "README             12 04/20/1995 21:30:04 4F79318E 110 21:45 M  ",
                           "README   TXT        5 04/20/1995 21:30:04 3610A686 110 21:45 M  ",
                           "X        Y          2 01/01/1980 00:00:00 8FE62899 110 21:45 M  "})
    log.push_back(line);
  EXPECT_EQ(crlf(log), st.read("log/DWARD.LOG"));
}

}  // namespace
}  // namespace dwtest
