// Two passes started together in one station (cron ticks that overlap, a hook that fires
// twice): every file's content ends whole in exactly one place, and the history is whole.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include "common/holding_child.h"
#include "common/snapshot.h"
#include "disposition_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

constexpr int kPairs = 20;
// Two stations (two program directories) naming one incoming directory.
constexpr int kStationPairs = 8;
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

// Starts the two passes of a pair in the program directories `progs` (both prog/ unless told),
// both released at once, with stdin at /dev/null (no overwrite warning waits) and the console
// written to a file.
std::pair<Pass, Pass> startPair(const Station& st,
                                const std::pair<std::string, std::string>& progs = {"prog",
                                                                                    "prog"}) {
  int go[2];
  if (::pipe(go) != 0) return {};
  Pass passes[2];
  for (int k = 0; k < 2; ++k) {
    passes[k].out = "console" + std::to_string(k);
    std::string out = st.path(passes[k].out), prog = st.path(k == 0 ? progs.first : progs.second);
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
    const std::string_view start = "Another pass is running (process ";
    std::string_view rest(console);
    bool refused = rest.starts_with(start);
    rest.remove_prefix(refused ? start.size() : 0);
    std::size_t digits = rest.find_first_not_of("0123456789");
    refused = refused && digits > 0 && digits != std::string_view::npos;
    rest.remove_prefix(refused ? digits : 0);
    EXPECT_TRUE(refused && (rest == " holds DWARD.LCK): nothing was touched.\n" ||
                            rest == " holds the lock of ../in): nothing was touched.\n"))
        << console;
  } else {
    EXPECT_EQ(0, status) << tailOf(console, 2000);
  }
}

struct Layout {
  std::map<std::string, std::string> sent;  // name -> content
  std::set<std::string> olderCopies;        // names with an older copy at the target
};

// Every file's content is whole in exactly one place (the incoming directory or "other"), no
// other file is left in either, and the histories of the program directories `progs` together
// hold one whole line for every file.
void expectNothingLost(const Station& st, const Layout& layout, const std::string& what,
                       const std::vector<std::string>& progs = {"prog"}) {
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

  std::string history;
  for (const std::string& prog : progs)
    if (st.exists(prog + "/DWARD.PRC")) history += st.read(prog + "/DWARD.PRC");
  std::string expected;
  for (const auto& [name, content] : layout.sent) {
    std::size_t dot = name.find('.');
    bool older = layout.olderCopies.count(name) > 0;
    expected += catalogueLine(name.substr(0, dot), name.substr(dot + 1), content, "110", "21:45",
                              older ? 'K' : 'M') +
                "\r\n";
  }
  // Each program directory's history is sorted by name: sort their lines together.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(expected), lines(history)) << what << ": history not whole";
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

// A second program directory beside prog/ with the same DWARD.CFG: another station on the
// same receiver, sharing its incoming directory (and, here, everything else it names).
void addSecondStation(Station& st) { st.write("prog2/DWARD.CFG", st.read("prog/DWARD.CFG")); }

void runPairs(bool copyMode, bool twoStations = false) {
  const char* mode = copyMode ? "copy" : "rename";
  std::mt19937 rng(copyMode ? 300 : 40);
  int refused = 0, pairs = twoStations ? kStationPairs : kPairs;
  for (int pair = 0; pair < pairs; ++pair) {
    Station st;
    Layout layout = layOut(st, rng, copyMode);
    if (twoStations) addSecondStation(st);
    auto [a, b] = twoStations ? startPair(st, {"prog", "prog2"}) : startPair(st);
    int statusA = waitPass(a.pid), statusB = waitPass(b.pid);
    std::string what = std::string(mode) + " mode, pair " + std::to_string(pair);
    expectStatusAndConsole(st, a, statusA);
    expectStatusAndConsole(st, b, statusB);
    refused += (statusA == 75) + (statusB == 75);
    if (twoStations)
      expectNothingLost(st, layout, what, {"prog", "prog2"});
    else
      expectNothingLost(st, layout, what);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "overlap trials: " << pairs << " paired passes"
            << (twoStations ? " of two stations sharing one incoming directory" : "") << ", "
            << mode << " mode, " << (copyMode ? kFiles : kOldCopies) << " files each"
            << (copyMode ? "" : ", each with an older copy at its target") << "; " << refused
            << " passes refused for the lock" << std::endl;
}

// The kinds of lock a holder may take: a pass's POSIX lock, flock(1)'s exclusive or shared one
// (`flock FILE command`, `flock -s`), which an older release took too.
enum class LockKind { posix, flockExclusive, flockShared };

// A process that holds a lock of `kind` on a file until it is dropped; `held` tells whether it
// got it.
struct LockHolder : HoldingChild {
  explicit LockHolder(const std::string& path, LockKind kind = LockKind::posix)
      : HoldingChild([&path, kind] {
          int fd = ::open(path.c_str(), O_RDWR);
          struct flock whole = {};
          whole.l_type = F_WRLCK;
          whole.l_whence = SEEK_SET;
          bool got = fd >= 0 &&
                     (kind == LockKind::posix
                          ? ::fcntl(fd, F_SETLK, &whole) == 0
                          : ::flock(fd, kind == LockKind::flockShared ? LOCK_SH : LOCK_EX) == 0);
          return std::string(got ? "y" : "n");
        }) {}
  bool held() const { return pid > 0 && achieved == "y\n"; }
};

TEST(Overlap, AHeldLockRefusesThePassBeforeItTouchesAnything) {
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"A.TXT"});
  // An older pass's id in the file; another process holds it now.
  st.write("prog/DWARD.LCK", "4242\r\n");
  st.chmod("prog/DWARD.LCK", 0600);
  RunResult r;
  pid_t holderPid;
  {
    LockHolder holder(st.path("prog/DWARD.LCK"));
    ASSERT_TRUE(holder.held());
    holderPid = holder.pid;
    r = st.run();
  }
  EXPECT_EQ(75, r.status);
  EXPECT_EQ("Another pass is running (process " + std::to_string(holderPid) +
                " holds DWARD.LCK): nothing was touched.\n",
            r.console);
  EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.LCK"}), st.list("prog"));
  EXPECT_EQ("4242\r\n", st.read("prog/DWARD.LCK"));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));

  // Released: the next pass runs.
  r = st.run();
  EXPECT_EQ(0, r.status) << r.console;
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
}

