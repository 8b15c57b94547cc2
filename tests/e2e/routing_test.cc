// Routing of incoming files, end to end: destinations, duplicates, the overwrite warning, copy
// mode, files left in place, and a refused rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "disposition_helpers.h"
#include "platform/work_names.h"
#include "record_helpers.h"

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
  st.writeUploadList(names);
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
    st.setConfig({{16, copyMode}});
    std::time_t mtime = utc("1995-04-19 08:02:10");
    addTable(st, mtime);
    RunResult r = st.run({.when = "1995-04-20 21:45:10"});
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
    st.setConfig({{16, copyMode}});
    st.writeUploadList({"A.TXT", "B.TXT", "RADAR1.GIF"});
    st.addIncoming("A.TXT", "first A\n");
    st.addIncoming("B.TXT", "first B\n");
    ASSERT_EQ(0, st.run({.when = "1995-04-20 21:45:10"}).status);

    // Same A again: a duplicate. A changed B: the copy moved earlier is deleted after the
    // warning. A RADAR file whose name someone left at the destination: the same.
    st.addIncoming(
        {{"A.TXT", "first A\n"}, {"B.TXT", "second B\n"}, {"RADAR1.GIF", "new radar\n"}});
    st.write("secure/RADAR1.GIF", "stale radar\n");
    RunResult r = st.run({.when = "1995-04-20 22:10:00", .input = "xxxxx"});
    EXPECT_EQ(0, r.status) << r.console;
    std::vector<std::string> report = {duplicate("A.TXT")};
    for (const char* path : {"../other/B.TXT", "../secure/RADAR1.GIF"}) {
      for (const std::string& l : overwriteWarningLines("incoming", path)) report.push_back(l);
      report.push_back(moved(std::string(path).substr(std::string(path).rfind('/') + 1)));
    }
    EXPECT_EQ(sectionText(report), routingSection(r.console));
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
  st.setConfig({{16, "Y"}});
  st.writeUploadList({"0000FFFF.PKT", "Z.TXT"});
  st.addIncoming("0000FFFF.PKT", "packet\n");
  st.addIncoming("Z.TXT", "zed\n");
  fs::remove(st.path("fido"));
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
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
  r = st.run({.when = "1995-04-20 22:15:00"});
  EXPECT_EQ(sectionText({moved("0000FFFF.PKT")}), routingSection(r.console));
  EXPECT_EQ("packet\n", st.read("fido/0000FFFF.PKT"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
}

TEST(Routing, TargetThatIsTheFileItselfIsLeftAlone) {
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    Station st;
    st.setConfig({{8, "../in"}, {16, copyMode}});  // other files go to the incoming directory
    st.writeUploadList({"A.TXT", "PCUSENET.001"});
    st.addIncoming("A.TXT", "keep me\n");
    st.addIncoming("PCUSENET.001", "bag\n");
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .input = "xxxxx"});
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

TEST(Routing, RefusedRenameStopsTheRunAndLosesNoFile) {
  Station st;
  ForeignDirectory foreign(st);
  if (foreign.path.empty()) GTEST_SKIP() << "no second file system available";
  fs::remove(st.path("other"));
  fs::create_directory_symlink(foreign.path, st.path("other"));
  st.writeUploadList({"0000FFFF.PKT", "A.TXT", "Z.TXT"});
  st.addIncoming({{"0000FFFF.PKT", "packet\n"}, {"A.TXT", "aaa\n"}, {"Z.TXT", "zzz\n"}});
  const std::string history = crlf({catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')});
  st.write("prog/DWARD.PRC", history);
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
  EXPECT_EQ(255, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("0000FFFF.PKT"), moved("A.TXT")}), routingSection(r.console));
  // The packet moved before the stop: the history records it, then the run stops.
  std::string packet = catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M');
  std::string old = catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M');
  EXPECT_EQ(crlf({packet, old}), st.read("prog/DWARD.PRC"));
  std::string tail = lf({packet, old, kSeparatorLine,
                         "Run stopped: Not the same device (error 17: Invalid cross-device link) "
                         "renaming ../in/A.TXT to "
                         "../other/A.TXT"});
  EXPECT_EQ(tail, tailOf(r.console, tail.size())) << r.console;
  EXPECT_EQ(traceText("PRC Printed"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ("packet\n", st.read("fido/0000FFFF.PKT"));
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "Z.TXT"}), st.list("in"));
  EXPECT_EQ("aaa\n", st.read("in/A.TXT"));
  EXPECT_EQ("zzz\n", st.read("in/Z.TXT"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
}

// Runs the program under strace, tracing the flushes, unlinks and renames, descriptors shown
// with their paths; returns the trace.
std::string runTraced(const Station& st, const std::string& when) {
  std::string trace = straceRun(st, when,
                                "-y -e trace=syncfs,fsync,fdatasync,sync_file_range,unlink,"
                                "unlinkat,rename,renameat,renameat2");
  EXPECT_NE("", trace) << "the run under strace failed";
  return trace;
}

// The first quoted text after `from` in a trace line.
std::string quotedText(const std::string& line, std::size_t from = 0) {
  std::size_t a = line.find('"', from);
  if (a == std::string::npos) return {};
  std::size_t b = line.find('"', a + 1);
  return line.substr(a + 1, b - a - 1);
}

// One traced call: a flush of `path` (the descriptor's file), a wait for the write-back of
// `path`, a rename of `path` to `to`, or an unlink of `path`; paths absolute, below the
// station's real root.
struct TracedCall {
  char kind;  // 'f' flush (fsync, fdatasync, syncfs), 'w' write-back waited, 'r' rename,
              // 'u' unlink
  std::string path, to;
  bool wholeFileSystem = false;  // a syncfs
};

// The traced calls; a descriptor's path below `realOther` (a destination elsewhere that the
// station's "other" links to) is shown below the station's "other".
std::vector<TracedCall> tracedCalls(const Station& st, const std::string& trace,
                                    const std::string& realOther = "") {
  std::string root = fs::canonical(st.root).string();
  auto absolute = [&](const std::string& p) {
    if (p.rfind("../", 0) == 0) return root + "/" + p.substr(3);
    return p.empty() || p[0] == '/' ? p : root + "/prog/" + p;
  };
  auto descriptorPath = [&](const std::string& line) {
    std::size_t a = line.find('<'), b = line.find('>', a);
    std::string p =
        a == std::string::npos || b == std::string::npos ? "" : line.substr(a + 1, b - a - 1);
    if (!realOther.empty() && p.rfind(realOther, 0) == 0)
      p = root + "/other" + p.substr(realOther.size());
    return p;
  };
  std::vector<TracedCall> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" = 0") == std::string::npos) continue;
    if (line.find("sync_file_range(") != std::string::npos) {
      if (line.find("SYNC_FILE_RANGE_WAIT_AFTER") != std::string::npos)
        calls.push_back({'w', descriptorPath(line), ""});
    } else if (line.find("sync") != std::string::npos) {
      calls.push_back({'f', descriptorPath(line), "", line.find("syncfs(") != std::string::npos});
    } else if (line.find("rename") != std::string::npos) {
      std::size_t first = line.find('"');
      std::string from = quotedText(line);
      std::string to = quotedText(line, line.find('"', first + 1) + 1);
      calls.push_back({'r', absolute(from), absolute(to)});
    } else if (line.find("unlink") != std::string::npos) {
      calls.push_back({'u', absolute(quotedText(line)), ""});
    }
  }
  return calls;
}

