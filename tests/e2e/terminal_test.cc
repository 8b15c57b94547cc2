// On a terminal: the screen is cleared, the overwrite warning rings the bell and waits for one
// key in non-canonical mode, and the terminal's settings come back afterwards, also on Ctrl-C.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "station.h"

namespace dwtest {
namespace {

struct TerminalRun {
  int master = -1;
  pid_t pid = -1;
  std::string output;

  // Starts dishward in prog/ on a new pseudo-terminal (real clock, no faketime), with `arg` as
  // its one argument when given.
  explicit TerminalRun(const Station& st, const char* arg = nullptr) {
    pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (::chdir(st.path("prog").c_str()) != 0) _exit(126);
      ::setenv("ASAN_OPTIONS", kSanitizerOptions, 1);
      ::execl(DISHWARD_BINARY, DISHWARD_BINARY, arg, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  // Reads until `text` has been printed; false when the program ends first or after 20 s.
  bool readUntil(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      struct pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  bool canonical() const {
    struct termios t;
    return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0;
  }
  // Waits for the program's end; the exit status, or 128 + the signal.
  int finish() {
    while (readUntil("\x01never printed\x01")) {
    }
    int status = waitPass(pid);
    pid = -1;
    return status;
  }
};

// A pass whose one file finds an older copy at its destination.
void layOutOverwrite(Station& st) {
  st.writeUploadList({});
  st.addIncoming("README.TXT", "new");
  st.write("other/README.TXT", "old");
}

// Reads up to the warning's bell, then gives the program a moment to enter its wait; true when
// the terminal is then in non-canonical mode (one key, no Enter).
bool reachWait(TerminalRun& run) {
  if (run.pid <= 0 || !run.readUntil(overwriteWarningLines("incoming", "")[5]) ||
      !run.readUntil("\a"))
    return false;
  for (int i = 0; i < 50 && run.canonical(); ++i) ::usleep(20000);
  return !run.canonical();
}

TEST(Terminal, WarningRingsAndAKeyEndsTheWait) {
  Station st;
  layOutOverwrite(st);
  TerminalRun run(st);
  ASSERT_TRUE(reachWait(run)) << run.output;
  ASSERT_EQ(1, ::write(run.master, "k", 1));
  EXPECT_EQ(0, run.finish()) << run.output;
  EXPECT_EQ(0u, run.output.find("\x1b[2J\x1b[H")) << run.output.substr(0, 40);
  EXPECT_NE(std::string::npos,
            run.output.find("Moved   ... This is a new file coming in  :  README.TXT"));
  EXPECT_EQ("new", st.read("other/README.TXT"));
  EXPECT_EQ(traceText("Normal Exit"), st.read("prog/DWARD.DBG"));
}

TEST(Terminal, CtrlCDuringTheWaitRestoresTheTerminal) {
  Station st;
  layOutOverwrite(st);
  TerminalRun run(st);
  ASSERT_TRUE(reachWait(run)) << run.output;
  ASSERT_EQ(1, ::write(run.master, "\x03", 1));  // Ctrl-C
  EXPECT_EQ(128 + SIGINT, run.finish()) << run.output;
  EXPECT_TRUE(run.canonical());
  // Stopped before the old copy was deleted: both files are still there.
  EXPECT_EQ("old", st.read("other/README.TXT"));
  EXPECT_EQ("new", st.read("in/README.TXT"));
}

// A dry run on a terminal shows the warning as what it would do, without the bell or a wait: it
// ends with no key pressed, the older copy and the new file where they were.
TEST(Terminal, DryRunNeitherRingsNorWaits) {
  Station st;
  layOutOverwrite(st);
  TerminalRun run(st, "--dry-run");
  EXPECT_EQ(0, run.finish()) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("I would DELETE the old copy that was left"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find('\a')) << run.output;
  EXPECT_EQ("old", st.read("other/README.TXT"));
  EXPECT_EQ("new", st.read("in/README.TXT"));
}

}  // namespace
}  // namespace dwtest
