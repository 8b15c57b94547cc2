// Real faults under a whole pass: a full destination, directories the program may not write,
// a file it may not read. Each leaves a clear console line and loses no file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "common/snapshot.h"
#include "disposition_helpers.h"
#include "record_helpers.h"

namespace dwtest {
namespace {

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

const std::string kOldHistory = crlf({catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')});

TEST(Faults, FullDestinationInCopyModeKeepsTheFileForTheNextPass) {
  Station st;
  SmallTmpfs full(st.path("other"), "256k");
  if (!full.mounted) GTEST_SKIP() << "needs root to mount a tmpfs";
  st.setConfig({{16, "Y"}});
  const std::string big = patterned(128 * 1024);
  st.write("other/FILLER", std::string(160 * 1024, 'f'));
  st.addIncoming("A.TXT", "aaa\n");
  st.addIncoming("BIG.DAT", big);
  st.addIncoming("Z.TXT", "zzz\n");
  st.writeUploadList({"A.TXT", "BIG.DAT", "Z.TXT"});
  RunResult r = st.run({.when = "1995-04-20 21:45:10"});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(
      sectionText({moved("A.TXT"), moved("BIG.DAT"),
                   "Kept    ... Copy failed: Disk full (error 39) :  BIG.DAT", moved("Z.TXT")}),
      routingSection(r.console));
  EXPECT_EQ(traceText("Normal Exit"), st.read("prog/DWARD.DBG"));
  // No partial copy under the name, no temporary left beside it.
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "FILLER", "Z.TXT"}), st.list("other"));
  EXPECT_EQ(std::vector<std::string>{"BIG.DAT"}, st.list("in"));
  EXPECT_EQ(big, st.read("in/BIG.DAT"));
  EXPECT_EQ(crlf({catalogueLine("A", "TXT", "aaa\n", "110", "21:45", 'M'),
                  catalogueLine("Z", "TXT", "zzz\n", "110", "21:45", 'M')}),
            st.read("prog/DWARD.PRC"));

  // Space freed: the next pass moves it as a new file.
  st.remove("other/FILLER");
  r = st.run({.when = "1995-04-20 22:15:00"});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("BIG.DAT")}), routingSection(r.console));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ(big, st.read("other/BIG.DAT"));
  EXPECT_EQ(kDefaultMtime, st.mtime("other/BIG.DAT"));
}

// Fills the file system at `relative` with a file of its own, leaving `pages` 4 KiB pages free.
void fillLeaving(Station& st, const std::string& relative, unsigned long pages) {
  struct statvfs fs;
  ASSERT_EQ(0, ::statvfs(st.path(relative).c_str(), &fs));
  unsigned long freeBytes = fs.f_bavail * fs.f_frsize;
  ASSERT_GE(freeBytes, pages * 4096);
  st.write(relative + "/FILLER", std::string(freeBytes - pages * 4096, 'f'));
}

std::vector<std::string> stockNames(Station& st, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = numberedName("F", 1000 + i, ".DAT");
    st.addIncoming(name, name);
    names.push_back(name);
  }
  st.writeUploadList(names);
  return names;
}