std::string directoryPart(const std::string& path) { return path.substr(0, path.rfind('/')); }

// True when `path` lies on ext4, xfs or btrfs, whose syncfs reports every write error.
bool journalledFileSystem(const std::string& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return false;
  return st.f_type == 0xEF53 || st.f_type == 0x58465342 || st.f_type == 0x9123683E;
}

// Copy mode's durability order, on a file system whose syncfs reports every write error
// (ext4 here: each copy's write-back waited for, one syncfs, then the renames) and on one where
// only each file's own flush is trusted (tmpfs stands for FUSE and network file systems: each
// copy flushed before its rename). Either way no copy takes its name before its data is
// durable, and no source is unlinked before its copy's name is.
TEST(Routing, CopyModeNamesACopyOnlyOnceDurableAndUnlinksNoSourceBeforeThat) {
  if (!haveTool("strace")) GTEST_SKIP() << "no strace";
  static const struct {
    const char* title;
    bool foreign;  // the destination on tmpfs, else on the station's file system
    bool batched;
  } cases[] = {
      {"destination on the station's ext4", false, true},
      {"destination on tmpfs", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Station st;
    if (!c.foreign && !journalledFileSystem(st.root))
      GTEST_SKIP() << "station not on ext4, xfs or btrfs";
    std::optional<ForeignDirectory> foreign;
    if (c.foreign) {
      foreign.emplace(st);
      if (foreign->path.empty()) GTEST_SKIP() << "no second file system available";
      fs::remove(st.path("other"));
      fs::create_directory_symlink(foreign->path, st.path("other"));
    }
    st.setConfig({{16, "Y"}});
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      names.push_back(name);
      st.addIncoming(name, std::string(static_cast<std::size_t>(i) * 37, 'q'));
    }
    st.writeUploadList(names);
    std::vector<TracedCall> calls =
        tracedCalls(st, runTraced(st, "1995-04-20 21:45:10"),
                    c.foreign ? fs::canonical(foreign->path).string() : "");
    const std::string root = fs::canonical(st.root).string();
    const std::string in = root + "/in", other = root + "/other";

    std::set<std::string> waited, flushedData;  // temporaries: write-back waited; data durable
    std::set<std::string> named, durable;  // copies under their final names; and the rename durable
    std::map<std::string, std::string> claims;  // claim path: the source's name
    std::size_t unlinked = 0, historyRenames = 0, destinationFlushes = 0, fileFlushes = 0;
    bool incomingFlushed = true;  // since the last unlink of a source
    for (const TracedCall& t : calls) {
      bool atOther = t.path == other || directoryPart(t.path) == other;
      if (t.kind == 'w' && atOther) waited.insert(t.path);
      if (t.kind == 'f') {
        if (atOther) ++destinationFlushes;
        if (t.path != other && directoryPart(t.path) == other) {
          flushedData.insert(t.path);
          ++fileFlushes;
        }
        // A syncfs commits the journal: every waited write and every rename done is durable.
        if (t.wholeFileSystem && atOther) flushedData.insert(waited.begin(), waited.end());
        if (t.path == other) durable.insert(named.begin(), named.end());
        if (t.path == in) incomingFlushed = true;
      } else if (t.kind == 'r' && directoryPart(t.to) == other) {
        std::string name = t.to.substr(other.size() + 1);
        EXPECT_TRUE(flushedData.count(t.path)) << "named before its data was flushed: " << name;
        EXPECT_EQ(other + "/.dw", t.path.substr(0, other.size() + 4)) << t.path;
        named.insert(name);
      } else if (t.kind == 'r' && t.to == root + "/prog/DWARD.PRC") {
        EXPECT_TRUE(incomingFlushed) << "history written before the unlinks were flushed";
        ++historyRenames;
      } else if (t.kind == 'r' && directoryPart(t.path) == in && directoryPart(t.to) == in) {
        claims[t.to] = t.path.substr(in.size() + 1);  // claimed for deleting
      } else if (t.kind == 'u' && directoryPart(t.path) == in) {
        std::string name = claims.count(t.path) ? claims[t.path] : t.path.substr(in.size() + 1);
        EXPECT_TRUE(durable.count(name)) << "unlinked before its copy's name was flushed: " << name;
        ++unlinked;
        incomingFlushed = false;
      }
    }
    EXPECT_EQ(150u, named.size());
    EXPECT_EQ(150u, unlinked);
    EXPECT_EQ(1u, historyRenames);
    if (c.batched) {
      // One batch: its syncfs and directory flush, and the pass's closing directory flush.
      EXPECT_EQ(150u, waited.size());
      EXPECT_EQ(0u, fileFlushes);
      EXPECT_LE(destinationFlushes, 4u);
    } else {
      EXPECT_EQ(0u, waited.size());
      EXPECT_EQ(150u, fileFlushes);
    }
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
    EXPECT_EQ(names, st.list("other"));
  }
}

