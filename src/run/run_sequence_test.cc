// The run sequence: its banner, and whole passes driven phase by phase from the run's own phase
// table in a scratch station, where the incoming directory changes between two phases.
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/platform.h"
#include "run/trace.h"

#include "common/station_files.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

TEST(RunSequence, BannerTitleIsCentredBetweenTheAsterisks) {
  EXPECT_EQ("*                              Dishward v 1.01                               *",
            bannerTitleLine());
  EXPECT_EQ(kSeparator.size(), bannerTitleLine().size());
}

class DirectoryChanges : public ::testing::Test {
 protected:
  dwtest::StationFiles st;
  fs::path home, root = st.root;
  std::string console;

  void SetUp() override {
    home = fs::current_path();
    put("lists/UPLD.LST", "");
    fs::current_path(root / "prog");
    captureConsole(&console);
  }
  void TearDown() override {
    captureConsole(nullptr);
    fs::current_path(home);
  }
  void writeConfig(bool copyMode) { st.setConfig({{16, copyMode ? "Y" : ""}}); }
  // A file written now, as the receiver writes it.
  void put(const std::string& relative, const std::string& content) {
    st.scratch.put(relative, content);
  }
  std::string get(const std::string& relative) const { return st.read(relative); }
  std::vector<std::string> list(const std::string& relative) const { return st.list(relative); }
  // Runs a whole pass through the run's phase table, calling `change` after the phase whose
  // trace line is `after`; returns the exit status.
  int runPass(RunState& state, const std::string& after = "",
              const std::function<void()>& change = {}) {
    console.clear();
    try {
      for (const RunPhase& p : runPhases()) {
        runPhase(p, state);
        if (!after.empty() && p.trace == after) change();
      }
    } catch (const RunStop& stop) {
      return stop.exitStatus;
    }
    return 0;
  }
};

TEST_F(DirectoryChanges, FileAddedBetweenTheScanPassesWaitsForTheNextRun) {
  writeConfig(false);
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) put(std::string("in/") + name, name);
  RunState first;
  ASSERT_EQ(0, runPass(first, "Files Counted", [&] { put("in/D.TXT", "D.TXT"); })) << console;
  EXPECT_EQ(3, first.countedFiles);
  EXPECT_EQ(3, first.totalFiles);
  // One file, whichever the search met last, is still waiting, whole.
  std::vector<std::string> waiting = list("in");
  ASSERT_EQ(1u, waiting.size()) << console;
  EXPECT_EQ(waiting[0], get("in/" + waiting[0]));
  EXPECT_EQ(3u, list("other").size());

  RunState second;
  ASSERT_EQ(0, runPass(second)) << console;
  EXPECT_EQ(std::vector<std::string>{}, list("in"));
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT", "C.TXT", "D.TXT"}), list("other"));
  for (const std::string& name : list("other")) EXPECT_EQ(name, get("other/" + name));
}

TEST_F(DirectoryChanges, EveryFileGoneBeforeTheCollectingPassEndsTheRunAsAnEmptyDirectory) {
  writeConfig(false);
  put("in/A.TXT", "a");
  put("prog/DWARD.PRC", "");
  RunState state;
  ASSERT_EQ(
      0, runPass(state, "Files Counted", [&] { fs::rename(root / "in/A.TXT", root / "A.TXT"); }));
  // The no-files message after its error line.
  std::vector<std::string> message = dwtest::noFilesLines("");
  std::string tail;
  for (std::size_t i = 1; i < message.size(); ++i) tail += message[i] + "\n";
  ASSERT_GE(console.size(), tail.size());
  EXPECT_EQ(tail, dwtest::tailOf(console, tail.size()));
  EXPECT_EQ("Dishward v 1.01 : Debug Code = Files Counted\r\n", get("prog/DWARD.DBG"));
  EXPECT_EQ("", get("prog/DWARD.PRC"));
}