TEST(Faults, FullLogDirectoryStopsTheRunBeforeAnythingMoves) {
  Station st;
  SmallTmpfs full(st.path("log"), "64k");
  if (!full.mounted) GTEST_SKIP() << "needs root to mount a tmpfs";
  st.write("log/DWARD.LOG", "the old log\r\n");
  fillLeaving(st, "log", 0);
  std::vector<std::string> names = stockNames(st, 100);  // a log of two pages
  st.write("prog/DWARD.PRC", kOldHistory);
  RunResult r = st.run();
  EXPECT_EQ(255, r.status) << r.console;
  EXPECT_EQ("Run stopped: Disk full (error 39: No space left on device) writing ../log/DWARD.LOG\n",
            lastLine(r.console));
  EXPECT_EQ(traceText("True File Count Done"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ(names, st.list("in"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
  EXPECT_EQ(kOldHistory, st.read("prog/DWARD.PRC"));
  EXPECT_EQ("the old log\r\n", st.read("log/DWARD.LOG"));
  // The history's temporary file, made before routing, is gone with the stop.
  EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.DBG", "DWARD.LCK", "DWARD.PRC"}),
            st.list("prog"));
}

TEST(Faults, ProgramDirectoryWithoutRoomForTheHistoryStopsBeforeAnythingMoves) {
  Station st;
  SmallTmpfs full(st.path("prog"), "256k");
  if (!full.mounted) GTEST_SKIP() << "needs root to mount a tmpfs";
  st.writeConfig();
  st.write("prog/DWARD.PRC", kOldHistory);
  std::vector<std::string> names = stockNames(st, 200);  // a history of 4 pages
  // Room for the lock and trace files and one page more.
  fillLeaving(st, "prog", 3);
  RunResult r = st.run();
  EXPECT_EQ(255, r.status) << r.console;
  EXPECT_EQ("Run stopped: Disk full (error 39: No space left on device) writing DWARD.PRC\n",
            lastLine(r.console));
  EXPECT_EQ(names, st.list("in"));
  EXPECT_EQ(kOldHistory, st.read("prog/DWARD.PRC"));
  // No temporary file left behind.
  EXPECT_EQ(
      std::vector<std::string>({"DWARD.CFG", "DWARD.DBG", "DWARD.LCK", "DWARD.PRC", "FILLER"}),
      st.list("prog"));
}

// The prefix that runs the pass with at most `limit` descriptors. Those the test runner left
// open are closed first: the limit is the pass's own.
std::vector<std::string> underDescriptorLimit(int limit) {
  return {
      "bash",
      "-c",
      "for fd in $(ls /proc/$$/fd); do [ $fd -gt 2 ] && eval \"exec $fd>&-\"; done; exec \"$@\"",
      "bash",
      "prlimit",
      "--nofile=" + std::to_string(limit),
      "--"};
}

TEST(Faults, SmallDescriptorLimitStopsBeforeAnythingMovesOrEveryMoveIsRecorded) {
  if (!haveTool("prlimit")) GTEST_SKIP() << "needs prlimit";
  static const struct {
    int limit;
    bool dryRun;
    bool runs;  // the pass has the descriptors it needs
  } cases[] = {{9, false, false}, {9, true, false}, {16, false, true}, {16, true, true}};
  for (const auto& c : cases) {
    std::string what = "ulimit -n " + std::to_string(c.limit) + (c.dryRun ? ", dry run" : "");
    Station st;
    std::vector<std::string> names = stockNames(st, 5);
    st.write("prog/DWARD.PRC", kOldHistory);
    std::vector<std::string> args;
    if (c.dryRun) args.push_back("--dry-run");
    RunResult r = st.run(
        {.when = "1995-04-20 21:45:10", .prefix = underDescriptorLimit(c.limit), .args = args});
    std::vector<std::string> history = {catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')};
    if (!c.runs) {
      EXPECT_EQ(255, r.status) << what << "\n" << r.console;
      EXPECT_NE(std::string::npos,
                r.console.find("Run stopped: Too many open files (error 4) before moving any "
                               "file: no descriptor is left for the moves\n"))
          << what << "\n"
          << r.console;
      EXPECT_EQ(names, st.list("in")) << what;
    } else {
      EXPECT_EQ(0, r.status) << what << "\n" << r.console;
      EXPECT_EQ(c.dryRun ? names : std::vector<std::string>{}, st.list("in")) << what;
      if (!c.dryRun)
        for (const std::string& name : names)
          history.push_back(catalogueLine(name.substr(0, 5), "DAT", name, "110", "21:45", 'M'));
    }
    std::sort(history.begin(), history.end());
    EXPECT_EQ(crlf(history), st.read("prog/DWARD.PRC")) << what;
  }
}

// Copy mode under every small descriptor limit: the pass is refused before anything moves, or
// it has what each copy needs (its source, its temporary, the directory its data is flushed
// through) and copies every file; never a pass of failed copies that ends as if all were well.
// A dry run stops where the pass does.
TEST(Faults, CopyModeUnderASmallDescriptorLimitIsRefusedOrCopiesEveryFile) {
  if (!haveTool("prlimit")) GTEST_SKIP() << "needs prlimit";
  bool refused = false, ran = false;
  for (int limit = 9; limit <= 16; ++limit) {
    std::string what = "ulimit -n " + std::to_string(limit);
    Station st, dry;
    std::vector<std::string> names;
    for (Station* s : {&st, &dry}) {
      s->setConfig({{16, "Y"}});
      names = stockNames(*s, 5);
    }
    const std::vector<std::string> prefix = underDescriptorLimit(limit);
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = prefix});
    expectDryRunAgrees(dry, r, what, prefix);
    EXPECT_EQ(std::string::npos, r.console.find("Kept")) << what << "\n" << r.console;
    if (r.status != 0) {
      refused = true;
      EXPECT_EQ(255, r.status) << what;
      EXPECT_EQ(
          "Run stopped: Too many open files (error 4) before moving any file: no "
          "descriptor is left for the moves\n",
          stopLineOf(r.console))
          << what << "\n"
          << r.console;
      EXPECT_EQ(names, st.list("in")) << what;
    } else {
      ran = true;
      EXPECT_EQ(std::vector<std::string>{}, st.list("in")) << what << "\n" << r.console;
      EXPECT_EQ(names, st.list("other")) << what;
    }
  }
  EXPECT_TRUE(refused && ran) << "the limits tried do not reach both sides of the refusal";
}

// A copy the system refuses for want of a descriptor stops the pass: the want is the pass's,
// and every copy after it would fail the same way. The refusal is injected into the copy's
// open of its source (the catalogue's open for the CRC-32 is the first).
TEST(Faults, ACopyWithoutADescriptorStopsThePass) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  Station st;
  st.setConfig({{16, "Y"}});
  st.addIncoming({{"A.TXT", "aaa\n"}, {"B.TXT", "bbb\n"}});
  st.writeUploadList({"A.TXT", "B.TXT"});
  RunResult r =
      st.run({.when = "1995-04-20 21:45:10",
              .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", "../in/A.TXT", "-e",
                         "trace=openat", "-e", "inject=openat:error=EMFILE:when=2"}});
  EXPECT_EQ(255, r.status) << r.console;
  EXPECT_EQ("Run stopped: Too many open files (error 4) copying ../in/A.TXT to ../other/A.TXT\n",
            stopLineOf(r.console))
      << r.console;
  EXPECT_EQ(std::string::npos, r.console.find("Kept")) << r.console;
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("in"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
  ASSERT_EQ(1u, passRecords(st).size());
  EXPECT_EQ("stopped-4 0,0,0,1", endAndDispositions(passRecords(st)[0]));
}

TEST(Faults, ProgramDirectoryRefusingReservationFillingDuringThePassStillGetsItsHistory) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  Station st;
  SmallTmpfs small(st.path("prog"), "256k");
  if (!small.mounted) GTEST_SKIP() << "needs root to mount a tmpfs";
  // Copies go to a destination on the program directory's file system and fill it.
  st.config[8] = "OTHER";
  st.config[16] = "Y";
  st.writeConfig();
  std::filesystem::create_directory(st.path("prog/OTHER"));
  std::vector<std::string> old;
  for (int i = 0; i < 300; ++i)
    old.push_back(
        catalogueLine("OLD" + std::to_string(1000 + i), "TXT", "old\n", "110", "20:00", 'M'));
  st.write("prog/DWARD.PRC", crlf(old));
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    std::string name = numberedName("F", 1000 + i, ".DAT");
    st.addIncoming(name, patterned(12 * 1024 + static_cast<std::size_t>(i)));
    names.push_back(name);
  }
  st.writeUploadList(names);
  // The file system takes no reservation, as FUSE and older NFS do not.
  RunResult r = st.run({.when = "1995-04-20 21:45:10",
                        .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   "trace=fallocate", "-e", "inject=fallocate:error=EOPNOTSUPP"}});
  EXPECT_EQ(0, r.status) << r.console;
  std::vector<std::string> movedNames = st.list("prog/OTHER");
  ASSERT_LT(0u, movedNames.size()) << r.console;
  ASSERT_GT(names.size(), movedNames.size()) << "the destination never filled";
  // Every copy that fitted is recorded with the old lines; the others wait in incoming.
  std::vector<std::string> history = old;
  for (const std::string& name : movedNames) {
    EXPECT_EQ(std::string::npos, r.console.find("Copy failed: Disk full (error 39) :  " + name))
        << name;
    history.push_back(catalogueLine(name.substr(0, 5), "DAT", st.read("prog/OTHER/" + name), "110",
                                    "21:45", 'M'));
  }
  std::sort(history.begin(), history.end());
  EXPECT_EQ(crlf(history), st.read("prog/DWARD.PRC"));
  EXPECT_EQ(names.size(), movedNames.size() + st.list("in").size());
}