// Each waiting copy keeps its descriptor: under a small descriptor limit the batches shrink and
// every file still moves (a batch sized without the limit fails its copies with "Too many open
// files"); a dry run under the same limit shows the same moves.
TEST(Routing, CopyModeBatchesFitASmallDescriptorLimit) {
  if (!haveTool("prlimit")) GTEST_SKIP() << "no prlimit";
  for (bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "pass");
    Station st;
    st.setConfig({{16, "Y"}});
    std::vector<std::string> names, report;
    for (int i = 0; i < 120; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
      names.push_back(name);
      report.push_back(moved(name));
      st.addIncoming(name, std::string(static_cast<std::size_t>(i) * 11 + 1, 'd'));
    }
    st.writeUploadList(names);
    RunResult r = st.run(
        {.when = "1995-04-20 21:45:10",
         .prefix = {"prlimit", "--nofile=100"},
         .args = dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{}});
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(std::string::npos, r.console.find("Kept")) << r.console;
    if (dryRun) {
      EXPECT_EQ(names, st.list("in"));
      EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
      continue;
    }
    EXPECT_EQ(sectionText(report), routingSection(r.console));
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
    EXPECT_EQ(names, st.list("other"));
  }
}

// A watcher of a destination must never open a private file through its copy: each temporary
// is created readable by its creator alone, and its owner and bits are set before any byte.
TEST(Routing, CopyModeTemporariesArePrivateFromTheirCreation) {
  if (!haveTool("strace")) GTEST_SKIP() << "no strace";
  static const struct {
    const char* name;
    fs::perms mode;
  } cases[] = {
      {"A.TXT", fs::perms::owner_read | fs::perms::owner_write},
      {"B.TXT", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"C.TXT", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read},
  };
  Station st;
  st.setConfig({{16, "Y"}});
  std::vector<std::string> names;
  for (const auto& c : cases) {
    st.addIncoming(c.name, std::string(100000, 'p'));
    fs::permissions(st.path(std::string("in/") + c.name), c.mode);
    names.push_back(c.name);
  }
  st.writeUploadList(names);
  std::istringstream trace(
      straceRun(st, "1995-04-20 21:45:10",
                "-y -e trace=openat,fchown,fchmod,copy_file_range,sendfile,write,pwrite64"));
  const std::string other = fs::canonical(st.root).string() + "/other/";
  std::map<std::string, bool> bitsSet;  // temporary: its fchmod seen
  std::size_t created = 0;
  for (std::string line; std::getline(trace, line);) {
    std::size_t at = line.find("<" + other + ".dw");
    if (at == std::string::npos) continue;
    std::string temp = line.substr(at + 1, line.find('>', at) - at - 1);
    if (line.find("openat(") != std::string::npos && line.find("O_CREAT") != std::string::npos) {
      EXPECT_NE(std::string::npos, line.find("O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600)")) << line;
      bitsSet[temp] = false;
      ++created;
    } else if (line.find("fchmod(") != std::string::npos) {
      bitsSet[temp] = true;
    } else if (line.find("openat(") == std::string::npos &&
               line.find("fchown(") == std::string::npos) {
      EXPECT_TRUE(bitsSet[temp]) << "written before its bits were set: " << line;
    }
  }
  EXPECT_EQ(3u, created);
  for (const auto& c : cases)
    EXPECT_EQ(c.mode, fs::status(st.path(std::string("other/") + c.name)).permissions()) << c.name;
}

TEST(Routing, RenamesAreFlushedInEveryDirectoryBeforeTheHistoryRecordsThem) {
  if (!haveTool("strace")) GTEST_SKIP() << "no strace";
  Station st;
  st.write("prog/DWARD.EXC", crlf({"TVLIST"}));
  std::vector<std::string> names = {"0000FFFF.PKT", "PCUSENET.001", "RADAR1.GIF", "TVLIST.TXT",
                                    "A.TXT"};
  for (const std::string& name : names) st.addIncoming(name, "content of " + name + "\n");
  st.writeUploadList(names);
  std::vector<TracedCall> calls = tracedCalls(st, runTraced(st, "1995-04-20 21:45:10"));
  const std::string root = fs::canonical(st.root).string();

  std::map<std::string, bool> flushedSinceMove;  // directory: flushed after its last move
  std::size_t moves = 0, historyRenames = 0;
  for (const TracedCall& c : calls) {
    if (c.kind == 'f' && flushedSinceMove.count(c.path)) flushedSinceMove[c.path] = true;
    if (c.kind == 'r' && directoryPart(c.path) == root + "/in") {
      flushedSinceMove[root + "/in"] = false;
      flushedSinceMove[directoryPart(c.to)] = false;
      ++moves;
    }
    if (c.kind == 'r' && c.to == root + "/prog/DWARD.PRC") {
      ++historyRenames;
      for (const auto& [dir, flushed] : flushedSinceMove)
        EXPECT_TRUE(flushed) << "history written before this directory was flushed: " << dir;
    }
  }
  EXPECT_EQ(5u, moves);
  EXPECT_EQ(6u, flushedSinceMove.size());  // incoming, four destinations and the exclude one
  EXPECT_EQ(1u, historyRenames);
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
}

// A rename the system refuses stops the pass at once, tried only once: a new file's report line
// stands before the stop line, an excluded file's is not shown; the file stays in incoming.
TEST(Routing, ARefusedRenameStopsThePassAfterOneTry) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  static const struct {
    bool excluded;
    const char* console;
  } cases[] = {
      {false,
       "Moved   ... This is a new file coming in  :  A.TXT\n"
       "Run stopped: Path not found (error 3: No such file or directory) renaming ../in/A.TXT to "
       "../nowhere/A.TXT\n"},
      {true,
       "Run stopped: Path not found (error 3: No such file or directory) renaming ../in/A.TXT to "
       "../nowhere/A.TXT\n"},
  };
  for (const auto& c : cases) {
    Station st;
    st.config[c.excluded ? 14 : 8] = "../nowhere";
    st.config[15] = "Y";  // excluded files are moved
    st.writeConfig();
    if (c.excluded) st.write("prog/DWARD.EXC", crlf({"A"}));
    st.addIncoming("A.TXT", "aaa\n");
    st.writeUploadList({"A.TXT"});
    std::string out = st.path("strace.out");
    RunResult r =
        st.run({.when = "1995-04-20 21:45:10",
                .prefix = {"strace", "-f", "-qq", "-o", out, "-e", "trace=rename,renameat2"}});
    EXPECT_EQ(255, r.status) << c.excluded;
    EXPECT_NE(std::string::npos, r.console.find(c.console)) << r.console;
    EXPECT_EQ(c.excluded, r.console.find("Moved   ") == std::string::npos) << r.console;
    std::ifstream in(out);
    std::size_t tries = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("\"../in/A.TXT\"") != std::string::npos) ++tries;
    // Refused before it is tried, or tried once: never a second try.
    EXPECT_GE(1u, tries) << c.excluded;
    EXPECT_EQ("aaa\n", st.read("in/A.TXT"));
  }
}

