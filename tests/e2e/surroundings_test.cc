// A station that is not quiet: symlinks and FIFOs planted at the names the program writes,
// closed standard descriptors, a configuration that names the program's own directory or
// carries trailing blanks, and text files that start with a byte-order mark.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "catalogue/day_number.h"
#include "disposition_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

const std::string kNotPlain =
    ": not a plain file (a symlink, directory, FIFO or device is in its place)";

void stock(Station& st) {
  st.addIncoming("A.TXT", "aaa\n");
  st.addIncoming("PCUSENET.001", "bag\n");
  st.writeUploadList({"A.TXT", "PCUSENET.001"});
}

bool isSymlink(const Station& st, const std::string& relative) {
  struct stat s;
  return ::lstat(st.path(relative).c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

// What a test puts at a name the program writes.
enum class Planted { link, danglingLink, fifo, directory };

void plant(Station& st, const char* at, Planted what) {
  switch (what) {
    case Planted::link: st.write("victim", "precious\n"); [[fallthrough]];
    case Planted::danglingLink: fs::create_symlink(st.path("victim"), st.path(at)); break;
    case Planted::fifo: ASSERT_EQ(0, ::mkfifo(st.path(at).c_str(), 0644)) << at; break;
    case Planted::directory:
      fs::create_directory(st.path(at));
      st.write(std::string(at) + "/INSIDE", "kept\n");
      break;
  }
}

// Each row runs a pass, and on a second station laid out alike a dry run, which must end with
// the same status and stop line and change nothing.
TEST(Surroundings, NoFileIsWrittenThroughASymlinkOrFifoAtItsName) {
  static const struct {
    const char* what;
    const char* at;  // the name something is planted at, below the root
    Planted planted;
    int status;
    const char* stopLine;  // "" for a pass that ends normally
    bool moved;            // the incoming files were moved
  } cases[] = {
      {"lock file", "prog/DWARD.LCK", Planted::link, 255,
       "Run stopped: Access denied (error 5) creating DWARD.LCK", false},
      {"lock file as a FIFO", "prog/DWARD.LCK", Planted::fifo, 255,
       "Run stopped: Access denied (error 5) creating DWARD.LCK", false},
      {"trace file", "prog/DWARD.DBG", Planted::link, 255,
       "Run stopped: Access denied (error 5) creating DWARD.DBG", false},
      {"trace file as a FIFO", "prog/DWARD.DBG", Planted::fifo, 255,
       "Run stopped: Access denied (error 5) creating DWARD.DBG", false},
      {"pass report", "report/DWARD.NOT", Planted::link, 255,
       "Run stopped: Access denied (error 5) creating ../report/DWARD.NOT", false},
      // A day pass file that exists is no first pass; a dangling link looked like none.
      {"day pass file", "report/DWARD.110", Planted::danglingLink, 255,
       "Run stopped: Access denied (error 5) creating ../report/DWARD.110", false},
      {"run log", "log/DWARD.LOG", Planted::link, 255,
       "Run stopped: Access denied (error 5) creating ../log/DWARD.LOG", false},
      {"run log as a FIFO", "log/DWARD.LOG", Planted::fifo, 255,
       "Run stopped: Access denied (error 5) creating ../log/DWARD.LOG", false},
      {"run log as a directory", "log/DWARD.LOG", Planted::directory, 255,
       "Run stopped: Access denied (error 5) creating ../log/DWARD.LOG", false},
      {"history as a directory", "prog/DWARD.PRC", Planted::directory, 255,
       "Run stopped: Access denied (error 5) replacing DWARD.PRC", false},
      // The history's temporary file has a name of its own: a link at the old fixed name is
      // never used.
      {"history's old temporary name", "prog/DWARD.PRC.tmp", Planted::link, 0, "", true},
  };
  // A FIFO blocked the pass before: give it a time limit.
  const std::vector<std::string> limit = {"timeout", "20"};
  for (const auto& c : cases) {
    Station st, dry;
    for (Station* s : {&st, &dry}) {
      stock(*s);
      plant(*s, c.at, c.planted);
    }
    RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = limit});
    EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.console;
    if (*c.stopLine) {
      EXPECT_EQ(c.stopLine + kNotPlain + "\n", lastLine(r.console)) << c.what;
    }
    expectDryRunAgrees(dry, r, c.what, limit);
    struct stat s;
    bool kept = ::lstat(st.path(c.at).c_str(), &s) == 0;
    switch (c.planted) {
      case Planted::fifo: EXPECT_TRUE(kept && S_ISFIFO(s.st_mode)) << c.what; break;
      case Planted::directory:
        EXPECT_TRUE(kept && S_ISDIR(s.st_mode)) << c.what;
        EXPECT_EQ("kept\n", st.read(std::string(c.at) + "/INSIDE")) << c.what;
        break;
      default:
        EXPECT_TRUE(isSymlink(st, c.at)) << c.what;
        EXPECT_EQ(c.planted == Planted::danglingLink ? "<missing victim>" : "precious\n",
                  st.read("victim"))
            << c.what;
    }
    std::vector<std::string> left =
        c.moved ? std::vector<std::string>{} : std::vector<std::string>{"A.TXT", "PCUSENET.001"};
    EXPECT_EQ(left, st.list("in")) << c.what;
    if (c.moved) {
      EXPECT_EQ("aaa\n", st.read("other/A.TXT")) << c.what;
    }
  }
}

