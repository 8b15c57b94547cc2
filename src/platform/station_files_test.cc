/*
 * Runs the station checks and whole-record writes against real files, with a fresh scratch
 * directory for each test. Results are judged both by the returned code and by what is left on
 * disk, so a forgotten temporary or a partial record shows up. Two tests change state of the whole
 * process, the file size limit with its signal and the umask, and put it back before they end so
 * that later tests are not affected.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "platform/platform.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

TEST(StationFiles, PathKindAndAccess) {
  ScratchDir d;
  d.put("f.txt", "x");
  fs::create_directory(d.path("sub"));
  // The target is relative, so it resolves from the link's own directory.
  fs::create_symlink("sub", d.path("link"));
  EXPECT_EQ(PathKind::file, pathKind(d.path("f.txt")));
  EXPECT_EQ(PathKind::directory, pathKind(d.path("sub")));
  EXPECT_EQ(PathKind::directory, pathKind(d.path("link")));  // followed, as the pass does
  EXPECT_EQ(PathKind::missing, pathKind(d.path("none")));
  EXPECT_EQ(PathKind::other, pathKind("/dev/null"));
  // DOS-form paths, as configuration lines give them.
  EXPECT_EQ(PathKind::file, pathKind(d.path("sub") + "\\..\\f.txt"));
  EXPECT_TRUE(mayAccess(d.path("sub"), kMayWrite | kMaySearch));
  EXPECT_FALSE(mayAccess(d.path("none"), kMayRead));
}

TEST(StationFiles, CaseProbeLeavesNothingBehind) {
  ScratchDir d;
  // Starts as true, so the false expected below must have been set by the probe.
  bool folds = true;
  EXPECT_EQ(0, probeFoldsCase(d.dir.string(), folds));
  EXPECT_FALSE(folds);  // the scratch file systems keep case
  EXPECT_TRUE(fs::is_empty(d.dir));
  EXPECT_NE(0, probeFoldsCase(d.path("none"), folds));
}

TEST(StationFiles, AppendWholeWritesTheHeaderOnceAndOneRecordPerCall) {
  ScratchDir d;
  std::string path = d.path("R.CSV");
  EXPECT_EQ(0, appendWhole(path, "h\r\n", "one\r\n"));
  // The file now holds 8 bytes, so this call adds no header.
  EXPECT_EQ(0, appendWhole(path, "h\r\n", "two\r\n"));
  EXPECT_EQ("h\r\none\r\ntwo\r\n", d.get("R.CSV"));
  // An empty file left by a killed pass gets its header.
  d.put("E.CSV", "");
  EXPECT_EQ(0, appendWhole(d.path("E.CSV"), "h\r\n", "r\r\n"));
  EXPECT_EQ("h\r\nr\r\n", d.get("E.CSV"));
}

// A write the system cuts short (here by a file size limit) leaves no part of a record.
TEST(StationFiles, AppendWholeCutsAShortWriteBackOff) {
  ScratchDir d;
  std::string path = d.path("R.CSV");
  ASSERT_EQ(0, appendWhole(path, "h\r\n", "one\r\n"));
  struct rlimit old;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
  // By default SIGXFSZ ends the process; ignored, it lets the write return short or fail.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The file holds 8 bytes and the record has 17, so only 4 of them fit under the limit.
  small.rlim_cur = 12;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
  // The code is kept and judged only after the limit and the handler are back.
  int code = appendWhole(path, "h\r\n", "a longer record\r\n");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(0, code);
  EXPECT_EQ("h\r\none\r\n", d.get("R.CSV"));
}

TEST(StationFiles, AppendWholeNeverFollowsASymlink) {
  ScratchDir d;
  d.put("victim", "keep");
  fs::create_symlink("victim", d.path("R.CSV"));
  EXPECT_EQ(kAccessDenied, appendWhole(d.path("R.CSV"), "h\r\n", "r\r\n"));
  EXPECT_EQ("keep", d.get("victim"));
  // A missing parent directory is an error; it is not created.
  EXPECT_NE(0, appendWhole(d.path("none/R.CSV"), "h\r\n", "r\r\n"));
}

TEST(StationFiles, ReplaceWholeLeavesOnlyTheNewFile) {
  ScratchDir d;
  d.put("m.prom", "old\n");
  EXPECT_EQ(0, replaceWhole(d.path("m.prom"), "new\n", Promise::atomic));
  EXPECT_EQ("new\n", d.get("m.prom"));
  std::vector<std::string> names;
  // The whole directory is listed because a leftover temporary would have a name of its own.
  for (const auto& e : fs::directory_iterator(d.dir)) names.push_back(e.path().filename());
  EXPECT_EQ(std::vector<std::string>{"m.prom"}, names);
  EXPECT_NE(0, replaceWhole(d.path("none/m.prom"), "x", Promise::atomic));
  std::string text;
  // The limit cuts the 4 bytes of the file to 2, and this still counts as success.
  EXPECT_EQ(0, readWhole(d.path("m.prom"), text, 2));
  EXPECT_EQ("ne", text);
  EXPECT_NE(0, readWhole(d.path("none"), text, 10));
}

// The mode a replaced file gets under umask 077 (the units'), for each way of creating it.
TEST(StationFiles, ReplaceWholeGivesTheModeAskedWhateverTheUmask) {
  static const struct {
    TempAccess access;
    fs::perms mode;
  } cases[] = {{TempAccess::asUmask, fs::perms(0600)},
               {TempAccess::ownerOnly, fs::perms(0600)},
               {TempAccess::readByAll, fs::perms(0644)}};
  ScratchDir d;
  // With this umask a plain create with 0666 gives 0600, so 0644 can only come from a mode set
  // explicitly.
  mode_t old = ::umask(077);
  for (const auto& c : cases) {
    d.put("m.prom", "old\n");
    // The old file is 0600 in each round, so the 0644 expected for readByAll cannot be inherited
    // from it.
    fs::permissions(d.path("m.prom"), fs::perms(0600));
    EXPECT_EQ(0, replaceWhole(d.path("m.prom"), "new\n", Promise::atomic, c.access));
    EXPECT_EQ(c.mode, fs::status(d.path("m.prom")).permissions())
        << "access " << static_cast<int>(c.access);
    EXPECT_EQ("new\n", d.get("m.prom"));
  }
  ::umask(old);
  // One entry after three replacements: no round left its temporary.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(d.dir), fs::directory_iterator()));
}

}  // namespace
}  // namespace dw