// The looks at a directory itself (its mount, whether the pass may change it) a pass makes in
// incoming and the destination, counted from a trace.
std::size_t directoryLooks(std::size_t files, const char* copyMode) {
  Station st;
  st.setConfig({{16, copyMode}});
  std::vector<std::string> names;
  for (std::size_t i = 0; i < files; ++i) {
    names.push_back(numberedName("F", static_cast<long>(100 + i), ".TXT"));
    st.addIncoming(names.back(), names.back());
  }
  st.writeUploadList(names);
  std::istringstream trace(straceRun(st, "1995-04-20 21:45:10",
                                     "-e trace=statx,faccessat,faccessat2,newfstatat,lstat,stat"));
  EXPECT_NE("", trace.str()) << "the run under strace failed";
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  std::size_t looks = 0;
  for (std::string line; std::getline(trace, line);)
    if (line.find("\"../in\"") != std::string::npos ||
        line.find("\"../other\"") != std::string::npos)
      ++looks;
  return looks;
}

// A pass asks what it needs to know of a directory once, not again before each file it moves
// there: as many looks for 24 files as for 4, in both modes.
TEST(Routing, DirectoriesAreLookedAtOncePerPassNotPerFile) {
  if (!haveTool("strace")) GTEST_SKIP() << "no strace";
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    EXPECT_EQ(directoryLooks(4, copyMode), directoryLooks(24, copyMode));
  }
}

// The checks before a move learn each directory once per pass; should the system refuse a
// move all the same (a directory changed by someone else after its first move), the file
// stays in incoming with the line a refusal by the check gives: in rename mode the stop, after
// the history that records the moves before it; in copy mode its Kept line, and the pass goes
// on. The refusal is injected into the second no-replace rename. A dry run renames nothing, so
// no such refusal can reach it. The run log and the pass record show the file that stayed, and
// any not reached, with no flag: kept, never moved.
TEST(Routing, AMoveTheSystemRefusesAfterItsDirectoryWasCheckedKeepsTheFileWithItsLine) {
  if (!haveTool("strace")) GTEST_SKIP() << "no strace";
  const std::string packet = catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M');
  const std::string z = catalogueLine("Z", "TXT", "zzz\n", "110", "21:45", 'M');
  const std::string a = catalogueLine("A", "TXT", "aaa\n", "110", "21:45", ' ');
  const std::string zLeft = catalogueLine("Z", "TXT", "zzz\n", "110", "21:45", ' ');
  static const struct {
    const char* what;
    const char* copyMode;
    int status;
    std::vector<std::string> report;  // the routing section
    const char* stopLine;             // "" when the pass goes on
    std::vector<std::string> leftIncoming, leftOther;
    bool zMoved;
  } cases[] = {
      {"rename mode",
       "",
       255,
       {moved("0000FFFF.PKT"), moved("A.TXT")},
       "Run stopped: Access denied (error 5: Permission denied) renaming ../in/A.TXT to "
       "../other/A.TXT\n",
       {"A.TXT", "Z.TXT"},
       {},
       false},
      {"copy mode",
       "Y",
       0,
       {moved("0000FFFF.PKT"), moved("A.TXT"), moved("Z.TXT"),
        "Kept    ... Copy failed: Access denied (error 5) :  A.TXT"},
       "",
       {"A.TXT"},
       {"Z.TXT"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st;
    st.setConfig({{16, c.copyMode}});
    st.writeUploadList({"0000FFFF.PKT", "A.TXT", "Z.TXT"});
    st.addIncoming({{"0000FFFF.PKT", "packet\n"}, {"A.TXT", "aaa\n"}, {"Z.TXT", "zzz\n"}});
    RunResult r =
        st.run({.when = "1995-04-20 21:45:10",
                .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                           "inject=renameat2:error=EACCES:when=2"}});
    EXPECT_EQ(c.status, r.status) << r.console;
    EXPECT_EQ(sectionText(c.report), routingSection(r.console)) << r.console;
    EXPECT_EQ(std::string(c.stopLine), stopLineOf(r.console)) << r.console;
    EXPECT_EQ(c.leftIncoming, st.list("in"));
    EXPECT_EQ(c.leftOther, st.list("other"));
    EXPECT_EQ("aaa\n", st.read("in/A.TXT"));
    EXPECT_EQ(c.zMoved ? crlf({packet, z}) : crlf({packet}), st.read("prog/DWARD.PRC"));
    std::vector<std::string> log = runLogHeader("04-20-1995", "21:45:10");
    log.insert(log.end(), {packet, a, c.zMoved ? z : zLeft});
    EXPECT_EQ(crlf(log), st.read("log/DWARD.LOG"));
    // The end, and the files moved, duplicates, excluded and kept.
    std::vector<std::string> records = passRecords(st);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(c.zMoved ? "normal 2,0,0,1" : "stopped-5 1,0,0,1", endAndDispositions(records[0]));
  }
}

// A process id no live process holds: a child that has ended and been reaped.
pid_t deadProcessId() {
  pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(Routing, TemporariesAnInterruptedPassLeftAreRemovedByTheirNameOnly) {
  // Also by a pass that finds no file to route: the cut may have come after the last move.
  static const struct {
    bool withFile;
    bool moveExcluded;  // line 15: the exclude directory is written, so swept
    bool dryRun;
  } cases[] = {{true, true, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.withFile ? "a file to route" : "no incoming file") +
                 (c.moveExcluded ? "" : ", line 15 off") + (c.dryRun ? ", dry run" : ""));
    Station st;
    st.setConfig({{16, "Y"}, {15, c.moveExcluded ? "Y" : ""}});
    const std::string dead = std::to_string(deadProcessId());
    const std::string live = std::to_string(::getpid());
    // Left by a pass that died: in a destination, the exclude directory, the program directory,
    // the metrics file's directory.
    std::vector<std::string> stale = {"other/.dw" + dead + "-0.tmp", "prog/.dw" + dead + "-12.tmp",
                                      "report/.dw" + dead + "-3.tmp"};
    if (c.moveExcluded) stale.insert(stale.begin() + 1, "exclude/.dw" + dead + "-7.tmp");
    for (const std::string& f : stale) st.write(f, "partial");
    // Not this pass's to remove: names no pass makes, not plain files, the temporaries in a
    // directory a live pass holds (whatever process id, in whatever namespace, its name shows),
    // and the exclude directory's when the pass does not write there.
    std::vector<std::string> kept = {
        "other/.dw" + dead + "-x.tmp",  "other/.dw-1.tmp",
        "other/x.dw" + dead + "-1.tmp", "other/.dw" + dead + "-1.tmpx",
        "other/.dw99999999999-7.tmp",   "secure/.DW" + dead + "-1.tmp",
        "usenet/.dw" + dead + "-5.tmp", "usenet/.dw" + live + "-6.tmp"};
    if (!c.moveExcluded) kept.push_back("exclude/.dw" + dead + "-7.tmp");
    for (const std::string& f : kept) st.write(f, "keep");
    fs::create_directory(st.path("secure/.dw" + dead + "-2.tmp"));
    fs::create_symlink("../other/.dw" + dead + "-x.tmp", st.path("secure/.dw" + dead + "-3.tmp"));
    int holder = ::open(st.path("usenet").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(0, ::flock(holder, LOCK_SH));
    st.writeUploadList({"A.TXT"});
    if (c.withFile) st.addIncoming("A.TXT", "aaa\n");
    std::vector<std::string> args = {"--metrics", "../report/dishward.prom"};
    if (c.dryRun) args = {"--dry-run"};
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .args = args});
    ::close(holder);
    EXPECT_EQ(0, r.status) << r.console;
    const std::string removed = c.dryRun
                                    ? "Would remove a temporary file an interrupted pass left: "
                                    : "Removed a temporary file an interrupted pass left: ";
    // Right after the configuration is read, before the incoming directory is searched.
    std::vector<std::string> lines = {removed + "../other/.dw" + dead + "-0.tmp"};
    if (c.moveExcluded) lines.push_back(removed + "../exclude/.dw" + dead + "-7.tmp");
    lines.push_back(removed + ".dw" + dead + "-12.tmp");
    if (!c.dryRun) lines.push_back(removed + "../report/.dw" + dead + "-3.tmp");
    std::string note = c.dryRun ? "Dry run: nothing in the station is changed.\n" : "";
    std::string head = bannerText() + note + lf(lines);
    EXPECT_EQ(head, r.console.substr(0, head.size())) << r.console;
    if (c.withFile && !c.dryRun) {
      EXPECT_EQ(sectionText({moved("A.TXT")}), routingSection(r.console));
      EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
    }
    for (const std::string& f : stale) EXPECT_EQ(c.dryRun, st.exists(f)) << f;
    for (const std::string& f : kept) EXPECT_EQ("keep", st.read(f)) << f;
    EXPECT_TRUE(fs::is_directory(st.path("secure/.dw" + dead + "-2.tmp")));
    EXPECT_TRUE(fs::is_symlink(st.path("secure/.dw" + dead + "-3.tmp")));
  }
}