// A holder of either kind of lock on DWARD.LCK keeps the pass and the dry run out, each with the
// one line naming it, and neither touches anything; once it lets go, the pass runs.
TEST(Overlap, AHolderOfEitherKindOfLockKeepsThePassAndTheDryRunOut) {
  static const struct {
    const char* what;
    LockKind kind;
  } cases[] = {
      {"an fcntl lock", LockKind::posix},
      {"flock(1) around maintenance", LockKind::flockExclusive},
      {"a shared flock", LockKind::flockShared},
  };
  for (const auto& c : cases) {
    Station st;
    st.addIncoming("A.TXT", "aaa\n");
    st.writeUploadList({"A.TXT"});
    st.write("prog/DWARD.LCK", "4242\r\n");
    st.chmod("prog/DWARD.LCK", 0600);
    auto before = snapshot(st.root, true);
    {
      LockHolder holder(st.path("prog/DWARD.LCK"), c.kind);
      ASSERT_TRUE(holder.held()) << c.what;
      std::string refused = "Another pass is running (process " + std::to_string(holder.pid) +
                            " holds DWARD.LCK): nothing was touched.\n";
      for (const char* option : {"", "--dry-run"}) {
        RunResult r = st.run(
            {.args = *option ? std::vector<std::string>{option} : std::vector<std::string>{}});
        EXPECT_EQ(75, r.status) << c.what << " " << option << "\n" << r.console;
        EXPECT_EQ(refused, r.console) << c.what << " " << option;
        EXPECT_EQ(before, snapshot(st.root, true)) << c.what << " " << option;
      }
    }
    RunResult r = st.run();
    EXPECT_EQ(0, r.status) << c.what << "\n" << r.console;
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("other")) << c.what;
  }
}