// A search of incoming that fails for want of a descriptor or with an I/O error, in the
// counting or the collecting search, is no empty feed: the pass stops (its record says with
// what), and a dry run stops with it. The sweep of claimed files reads incoming first (its
// open names "../in/."), then the counting search, then the collecting one.
TEST(Faults, IncomingSearchThatFailsStopsThePass) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  static const struct {
    const char* what;
    const char* call;
    const char* inject;
    const char* stopLine;
    const char* end;
  } cases[] = {
      {"no descriptor to open it", "openat", "error=EMFILE:when=1",
       "Run stopped: Too many open files (error 4) searching ../in\n", "stopped-4"},
      {"no descriptor for the collecting search", "openat", "error=EMFILE:when=2",
       "Run stopped: Too many open files (error 4) searching ../in\n", "stopped-4"},
      {"an I/O error reading it", "getdents64", "error=EIO:when=3",
       "Run stopped: General failure (error 31: Input/output error) searching ../in\n",
       "stopped-31"},
      {"an I/O error in the collecting search", "getdents64", "error=EIO:when=5",
       "Run stopped: General failure (error 31: Input/output error) searching ../in\n",
       "stopped-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      s->addIncoming({{"A.TXT", "aaa\n"}, {"B.TXT", "bbb\n"}});
      s->writeUploadList({"A.TXT", "B.TXT"});
    }
    // The path as the pass names it, from the program directory.
    const std::string trace = std::string("trace=") + c.call;
    const std::string inject = std::string("inject=") + c.call + ":" + c.inject;
    const std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-P",
                                             "../in",  "-e", trace, "-e", inject};
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = prefix});
    EXPECT_EQ(255, r.status) << r.console;
    EXPECT_EQ(c.stopLine, stopLineOf(r.console)) << r.console;
    EXPECT_EQ(std::string::npos, r.console.find("There were 'NO' files")) << r.console;
    EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("in"));
    ASSERT_EQ(1u, passRecords(st).size());
    EXPECT_EQ(c.end, endAndDispositions(passRecords(st)[0]).substr(0, std::string(c.end).size()));
    expectDryRunAgrees(dry, r, c.what, prefix);
  }
}

