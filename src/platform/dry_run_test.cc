#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "catalogue/file_routines.h"
#include "common/snapshot.h"
#include "platform/platform.h"
#include "run/trace.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

// A scratch directory with the dry run on; the listing of every entry tells what changed.
struct DryRunTest : ScratchTest {
  void SetUp() override {
    ScratchTest::SetUp();
    put("in/A.TXT", "a");
    put("in/B.TXT", "b");
    put("out/B.TXT", "older b");
    put("out/KEEP.TXT", "keep");
    fs::create_directory(dir / "in/SUBDIR");
    setDryRun(true);
  }
  void TearDown() override {
    setDryRun(false);
    ScratchTest::TearDown();
  }
  std::map<std::string, std::string> listing() const {
    return dwtest::snapshot(dir.string(), true);
  }
};

TEST_F(DryRunTest, RenamesAnswerAsOnTheStationThePassWouldHaveLeft) {
  auto before = listing();
  static const struct {
    const char* from;
    const char* to;
    int code;
  } cases[] = {
      {"in\\MISSING.TXT", "out\\MISSING.TXT", kFileNotFound},
      {"nodir\\A.TXT", "out\\A.TXT", kPathNotFound},
      {"in\\A.TXT", "nodir\\A.TXT", kPathNotFound},
      {"in\\B.TXT", "out\\B.TXT", kFileExists},
      {"in\\A.TXT", "out\\A.TXT", 0},
      // A.TXT has now left "in" and stands in "out".
      {"in\\A.TXT", "out\\A2.TXT", kFileNotFound},
      {"in\\B.TXT", "out\\A.TXT", kFileExists},
      {"out\\A.TXT", "in\\A.TXT", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, tryRenameFile(c.from, c.to)) << c.from;
  EXPECT_EQ(255, stopStatusOf([] { renameFile("in\\B.TXT", "out\\B.TXT"); }));
  EXPECT_NE(std::string::npos, console.find("Run stopped: File exists (error 80) renaming"));
  EXPECT_EQ(before, listing());
}

TEST_F(DryRunTest, DeletesStopAsTheyWouldAndThenTakeTheFileAsGone) {
  auto before = listing();
  deleteFile("out\\B.TXT");
  EXPECT_TRUE(has("out/B.TXT"));
  // The older copy is out of the way of the move that follows it.
  EXPECT_EQ(0, tryRenameFile("in\\B.TXT", "out\\B.TXT"));
  deleteFile("out\\B.TXT");  // the file just moved there
  EXPECT_EQ(kFileNotFound, tryDeleteFile("out\\B.TXT"));
  EXPECT_EQ(255, stopStatusOf([] { deleteFile("out\\B.TXT"); }));
  EXPECT_NE(
      std::string::npos,
      console.find(
          "Run stopped: File not found (error 2: No such file or directory) deleting out/B.TXT"));
  EXPECT_EQ(255, stopStatusOf([] { deleteFile("in\\SUBDIR"); }));
  EXPECT_NE(std::string::npos,
            console.find("Access denied (error 5: Is a directory) deleting in/SUBDIR"));
  EXPECT_EQ(255, stopStatusOf([] { deleteFile("nodir\\A.TXT"); }));
  EXPECT_NE(
      std::string::npos,
      console.find("Path not found (error 3: No such file or directory) deleting nodir/A.TXT"));
  EXPECT_EQ(before, listing());
}

TEST_F(DryRunTest, CopiesAnswerWithoutCopying) {
  auto before = listing();
  EXPECT_EQ(0, copyFile("in\\A.TXT", "out\\A.TXT", Promise::durable));
  // Replaces, as the copy would.
  EXPECT_EQ(0, copyFile("in\\B.TXT", "out\\B.TXT", Promise::durable));
  EXPECT_EQ(kFileNotFound, copyFile("in\\MISSING.TXT", "out\\MISSING.TXT", Promise::durable));
  EXPECT_EQ(kPathNotFound, copyFile("in\\A.TXT", "nodir\\A.TXT", Promise::durable));
  EXPECT_EQ(kAccessDenied, copyFile("in\\SUBDIR", "out\\SUBDIR", Promise::durable));
  // The flush answers at once, for a target the copy only took as made, too; a directory
  // that is not there is not there.
  EXPECT_EQ(0, syncFileSystemOf("out\\A.TXT"));
  EXPECT_EQ(kPathNotFound, syncFileSystemOf("nodir\\A.TXT"));
  deleteFile("in\\A.TXT");  // the source, once its copy is on disk
  // The copies stand where they would: in the way of a move, and there to be deleted.
  EXPECT_EQ(kFileExists, tryRenameFile("in\\B.TXT", "out\\A.TXT"));
  deleteFile("out\\A.TXT");
  EXPECT_EQ(0, tryRenameFile("in\\B.TXT", "out\\A.TXT"));
  EXPECT_EQ(before, listing());
}

TEST_F(DryRunTest, TextOutputsDiscardTheirWritesAndTheTraceIsNotWritten) {
  auto before = listing();
  auto atomic = +[](std::string_view p) { return openOutputAtomic(p, Promise::durable); };
  for (TextFile (*open)(std::string_view) : {openOutput, openAppend, atomic}) {
    for (const char* path : {"out\\KEEP.TXT", "out\\NEW.TXT"}) {
      TextFile f = open(path);
      writeLine(f, "written");
      writeText(f, std::string(300 * 1024, 'x'));  // more than one buffer's worth
      closeFile(f);
    }
    EXPECT_EQ(255, stopStatusOf([open] { open("nodir\\NEW.TXT"); }));
    EXPECT_EQ(255, stopStatusOf([open] { open("in\\SUBDIR"); }));
  }
  writeTrace("Normal Exit");
  EXPECT_EQ(before, listing());
  EXPECT_EQ("keep", get("out/KEEP.TXT"));
  EXPECT_NE(
      std::string::npos,
      console.find("Path not found (error 3: No such file or directory) creating nodir/NEW.TXT"));
}

TEST_F(DryRunTest, OffAgainEverythingIsCarriedOutAndWhatTheDryRunTookIsForgotten) {
  deleteFile("out\\KEEP.TXT");  // taken as gone by this dry run only
  setDryRun(false);
  EXPECT_EQ(0, tryRenameFile("in\\A.TXT", "out\\A.TXT"));
  EXPECT_TRUE(has("out/A.TXT"));
  EXPECT_FALSE(has("in/A.TXT"));
  deleteFile("out\\B.TXT");
  EXPECT_FALSE(has("out/B.TXT"));
  setDryRun(true);
  EXPECT_EQ(kFileExists, tryRenameFile("in\\B.TXT", "out\\KEEP.TXT"));
}

void closeFileOf(TextFile f) {
  writeLine(f, "written");
  closeFile(f);
}

// The stop line a call ended the run with, "" when it returned.
std::string stopLineOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunStop& stop) {
    return stop.line;
  }
  return "";
}