// Where hard links are not protected (fs.protected_hardlinks=0), a writer of a station
// directory could plant a second link to another file at a name the pass writes; the pass, as
// root, would write into that file. Each output refuses it as it refuses a symlink, and the
// dry run says the same.
TEST(Surroundings, NoFileIsWrittenThroughAHardLinkAtItsName) {
  const std::string kLinked = ": not a plain file (a hard link: the file has another name as well)";
  static const struct {
    const char* what;
    const char* at;
    bool dryRunToo;  // the dry run writes this file too, so it stops the same way
    int status;
    const char* stopLine;  // the last console line
    bool moved;
  } cases[] = {
      {"lock file", "prog/DWARD.LCK", false, 255,
       "Run stopped: Access denied (error 5) creating "
       "DWARD.LCK",
       false},
      {"trace file", "prog/DWARD.DBG", false, 255,
       "Run stopped: Access denied (error 5) creating "
       "DWARD.DBG",
       false},
      {"pass report", "report/DWARD.NOT", true, 255,
       "Run stopped: Access denied (error 5) creating ../report/DWARD.NOT", false},
      {"run log", "log/DWARD.LOG", true, 255,
       "Run stopped: Access denied (error 5) creating ../log/DWARD.LOG", false},
      {"pass record", "report/DWARD.CSV", false, 0, "", true},
  };
  for (const auto& c : cases) {
    for (bool dryRun : {false, true}) {
      if (dryRun && !c.dryRunToo) continue;
      std::string what = std::string(c.what) + (dryRun ? ", dry run" : "");
      Station st;
      stock(st);
      st.write("victim", "precious\n");
      ASSERT_EQ(0, ::link(st.path("victim").c_str(), st.path(c.at).c_str())) << what;
      RunResult r = dryRun ? st.run({.args = {"--dry-run"}}) : st.run();
      EXPECT_EQ(c.status, r.status) << what << "\n" << r.console;
      if (*c.stopLine) {
        EXPECT_EQ(c.stopLine + kLinked + "\n", lastLine(r.console)) << what;
      } else {
        EXPECT_NE(std::string::npos,
                  r.console.find("\nPass record not written: Access denied (error 5) appending "
                                 "../report/DWARD.CSV\n"))
            << what << "\n"
            << r.console;
      }
      EXPECT_EQ("precious\n", st.read("victim")) << what;
      EXPECT_EQ("precious\n", st.read(c.at)) << what;
      std::vector<std::string> left = c.moved && !dryRun
                                          ? std::vector<std::string>{}
                                          : std::vector<std::string>{"A.TXT", "PCUSENET.001"};
      EXPECT_EQ(left, st.list("in")) << what;
    }
  }
}

// The files a normal pass of the stock station writes, for comparison.
struct Written {
  std::string history, log, report, trace;
};

Written written(const Station& st) {
  return {st.read("prog/DWARD.PRC"), st.read("log/DWARD.LOG"), st.read("report/DWARD.NOT"),
          st.read("prog/DWARD.DBG")};
}