// The lock file of the station's incoming directory: named by its device and inode, in the
// running user's lock directory.
std::string incomingLockFile(const Station& st) {
  struct stat in, run;
  if (::stat(st.path("in").c_str(), &in) != 0) return "";
  std::string dir = "/run/dishward";
  uid_t self = ::geteuid();
  if (self != 0 && !(::lstat(dir.c_str(), &run) == 0 && run.st_uid == self)) {
    dir = (::stat("/run/lock", &run) == 0 ? "/run/lock" : "/tmp") + std::string("/dishward-") +
          std::to_string(self);
  }
  return dir + "/incoming-" + std::to_string(in.st_dev) + "-" + std::to_string(in.st_ino) + ".lck";
}

// A pass in prog/ held at its overwrite wait: its standard input is a terminal (a pass waits
// for a key only there) and its clock runs a thousand times slow, so the three-second wait
// lasts until the test writes a key.
struct PausedPass {
  pid_t pid = -1;
  int key = -1, console = -1;
  std::string seen;

  explicit PausedPass(const Station& st) {
    int out[2];
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0 || ::pipe(out) != 0)
      return;
    std::string side = ::ptsname(terminal), prog = st.path("prog");
    pid = ::fork();
    if (pid == 0) {
      if (::chdir(prog.c_str()) != 0) _exit(126);
      int in = ::open(side.c_str(), O_RDWR | O_NOCTTY);
      if (in < 0) _exit(126);
      ::dup2(in, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(in);
      ::close(terminal);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("TZ", "UTC", 1);
      ::setenv("NO_FAKE_STAT", "1", 1);
      ::setenv("ASAN_OPTIONS", kSanitizerOptions, 1);
      ::execlp("faketime", "faketime", "-f", "@1995-04-20 21:45:00 x0.001", DISHWARD_BINARY,
               static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    key = terminal;
    console = out[0];
  }
  // The program's own process: faketime runs it as its child.
  long programPid() const {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    long child = 0;
    return children >> child ? child : static_cast<long>(pid);
  }
  // Reads the console until the overwrite warning; false when the pass ended first.
  bool reachWarning() {
    char buffer[4096];
    while (seen.find("I had to DELETE the old copy") == std::string::npos) {
      ssize_t n = ::read(console, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends the wait and lets the pass finish; its exit status.
  int finish() {
    ssize_t ignored = ::write(key, "x\n", 2);
    (void)ignored;
    char buffer[4096];
    for (ssize_t n; (n = ::read(console, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(console);
    console = -1;
    int status = waitPass(pid);
    pid = -1;
    ::close(key);
    key = -1;
    return status;
  }
  ~PausedPass() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitPass(pid);
    }
    if (key >= 0) ::close(key);
    if (console >= 0) ::close(console);
  }
};

// A rename-mode station whose first file has an older copy at its target (the pass waits
// there), with files after it.
Layout layOutHeldPass(Station& st) {
  std::mt19937 rng(15);
  Layout layout;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.DAT", i);
    std::string content = randomBytes(rng, 100 + static_cast<std::size_t>(i));
    st.addIncoming(name, content);
    layout.sent[name] = content;
    names.push_back(name);
  }
  st.write("other/F0000000.DAT", "older copy");
  layout.olderCopies.insert("F0000000.DAT");
  st.writeUploadList(names);
  return layout;
}

// A pass in the program directory `prog` under faketime, stdin at its end, with the option
// `option` when given; its status and console.
RunResult runIn(const Station& st, const std::string& prog, const char* option = nullptr) {
  RunResult r;
  int out[2];
  if (::pipe(out) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(st.path(prog).c_str()) != 0) _exit(126);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("TZ", "UTC", 1);
    ::setenv("NO_FAKE_STAT", "1", 1);
    ::setenv("ASAN_OPTIONS", kSanitizerOptions, 1);
    ::execlp("faketime", "faketime", "-f", "@1995-04-20 21:45:10", DISHWARD_BINARY, option,
             static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.console.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  r.status = waitPass(pid);
  return r;
}

// While a pass holds the station, whatever is done to its lock files, a second pass (of this
// station or of another one naming the same incoming directory) and a dry run are refused,
// name the pass that holds the lock, and touch nothing; no file is lost.
TEST(Overlap, APassHoldingTheStationKeepsEveryOtherPassOutWhateverIsDoneToItsLockFiles) {
  enum class Act { nothing, staleId, deleteStationLock, deleteIncomingLock, deleteBoth };
  static const struct {
    const char* what;
    Act act;
    const char* prog;   // where the second pass runs
    const char* names;  // the lock its refusal names
  } cases[] = {
      {"second pass of the station", Act::nothing, "prog", "DWARD.LCK"},
      {"an older pass's id written in DWARD.LCK", Act::staleId, "prog", "DWARD.LCK"},
      {"DWARD.LCK deleted", Act::deleteStationLock, "prog", "DWARD.LCK"},
      {"the incoming directory's lock deleted", Act::deleteIncomingLock, "prog", "DWARD.LCK"},
      {"both lock files deleted", Act::deleteBoth, "prog", "DWARD.LCK"},
      {"another station on the incoming directory", Act::nothing, "prog2", "the lock of ../in"},
      {"another station, DWARD.LCK deleted", Act::deleteStationLock, "prog2", "the lock of ../in"},
      {"another station, the incoming directory's lock deleted", Act::deleteIncomingLock, "prog2",
       "the lock of ../in"},
  };
  for (const auto& c : cases) {
    Station st;
    Layout layout = layOutHeldPass(st);
    addSecondStation(st);
    PausedPass first(st);
    ASSERT_TRUE(first.reachWarning()) << c.what << ": " << first.seen;
    long holder = first.programPid();
    switch (c.act) {
      case Act::nothing: break;
      case Act::staleId: st.write("prog/DWARD.LCK", "4242\r\n"); break;
      case Act::deleteStationLock: st.remove("prog/DWARD.LCK"); break;
      case Act::deleteIncomingLock: ::unlink(incomingLockFile(st).c_str()); break;
      case Act::deleteBoth:
        st.remove("prog/DWARD.LCK");
        ::unlink(incomingLockFile(st).c_str());
        break;
    }
    std::multimap<std::string, std::pair<std::string, std::string>> before = st.receivedFiles();
    std::string history = st.read("prog/DWARD.PRC");
    RunResult second = runIn(st, c.prog);
    EXPECT_EQ(75, second.status) << c.what << "\n" << tailOf(second.console, 2000);
    EXPECT_EQ("Another pass is running (process " + std::to_string(holder) + " holds " + c.names +
                  "): nothing was touched.\n",
              second.console)
        << c.what;
    EXPECT_EQ(before, st.receivedFiles()) << c.what;
    EXPECT_EQ(history, st.read("prog/DWARD.PRC")) << c.what;
    EXPECT_FALSE(st.exists("prog2/DWARD.PRC")) << c.what;
    // A dry run takes no lock, but meets the holder as the pass does: the same line, nothing
    // rehearsed of a station changing under it.
    RunResult dry = runIn(st, c.prog, "--dry-run");
    EXPECT_EQ(75, dry.status) << c.what << " (dry run)\n" << tailOf(dry.console, 2000);
    EXPECT_EQ(second.console, dry.console) << c.what << " (dry run)";
    EXPECT_EQ(before, st.receivedFiles()) << c.what;
    EXPECT_EQ(history, st.read("prog/DWARD.PRC")) << c.what;

    EXPECT_EQ(0, first.finish()) << c.what << "\n" << tailOf(first.seen, 2000);
    expectNothingLost(st, layout, c.what, {"prog", "prog2"});
  }
}

// A writer of incoming that plants claim names for the running pass's process id (which ps
// shows), for every file it will delete, neither stops it nor keeps a file from being deleted:
// no one can foresee the name a claim takes. Copy mode deletes every source; rename mode
// deletes duplicates the same way.
TEST(Overlap, ClaimNamesPlantedForThePassesProcessIdStopNothing) {
  constexpr std::size_t kPlantedFor = 4;  // the first files deleted
  for (bool copyMode : {true, false}) {
    const char* what = copyMode ? "copy mode" : "rename mode, duplicates";
    Station st;
    Layout layout = layOutHeldPass(st);
    std::vector<std::string> names;
    for (const auto& [name, content] : layout.sent)
      if (name != "F0000000.DAT") names.push_back(name);
    if (copyMode) {
      st.setConfig({{16, "Y"}});
    } else {
      // Handled before: every file after the first is a duplicate, deleted from incoming.
      std::string history;
      for (const std::string& name : names)
        history += catalogueLine(name.substr(0, 8), "DAT", layout.sent[name], "110", "21:00", 'M') +
                   "\r\n";
      st.write("prog/DWARD.PRC", history);
    }
    PausedPass pass(st);
    ASSERT_TRUE(pass.reachWarning()) << what << ": " << pass.seen;
    std::string pid = std::to_string(pass.programPid());
    for (std::size_t i = 0; i < kPlantedFor; ++i)
      for (int n = 0; n < 100; ++n)
        st.write("in/.dwclaim-" + pid + "-" + std::to_string(n) + "-" + names[i], "planted\n");
    EXPECT_EQ(0, pass.finish()) << what << "\n" << tailOf(pass.seen, 2000);
    EXPECT_EQ("", stopLineOf(pass.seen)) << what;
    std::vector<std::string> left = st.list("in");
    EXPECT_EQ(kPlantedFor * 100, left.size()) << what << ": only the planted names stay";
    for (const std::string& name : left)
      EXPECT_EQ(".dwclaim-" + pid + "-", name.substr(0, 10 + pid.size())) << what;
    EXPECT_EQ(copyMode ? layout.sent.size() : 1, st.list("other").size()) << what;
  }
}

// What another local user achieved against the station's lock files: each one it could hold
// or delete, in a process that keeps what it holds until it is dropped.
HoldingChild otherUserAgainst(uid_t uid, const std::vector<std::string>& lockFiles) {
  return HoldingChild([uid, &lockFiles] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      _exit(1);
    std::string done;
    for (const std::string& path : lockFiles) {
      // Made by this user when missing, as a squatter would.
      int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
      if (fd < 0) fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) done += "flock " + path + "; ";
      struct flock shared = {};
      shared.l_type = F_RDLCK;
      shared.l_whence = SEEK_SET;
      if (fd >= 0 && ::fcntl(fd, F_SETLK, &shared) == 0) done += "read lock " + path + "; ";
      if (::unlink(path.c_str()) == 0) done += "deleted " + path + "; ";
    }
    return done;
  });
}

// Another local user can neither hold the station's locks (so every pass would be refused and
// counted a success) nor delete them, whatever the station's lock files were left as.
TEST(Overlap, AnotherUserCanNeitherHoldNorDeleteTheStationsLock) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"A.TXT"});
  st.openToAll();
  st.chmod("prog", 0755);
  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  st.addIncoming("B.TXT", "bbb\n");
  st.writeUploadList({"B.TXT"});

  HoldingChild other = otherUserAgainst(65534, {st.path("prog/DWARD.LCK"), incomingLockFile(st)});
  ASSERT_GT(other.pid, 0);
  EXPECT_EQ("\n", other.achieved);
  r = st.run();
  EXPECT_EQ(0, r.status) << tailOf(r.console, 2000);
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("other"));
}