// Where a pass on another machine may hold no lock this one sees (a network or FUSE file
// system: here exFAT through FUSE, whose change time is the modification time a test can set),
// a temporary is removed only once nothing has changed it for longer than a pass can live (an
// hour): one changed since may be a live pass's, and stays, though no lock is held there.
TEST(Routing, OnAFileSystemAnotherMachineMayShareOnlyATemporaryOlderThanAPassIsRemoved) {
  Station st;
  ExfatMount exfat(st.path("other"));
  if (!exfat.mounted) GTEST_SKIP() << "needs root, a loop device and the exFAT FUSE tools";
  st.setConfig({{16, "Y"}});
  const std::string when = "1995-04-20 21:45:10";
  const std::string dead = std::to_string(deadProcessId());
  const std::string old = "other/.dw" + dead + "-0.tmp", live = "other/.dw" + dead + "-1.tmp";
  st.write(old, "partial");
  st.write(live, "being written");
  ASSERT_TRUE(dwtest::setMtime(st.path(old), utc(when) - 3601));
  ASSERT_TRUE(dwtest::setMtime(st.path(live), utc(when) - 3599));
  struct stat seen;
  ASSERT_EQ(0, ::stat(st.path(live).c_str(), &seen));
  ASSERT_EQ(utc(when) - 3599, seen.st_ctim.tv_sec) << "the change time is not the one set";
  st.writeUploadList({"A.TXT"});
  st.addIncoming("A.TXT", "aaa\n");
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "pass");
    RunResult r = st.run(
        {.when = when,
         .args = dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{}});
    EXPECT_EQ(0, r.status) << r.console;
    std::string head = bannerText() +
                       (dryRun ? "Dry run: nothing in the station is changed.\n" : "") +
                       (dryRun ? "Would remove" : "Removed") +
                       " a temporary file an interrupted pass left: ../" + old + "\n";
    EXPECT_EQ(head, r.console.substr(0, head.size())) << r.console;
    EXPECT_EQ(std::string::npos, r.console.find(live.substr(6))) << r.console;
    EXPECT_EQ(dryRun, st.exists(old));
    EXPECT_EQ("being written", st.read(live));
  }
  EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
}

