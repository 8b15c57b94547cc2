// `dishward --dry-run`: the whole pass worked out and shown, and nothing in the station changed:
// every path, type, size, mode, modification time and content the same afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "common/snapshot.h"
#include "station.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWhen = "1995-04-20 21:45:10";
const std::vector<std::string> kDryRun = {"--dry-run"};

// Every entry below the station root: path, type, size, mode, modification time to the
// nanosecond (directories too), and a file's content or a link's target.
std::map<std::string, std::string> listing(const Station& st) { return snapshot(st.root, true); }

// A pass with every kind of file: new files for each destination, one without an extension,
// a duplicate, an excluded file, older copies at a destination and in the exclude directory, a
// file the upload list announced that never came, the first pass of the day, and the reports,
// log, history and trace of an earlier pass in place.
void layOutStation(Station& st, bool copyMode, bool moveExcluded) {
  st.setConfig({{15, moveExcluded ? "Y" : ""}, {16, copyMode ? "Y" : ""}});
  st.write("prog/DWARD.EXC", crlf({"TVLIST"}));
  st.writeUploadList({"README.TXT", "PCUSENET.001", "GONE.ZIP", "0000FFFF.PKT"});
  st.write("lists/SECURE.LST", crlf({"WEATHMAP.GIF", "051231AB.ZIP", "PCUSENET.002"}));
  st.write("prog/DWARD.PRC",
           crlf({"OLD      ZIP       11 04/20/1995 21:30:04 4E58F9D9 109 20:15 M  "}));
  st.write("prog/DWARD.DBG", traceText("Normal Exit"));
  st.write("log/DWARD.LOG", crlf({"an earlier pass's log"}));
  st.write("report/DWARD.NOT", crlf({"an earlier pass's report"}));
  st.write("report/DWARD.109", crlf({"yesterday's first pass"}));
  st.addIncoming({{"0000FFFF.PKT", "mail"},
                  {"README.TXT", "hello"},
                  {"README", ""},
                  {"PCUSENET.001", "bag of news"},
                  {"051231AB.ZIP", "bundle"},
                  {"WEATHMAP.GIF", "map"},
                  {"OLD.ZIP", "seen before"},
                  {"TVLIST.TXT", "tv"}});
  st.write("other/README.TXT", "older copy");
  st.write("exclude/TVLIST.TXT", "older tv");
  // A modification time with nanoseconds, which a rewrite would not keep.
  setMtime(st.path("in/README.TXT"), kDefaultMtime, 123456789);
}

// Where routing puts each file of layOutStation, by the name the console shows.
const std::map<std::string, std::string> kDestinations = {
    {"0000FFFF.PKT", "fido"},   {"README.TXT", "other"},  {"README.", "other"},
    {"PCUSENET.001", "usenet"}, {"051231AB.ZIP", "rime"}, {"WEATHMAP.GIF", "secure"},
    {"TVLIST.TXT", "exclude"},  {"OLD.ZIP", "other"}};

// What a dry run's console should be, made from a real pass's console: the note after the
// banner, and each action worded as what it would do, a move naming where the file would go.
std::string asDryRun(const std::string& passConsole) {
  std::string banner = bannerText();
  EXPECT_EQ(0u, passConsole.find(banner));
  std::istringstream in(passConsole.substr(banner.size()));
  std::string out = banner + "Dry run: nothing in the station is changed.\n";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Moved   ", 0) == 0) {
      std::string name = line.substr(line.rfind(":  ") + 3);
      name.erase(name.find_last_not_of(' ') + 1);
      auto to = kDestinations.find(name);
      EXPECT_NE(kDestinations.end(), to) << line;
      line =
          "Would move" + line.substr(8) + " to ../" + (to == kDestinations.end() ? "" : to->second);
    }
    if (line.rfind("Deleted ", 0) == 0) line = "Would delete" + line.substr(8);
    if (line == "I had to DELETE the old copy that was left")
      line = "I would DELETE the old copy that was left";
    if (line == "Please wait while I generate a new 'PROCESSED' file")
      line = "Please wait while I work out the new 'PROCESSED' file I would generate";
    if (line == "There was not a DWARD.PRC file to process....generating one now ...")
      line = "There was not a DWARD.PRC file to process....I would generate one now ...";
    out += line + "\n";
  }
  return out;
}

struct Mode {
  const char* name;
  bool copyMode;
  bool moveExcluded;
};
const Mode kModes[] = {
    {"rename, excluded files moved aside", false, true},
    {"copy, excluded files deleted", true, false},
};