// A user whose lock directory in the shared lock base another user made first is neither let
// run unlocked nor refused as if a pass held it: the pass keeps its incoming locks in a
// directory of its home, where no other user can take the name, and stays there once the
// squatter has gone. Without a home it may use, the pass stops with a line before it touches
// anything, the dry run stops with it, and --check names it.
TEST(Overlap, ALockDirectoryAnotherUserMadeFirstHaltsNoStation) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  const uid_t station = 65533;
  struct stat run;
  std::string dir = (::stat("/run/lock", &run) == 0 ? "/run/lock" : "/tmp") +
                    std::string("/dishward-") + std::to_string(station);
  if (::lstat(dir.c_str(), &run) == 0 ||
      (::lstat("/run/dishward", &run) == 0 && run.st_uid == station))
    GTEST_SKIP() << "a lock directory of user " << station << " is there already";
  static const struct {
    const char* what;
    bool home;  // a home of the station user's own
  } cases[] = {{"a home of its own", true}, {"no home it may use", false}};
  struct Squat {  // another user's directory at the name, gone with the row
    std::string dir;
    ~Squat() { ::rmdir(dir.c_str()); }
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
    Squat squat{dir};
    ASSERT_EQ(0, ::chown(dir.c_str(), 65534, 65534));
    Station st, dry;
    std::vector<std::string> prefix[2];
    Station* both[] = {&st, &dry};
    for (int k = 0; k < 2; ++k) {
      Station& s = *both[k];
      s.addIncoming("A.TXT", "aaa\n");
      s.writeUploadList({"A.TXT"});
      s.openToAll();
      std::string home = c.home ? s.path("home") : "/nonexistent";
      if (c.home) {
        s.write("home/.profile", "");
        s.chmod("home", 0755);
        EXPECT_EQ(0, ::chown(home.c_str(), station, station));
      }
      prefix[k] = {"env",
                   "HOME=" + home,
                   "setpriv",
                   "--reuid=" + std::to_string(station),
                   "--regid=" + std::to_string(station),
                   "--clear-groups"};
    }
    RunResult r = st.run({.prefix = prefix[0]});
    RunResult check = st.run({.prefix = prefix[0], .args = {"--check"}});
    expectDryRunAgrees(dry, r, c.what, prefix[1]);
    std::string refusal =
        "Access denied (error 5) locking in " + dir + ": not a directory of this user's alone";
    std::string checkLine =
        "The incoming directory's lock cannot be taken: " + refusal + "; the pass would stop\n";
    if (c.home) {
      EXPECT_EQ(0, r.status) << c.what << "\n" << r.console;
      EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("other")) << c.what;
      struct stat made;
      bool there = ::lstat(st.path("home/.dishward-locks").c_str(), &made) == 0;
      EXPECT_TRUE(there) << c.what;
      EXPECT_TRUE(there && made.st_uid == station && made.st_mode == 040700u) << c.what;
      EXPECT_EQ(std::string::npos, check.console.find(checkLine)) << c.what << check.console;
      // The squatter gone, the station keeps to its home: a pass that began while the name
      // was taken meets every later one there.
      ::rmdir(dir.c_str());
      st.addIncoming("B.TXT", "bbb\n");
      st.writeUploadList({"B.TXT"});
      st.chmod("in/B.TXT", 0666);
      st.chmod("lists/UPLD.LST", 0666);
      r = st.run({.prefix = prefix[0]});
      EXPECT_EQ(0, r.status) << c.what << "\n" << r.console;
      EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("other")) << c.what;
      EXPECT_NE(0, ::lstat(dir.c_str(), &made)) << c.what << ": " << dir << " made";
    } else {
      EXPECT_EQ(255, r.status) << c.what << "\n" << r.console;
      EXPECT_EQ("Run stopped: " + refusal + "\n", r.console) << c.what;
      EXPECT_EQ(std::vector<std::string>({"DWARD.CFG", "DWARD.LCK"}), st.list("prog"));
      EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in")) << c.what;
      EXPECT_EQ(78, check.status) << c.what << "\n" << check.console;
      EXPECT_NE(std::string::npos, check.console.find(checkLine)) << c.what << "\n"
                                                                  << check.console;
    }
  }
}

TEST(Overlap, ALockFileThatCannotBeCreatedStopsThePassBeforeItTouchesAnything) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"A.TXT"});
  st.openToAll();
  st.chmod("prog", 0555);
  RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Run stopped: Access denied (error 5: Permission denied) creating DWARD.LCK\n",
            r.console);
  EXPECT_EQ(std::vector<std::string>{"DWARD.CFG"}, st.list("prog"));
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, st.list("in"));
}

TEST(Overlap, TwoPassesTogetherInCopyModeLoseNothing) { runPairs(true); }

TEST(Overlap, TwoPassesTogetherInRenameModeNeverDeleteTheNewFileAsTheOldCopy) { runPairs(false); }

TEST(Overlap, TwoStationsOnOneIncomingDirectoryInCopyModeLoseNothing) { runPairs(true, true); }

}  // namespace
}  // namespace dwtest
