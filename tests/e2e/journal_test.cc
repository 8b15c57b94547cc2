// The console under systemd, whose journal reads a priority prefix on each line of a stream
// JOURNAL_STREAM names: stops, warnings, Kept and Missed lines carry theirs there, and only
// there. The journal is stood in for by a file that JOURNAL_STREAM names by its device and inode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "station.h"

namespace dwtest {
namespace {

// "DEVICE:INODE" of the file at `path`, as systemd sets JOURNAL_STREAM.
std::string streamId(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A command prefix that sends the program's standard output and error to `file`.
std::vector<std::string> outputTo(const std::string& file) {
  return {"sh", "-c", "exec \"$@\" >\"$0\" 2>&1", file};
}

// A line start and the priority prefix the journal gets for such lines.
struct LinePriority {
  const char* start;
  const char* prefix;
};

// `text` with each line that starts as one of `priorities` says given its prefix; how many
// lines each matched in `matched`.
std::string prefixed(const std::string& text, const std::vector<LinePriority>& priorities,
                     std::vector<int>& matched) {
  matched.assign(priorities.size(), 0);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end + 1 - at);
    at = end == std::string::npos ? text.size() : end + 1;
    for (std::size_t i = 0; i < priorities.size(); ++i)
      if (line.rfind(priorities[i].start, 0) == 0) {
        out += priorities[i].prefix;
        ++matched[i];
        break;
      }
    out += line;
  }
  return out;
}

// Files the pass receives, misses, keeps (its target is the incoming directory) and passes over
// (not a DOS name).
void stockWarnings(Station& st) {
  st.setConfig({{11, "../in"}});
  st.addIncoming({{"A.TXT", "aaa\n"},
                  {"PCUSENET.001", "bag\n"},
                  {"TVLIST.TXT", "tv\n"},
                  {"LONGNAME99.TXT", "long\n"}});
  st.writeUploadList({"A.TXT", "GONE.ZIP", "TVLIST.TXT"});
  st.write("lists/SECURE.LST", crlf({"PCUSENET.001", "PCUSENET.002"}));
}

// The same, with the incoming directory named as the program's own: the pass stops.
void stockStop(Station& st) {
  stockWarnings(st);
  st.setConfig({{6, "."}});
}

TEST(Journal, StopsWarningsKeptAndMissedLinesCarryTheirPriorityOnlyToTheJournal) {
  const LinePriority missed = {"Missed  ", "<4>"}, kept = {"Kept    ", "<4>"},
                     passedOver = {"Left in place, not a DOS file name: ", "<4>"},
                     stopped = {"Run stopped: ", "<3>"}, noConfig = {"You have to have", "<4>"},
                     best = {"It is best to", "<4>"}, recommend = {"I recommend", "<4>"},
                     problem = {"DWARD.CFG line ", "<4>"}, usage = {"dishward: ", "<3>"};
  const struct {
    const char* what;
    std::function<void(Station&)> stock;
    std::vector<std::string> args;
    int status;
    std::vector<LinePriority> priorities;  // each must match at least one line
  } cases[] = {
      {"a pass", stockWarnings, {}, 0, {missed, kept, passedOver}},
      {"its dry run", stockWarnings, {"--dry-run"}, 0, {missed, kept, passedOver}},
      {"a quiet pass", stockWarnings, {"--quiet"}, 0, {kept, passedOver}},
      {"a stop", stockStop, {}, 255, {stopped}},
      {"its dry run", stockStop, {"--dry-run"}, 255, {stopped}},
      {"no DWARD.CFG",
       [](Station& st) { st.remove("prog/DWARD.CFG"); },
       {},
       0,
       {noConfig, best, recommend}},
      {"--check with a problem",
       [](Station& st) {
         stockWarnings(st);
         st.setConfig({{9, "../nowhere"}});
       },
       {"--check"},
       78,
       {problem}},
      {"a station directory it cannot enter", [](Station&) {}, {"-C", "../nowhere"}, 64, {usage}},
  };
  for (const auto& c : cases) {
    Station plain, file, journal;
    for (Station* st : {&plain, &file, &journal}) c.stock(*st);
    journal.write("journal", "");
    file.write("out", "");
    file.write("journal", "");
    // A pipe, and a file, are not the journal JOURNAL_STREAM names: their lines stay plain.
    RunResult piped =
        plain.run({.env = {"JOURNAL_STREAM=" + streamId(journal.path("journal"))}, .args = c.args});
    RunResult toFile = file.run({.env = {"JOURNAL_STREAM=" + streamId(file.path("journal"))},
                                 .prefix = outputTo(file.path("out")),
                                 .args = c.args});
    RunResult toJournal =
        journal.run({.env = {"JOURNAL_STREAM=" + streamId(journal.path("journal"))},
                     .prefix = outputTo(journal.path("journal")),
                     .args = c.args});
    EXPECT_EQ(c.status, piped.status) << c.what << "\n" << piped.console << piped.errors;
    EXPECT_EQ(c.status, toFile.status) << c.what;
    EXPECT_EQ(c.status, toJournal.status) << c.what;
    // One stream at a time, so that the file's order is theirs.
    EXPECT_TRUE(piped.console.empty() || piped.errors.empty()) << c.what;
    std::string shown = maskElapsed(piped.console + piped.errors);
    EXPECT_EQ(std::string::npos, ("\n" + shown).find("\n<")) << c.what << "\n" << shown;
    EXPECT_EQ(shown, maskElapsed(file.read("out"))) << c.what;
    std::vector<int> matched;
    EXPECT_EQ(prefixed(shown, c.priorities, matched), maskElapsed(journal.read("journal")))
        << c.what;
    for (std::size_t i = 0; i < matched.size(); ++i)
      EXPECT_LT(0, matched[i]) << c.what << ": no line starts \"" << c.priorities[i].start << "\"";
  }
}

}  // namespace
}  // namespace dwtest