// A writer of incoming racing the pass (a preloaded shim widens the window to the rename): the
// rename of B.TXT carries away what was swapped in for it, and a new file takes B.TXT again
// before the pass can move that back. Nothing swapped in stays at the destination: a FIFO is
// removed (the name only), a directory holding a symlink to a private file is left in incoming
// under a claim name, with a line saying so. The file the scan saw, the one that took its
// name, and what the symlink points to are untouched. A dry run, which renames nothing, meets
// no race and changes nothing.
TEST(Routing, WhatWasSwappedInNeverStaysAtTheDestinationWhenItsNameIsTakenAgain) {
  static const struct {
    const char* kind;
    bool leftInIncoming;
  } cases[] = {{"fifo", false}, {"directory", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      s->write("secret", "private");
      fs::permissions(s->path("secret"), fs::perms::owner_read | fs::perms::owner_write);
      s->addIncoming({{"A.TXT", "aaa\n"}, {"B.TXT", "bbb\n"}, {"C.TXT", "ccc\n"}});
      s->writeUploadList({"A.TXT", "B.TXT", "C.TXT"});
    }
    RunResult r =
        st.run({.env = {"LD_PRELOAD=" SWAP_SHIM, "DW_SWAP_NAME=../in/B.TXT",
                        std::string("DW_SWAP_KIND=") + c.kind, "DW_SWAP_ASIDE=" + st.path("B.SEEN"),
                        "DW_SWAP_SECRET=" + st.path("secret")}});
    EXPECT_EQ(0, r.status) << r.console;
    std::vector<std::string> lines = {moved("A.TXT"), moved("B.TXT"),
                                      "Kept    ... File changed during the pass :  B.TXT"};
    std::vector<std::string> in = {"B.TXT"};
    if (c.leftInIncoming) {
      std::vector<std::string> names = st.list("in");
      ASSERT_EQ(2u, names.size()) << r.console;
      EXPECT_EQ("B.TXT", dw::claimedName(names[0])) << names[0];
      EXPECT_TRUE(fs::is_symlink(st.path("in/" + names[0] + "/LINK")));
      lines.push_back(
          "Left what was swapped in for a file in incoming, as another holds its "
          "name: ../in/" +
          names[0]);
      in.insert(in.begin(), names[0]);
    }
    lines.push_back(moved("C.TXT"));
    EXPECT_EQ(sectionText(lines), routingSection(r.console));
    EXPECT_EQ(in, st.list("in"));
    EXPECT_EQ(std::vector<std::string>({"A.TXT", "C.TXT"}), st.list("other"));
    EXPECT_EQ("taken again\n", st.read("in/B.TXT"));
    EXPECT_EQ("bbb\n", st.read("B.SEEN"));
    EXPECT_EQ("private", st.read("secret"));
    std::string history = st.read("prog/DWARD.PRC");
    EXPECT_EQ(std::string::npos, history.find("B        TXT")) << history;
    EXPECT_NE(std::string::npos, history.find("C        TXT")) << history;
    expectDryRunAgrees(dry, r, c.kind);
  }
}

TEST(Routing, AFileWhoseTargetIsOneOfTheStationsOwnFilesStaysInIncoming) {
  static const struct {
    const char* destination;  // line 8, where A.TXT and the station-named file go
    const char* dir;          // that directory below the station root
    const char* name;         // received, named like the station file there
    bool copyMode;
    bool dryRun;
  } cases[] = {
      {".", "prog", "DWARD.PRC", false, false},
      {".", "prog", "DWARD.CFG", true, false},
      {".", "prog", "DWARD.EXC", false, true},
      {"../lists", "lists", "UPLD.LST", false, false},
      {"../log", "log", "DWARD.LOG", true, false},
      {"../report", "report", "DWARD.CSV", false, false},
      {"../report", "report", "DWARD.110", false, true},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.name) + " into " + c.destination +
                       (c.copyMode ? ", copy" : ", rename") + (c.dryRun ? ", dry run" : "");
    Station st;
    st.setConfig({{8, c.destination}, {16, c.copyMode ? "Y" : ""}});
    const std::string history = crlf({catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')});
    st.write("prog/DWARD.PRC", history);
    st.addIncoming({{"A.TXT", "aaa\n"}, {c.name, "sent by the feed\n"}});
    st.writeUploadList({"A.TXT", c.name});
    std::string own = std::string(c.dir) + "/" + c.name;
    bool ownThere = st.exists(own);
    std::string ownBefore = ownThere ? st.read(own) : "";
    RunResult r = st.run(
        {.when = "1995-04-20 21:45:10",
         .args = c.dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{}});
    EXPECT_EQ(0, r.status) << what << "\n" << r.console;
    std::string shownMove = c.dryRun ? "Would move... This is a new file coming in  :  "
                                     : "Moved   ... This is a new file coming in  :  ";
    std::string target = std::string(c.destination) + "/" + c.name;
    // A dry run's move line names the directory the file would go to.
    std::string to = c.dryRun ? std::string(" to ") + c.destination : "";
    EXPECT_NE(std::string::npos, r.console.find(shownMove + c.name + to +
                                                "\nKept    ... Target is one of the station's "
                                                "own files: " +
                                                target + " :  " + c.name + "\n"))
        << what << "\n"
        << r.console;
    EXPECT_EQ("sent by the feed\n", st.read(std::string("in/") + c.name)) << what;
    if (ownThere && !c.dryRun && std::string(c.name) != "DWARD.PRC" &&
        std::string(c.name) != "DWARD.CSV") {
      EXPECT_EQ(ownBefore, st.read(own)) << what;
    }
    EXPECT_EQ(!c.dryRun, st.exists(std::string(c.dir) + "/A.TXT")) << what;
    if (!c.dryRun) {
      std::string kept = st.read("prog/DWARD.PRC");
      EXPECT_NE(std::string::npos,
                kept.find(catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')))
          << what << "\n"
          << kept;
      EXPECT_EQ(std::string::npos, kept.find("sent by")) << what;
    }
  }
}

TEST(Routing, ANameTakenInAnotherCaseOnACaseFoldingDestinationIsNeverReplaced) {
  Station st;
  ExfatMount exfat(st.path("other"));
  if (!exfat.mounted) GTEST_SKIP() << "needs root, a loop device and the exFAT FUSE tools";
  st.setConfig({{16, "Y"}});
  st.addIncoming({{"README.TXT", "the upper one\n"}, {"readme.txt", "the lower one\n"}});
  st.writeUploadList({"README.TXT"});
  // One pass: the second name's copy finds the first one's name taken.
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("README.TXT"), moved("readme.txt"),
                         "Kept    ... Copy failed: File exists (error 80) :  readme.txt"}),
            routingSection(r.console));
  // The next passes and their dry runs: the file there is another one, not an older copy.
  const std::string kept =
      "Kept    ... Target name is taken in another case: ../other/README.TXT :  readme.txt";
  static const struct {
    const char* when;
    bool dryRun;
  } later[] = {{"1995-04-20 22:15:00", true},
               {"1995-04-20 22:15:00", false},
               {"1995-04-20 22:45:00", false}};
  for (const auto& c : later) {
    r = st.run(
        {.when = c.when,
         .args = c.dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{}});
    EXPECT_EQ(0, r.status) << r.console;
    std::string shown =
        c.dryRun ? "Would move... This is a new file coming in  :  readme.txt to ../other"
                 : moved("readme.txt");
    EXPECT_EQ(sectionText({shown, kept}), routingSection(r.console)) << c.when << c.dryRun;
    EXPECT_EQ("the upper one\n", st.read("other/README.TXT")) << c.when << c.dryRun;
    EXPECT_EQ("the lower one\n", st.read("in/readme.txt")) << c.when << c.dryRun;
  }
}