TEST(Faults, AStopBeforeTheLogIsWrittenLeavesTheOldLogUntouched) {
  // The log is opened, with its room reserved, before the first move; a pass that stops before
  // writing it leaves it as it was: its bytes, its size and its modification time.
  static const struct {
    const char* what;
    std::function<void(Station&)> setUp;
    std::vector<std::string> prefix;
  } cases[] = {
      {"the first rename refused",
       [](Station& st) {
         st.setConfig({{8, "../nowhere"}});
       },
       {}},
      // 8 leaves a sanitizer build none to start.
      {"too few descriptors for the moves", [](Station&) {}, underDescriptorLimit(9)},
  };
  for (const auto& c : cases) {
    if (!c.prefix.empty() && !haveTool("prlimit")) continue;
    Station st;
    const std::string oldLog = "the old log\r\n";
    st.write("log/DWARD.LOG", oldLog, kDefaultMtime - 86400);
    stockNames(st, 3);
    c.setUp(st);
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = c.prefix});
    EXPECT_EQ(255, r.status) << c.what << "\n" << r.console;
    EXPECT_EQ(oldLog, st.read("log/DWARD.LOG")) << c.what;
    EXPECT_EQ(kDefaultMtime - 86400, st.mtime("log/DWARD.LOG")) << c.what;
  }
}

