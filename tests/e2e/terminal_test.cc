// On a terminal: the screen is cleared, the overwrite warning rings the bell and waits for one
// key in non-canonical mode, and the terminal's settings come back afterwards, also on Ctrl-C.
// Off a terminal the warning neither rings nor waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "station.h"

namespace dwtest {
namespace {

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
  TerminalRun run(st, {"--dry-run"});
  EXPECT_EQ(0, run.finish()) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("I would DELETE the old copy that was left"))
      << run.output;
  EXPECT_EQ(std::string::npos, run.output.find('\a')) << run.output;
  EXPECT_EQ("old", st.read("other/README.TXT"));
  EXPECT_EQ("new", st.read("in/README.TXT"));
}

// On a terminal the pass and the dry run clear the screen first, which wipes what --check
// printed just before; --check itself, --quiet and a pipe (as `| less` or `| cat` make it) keep
// the screen.
TEST(Terminal, OnlyAPassOrDryRunOnATerminalClearsTheScreen) {
  static const struct {
    std::vector<std::string> args;
    bool clears;
  } cases[] = {
      {{}, true},
      {{"--dry-run"}, true},
      {{"--check"}, false},
      {{"--quiet"}, false},
      {{"--dry-run", "--quiet"}, false},
      {{"--help"}, false},
  };
  const std::string clear = "\x1b[2J\x1b[H";
  for (const auto& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    Station st, piped;
    for (Station* s : {&st, &piped}) {
      s->writeUploadList({"A.TXT"});
      s->addIncoming("A.TXT", "aaa\n");
    }
    TerminalRun run(st, c.args);
    int status = run.finish();
    EXPECT_TRUE(status == 0 || status == 78) << args << " " << status << run.output;
    EXPECT_EQ(c.clears, run.output.find(clear) == 0) << args << run.output.substr(0, 40);
    if (!c.clears) {
      EXPECT_EQ(std::string::npos, run.output.find(clear)) << args;
    }
    EXPECT_EQ(std::string::npos, piped.run({.args = c.args}).console.find(clear)) << args;
  }
}

// Standard input that is not a terminal (the unit's /dev/null, a file, a pipe with keys in
// it): each overwrite warning is printed, and the pass neither looks at standard input nor
// sleeps; the older copies are replaced all the same.
TEST(Terminal, OffATerminalTheWarningsDoNotWait) {
  if (!haveTool("strace")) GTEST_SKIP() << "strace is not installed";
  static const struct {
    const char* name;
    std::string input;  // shell redirection of standard input
  } cases[] = {
      {"/dev/null", "</dev/null"},
      {"a file with keys", "<KEYS"},
      {"a pipe with keys", "<<'END'\nkkk\nEND\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    st.writeUploadList({});
    st.write("prog/KEYS", "kkk\n");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
      st.addIncoming(name, "new");
      st.write(std::string("other/") + name, "old");
    }
    std::string trace =
        straceRun(st, "1995-04-20 21:45:10",
                  "-e trace=read,poll,ppoll,select,pselect6,nanosleep,clock_nanosleep", c.input);
    ASSERT_NE("", trace) << "the run under strace failed";
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      bool onStdin = line.find("read(0,") != std::string::npos ||
                     line.find("{fd=0,") != std::string::npos ||
                     line.find("select(1,") != std::string::npos;
      bool sleeps = line.find("nanosleep(") != std::string::npos;
      EXPECT_FALSE(onStdin || sleeps) << line;
    }
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
      EXPECT_EQ("new", st.read(std::string("other/") + name)) << name;
    EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
  }
}

}  // namespace
}  // namespace dwtest