TEST(Routing, SomethingOtherThanAFileAtTheTargetKeepsTheFileAndThePassGoesOn) {
  enum Kind { kDanglingLink, kDirectory, kFifo };
  static const char* const kKinds[] = {"dangling symlink", "directory", "FIFO"};
  for (Kind kind : {kDanglingLink, kDirectory, kFifo}) {
    for (const char* copyMode : {"", "Y"}) {
      for (bool excluded : {false, true}) {
        SCOPED_TRACE(std::string(kKinds[kind]) + ", line 16 \"" + copyMode + "\"" +
                     (excluded ? ", excluded" : ""));
        Station st;
        st.setConfig({{16, copyMode}});
        if (excluded) st.write("prog/DWARD.EXC", crlf({"A"}));
        st.writeUploadList({"A.TXT", "B.TXT"});
        st.addIncoming("A.TXT", "aaa\n");
        st.addIncoming("B.TXT", "bbb\n");
        const std::string dir = excluded ? "exclude" : "other";
        const std::string target = st.path(dir + "/A.TXT");
        if (kind == kDanglingLink) fs::create_symlink("../nowhere/A.TXT", target);
        if (kind == kDirectory) fs::create_directory(target);
        if (kind == kFifo) ::mkfifo(target.c_str(), 0644);
        RunResult r = st.run({.when = "1995-04-20 21:45:10"});
        EXPECT_EQ(0, r.status) << r.console;
        EXPECT_EQ(
            sectionText(
                {excluded ? "Moved   ... This was in the Exlude List   :  A.TXT" : moved("A.TXT"),
                 "Kept    ... Target is not a plain file: ../" + dir + "/A.TXT :  A.TXT",
                 moved("B.TXT")}),
            routingSection(r.console));
        EXPECT_EQ("aaa\n", st.read("in/A.TXT"));
        EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
        EXPECT_EQ("bbb\n", st.read("other/B.TXT"));
        struct stat sb;
        ASSERT_EQ(0, ::lstat(target.c_str(), &sb));
        bool sameKind = kind == kDanglingLink ? S_ISLNK(sb.st_mode)
                        : kind == kDirectory  ? S_ISDIR(sb.st_mode)
                                              : S_ISFIFO(sb.st_mode);
        EXPECT_TRUE(sameKind) << "the thing at the target was replaced";
        EXPECT_EQ(crlf({catalogueLine("B", "TXT", "bbb\n", "110", "21:45", 'M')}),
                  st.read("prog/DWARD.PRC"));
        std::vector<std::string> left = st.list(dir);
        EXPECT_EQ(std::string::npos, sectionText(left).find(".tmp")) << sectionText(left);
      }
    }
  }
}

TEST(Routing, CopyModeKeepsASourceRewrittenAfterItsCopy) {
  // A is copied first; B's older copy holds the pass in the overwrite wait on a terminal, and
  // meanwhile the receiver writes A again. A's new version must not be deleted unread, nor its
  // copy named.
  Station st;
  st.setConfig({{16, "Y"}});
  st.writeUploadList({"A.TXT", "B.TXT"});
  st.addIncoming("A.TXT", "first A\n");
  st.addIncoming("B.TXT", "new B\n");
  st.write("other/B.TXT", "old B\n");
  TerminalRun run(st, {}, "1995-04-20 21:45:10");
  // The bell comes after the warning, with A's copy made: the pass is now waiting for a key.
  ASSERT_TRUE(run.readUntil("\a")) << run.output;
  EXPECT_LT(1u, st.list("other").size()) << "A's copy is not there yet";
  std::ofstream(st.path("in/A.TXT"), std::ios::binary | std::ios::trunc) << "second A, longer\n";
  ASSERT_EQ(1, ::write(run.master, "k", 1));
  EXPECT_EQ(0, run.finish()) << run.output;
  EXPECT_EQ("second A, longer\n", st.read("in/A.TXT"));
  EXPECT_NE(std::string::npos,
            run.output.find("Kept    ... File changed during the pass :  A.TXT\r\n"))
      << run.output;
  EXPECT_EQ("new B\n", st.read("other/B.TXT"));
  // A's copy, of a version no longer in incoming, never takes A's name.
  EXPECT_EQ(std::vector<std::string>({"B.TXT"}), st.list("other"));
  EXPECT_EQ(crlf({catalogueLine("B", "TXT", "new B\n", "110", "21:45", 'K')}),
            st.read("prog/DWARD.PRC"));
}

// Rename mode: A's older copy holds the pass in the overwrite wait on a terminal, and meanwhile
// the receiver writes A again in place, at its size, with its old date set back (as it stamps
// the broadcast's time). A rename now would record the old CRC-32 for the new content: A stays
// in incoming with its line, out of the history. On ext4 the change time tells; exFAT through
// FUSE keeps none of its own, and the CRC-32 read again tells. (A dry run neither rings nor
// waits, so nothing can come in between there.)
TEST(Routing, AFileWrittenAgainInPlaceBeforeItsRenameStaysInIncoming) {
  for (bool exfat : {false, true}) {
    SCOPED_TRACE(exfat ? "incoming on exFAT through FUSE" : "incoming on the station's own");
    Station st;
    std::optional<ExfatMount> mount;
    // On exFAT, incoming and the destination share it, so that files are renamed.
    const std::string at = exfat ? "x/" : "";
    if (exfat) {
      mount.emplace(st.path("x"));
      if (!mount->mounted) continue;
      st.setConfig({{6, "../x/in"}, {8, "../x/other"}});
    }
    st.writeUploadList({"A.TXT", "B.TXT"});
    st.write(at + "in/A.TXT", "first A\n");
    st.write(at + "in/B.TXT", "new B\n");
    st.write(at + "other/A.TXT", "old A\n");
    const std::string a = st.path(at + "in/A.TXT");
    const fs::file_time_type seen = fs::last_write_time(a);
    TerminalRun run(st, {}, "1995-04-20 21:45:10");
    ASSERT_TRUE(run.readUntil("\a")) << run.output;
    std::fstream(a, std::ios::binary | std::ios::in | std::ios::out) << "FIRST A\n";
    fs::last_write_time(a, seen);
    ASSERT_EQ(1, ::write(run.master, "k", 1));
    EXPECT_EQ(0, run.finish()) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("Kept    ... File changed during the pass :  A.TXT\r\n"))
        << run.output;
    EXPECT_EQ("FIRST A\n", st.read(at + "in/A.TXT"));
    EXPECT_EQ(std::vector<std::string>({"B.TXT"}), st.list(at + "other"));
    EXPECT_EQ(crlf({catalogueLine("B", "TXT", "new B\n", "110", "21:45", 'M')}),
              st.read("prog/DWARD.PRC"));
  }
}

