// Routing of incoming files, end to end: destinations, duplicates, the overwrite warning, copy
// mode, files left in place, and a refused rename.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "disposition_helpers.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

struct Routed {
  const char* file;  // name in the incoming directory
  const char* base;
  const char* ext;
  const char* shown;  // display name on the console
  const char* dir;    // where it ends up
};

// Every row of the destination table, and the near misses around the tricky ones.
const Routed kTable[] = {
    {"0000FFFF.PKT", "0000FFFF", "PKT", "0000FFFF.PKT", "fido"},
    {"WEATHMAP.GIF", "WEATHMAP", "GIF", "WEATHMAP.GIF", "secure"},
    {"SATELITE.GIF", "SATELITE", "GIF", "SATELITE.GIF", "secure"},
    {"RADAR01.GIF", "RADAR01", "GIF", "RADAR01.GIF", "secure"},
    {"SHOWTIME.TXT", "SHOWTIME", "TXT", "SHOWTIME.TXT", "secure"},
    {"USATODAY.TXT", "USATODAY", "TXT", "USATODAY.TXT", "secure"},
    {"SPORTS.ZIP", "SPORTS", "ZIP", "SPORTS.ZIP", "secure"},
    {"TVLIST.TXT", "TVLIST", "TXT", "TVLIST.TXT", "secure"},
    {"CRS0421.ZIP", "CRS0421", "ZIP", "CRS0421.ZIP", "secure"},
    {"ROSE1.ZIP", "ROSE1", "ZIP", "ROSE1.ZIP", "secure"},
    {"PCUSENET.001", "PCUSENET", "001", "PCUSENET.001", "usenet"},
    {"MAJORNET.ZIP", "MAJORNET", "ZIP", "MAJORNET.ZIP", "secure"},
    {"INTELEC.ZIP", "INTELEC", "ZIP", "INTELEC.ZIP", "secure"},
    {"LEDGE.ZIP", "LEDGE", "ZIP", "LEDGE.ZIP", "secure"},
    {"GLOBALNK.ZIP", "GLOBALNK", "ZIP", "GLOBALNK.ZIP", "secure"},
    {"WGAMAIL.001", "WGAMAIL", "001", "WGAMAIL.001", "secure"},
    {"WGAMAIL1.001", "WGAMAIL1", "001", "WGAMAIL1.001", "other"},
    {"FRENCH.ZIP", "FRENCH", "ZIP", "FRENCH.ZIP", "secure"},
    {"HCNMAIL.ZIP", "HCNMAIL", "ZIP", "HCNMAIL.ZIP", "secure"},
    {"CONNECT.ZIP", "CONNECT", "ZIP", "CONNECT.ZIP", "secure"},
    {"ILINK.ZIP", "ILINK", "ZIP", "ILINK.ZIP", "secure"},
    {"FMLYNET.ZIP", "FMLYNET", "ZIP", "FMLYNET.ZIP", "secure"},
    {"FISHNET.ZIP", "FISHNET", "ZIP", "FISHNET.ZIP", "secure"},
    {"WILDNET.ZIP", "WILDNET", "ZIP", "WILDNET.ZIP", "secure"},
    {"SAFMAIL.ZIP", "SAFMAIL", "ZIP", "SAFMAIL.ZIP", "secure"},
    {"SOM.ZIP", "SOM", "ZIP", "SOM.ZIP", "secure"},
    {"WLA.ZIP", "WLA", "ZIP", "WLA.ZIP", "secure"},
    {"051231AB.ZIP", "051231AB", "ZIP", "051231AB.ZIP", "rime"},
    {"051331AB.ZIP", "051331AB", "ZIP", "051331AB.ZIP", "other"},
    {"05.ZIP", "05", "ZIP", "05.ZIP", "other"},
    {"pcusenet.001", "pcusenet", "001", "pcusenet.001", "other"},
    {"README", "README", "", "README.   ", "other"},
    {"A.ZI", "A", "ZI", "A.ZI ", "other"},
};

std::string contentOf(const std::string& name) { return "content of " + name + "\n"; }

// The routing lines in catalogue order.
std::vector<std::string> tableReport() {
  std::vector<std::pair<std::string, std::string>> byLine;
  for (const Routed& r : kTable)
    byLine.emplace_back(catalogueLine(r.base, r.ext, contentOf(r.file), "110", "21:45", 'M'),
                        moved(r.shown));
  std::sort(byLine.begin(), byLine.end());
  std::vector<std::string> report;
  for (auto& [line, text] : byLine) report.push_back(text);
  return report;
}

void addTable(Station& st, std::time_t mtime = kDefaultMtime) {
  std::vector<std::string> names;
  for (const Routed& r : kTable) {
    st.addIncoming(r.file, contentOf(r.file), mtime);
    names.push_back(r.file);
  }
  writeUploadList(st, names);
}