// Each operation that changes the station asks one preflight in a pass and in a dry run: on
// every planting at its name it stops with the same line in both, and the dry run changes
// nothing.
using PreflightTest = ScratchTest;

TEST_F(PreflightTest, EveryChangeStopsAlikeInAPassAndADryRun) {
  static const struct {
    const char* what;
    void (*plant)(const fs::path& at);
  } plantings[] = {
      {"plain file", [](const fs::path& at) { std::ofstream(at) << "old"; }},
      {"nothing", [](const fs::path&) {}},
      {"symlink", [](const fs::path& at) { fs::create_symlink("../VICTIM", at); }},
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(0, ::mkfifo(at.c_str(), 0644)); }},
      {"directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"hard link",
       [](const fs::path& at) {
         fs::create_hard_link(at.parent_path().parent_path() / "VICTIM", at);
       }},
  };
  static const struct {
    const char* what;
    void (*change)(const std::string& path);
  } operations[] = {
      {"output", [](const std::string& p) { closeFileOf(openOutput(p)); }},
      {"append", [](const std::string& p) { closeFileOf(openAppend(p)); }},
      {"rewrite", [](const std::string& p) { closeFileOf(openRewrite(p)); }},
      {"atomic output",
       [](const std::string& p) { closeFileOf(openOutputAtomic(p, Promise::durable)); }},
      {"lock",
       [](const std::string& p) {
         long holder = 0;
         lockForProcess(p, holder);
       }},
      {"delete", [](const std::string& p) { deleteFile(p); }},
      {"rename", [](const std::string& p) { renameFile("src\\NEW", p); }},
  };
  int index = 0;
  for (const auto& planting : plantings) {
    for (const auto& op : operations) {
      std::string what = std::string(op.what) + " over a " + planting.what;
      std::string sub = "t" + std::to_string(index++);
      put(sub + "/VICTIM", "precious");
      put(sub + "/src/NEW", "new");
      fs::create_directory(dir / sub / "out");
      planting.plant(dir / sub / "out/NAME");
      std::string path = sub + "\\out\\NAME";
      auto before = dwtest::snapshot(dir.string(), true);
      setDryRun(true);
      std::string dry = stopLineOf([&] { op.change(path); });
      setDryRun(false);
      EXPECT_EQ(before, dwtest::snapshot(dir.string(), true)) << what;
      std::string real = stopLineOf([&] { op.change(path); });
      EXPECT_EQ(real, dry) << what;
      EXPECT_EQ("precious", get(sub + "/VICTIM")) << what;
    }
  }
}

}  // namespace
}  // namespace dw