TEST_F(DirectoryChanges, FileRemovedAfterTheScanGetsItsLineAndThePassGoesOn) {
  // Gone before the catalogue, the file has no CRC-32; gone after it, it has no move.
  const std::string noCrc =
      "Kept    ... CRC-32 could not be read: File not found (error 2) :  B.TXT\n";
  const std::string vanishedLine = "Kept    ... File vanished before its move :  B.TXT\n";
  const std::string noMove = "Moved   ... This is a new file coming in  :  B.TXT\n" + vanishedLine;
  // An excluded file's line follows its move: one that vanished has only its Kept line.
  static const struct {
    const char* after;  // the phase after which B.TXT disappears
    bool copyMode;
    bool beforeCrc;
    bool excluded = false;  // B.TXT is on the exclude list, set aside in the exclude directory
  } cases[] = {
      {"Data Collected", false, true},
      {"Data Collected", true, true},
      {"True File Count Done", false, false},
      {"True File Count Done", true, false},
      {"True File Count Done", false, false, true},
      {"True File Count Done", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("removed after \"") + c.after +
                 (c.copyMode ? "\", copy" : "\", rename") + (c.excluded ? ", excluded" : ""));
    writeConfig(c.copyMode);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) put(std::string("in/") + name, name);
    put("prog/DWARD.PRC", "");
    if (c.excluded) put("prog/DWARD.EXC", "B\r\n");
    RunState state;
    int status = runPass(state, c.after, [&] { fs::remove(root / "in/B.TXT"); });
    // Nothing was lost by the pass: the files before and after it moved and are recorded.
    EXPECT_EQ(0, status) << console;
    EXPECT_NE(std::string::npos,
              console.find("Moved   ... This is a new file coming in  :  A.TXT\n" +
                           (c.beforeCrc  ? noCrc
                            : c.excluded ? vanishedLine
                                         : noMove) +
                           "Moved   ... This is a new file coming in  :  C.TXT\n"))
        << console;
    EXPECT_EQ(std::vector<std::string>{}, list("exclude"));
    EXPECT_EQ("Dishward v 1.01 : Debug Code = Normal Exit\r\n", get("prog/DWARD.DBG"));
    EXPECT_EQ(std::vector<std::string>{}, list("in"));
    EXPECT_EQ(std::vector<std::string>({"A.TXT", "C.TXT"}), list("other"));
    std::string history = get("prog/DWARD.PRC");
    EXPECT_NE(std::string::npos, history.find("A        TXT")) << history;
    EXPECT_EQ(std::string::npos, history.find("B        TXT")) << history;
    EXPECT_NE(std::string::npos, history.find("C        TXT")) << history;
    for (const char* dir : {"in", "other", "prog", "report", "log"})
      for (const std::string& name : list(dir))
        if (std::string(dir) != "prog" || name != "DWARD.CFG") fs::remove(root / dir / name);
  }
}