// Every file at its destination with its content and time, nothing left incoming.
void expectTableRouted(const Station& st, std::time_t mtime) {
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  std::map<std::string, std::vector<std::string>> byDir;
  for (const Routed& r : kTable) {
    byDir[r.dir].push_back(r.file);
    std::string at = std::string(r.dir) + "/" + r.file;
    EXPECT_EQ(contentOf(r.file), st.read(at)) << at;
    EXPECT_EQ(mtime, st.mtime(at)) << at;
  }
  for (auto& [dir, names] : byDir) {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, st.list(dir)) << dir;
  }
}

TEST(Routing, EveryPrefixGoesToItsDestinationByRenameAndByCopy) {
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    Station st;
    st.config[16] = copyMode;
    st.writeConfig();
    std::time_t mtime = utc("1995-04-19 08:02:10");
    addTable(st, mtime);
    RunResult r = st.run("1995-04-20 21:45:10", "x");
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(sectionText(tableReport()), routingSection(r.console));
    expectTableRouted(st, mtime);
    std::vector<std::string> lines;
    for (const Routed& t : kTable)
      lines.push_back(catalogueLine(t.base, t.ext, contentOf(t.file), "110", "21:45", 'M',
                                    "04/19/1995 08:02:10"));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  }
}

TEST(Routing, DuplicatesAreDeletedAndAnOlderCopyIsReplacedAfterTheWarning) {
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    Station st;
    st.config[16] = copyMode;
    st.writeConfig();
    writeUploadList(st, {"A.TXT", "B.TXT", "RADAR1.GIF"});
    st.addIncoming("A.TXT", "first A\n");
    st.addIncoming("B.TXT", "first B\n");
    ASSERT_EQ(0, st.run("1995-04-20 21:45:10", "x").status);

    // Same A again: a duplicate. A changed B: the copy moved earlier is deleted after the
    // warning. A RADAR file whose name someone left at the destination: the same.
    st.addIncoming("A.TXT", "first A\n");
    st.addIncoming("B.TXT", "second B\n");
    st.addIncoming("RADAR1.GIF", "new radar\n");
    st.write("secure/RADAR1.GIF", "stale radar\n");
    RunResult r = st.run("1995-04-20 22:10:00", "xxxxx");
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(sectionText({duplicate("A.TXT"), "", " * * * W A R N I N G   M E S S A G E * * * ",
                           "Check your batch files to insure you are",
                           "processing all of your files each run.",
                           "I had to DELETE the old copy that was left",
                           "before I could MOVE this new incoming file.", "../other/B.TXT",
                           moved("B.TXT"), "", " * * * W A R N I N G   M E S S A G E * * * ",
                           "Check your batch files to insure you are",
                           "processing all of your files each run.",
                           "I had to DELETE the old copy that was left",
                           "before I could MOVE this new incoming file.", "../secure/RADAR1.GIF",
                           moved("RADAR1.GIF")}),
              routingSection(r.console));
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
    EXPECT_EQ("first A\n", st.read("other/A.TXT"));
    EXPECT_EQ("second B\n", st.read("other/B.TXT"));
    EXPECT_EQ("new radar\n", st.read("secure/RADAR1.GIF"));
    std::vector<std::string> lines = {
        catalogueLine("A", "TXT", "first A\n", "110", "21:45", 'M'),
        catalogueLine("A", "TXT", "first A\n", "110", "22:10", 'D'),
        catalogueLine("B", "TXT", "first B\n", "110", "21:45", 'M'),
        catalogueLine("B", "TXT", "second B\n", "110", "22:10", 'K'),
        catalogueLine("RADAR1", "GIF", "new radar\n", "110", "22:10", 'K')};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  }
}