TEST(DryRun, ChangesNothingInTheStationWithOrWithoutAKeyForTheWait) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Station st;
    layOutStation(st, m.copyMode, m.moveExcluded);
    auto before = listing(st);
    RunResult withKey = st.run({.when = kWhen, .args = kDryRun});
    ASSERT_EQ(0, withKey.status) << withKey.console << withKey.errors;
    EXPECT_EQ("", withKey.errors);
    EXPECT_EQ(before, listing(st));

    RunResult noInput = st.run({.when = kWhen, .input = nullptr, .args = kDryRun});
    EXPECT_EQ(0, noInput.status) << noInput.console;
    EXPECT_EQ(before, listing(st));
    EXPECT_EQ(maskElapsed(withKey.console), maskElapsed(noInput.console));
    EXPECT_EQ(std::string::npos, noInput.console.find('\a'));
  }
}

TEST(DryRun, ShowsThePassConsoleWithEachActionAsWhatItWouldDo) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Station dry, real;
    layOutStation(dry, m.copyMode, m.moveExcluded);
    layOutStation(real, m.copyMode, m.moveExcluded);
    RunResult d = dry.run({.when = kWhen, .args = kDryRun});
    RunResult p = real.run({.when = kWhen, .input = "xx"});
    ASSERT_EQ(0, p.status) << p.console;
    ASSERT_EQ(0, d.status) << d.console;
    EXPECT_EQ(maskElapsed(asDryRun(p.console)), maskElapsed(d.console));

    // The station covers every kind of action, and the real pass did change its copy.
    for (const std::string& line :
         {std::string("Would move... This is a new file coming in  :  051231AB.ZIP to ../rime"),
          std::string("Would move... This is a new file coming in  :  README.    to ../other"),
          std::string("Would delete... This file is a duplicate      :  OLD.ZIP"),
          m.moveExcluded
              ? std::string(
                    "Would move... This was in the Exlude List   :  TVLIST.TXT to ../exclude")
              : std::string("Would delete... This was in the Exlude List   :  TVLIST.TXT"),
          std::string("I would DELETE the old copy that was left"),
          std::string("Missed  ... This file was missed this run :  GONE.ZIP    "),
          std::string("Dishward v 1.01 Pass Analysis * 04-20-1995 @ 21:45:10 * 1st Pass Today")})
      EXPECT_NE(std::string::npos, d.console.find("\n" + line + "\n")) << line;
    EXPECT_EQ(std::vector<std::string>{}, real.list("in"));
    EXPECT_TRUE(real.exists("report/DWARD.110"));
  }
}

// Without a history the pass says it generates one; the dry run says it would, and the rest of
// its console is the pass's.
TEST(DryRun, WithoutAHistorySaysWhatItWouldGenerate) {
  Station dry, real;
  for (Station* st : {&dry, &real}) {
    layOutStation(*st, false, true);
    st->remove("prog/DWARD.PRC");
  }
  RunResult d = dry.run({.when = kWhen, .args = kDryRun});
  RunResult p = real.run({.when = kWhen, .input = "xx"});
  ASSERT_EQ(0, p.status) << p.console;
  EXPECT_EQ(0, d.status) << d.console;
  EXPECT_NE(std::string::npos,
            d.console.find("\nThere was not a DWARD.PRC file to process....I would generate one "
                           "now ...\n"))
      << d.console;
  EXPECT_EQ(std::string::npos, d.console.find("generating one now")) << d.console;
  EXPECT_EQ(maskElapsed(asDryRun(p.console)), maskElapsed(d.console));
  EXPECT_FALSE(dry.exists("prog/DWARD.PRC"));
}

// A destination directory that is missing: the pass stops on the rename, or keeps the file whose
// copy failed; the dry run shows the same and ends with the same status, having changed nothing.
TEST(DryRun, FailsWhereThePassWouldFail) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Station dry, real;
    for (Station* st : {&dry, &real}) {
      layOutStation(*st, m.copyMode, m.moveExcluded);
      fs::remove_all(st->path("usenet"));
    }
    auto before = listing(dry);
    RunResult d = dry.run({.when = kWhen, .args = kDryRun});
    RunResult p = real.run({.when = kWhen, .input = "xx"});
    EXPECT_EQ(before, listing(dry));
    EXPECT_EQ(m.copyMode ? 0 : 255, p.status) << p.console;
    EXPECT_EQ(p.status, d.status);
    EXPECT_EQ(maskElapsed(asDryRun(p.console)), maskElapsed(d.console));
  }
}

}  // namespace
}  // namespace dwtest