TEST(Faults, RunLogFailingAfterTheMovesStillRewritesTheHistory) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.addIncoming("Z.TXT", "zzz\n");
  st.writeUploadList({"A.TXT", "Z.TXT"});
  st.write("prog/DWARD.PRC", kOldHistory);
  // Every write to the run log fails with an I/O error.
  RunResult r =
      st.run({.when = "1995-04-20 21:45:10",
              .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", st.path("log/DWARD.LOG"),
                         "-e", "trace=write", "-e", "inject=write:error=EIO"}});
  EXPECT_EQ(255, r.status) << r.console;
  std::vector<std::string> lines = {catalogueLine("A", "TXT", "aaa\n", "110", "21:45", 'M'),
                                    catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M'),
                                    catalogueLine("Z", "TXT", "zzz\n", "110", "21:45", 'M')};
  EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  // The history is shown and written, then the run stops with the log's error.
  std::string tail =
      lf(lines) + kSeparatorLine + "\n" +
      "Run stopped: General failure (error 31: Input/output error) writing ../log/DWARD.LOG\n";
  EXPECT_EQ(tail, tailOf(r.console, tail.size())) << r.console;
  EXPECT_EQ(traceText("PRC Printed"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
}

// The history is durable: once its new file is renamed into place, the program directory is
// flushed, and a flush that fails stops the pass as routing's failed flushes do (the moves stay
// made; the next pass finds the history as the disk kept it). A dry run and --check flush
// nothing: under the same fault each answers as it does without it, and changes nothing.
TEST(Faults, AFailedFlushOfTheHistorysDirectoryStopsThePass) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  auto stock = [](Station& st) {
    st.addIncoming("A.TXT", "aaa\n");
    st.addIncoming("Z.TXT", "zzz\n");
    st.writeUploadList({"A.TXT", "Z.TXT"});
    st.write("prog/DWARD.PRC", kOldHistory);
  };
  // Every flush of the program directory itself fails with an I/O error; the flushes of the
  // files in it and of the other directories go through.
  auto faulted = [](const Station& st, const std::vector<std::string>& args) {
    const std::string prog = std::filesystem::canonical(st.path("prog")).string();
    return st.run({.when = "1995-04-20 21:45:10",
                   .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", prog, "-e",
                              "trace=fsync", "-e", "inject=fsync:error=EIO"},
                   .args = args});
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--check"}}) {
    SCOPED_TRACE(args[0]);
    Station st, twin;
    stock(st);
    stock(twin);
    // Directory times only for the dry run: --check's probe files change them.
    const bool directoryTimes = args[0] == "--dry-run";
    std::map<std::string, std::string> before = snapshot(st.root, directoryTimes);
    RunResult r = faulted(st, args);
    RunResult clean = twin.run({.args = args});
    EXPECT_EQ(clean.status, r.status) << r.console;
    EXPECT_EQ(maskElapsed(clean.console), maskElapsed(r.console));
    EXPECT_EQ(before, snapshot(st.root, directoryTimes));
  }
  Station st;
  stock(st);
  RunResult r = faulted(st, {});
  EXPECT_EQ(255, r.status) << r.console;
  std::vector<std::string> lines = {catalogueLine("A", "TXT", "aaa\n", "110", "21:45", 'M'),
                                    catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M'),
                                    catalogueLine("Z", "TXT", "zzz\n", "110", "21:45", 'M')};
  std::string tail =
      lf(lines) +
      "Run stopped: General failure (error 31: Input/output error) flushing DWARD.PRC\n";
  EXPECT_EQ(tail, tailOf(r.console, tail.size())) << r.console;
  EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  EXPECT_EQ(traceText("PRC Sorted"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
}

// ---- Runs as an unprivileged user, so that permissions really fail. ----

struct Sent {
  const char* name;
  const char* content;
  const char* dir;  // where routing puts it
};

const Sent kSent[] = {{"0000FFFF.PKT", "packet\n", "fido"},
                      {"A.TXT", "aaa\n", "other"},
                      {"PCUSENET.001", "bag\n", "usenet"}};

void stockAsNobody(Station& st, bool copyMode) {
  st.setConfig({{16, copyMode ? "Y" : ""}});
  std::vector<std::string> names;
  for (const Sent& s : kSent) {
    st.addIncoming(s.name, s.content);
    names.push_back(s.name);
  }
  st.writeUploadList(names);
  st.write("prog/DWARD.PRC", kOldHistory);
  st.openToAll();
}

// Makes directory `dir` of the station read-only; `behindSymlink` moves it to `dir`.real first
// and leaves a symlink to it at its name.
void makeReadOnly(Station& st, const std::string& dir, bool behindSymlink) {
  if (behindSymlink) {
    std::filesystem::rename(st.path(dir), st.path(dir + ".real"));
    std::filesystem::create_directory_symlink(dir + ".real", st.path(dir));
  }
  st.chmod(behindSymlink ? dir + ".real" : dir, 0555);
}

// Every file's content is still in the incoming directory or at its destination.
void expectNothingLost(const Station& st, const std::string& what) {
  for (const Sent& s : kSent) {
    bool incoming = st.read(std::string("in/") + s.name) == s.content;
    bool routed = st.read(std::string(s.dir) + "/" + s.name) == s.content;
    EXPECT_TRUE(incoming || routed) << what << ": " << s.name << " lost";
  }
}

// The history once the packet, moved before a stop, is recorded.
const std::string kHistoryWithPacket =
    crlf({catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M'),
          catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M')});

const std::string kHistoryOfAll =
    crlf({catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M'),
          catalogueLine("A", "TXT", "aaa\n", "110", "21:45", 'M'),
          catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M'),
          catalogueLine("PCUSENET", "001", "bag\n", "110", "21:45", 'M')});

TEST(Faults, PermissionFaultsStopTheRunAndLoseNothing) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  static const struct {
    const char* what;
    const char* readOnly;  // directory made read-only
    bool copyMode;
    const char* stopLine;
    const char* trace;
    std::vector<std::string> leftIncoming;
    bool packetMoved = false;    // before the stop: the history records it
    bool allCopied = false;      // every file copied before the stop: the history records them
    bool behindSymlink = false;  // the read-only directory is reached through a symlink
  } cases[] = {
      // The stop comes after the history that records what moved before it.
      {"read-only destination, rename",
       "other",
       false,
       "Run stopped: Access denied (error 5: Permission denied) renaming ../in/A.TXT to "
       "../other/A.TXT",
       "PRC Printed",
       {"A.TXT", "PCUSENET.001"},
       true},
      // The check follows the symlink to the directory the rename would change.
      {"read-only destination behind a symlink, rename",
       "other",
       false,
       "Run stopped: Access denied (error 5: Permission denied) renaming ../in/A.TXT to "
       "../other/A.TXT",
       "PRC Printed",
       {"A.TXT", "PCUSENET.001"},
       true,
       false,
       true},
      {"read-only incoming directory, rename",
       "in",
       false,
       "Run stopped: Access denied (error 5: Permission denied) renaming ../in/0000FFFF.PKT to "
       "../fido/0000FFFF.PKT",
       "True File Count Done",
       {"0000FFFF.PKT", "A.TXT", "PCUSENET.001"}},
      // Every copy is whole at its destination and recorded; the next pass deletes the
      // sources as duplicates.
      {"read-only incoming directory, copy",
       "in",
       true,
       "Run stopped: Access denied (error 5: Permission denied) deleting ../in/0000FFFF.PKT",
       "PRC Printed",
       {"0000FFFF.PKT", "A.TXT", "PCUSENET.001"},
       true,
       true},
      // The run log is opened before the first move: a pass that could not write it moves
      // nothing.
      {"unwritable log directory, rename",
       "log",
       false,
       "Run stopped: Access denied (error 5: Permission denied) creating ../log/DWARD.LOG",
       "True File Count Done",
       {"0000FFFF.PKT", "A.TXT", "PCUSENET.001"}},
      {"unwritable log directory, copy",
       "log",
       true,
       "Run stopped: Access denied (error 5: Permission denied) creating ../log/DWARD.LOG",
       "True File Count Done",
       {"0000FFFF.PKT", "A.TXT", "PCUSENET.001"}},
      {"unwritable report directory",
       "report",
       false,
       "Run stopped: Access denied (error 5: Permission denied) creating ../report/DWARD.NOT\n"
       "Pass record not written: Access denied (error 5) appending ../report/DWARD.CSV",
       "1st Pass Analysis",
       {"0000FFFF.PKT", "A.TXT", "PCUSENET.001"}},
  };
  for (const auto& c : cases) {
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      stockAsNobody(*s, c.copyMode);
      makeReadOnly(*s, c.readOnly, c.behindSymlink);
    }
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
    expectDryRunAgrees(dry, r, c.what, asNobody());
    EXPECT_EQ(255, r.status) << c.what << "\n" << r.console << r.errors;
    std::string last = std::string(c.stopLine) + "\n";
    EXPECT_EQ(last, tailOf(r.console, last.size())) << c.what << "\n" << r.console;
    EXPECT_EQ(traceText(c.trace), st.read("prog/DWARD.DBG")) << c.what;
    EXPECT_EQ(c.leftIncoming, st.list("in")) << c.what;
    expectNothingLost(st, c.what);
    std::string history = c.allCopied     ? kHistoryOfAll
                          : c.packetMoved ? kHistoryWithPacket
                                          : kOldHistory;
    EXPECT_EQ(history, st.read("prog/DWARD.PRC")) << c.what;
    EXPECT_EQ("", r.errors) << c.what;
  }
}

// An incoming directory the pass's user may not list: the search's error line, then one line
// naming the directory and why, then the no-files text; nothing is touched, the dry run says
// the same, and --check does not call the station sound.
TEST(Faults, UnsearchableIncomingDirectoryNamesItAndWhy) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  for (unsigned mode : {0000u, 0333u}) {
    SCOPED_TRACE(mode);
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      stockAsNobody(*s, false);
      s->chmod("in", mode);
    }
    const std::string searchLines =
        lf({"Error ->  5 ",
            "The incoming directory ../in cannot be searched: Access denied (error 5: Permission "
            "denied)"});
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(bannerText() + noFilesText(searchLines.substr(0, searchLines.size() - 1)), r.console);
    RunResult quiet =
        st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody(), .args = {"--quiet"}});
    EXPECT_EQ(searchLines, quiet.console);
    RunResult dryRun = expectDryRunAgrees(dry, r, "unsearchable incoming", asNobody());
    EXPECT_NE(std::string::npos, dryRun.console.find(searchLines)) << dryRun.console;
    RunResult check =
        st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody(), .args = {"--check"}});
    EXPECT_EQ(78, check.status) << check.console;
    st.chmod("in", 0755);
    EXPECT_EQ(std::vector<std::string>({"0000FFFF.PKT", "A.TXT", "PCUSENET.001"}), st.list("in"));
  }
}