TEST(Routing, FailedCopyLeavesTheFileForTheNextPass) {
  Station st;
  st.config[16] = "Y";
  st.writeConfig();
  writeUploadList(st, {"0000FFFF.PKT", "Z.TXT"});
  st.addIncoming("0000FFFF.PKT", "packet\n");
  st.addIncoming("Z.TXT", "zed\n");
  fs::remove(st.path("fido"));
  RunResult r = st.run("1995-04-20 21:45:10", "x");
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("0000FFFF.PKT"),
                         "Kept    ... Copy failed: Path not found (error 3) :  0000FFFF.PKT",
                         moved("Z.TXT")}),
            routingSection(r.console));
  EXPECT_EQ(std::vector<std::string>{"0000FFFF.PKT"}, st.list("in"));
  EXPECT_EQ("packet\n", st.read("in/0000FFFF.PKT"));
  EXPECT_EQ(crlf({catalogueLine("Z", "TXT", "zed\n", "110", "21:45", 'M')}),
            st.read("prog/DWARD.PRC"));

  // Once the directory is back, the next pass moves it as a new file, not a duplicate.
  fs::create_directory(st.path("fido"));
  r = st.run("1995-04-20 22:15:00", "x");
  EXPECT_EQ(sectionText({moved("0000FFFF.PKT")}), routingSection(r.console));
  EXPECT_EQ("packet\n", st.read("fido/0000FFFF.PKT"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
}

TEST(Routing, TargetThatIsTheFileItselfIsLeftAlone) {
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    Station st;
    st.config[8] = "../in";  // the other-files destination is the incoming directory
    st.config[16] = copyMode;
    st.writeConfig();
    writeUploadList(st, {"A.TXT", "PCUSENET.001"});
    st.addIncoming("A.TXT", "keep me\n");
    st.addIncoming("PCUSENET.001", "bag\n");
    RunResult r = st.run("1995-04-20 21:45:10", "xxxxx");
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(sectionText({moved("A.TXT"), "Kept    ... Source and target are one file :  A.TXT",
                           moved("PCUSENET.001")}),
              routingSection(r.console));
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
    EXPECT_EQ("keep me\n", st.read("in/A.TXT"));
    EXPECT_EQ(crlf({catalogueLine("PCUSENET", "001", "bag\n", "110", "21:45", 'M')}),
              st.read("prog/DWARD.PRC"));
  }
}

