// Two passes started together in one station (cron ticks that overlap, a hook that fires
// twice): every file's content ends whole in exactly one place, and the history is whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "disposition_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

constexpr int kPairs = 20;
// Copy mode: files without an older copy. Rename mode: files with an older copy at the target,
// each with its overwrite warning.
constexpr int kFiles = 300;
constexpr int kOldCopies = 3;
// The clock runs 50 times fast.
constexpr const char* kClock = "@1995-04-20 21:45:00 x50";

struct Pass {
  pid_t pid = -1;
  std::string out;  // console file below the station root
};

// Starts the two passes of a pair in prog/, both released at once, with stdin at /dev/null (no
// overwrite warning waits) and the console written to a file.
std::pair<Pass, Pass> startPair(const Station& st) {
  int go[2];
  if (::pipe(go) != 0) return {};
  Pass passes[2];
  for (int k = 0; k < 2; ++k) {
    passes[k].out = "console" + std::to_string(k);
    std::string out = st.path(passes[k].out), prog = st.path("prog");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (::chdir(prog.c_str()) != 0) _exit(126);
      int stdinFd = ::open("/dev/null", O_RDONLY);
      int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(stdinFd, 0);
      ::dup2(outFd, 1);
      ::dup2(outFd, 2);
      ::close(stdinFd);
      ::close(outFd);
      ::close(go[0]);
      ::setenv("TZ", "UTC", 1);
      ::setenv("NO_FAKE_STAT", "1", 1);
      ::setenv("ASAN_OPTIONS", kSanitizerOptions, 1);
      ::execlp("faketime", "faketime", "-f", kClock, DISHWARD_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    passes[k].pid = pid;
  }
  ::close(go[0]);
  ::close(go[1]);  // both children start now
  return {passes[0], passes[1]};
}

// A pass refused for the lock prints exactly one line naming the holder; any other pass ends
// normally or, coming after the first one, finds nothing to do.
void expectStatusAndConsole(const Station& st, const Pass& pass, int status) {
  std::string console = st.read(pass.out);
  if (status == 75) {
    static const std::regex refused(
        "Another pass is running \\(process [0-9]+ holds DWARD\\.LCK\\): nothing was touched\\.\n");
    EXPECT_TRUE(std::regex_match(console, refused)) << console;
  } else {
    EXPECT_EQ(0, status) << tailOf(console, 2000);
  }
}

struct Layout {
  std::map<std::string, std::string> sent;  // name -> content
  std::set<std::string> olderCopies;        // names with an older copy at the target
};

// Every file's content is whole in exactly one place (the incoming directory or "other"), no
// other file is left in either, and the history holds one whole line for every file.
void expectNothingLost(const Station& st, const Layout& layout, const std::string& what) {
  std::map<std::string, int> places;
  for (const char* dir : {"in", "other"}) {
    for (const std::string& name : st.list(dir)) {
      auto it = layout.sent.find(name);
      if (it == layout.sent.end()) {
        ADD_FAILURE() << what << ": stray " << dir << "/" << name;
        continue;
      }
      if (st.read(std::string(dir) + "/" + name) == it->second) ++places[name];
    }
  }
  int lost = 0, doubled = 0;
  for (const auto& [name, content] : layout.sent) {
    lost += places[name] == 0;
    doubled += places[name] > 1;
  }
  EXPECT_EQ(0, lost) << what << ": files whose content ended nowhere";
  EXPECT_EQ(0, doubled) << what << ": files in two places";

  std::string history = st.read("prog/DWARD.PRC");
  std::string expected;
  for (const auto& [name, content] : layout.sent) {
    std::size_t dot = name.find('.');
    bool older = layout.olderCopies.count(name) > 0;
    expected += catalogueLine(name.substr(0, dot), name.substr(dot + 1), content, "110",
                              "21:45", older ? 'K' : 'M') +
                "\r\n";
  }
  EXPECT_EQ(expected, history) << what << ": history not whole";
}

Layout layOut(Station& st, std::mt19937& rng, bool copyMode) {
  st.setConfig({{16, copyMode ? "Y" : ""}});
  Layout layout;
  std::uniform_int_distribution<int> size(0, 4096);
  std::vector<std::string> names;
  for (int i = 0; i < (copyMode ? kFiles : kOldCopies); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.DAT", i);
    std::string content = randomBytes(rng, static_cast<std::size_t>(size(rng)));
    st.addIncoming(name, content);
    if (!copyMode) {
      st.write(std::string("other/") + name, "older copy of " + std::string(name));
      layout.olderCopies.insert(name);
    }
    layout.sent[name] = content;
    names.push_back(name);
  }
  st.writeUploadList(names);
  return layout;
}

void runPairs(bool copyMode) {
  const char* mode = copyMode ? "copy" : "rename";
  std::mt19937 rng(copyMode ? 300 : 40);
  int refused = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    Station st;
    Layout layout = layOut(st, rng, copyMode);
    auto [a, b] = startPair(st);
    int statusA = waitPass(a.pid), statusB = waitPass(b.pid);
    std::string what = std::string(mode) + " mode, pair " + std::to_string(pair);
    expectStatusAndConsole(st, a, statusA);
    expectStatusAndConsole(st, b, statusB);
    refused += (statusA == 75) + (statusB == 75);
    expectNothingLost(st, layout, what);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "overlap trials: " << kPairs << " paired passes, " << mode << " mode, "
            << (copyMode ? kFiles : kOldCopies) << " files each"
            << (copyMode ? "" : ", each with an older copy at its target") << "; " << refused
            << " passes refused for the lock" << std::endl;
}

TEST(Overlap, AHeldLockRefusesThePassBeforeItTouchesAnything) {
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"A.TXT"});
  st.write("prog/DWARD.LCK", "4242\r\n");
  int fd = ::open(st.path("prog/DWARD.LCK").c_str(), O_RDWR);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  RunResult r = st.run();
  ::close(fd);
  EXPECT_EQ(75, r.status);
  EXPECT_EQ("Another pass is running (process 4242 holds DWARD.LCK): nothing was touched.\n",
            r.console);
  EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.LCK"}), st.list("prog"));
  EXPECT_EQ("4242\r\n", st.read("prog/DWARD.LCK"));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));

  // Released: the next pass runs.
  r = st.run();
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
}

TEST(Overlap, ALockFileThatCannotBeCreatedStopsThePassBeforeItTouchesAnything) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"A.TXT"});
  st.openToAll();
  st.chmod("prog", 0555);
  RunResult r = st.run("1995-04-20 21:45:10", "x", {}, asNobody());
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Run stopped: Access denied (error 5) creating DWARD.LCK\n", r.console);
  EXPECT_EQ(std::vector<std::string>{"DWARD.CFG"}, st.list("prog"));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
}

TEST(Overlap, TwoPassesTogetherInCopyModeLoseNothing) { runPairs(true); }

TEST(Overlap, TwoPassesTogetherInRenameModeNeverDeleteTheNewFileAsTheOldCopy) {
  runPairs(false);
}

}  // namespace
}  // namespace dwtest