// A directory mounted read-only onto itself, as a unit's sandbox leaves every path it does not
// name in ReadWritePaths=. Root only; `mounted` tells whether it worked.
struct ReadOnlyMount {
  std::string path;
  bool mounted = false;
  explicit ReadOnlyMount(const std::string& where) : path(where) {
    mounted =
        ::geteuid() == 0 && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted &&
        ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount2(path.c_str(), MNT_DETACH);
      mounted = false;
    }
  }
  ~ReadOnlyMount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
};

// A station on a read-only file system, as a unit's sandbox leaves one outside its
// ReadWritePaths=: the stop line and --check give the system's reason, and under a unit
// (INVOCATION_ID set) say where the unit lets the pass write; the dry run stops alike.
TEST(Faults, AReadOnlyFileSystemIsNamedWithTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  static const struct {
    const char* what;
    std::vector<std::string> env;
    const char* reason;
  } cases[] = {
      {"by hand", {}, "Disk is write-protected (error 19: Read-only file system)"},
      {"under a unit",
       {"INVOCATION_ID=8d1a2b3c4d5e6f708192a3b4c5d6e7f8"},
       "Disk is write-protected (error 19: Read-only file system; the unit lets the pass write "
       "only where ReadWritePaths= allows)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      s->writeUploadList({"A.TXT"});
      s->write("lists/SECURE.LST", "");
      s->addIncoming("A.TXT", "aaa\n");
    }
    ReadOnlyMount ro(st.root), dryRo(dry.root);
    if (!ro.mounted || !dryRo.mounted) GTEST_SKIP() << "no read-only bind mount";
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .env = c.env});
    EXPECT_EQ(255, r.status) << r.console;
    EXPECT_EQ("Run stopped: " + std::string(c.reason) + " creating DWARD.LCK\n",
              stopLineOf(r.console));
    RunResult d = dry.run({.when = "1995-04-20 21:45:10", .env = c.env, .args = {"--dry-run"}});
    EXPECT_EQ(stopLineOf(r.console), stopLineOf(d.console));
    RunResult check = st.run({.when = "1995-04-20 21:45:10", .env = c.env, .args = {"--check"}});
    EXPECT_EQ(78, check.status);
    for (const std::string& line :
         {"DWARD.CFG line 8 (directory for other files): the pass cannot write in ../other: " +
              std::string(c.reason),
          "The pass cannot write in the program directory (DWARD.DBG, DWARD.PRC): " +
              std::string(c.reason)})
      EXPECT_NE(std::string::npos, check.console.find(line + "\n")) << check.console;
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
  }
}

