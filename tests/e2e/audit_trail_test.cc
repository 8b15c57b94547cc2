// --log-file: the audit trail a pass appends, one line for each act once it has happened, in
// both modes and after a stop; never written by a dry run, never through a planted name.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/snapshot.h"
#include "common/test_data.h"
#include "station.h"

namespace dwtest {
namespace {

const std::string kWhen = "1995-04-20 21:45:10";

// The trail's line for `name` with `content`, now at `path`; `why` for a kept file. Without
// its time, which the faked clock moves on from kWhen while the pass runs.
std::string act(const std::string& word, const std::string& name, const std::string& content,
                const std::string& path, const std::string& why = "") {
  std::string line = word + " " + name + " " + std::to_string(content.size()) + " " +
                     crcText(crcOf(content)) + " " + path;
  return line + (why.empty() ? "" : " (" + why + ")") + "\n";
}

// The trail at `relative` with each line's time taken off; a time that is not the pass's (within
// the minute it started) is left on, to show.
std::string untimed(const Station& st, const std::string& relative) {
  std::string text = st.read(relative), out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end + 1 - at);
    bool ours = line.compare(0, 17, kWhen, 0, 17) == 0 && line.size() > 20 && line[19] == ' ';
    out += ours ? line.substr(20) : line;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Every act a pass carries out: a new file, an excluded one, a duplicate (the file the first
// pass moved, sent again), a file whose target is a directory; the second pass appends.
TEST(AuditTrail, EveryActOfTwoPassesInBothModes) {
  static const struct {
    const char* mode;
    const char* copySwitch;
    const char* setAsideSwitch;
    const char* movedWord;
    const char* excludedWord;
    const char* excludedPath;
  } modes[] = {
      {"rename mode", "", "Y", "moved", "excluded-set-aside", "../exclude/TVLIST.TXT"},
      {"copy mode", "Y", "", "copied", "excluded-deleted", "../in/TVLIST.TXT"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    Station st;
    st.setConfig({{15, m.setAsideSwitch}, {16, m.copySwitch}});
    st.write("prog/DWARD.EXC", crlf({"TVLIST"}));
    st.write("lists/SECURE.LST", "");
    st.writeUploadList({"NEWS.TXT", "PCUSENET.001"});
    st.addIncoming({{"NEWS.TXT", "news\n"},
                    {"PCUSENET.001", "bag of news\n"},
                    {"TVLIST.TXT", "tv\n"},
                    {"STUCK.TXT", "stuck\n"}});
    std::filesystem::create_directories(st.path("other/STUCK.TXT"));
    RunResult first = st.run({.when = kWhen, .args = {"--log-file", "../audit.log"}});
    ASSERT_EQ(0, first.status) << first.console;
    std::string moves = act(m.movedWord, "NEWS.TXT", "news\n", "../other/NEWS.TXT") +
                        act(m.movedWord, "PCUSENET.001", "bag of news\n", "../usenet/PCUSENET.001");
    std::string others = act("kept", "STUCK.TXT", "stuck\n", "../in/STUCK.TXT",
                             "Target is not a plain file: ../other/STUCK.TXT") +
                         act(m.excludedWord, "TVLIST.TXT", "tv\n", m.excludedPath);
    // In the order the acts happened: a copy once the batch's end has deleted its source.
    std::string firstPass = m.copySwitch[0] ? others + moves : moves + others;
    EXPECT_EQ(firstPass, untimed(st, "audit.log"));
    // The console's lines stay as they are.
    EXPECT_NE(std::string::npos,
              first.console.find("\nMoved   ... This is a new file coming in  :  NEWS.TXT\n"));

    st.addIncoming("NEWS.TXT", "news\n");
    RunResult second = st.run({.when = kWhen, .args = {"--log-file=../audit.log"}});
    ASSERT_EQ(0, second.status) << second.console;
    EXPECT_EQ(firstPass + act("duplicate-deleted", "NEWS.TXT", "news\n", "../in/NEWS.TXT") +
                  act("kept", "STUCK.TXT", "stuck\n", "../in/STUCK.TXT",
                      "Target is not a plain file: ../other/STUCK.TXT"),
              untimed(st, "audit.log"));
  }
}

// A stop while routing: the files moved before it have their lines, the file the stop came at
// and those after it none, as none of them moved. The dry run of the same station stops alike
// and writes no trail.
TEST(AuditTrail, AStopLeavesTheLinesOfWhatMovedBeforeIt) {
  Station st, dry;
  for (Station* s : {&st, &dry}) {
    s->setConfig({{9, "../nowhere"}});
    s->write("lists/SECURE.LST", "");
    s->writeUploadList({});
    s->addIncoming({{"A.TXT", "aaa\n"}, {"PCUSENET.001", "bag\n"}, {"Z.TXT", "zzz\n"}});
  }
  RunResult pass = st.run({.when = kWhen, .args = {"--log-file", "audit.log"}});
  ASSERT_EQ(255, pass.status) << pass.console;
  EXPECT_EQ(
      "Run stopped: Path not found (error 3: No such file or directory) renaming "
      "../in/PCUSENET.001 to "
      "../nowhere/PCUSENET.001\n",
      stopLineOf(pass.console));
  EXPECT_EQ(act("moved", "A.TXT", "aaa\n", "../other/A.TXT"), untimed(st, "prog/audit.log"));
  expectDryRunAgrees(dry, pass, "a stop", {}, kWhen, {"--log-file", "audit.log"});
  EXPECT_FALSE(dry.exists("prog/audit.log"));
}

// The trail is opened as every output: a symlink, directory, FIFO or hard link at its name
// stops the pass before anything moves, and nothing of what is there is written; the dry run
// stops alike. One the user may not write stops it too.
TEST(AuditTrail, APlantedNameStopsThePassBeforeAnythingMoves) {
  static const struct {
    const char* what;
    void (*plant)(Station&);
    const char* why;
  } cases[] = {
      {"a symlink",
       [](Station& st) {
         st.write("secret", "secret\n");
         std::filesystem::create_symlink("../secret", st.path("prog/audit.log"));
       },
       "not a plain file (a symlink, directory, FIFO or device is in its place)"},
      {"a directory",
       [](Station& st) { std::filesystem::create_directories(st.path("prog/audit.log")); },
       "not a plain file (a symlink, directory, FIFO or device is in its place)"},
      {"a FIFO", [](Station& st) { ::mkfifo(st.path("prog/audit.log").c_str(), 0600); },
       "not a plain file (a symlink, directory, FIFO or device is in its place)"},
      {"a hard link",
       [](Station& st) {
         st.write("secret", "secret\n");
         std::filesystem::create_hard_link(st.path("secret"), st.path("prog/audit.log"));
       },
       "not a plain file (a hard link: the file has another name as well)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      s->write("lists/SECURE.LST", "");
      s->writeUploadList({"A.TXT"});
      s->addIncoming("A.TXT", "aaa\n");
      c.plant(*s);
    }
    RunResult pass = st.run({.when = kWhen, .args = {"--log-file", "audit.log"}});
    EXPECT_EQ(255, pass.status) << pass.console;
    EXPECT_EQ(
        "Run stopped: Access denied (error 5) opening audit.log: " + std::string(c.why) + "\n",
        stopLineOf(pass.console));
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
    if (st.exists("secret")) {
      EXPECT_EQ("secret\n", st.read("secret"));
    }
    expectDryRunAgrees(dry, pass, c.what, {}, kWhen, {"--log-file", "audit.log"});
  }
}

// A dry run works the trail out as the pass would and writes none: a missing file is not made,
// an existing one keeps its bytes.
TEST(AuditTrail, ADryRunWritesNone) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing trail" : "no trail yet");
    Station st;
    st.write("lists/SECURE.LST", "");
    st.writeUploadList({"A.TXT"});
    st.addIncoming("A.TXT", "aaa\n");
    if (existing) st.write("prog/audit.log", "old line\n");
    auto before = snapshot(st.root, true);
    RunResult r = st.run({.when = kWhen, .args = {"-n", "--log-file", "audit.log"}});
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(before, snapshot(st.root, true));
  }
}

}  // namespace
}  // namespace dwtest