// Closed descriptors. libfaketime would take a closed descriptor for itself before the program
// starts, so these passes run on the real clock; over 64 KiB of console text reaches the
// descriptor while the run log and the history are open.
TEST(Surroundings, ClosedStandardDescriptorsTakeNoFileTheProgramWrites) {
  static const struct {
    const char* what;
    const char* redirections;
  } cases[] = {
      {"standard output closed", ">&- </dev/null 2>/dev/null"},
      {"all three closed", "<&- >&- 2>&-"},
  };
  constexpr int kFiles = 1200;
  for (const auto& c : cases) {
    Station st;
    std::vector<std::string> names, lines;
    for (int i = 0; i < kFiles; ++i) names.push_back(numberedName("F", 1000 + i, ".DAT"));
    for (const std::string& name : names) st.addIncoming(name, name);
    st.writeUploadList(names);
    std::string command = "cd '" + st.path("prog") +
                          "' && TZ=UTC ASAN_OPTIONS=" + kSanitizerOptions + " '" + DISHWARD_BINARY +
                          "' " + c.redirections;
    EXPECT_EQ(0, std::system(command.c_str())) << c.what;

    // The log's title holds the start date and time, which give the day field and the stamp.
    std::string log = st.read("log/DWARD.LOG");
    const std::string head = "Dishward v 1.01 Log File for ";
    ASSERT_EQ(0u, log.find(head)) << c.what << "\n" << log.substr(0, 200);
    std::string date = log.substr(head.size(), 10), time = log.substr(head.size() + 13, 8);
    std::string day = dw::dayField(dw::dayNumberText(dw::computeDayNumber(dw::makeDateKey(date))));
    for (const std::string& name : names)
      lines.push_back(catalogueLine(name.substr(0, 5), "DAT", name, day, time.substr(0, 5), 'M'));
    std::vector<std::string> logLines = runLogHeader(date, time);
    logLines.insert(logLines.end(), lines.begin(), lines.end());
    EXPECT_EQ(crlf(logLines), log) << c.what;
    EXPECT_EQ(crlf(lines), st.read("prog/DWARD.PRC")) << c.what;
    EXPECT_EQ(traceText("Normal Exit"), st.read("prog/DWARD.DBG")) << c.what;
    EXPECT_EQ(std::vector<std::string>{}, st.list("in")) << c.what;
  }
}

// A small limit on open descriptors: every file still gets its own CRC-32, as zlib computes it,
// and is moved; the read-ahead never takes the descriptor a file's own read needs. The last row
// starts with a soft limit of 8 under a higher hard limit, which the pass raises. The program
// runs on the real clock here (faketime holds descriptors of its own), with only the standard
// descriptors open.
TEST(Surroundings, FewOpenDescriptorsStillGiveEveryFileItsCrc) {
  static const struct {
    const char* what;
    const char* soft;
    const char* hard;
  } cases[] = {
      {"8 descriptors", "8", "8"},
      {"16 descriptors", "16", "16"},
      {"soft limit 8, hard 4096", "8", "4096"},
  };
  constexpr int kFiles = 300;
  for (const auto& c : cases) {
    Station st;
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(numberedName("F", 1000 + i, ".DAT"));
      contents.push_back(randomBytes(static_cast<std::size_t>(1 + i * 37), i));
      st.addIncoming(names.back(), contents.back());
    }
    st.writeUploadList(names);
    auto command = [&](const std::string& args, const std::string& out) {
      return "cd '" + st.path("prog") + "' && TZ=UTC ASAN_OPTIONS=" + kSanitizerOptions +
             " sh -c 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -H -n " + c.hard +
             "; ulimit -S -n " + c.soft + "; exec \"$0\" \"$@\"' '" + DISHWARD_BINARY + "' " +
             args + " </dev/null >'" + out + "' 2>&1";
    };
    // The dry run sees the same: every file would move, none is kept for its CRC.
    std::string dryOut = st.path("dry-run.txt");
    EXPECT_EQ(0, std::system(command("--dry-run", dryOut).c_str())) << c.what;
    std::string dry = dwtest::readFile(dryOut, "<missing>");
    std::size_t wouldMove = 0;
    for (std::size_t p = dry.find("Would move"); p != std::string::npos;
         p = dry.find("Would move", p + 1))
      ++wouldMove;
    EXPECT_EQ(static_cast<std::size_t>(kFiles), wouldMove) << c.what << "\n" << tailOf(dry, 600);
    EXPECT_EQ(std::string::npos, dry.find("Kept")) << c.what;
    EXPECT_EQ(0, std::system(command("", "/dev/null").c_str())) << c.what;

    std::string log = st.read("log/DWARD.LOG");
    const std::string head = "Dishward v 1.01 Log File for ";
    ASSERT_EQ(0u, log.find(head)) << c.what << "\n" << log.substr(0, 200);
    std::string date = log.substr(head.size(), 10), time = log.substr(head.size() + 13, 8);
    std::string day = dw::dayField(dw::dayNumberText(dw::computeDayNumber(dw::makeDateKey(date))));
    std::vector<std::string> lines;
    for (int i = 0; i < kFiles; ++i)
      lines.push_back(
          catalogueLine(names[i].substr(0, 5), "DAT", contents[i], day, time.substr(0, 5), 'M'));
    std::string history = st.read("prog/DWARD.PRC");
    EXPECT_EQ(std::string::npos, history.find(" 00000000 ")) << c.what;
    EXPECT_EQ(crlf(lines), history) << c.what;
    EXPECT_EQ(std::vector<std::string>{}, st.list("in")) << c.what;
  }
}