TEST(Faults, ProgramDirectoryWhereTheHistoryCannotBeWrittenStopsBeforeAnythingMoves) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st, dry;
  for (Station* s : {&st, &dry}) {
    stockAsNobody(*s, false);
    // The lock and trace files can be written in place, a new file cannot be made.
    s->write("prog/DWARD.LCK", "");
    s->write("prog/DWARD.DBG", "");
    s->openToAll();
    // The lock file is the running user's own, as the pass keeps it.
    ASSERT_EQ(0, ::chown(s->path("prog/DWARD.LCK").c_str(), 65534, 65534));
    s->chmod("prog/DWARD.LCK", 0600);
    s->chmod("prog", 0555);
  }
  RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
  expectDryRunAgrees(dry, r, "read-only program directory", asNobody());
  EXPECT_EQ(255, r.status) << r.console;
  std::string last =
      "Run stopped: Access denied (error 5: Permission denied) creating the temporary file for "
      "DWARD.PRC\n";
  EXPECT_EQ(last, tailOf(r.console, last.size())) << r.console;
  EXPECT_EQ(traceText("True File Count Done"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ((std::vector<std::string>{"0000FFFF.PKT", "A.TXT", "PCUSENET.001"}), st.list("in"));
  EXPECT_EQ(kOldHistory, st.read("prog/DWARD.PRC"));
}

TEST(Faults, RefusedMoveOfAnExcludedFileIsNeverReportedAsMoved) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st, dry;
  for (Station* s : {&st, &dry}) {
    stockAsNobody(*s, false);
    s->write("prog/DWARD.EXC", crlf({"A"}));
    s->openToAll();
    s->chmod("exclude", 0555);
  }
  RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
  expectDryRunAgrees(dry, r, "read-only exclude directory", asNobody());
  EXPECT_EQ(255, r.status) << r.console;
  // The excluded file's report line follows its move, so a refused move shows only the stop,
  // after the history that records the packet moved before it.
  EXPECT_EQ(sectionText({moved("0000FFFF.PKT")}), routingSection(r.console));
  std::string tail =
      "Run stopped: Access denied (error 5: Permission denied) renaming ../in/A.TXT to "
      "../exclude/A.TXT\n";
  EXPECT_EQ(kSeparatorLine + "\n" + tail,
            tailOf(r.console, kSeparatorLine.size() + 1 + tail.size()))
      << r.console;
  EXPECT_EQ((std::vector<std::string>{"A.TXT", "PCUSENET.001"}), st.list("in"));
  expectNothingLost(st, "read-only exclude directory");
  EXPECT_EQ(kHistoryWithPacket, st.read("prog/DWARD.PRC"));
}