// A directory on another file system than the station: /dev/shm when it differs, else a tmpfs
// mounted for the test (root only). Empty when neither is possible.
struct ForeignDirectory {
  std::string path;
  bool mounted = false;
  explicit ForeignDirectory(const Station& st) {
    struct stat a, b;
    char shm[] = "/dev/shm/dw-foreign-XXXXXX";
    if (::stat(st.root.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
        ::mkdtemp(shm)) {
      path = shm;
      return;
    }
    std::string dir = st.root + "/mnt";
    fs::create_directory(dir);
    if (::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0) {
      path = dir;
      mounted = true;
    }
  }
  ~ForeignDirectory() {
    if (mounted) ::umount(path.c_str());
    else if (!path.empty()) fs::remove_all(path);
  }
};

TEST(Routing, RefusedRenameStopsTheRunAndLosesNoFile) {
  Station st;
  ForeignDirectory foreign(st);
  if (foreign.path.empty()) GTEST_SKIP() << "no second file system available";
  fs::remove(st.path("other"));
  fs::create_directory_symlink(foreign.path, st.path("other"));
  writeUploadList(st, {"0000FFFF.PKT", "A.TXT", "Z.TXT"});
  st.addIncoming("0000FFFF.PKT", "packet\n");
  st.addIncoming("A.TXT", "aaa\n");
  st.addIncoming("Z.TXT", "zzz\n");
  const std::string history = crlf({catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')});
  st.write("prog/DWARD.PRC", history);
  RunResult r = st.run("1995-04-20 21:45:10", "x");
  EXPECT_EQ(255, r.status) << r.console;
  EXPECT_NE(std::string::npos, r.console.find(moved("0000FFFF.PKT") + "\n" + moved("A.TXT") +
                                              "\nRun stopped: "))
      << r.console;
  EXPECT_EQ(traceText("True File Count Done"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ("packet\n", st.read("fido/0000FFFF.PKT"));
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "Z.TXT"}), st.list("in"));
  EXPECT_EQ("aaa\n", st.read("in/A.TXT"));
  EXPECT_EQ("zzz\n", st.read("in/Z.TXT"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
  EXPECT_EQ(history, st.read("prog/DWARD.PRC"));
}

// Runs the program under strace, tracing the flushes, unlinks and renames; returns the trace.
std::string runTraced(const Station& st, const std::string& when) {
  std::string out = st.path("strace.out");
  std::string cmd = "cd '" + st.path("prog") + "' && TZ=UTC NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 strace -f -qq -o '" +
                    out +
                    "' -e trace=syncfs,fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2 "
                    "faketime -f '@" + when + "' '" DISHWARD_BINARY "' </dev/null >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(0, rc) << cmd;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first quoted text after `from` in a trace line.
std::string quotedText(const std::string& line, std::size_t from = 0) {
  std::size_t a = line.find('"', from);
  if (a == std::string::npos) return {};
  std::size_t b = line.find('"', a + 1);
  return line.substr(a + 1, b - a - 1);
}

TEST(Routing, CopyModeUnlinksNoSourceBeforeAFlushCoversItsCopy) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  Station st;
  st.config[16] = "Y";
  st.writeConfig();
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    names.push_back(name);
    st.addIncoming(name, std::string(static_cast<std::size_t>(i) * 37, 'q'));
  }
  writeUploadList(st, names);
  std::string trace = runTraced(st, "1995-04-20 21:45:10");

  std::set<std::string> copied, flushed;  // names whose copy is in place / on disk
  std::size_t unlinked = 0, maxWaiting = 0, flushes = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("syncfs(") != std::string::npos || line.find("fsync(") != std::string::npos ||
        line.find("fdatasync(") != std::string::npos) {
      if (line.find("= 0") == std::string::npos) continue;
      flushed.insert(copied.begin(), copied.end());
      ++flushes;
    } else if (line.find("rename") != std::string::npos) {
      std::size_t first = line.find('"');
      std::string to = quotedText(line, line.find('"', first + 1) + 1);
      if (to.rfind("../other/", 0) == 0) copied.insert(to.substr(9));
    } else if (line.find("unlink") != std::string::npos) {
      std::string path = quotedText(line);
      if (path.rfind("../in/", 0) != 0) continue;
      std::string name = path.substr(6);
      EXPECT_TRUE(flushed.count(name)) << "unlinked before its copy was flushed: " << name;
      ++unlinked;
    }
    std::size_t waiting = copied.size() - unlinked;
    maxWaiting = std::max(maxWaiting, waiting);
  }
  EXPECT_EQ(150u, copied.size());
  EXPECT_EQ(150u, unlinked);
  EXPECT_LE(maxWaiting, 64u);
  EXPECT_GE(flushes, 3u);
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ(names, st.list("other"));
}

// ---- Exclude list paths. ----

std::vector<std::string> excludeWarning(const std::string& path) {
  return {"",
          " * * * W A R N I N G   M E S S A G E * * * ",
          "Check your batch files to insure you are",
          "processing all of your files each run.",
          "I had to DELETE the old copy that was left",
          "before I could MOVE this new exclude file.",
          path};
}

TEST(Routing, ExcludedFilesAreSetAsideOrDeleted) {
  for (const char* moveThem : {"Y", "y"}) {
    SCOPED_TRACE(std::string("line 15 \"") + moveThem + "\"");
    Station st;
    st.config[15] = moveThem;
    st.writeConfig();
    st.write("prog/DWARD.EXC", crlf({"TVLIST", "ROSE"}));
    writeUploadList(st, {"ROSE1.ZIP", "TVLIST.TXT", "X.TXT"});
    st.addIncoming("ROSE1.ZIP", "rose\n");
    st.addIncoming("TVLIST.TXT", "tv\n");
    st.addIncoming("X.TXT", "x\n");
    st.write("exclude/TVLIST.TXT", "older tv\n");
    // A history line for TVLIST.TXT: the exclude list still decides.
    st.write("prog/DWARD.PRC", crlf({catalogueLine("TVLIST", "TXT", "tv\n", "110", "20:00", 'M')}));
    RunResult r = st.run("1995-04-20 21:45:10", "xxxxx");
    EXPECT_EQ(0, r.status) << r.console;
    bool on = std::string(moveThem) == "Y";
    std::vector<std::string> report;
    if (on) {
      report = {"Moved   ... This was in the Exlude List   :  ROSE1.ZIP"};
      for (const std::string& l : excludeWarning("../exclude/TVLIST.TXT")) report.push_back(l);
      report.push_back("Moved   ... This was in the Exlude List   :  TVLIST.TXT");
    } else {
      report = {"Deleted ... This was in the Exlude List   :  ROSE1.ZIP",
                "Deleted ... This was in the Exlude List   :  TVLIST.TXT"};
    }
    report.push_back(moved("X.TXT"));
    EXPECT_EQ(sectionText(report), routingSection(r.console));
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
    if (on) {
      EXPECT_EQ(std::vector<std::string>({"ROSE1.ZIP", "TVLIST.TXT"}), st.list("exclude"));
      EXPECT_EQ("tv\n", st.read("exclude/TVLIST.TXT"));
    } else {
      EXPECT_EQ(std::vector<std::string>({"TVLIST.TXT"}), st.list("exclude"));
      EXPECT_EQ("older tv\n", st.read("exclude/TVLIST.TXT"));
    }
    std::vector<std::string> lines = {
        catalogueLine("ROSE1", "ZIP", "rose\n", "110", "21:45", 'E'),
        catalogueLine("TVLIST", "TXT", "tv\n", "110", "20:00", 'M'),
        catalogueLine("TVLIST", "TXT", "tv\n", "110", "21:45", 'E'),
        catalogueLine("X", "TXT", "x\n", "110", "21:45", 'M')};
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  }
}

}  // namespace
}  // namespace dwtest