TEST(Surroundings, IncomingDirectoryThatIsTheProgramDirectoryStopsBeforeAnythingMoves) {
  static const char* const lines[] = {"../prog", ".", "../prog/", "../link-to-prog"};
  for (const char* line : lines) {
    Station st;
    stock(st);
    fs::create_directory_symlink(st.path("prog"), st.path("link-to-prog"));
    st.setConfig({{6, line}});
    RunResult r = st.run();
    EXPECT_EQ(255, r.status) << line << "\n" << r.console;
    EXPECT_EQ(bannerText() +
                  "Run stopped: line 6 of DWARD.CFG names this program's own directory as the "
                  "incoming directory; nothing was moved\n",
              r.console)
        << line;
    EXPECT_EQ(traceText("Read The Config File"), st.read("prog/DWARD.DBG")) << line;
    EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.DBG", "DWARD.LCK"}), st.list("prog"))
        << line;
  }
}

TEST(Surroundings, TrailingBlanksOnDirectoryLinesNameTheSameDirectories) {
  Station reference;
  stock(reference);
  RunResult normal = reference.run();
  ASSERT_EQ(0, normal.status) << normal.console;

  Station st;
  stock(st);
  for (int n = 5; n <= 14; ++n) st.config[n] += n == 6 ? " " : "  ";
  st.writeConfig();
  RunResult r = st.run();
  EXPECT_EQ(0, r.status) << r.console;
  // The same CRCs, moves, log and history as without the blanks.
  EXPECT_EQ(normal.console.substr(0, normal.console.find("Elapsed")),
            r.console.substr(0, r.console.find("Elapsed")));
  EXPECT_EQ(written(reference).history, written(st).history);
  EXPECT_EQ(written(reference).log, written(st).log);
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
  EXPECT_EQ("bag\n", st.read("usenet/PCUSENET.001"));
}

// Every text file read: a byte-order mark at its start changes nothing. Each file's first line
// counts: the motherboard, an exclude entry, a received file, a missed file, a duplicate.
TEST(Surroundings, ByteOrderMarkAtTheStartOfATextFileIsNotRead) {
  static const char* const files[] = {"prog/DWARD.CFG", "prog/DWARD.EXC", "lists/UPLD.LST",
                                      "lists/SECURE.LST", "prog/DWARD.PRC"};
  auto layOut = [](Station& st) {
    st.write("prog/DWARD.EXC", crlf({"TVLIST", "ROSE"}));
    st.writeUploadList({"README.TXT", "GONE.ZIP"});
    st.write("lists/SECURE.LST", crlf({"PCUSENET.002", "WEATHMAP.GIF"}));
    st.write("prog/DWARD.PRC", crlf({catalogueLine("OLD", "ZIP", "seen", "109", "20:15", 'M')}));
    st.addIncoming({{"README.TXT", "hello"}, {"OLD.ZIP", "seen"}, {"TVLIST.TXT", "tv"}});
  };
  auto until = [](const std::string& text) { return text.substr(0, text.find("Elapsed")); };
  Station reference;
  layOut(reference);
  RunResult normal = reference.run();
  ASSERT_EQ(0, normal.status) << normal.console;
  for (const char* file : files) {
    Station st;
    layOut(st);
    st.write(file, "\xEF\xBB\xBF" + st.read(file));
    RunResult r = st.run();
    EXPECT_EQ(0, r.status) << file << "\n" << r.console;
    EXPECT_EQ(until(normal.console), until(r.console)) << file;
    EXPECT_EQ(written(reference).history, written(st).history) << file;
    EXPECT_EQ(written(reference).log, written(st).log) << file;
    EXPECT_EQ(until(written(reference).report), until(written(st).report)) << file;
    EXPECT_EQ(reference.list("exclude"), st.list("exclude")) << file;
  }
}

}  // namespace
}  // namespace dwtest