// A file is deleted (a copied source, a duplicate) only once it is set aside under a claim name
// in incoming and checked there, so a new version arriving at its name is never deleted: every
// unlink in incoming names a claim that the source was renamed to just before.
TEST(Routing, ASourceIsClaimedBeforeItIsDeleted) {
  if (!haveTool("strace")) GTEST_SKIP() << "no strace";
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    Station st;
    st.setConfig({{16, copyMode}});
    st.writeUploadList({"A.TXT", "B.TXT", "C.TXT"});
    st.addIncoming({{"A.TXT", "aaa\n"}, {"B.TXT", "bbb\n"}, {"C.TXT", "ccc\n"}});
    st.write("prog/DWARD.PRC", crlf({catalogueLine("C", "TXT", "ccc\n", "110", "20:00", 'M')}));
    std::vector<TracedCall> calls = tracedCalls(st, runTraced(st, "1995-04-20 21:45:10"));
    const std::string in = fs::canonical(st.root).string() + "/in/";
    std::map<std::string, std::string> claimed;  // claim path: the source renamed to it
    std::vector<std::string> deleted;
    for (const TracedCall& t : calls) {
      if (t.kind == 'r' && t.path.rfind(in, 0) == 0 && t.to.rfind(in, 0) == 0)
        claimed[t.to] = t.path.substr(in.size());
      if (t.kind != 'u' || t.path.rfind(in, 0) != 0) continue;
      EXPECT_EQ(in + ".dwclaim-", t.path.substr(0, in.size() + 9)) << "deleted unclaimed";
      EXPECT_EQ(t.path.substr(t.path.rfind('-') + 1), claimed[t.path]) << t.path;
      EXPECT_EQ(1u, claimed.count(t.path)) << t.path;
      deleted.push_back(claimed[t.path]);
    }
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(*copyMode ? std::vector<std::string>({"A.TXT", "B.TXT", "C.TXT"})
                        : std::vector<std::string>({"C.TXT"}),
              deleted);
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
    EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("other"));
  }
}

// A file that a killed pass had claimed for deleting is put back under its name by the next
// pass and handled as any incoming file; never deleted unread. Where another file took the name
// meanwhile, the claimed one stays as it is, with a line.
TEST(Routing, AFileAKilledPassClaimedIsPutBack) {
  static const struct {
    const char* title;
    bool nameTaken;
    bool dryRun;
    const char* line;
  } cases[] = {
      {"name free", false, false, "Put back a file an interrupted pass set aside: A.TXT"},
      {"name free, dry run", false, true,
       "Would put back a file an interrupted pass set aside: A.TXT"},
      {"name taken", true, false,
       "Left a file an interrupted pass set aside, as another holds its name: "
       "../in/.dwclaim-1-0-A.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Station st;
    st.setConfig({{16, "Y"}});
    st.writeUploadList({"A.TXT"});
    st.write("in/.dwclaim-1-0-A.TXT", "claimed A\n");
    if (c.nameTaken) st.addIncoming("A.TXT", "newer A\n");
    RunResult r = c.dryRun ? st.run({.args = {"--dry-run"}}) : st.run();
    EXPECT_EQ(0, r.status) << r.console;
    // Before the incoming directory is searched.
    std::size_t at = r.console.find("\n" + std::string(c.line) + "\n");
    EXPECT_NE(std::string::npos, at) << r.console;
    EXPECT_LT(at, r.console.find("Checking the CRC-32")) << r.console;
    if (c.dryRun) {
      EXPECT_EQ(std::vector<std::string>{".dwclaim-1-0-A.TXT"}, st.list("in"));
      continue;
    }
    EXPECT_EQ(sectionText({moved("A.TXT")}), routingSection(r.console));
    EXPECT_EQ(c.nameTaken ? "newer A\n" : "claimed A\n", st.read("other/A.TXT"));
    EXPECT_EQ(
        c.nameTaken ? std::vector<std::string>{".dwclaim-1-0-A.TXT"} : std::vector<std::string>{},
        st.list("in"));
    if (c.nameTaken) {
      EXPECT_EQ("claimed A\n", st.read("in/.dwclaim-1-0-A.TXT"));
    }
  }
}

// ---- Exclude list paths. ----

TEST(Routing, ExcludedFilesAreSetAsideOrDeleted) {
  for (const char* moveThem : {"Y", "y"}) {
    SCOPED_TRACE(std::string("line 15 \"") + moveThem + "\"");
    Station st;
    st.setConfig({{15, moveThem}});
    st.write("prog/DWARD.EXC", crlf({"TVLIST", "ROSE"}));
    st.writeUploadList({"ROSE1.ZIP", "TVLIST.TXT", "X.TXT"});
    st.addIncoming({{"ROSE1.ZIP", "rose\n"}, {"TVLIST.TXT", "tv\n"}, {"X.TXT", "x\n"}});
    st.write("exclude/TVLIST.TXT", "older tv\n");
    // A history line for TVLIST.TXT: the exclude list still decides.
    st.write("prog/DWARD.PRC", crlf({catalogueLine("TVLIST", "TXT", "tv\n", "110", "20:00", 'M')}));
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .input = "xxxxx"});
    EXPECT_EQ(0, r.status) << r.console;
    bool on = std::string(moveThem) == "Y";
    std::vector<std::string> report;
    if (on) {
      report = {"Moved   ... This was in the Exlude List   :  ROSE1.ZIP"};
      for (const std::string& l : overwriteWarningLines("exclude", "../exclude/TVLIST.TXT"))
        report.push_back(l);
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
    std::vector<std::string> lines = {catalogueLine("ROSE1", "ZIP", "rose\n", "110", "21:45", 'E'),
                                      catalogueLine("TVLIST", "TXT", "tv\n", "110", "20:00", 'M'),
                                      catalogueLine("TVLIST", "TXT", "tv\n", "110", "21:45", 'E'),
                                      catalogueLine("X", "TXT", "x\n", "110", "21:45", 'M')};
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  }
}

}  // namespace
}  // namespace dwtest