TEST(Faults, ReadOnlyDestinationInCopyModeKeepsTheFileAndGoesOn) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  for (bool behindSymlink : {false, true}) {
    SCOPED_TRACE(behindSymlink ? "behind a symlink" : "the directory itself");
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      stockAsNobody(*s, true);
      makeReadOnly(*s, "other", behindSymlink);
    }
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
    RunResult d = expectDryRunAgrees(dry, r, "read-only destination, copy", asNobody());
    EXPECT_NE(std::string::npos,
              d.console.find("\nKept    ... Copy failed: Access denied (error 5) :  A.TXT\n"))
        << d.console;
    EXPECT_EQ(0, r.status) << r.console;
    EXPECT_EQ(sectionText({moved("0000FFFF.PKT"), moved("A.TXT"),
                           "Kept    ... Copy failed: Access denied (error 5) :  A.TXT",
                           moved("PCUSENET.001")}),
              routingSection(r.console));
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
    EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
    expectNothingLost(st, "copy mode");
    std::vector<std::string> lines = {
        catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M'),
        catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M'),
        catalogueLine("PCUSENET", "001", "bag\n", "110", "21:45", 'M')};
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  }
}

// A file the pass may not read has no CRC: it is neither routed nor recorded under a made-up
// one, and stays for a pass that can read it.
TEST(Faults, UnreadableIncomingFileStaysWithAKeptLine) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st;
  stockAsNobody(st, false);
  st.chmod("in/A.TXT", 0);
  const std::string kept = "Kept    ... CRC-32 could not be read: Access denied (error 5) :  A.TXT";
  // The dry run shows the same.
  RunResult r =
      st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody(), .args = {"--dry-run"}});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(
      sectionText({"Would move... This is a new file coming in  :  0000FFFF.PKT to ../fido", kept,
                   "Would move... This is a new file coming in  :  PCUSENET.001 to "
                   "../usenet"}),
      routingSection(r.console));
  r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("0000FFFF.PKT"), kept, moved("PCUSENET.001")}),
            routingSection(r.console));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("other"));
  std::vector<std::string> lines = {
      catalogueLine("0000FFFF", "PKT", "packet\n", "110", "21:45", 'M'),
      catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M'),
      catalogueLine("PCUSENET", "001", "bag\n", "110", "21:45", 'M')};
  EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC"));
  // The run log shows the file with its CRC field blank and no flag.
  std::string unread = catalogueLine("A", "TXT", "aaa\n", "110", "21:45", ' ');
  unread.replace(42, 8, "        ");
  EXPECT_NE(std::string::npos, st.read("log/DWARD.LOG").find(unread + "\r\n"))
      << st.read("log/DWARD.LOG");
  // It is one of the files left in incoming, which the pass record counts as kept.
  ASSERT_EQ(1u, passRecords(st).size());
  EXPECT_EQ("normal 2,0,0,1", endAndDispositions(passRecords(st)[0]));

  // Readable again: the next pass moves it as a new file.
  st.chmod("in/A.TXT", 0644);
  r = st.run({.when = "1995-04-20 22:15:00", .prefix = asNobody()});
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(sectionText({moved("A.TXT")}), routingSection(r.console));
  EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
}

}  // namespace
}  // namespace dwtest