TEST_F(DirectoryChanges, WhatWasSwappedInForAFileAfterTheScanGoesBackToIncoming) {
  // After the CRCs, a writer of incoming puts something else under B.TXT's name: the rename
  // would carry it into a destination it cannot write.
  static const struct {
    const char* what;
    std::function<void(const fs::path&)> swap;  // given incoming
    bool dryRun = false;
  } cases[] = {
      {"symlink to a private file",
       [](const fs::path& in) { fs::create_symlink("../secret", in / "B.TXT"); }},
      {"directory", [](const fs::path& in) { fs::create_directory(in / "B.TXT"); }},
      {"hard link to a private file",
       [](const fs::path& in) { fs::create_hard_link(in / "../secret", in / "B.TXT"); }},
      {"another plain file",
       [](const fs::path& in) { std::ofstream(in / "B.TXT") << "a new B, longer"; }},
      {"symlink, dry run",
       [](const fs::path& in) { fs::create_symlink("../secret", in / "B.TXT"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeConfig(false);
    put("secret", "private");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) put(std::string("in/") + name, name);
    put("prog/DWARD.PRC", "");
    RunState state;
    setDryRun(c.dryRun);
    int status = runPass(state, "True File Count Done", [&] {
      fs::remove(root / "in/B.TXT");
      c.swap(root / "in");
    });
    setDryRun(false);
    EXPECT_EQ(0, status) << console;
    std::string moveLine = c.dryRun ? "Would move... This is a new file coming in  :  "
                                    : "Moved   ... This is a new file coming in  :  ";
    std::string to = c.dryRun ? " to ../other\n" : "\n";  // a dry run names the destination
    EXPECT_NE(std::string::npos,
              console.find(moveLine + "B.TXT" + to +
                           "Kept    ... File changed during the pass :  B.TXT\n" + moveLine +
                           "C.TXT" + to))
        << console;
    // Nothing reached the destination under its name; the object is back at its own.
    EXPECT_EQ(c.dryRun ? std::vector<std::string>{} : std::vector<std::string>({"A.TXT", "C.TXT"}),
              list("other"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "in/B.TXT")));
    EXPECT_EQ("private", get("secret"));
    if (!c.dryRun) {
      std::string history = get("prog/DWARD.PRC");
      EXPECT_EQ(std::string::npos, history.find("B        TXT")) << history;
      EXPECT_NE(std::string::npos, history.find("C        TXT")) << history;
    }
    fs::remove_all(root / "in/B.TXT");
    for (const char* dir : {"in", "other", "prog", "report", "log"})
      for (const std::string& name : list(dir))
        if (std::string(dir) != "prog" || name != "DWARD.CFG") fs::remove_all(root / dir / name);
  }
}

TEST_F(DirectoryChanges, FileRewrittenAfterTheCatalogueIsNeitherDeletedNorRecorded) {
  // Before routing, the receiver writes a file again: a new file in copy mode (its source is
  // deleted after the copy), or a duplicate in either mode. The new version stays, and no copy
  // of it is left under its name. So too for a new file written again in place at its size with
  // its old date set back, which only its change time tells: a rename would record the old
  // CRC-32 for the new content.
  static const struct {
    const char* name;
    bool copyMode;
    bool duplicate;
    const char* second = "second A, a longer one\n";
  } cases[] = {
      {"new file, copy mode", true, false},
      {"duplicate, rename mode", false, true},
      {"duplicate, copy mode", true, true},
      {"new file at its size, date set back, rename mode", false, false, "second!\n"},
      {"new file at its size, date set back, copy mode", true, false, "second!\n"},
  };
  const auto fixedTime = fs::file_time_type::clock::now() - std::chrono::hours(30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(c.copyMode);
    put("prog/DWARD.PRC", "");
    std::string firstHistory;
    if (c.duplicate) {
      // A first pass moves A; the feed then sends the same A once more.
      put("in/A.TXT", "first A\n");
      fs::last_write_time(root / "in/A.TXT", fixedTime);
      RunState first;
      ASSERT_EQ(0, runPass(first)) << console;
      firstHistory = get("prog/DWARD.PRC");
      ASSERT_NE(std::string::npos, firstHistory.find("A        TXT")) << firstHistory;
    }
    put("in/A.TXT", "first A\n");
    fs::last_write_time(root / "in/A.TXT", fixedTime);
    put("in/B.TXT", "B");
    RunState state;
    ASSERT_EQ(0, runPass(state, "True File Count Done",
                         [&] {
                           put("in/A.TXT", c.second);
                           fs::last_write_time(root / "in/A.TXT", fixedTime);
                         }))
        << console;
    EXPECT_NE(std::string::npos,
              console.find("Kept    ... File changed during the pass :  A.TXT\n"))
        << console;
    EXPECT_EQ(std::string::npos, console.find("Deleted ... This file is a duplicate      :  A.TXT"))
        << console;
    EXPECT_EQ(std::vector<std::string>{"A.TXT"}, list("in"));
    EXPECT_EQ(c.second, get("in/A.TXT"));
    // A first pass moved the duplicate's first version there; no copy of the second is left.
    EXPECT_EQ(c.duplicate ? std::vector<std::string>({"A.TXT", "B.TXT"})
                          : std::vector<std::string>{"B.TXT"},
              list("other"));
    if (c.duplicate) {
      EXPECT_EQ("first A\n", get("other/A.TXT"));
    }
    EXPECT_EQ("B", get("other/B.TXT"));
    // No line of this pass for A: the next pass catalogues it afresh.
    std::string history = get("prog/DWARD.PRC");
    std::size_t a = history.find("A        TXT"), b = history.find("B        TXT");
    EXPECT_NE(std::string::npos, b) << history;
    if (c.duplicate) {
      EXPECT_EQ(firstHistory.substr(0, 66), history.substr(a, 66)) << history;
      EXPECT_EQ(std::string::npos, history.find("A        TXT", a + 1)) << history;
    } else {
      EXPECT_EQ(std::string::npos, a) << history;
    }
    for (const char* dir : {"in", "other", "prog", "report", "log"})
      for (const std::string& name : list(dir))
        if (std::string(dir) != "prog" || name != "DWARD.CFG") fs::remove(root / dir / name);
  }
}

}  // namespace
}  // namespace dw
