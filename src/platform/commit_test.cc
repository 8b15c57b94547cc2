#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

// The acts of a commit as they reach the system, and the one to fail with EIO.
struct Recorded {
  std::vector<std::string> calls;  // "data", "rename", "directory <name>", "file system"
  std::string failing;             // the call that fails ("" for none)
};
Recorded recorded;

int answer(const std::string& call) {
  recorded.calls.push_back(call);
  if (recorded.failing != call) return 0;
  errno = EIO;
  return -1;
}

int recordSyncOpen(int fd) { return answer("data") != 0 ? -1 : ::fsync(fd); }

int recordSyncPath(const std::string& path, int flags) {
  if ((flags & O_DIRECTORY) == 0) return internal::kRealEffects.syncPath(path, flags);
  std::string name = fs::path(path).filename().string();
  return answer("directory " + name) != 0 ? -1 : internal::kRealEffects.syncPath(path, flags);
}

int recordRenameOver(const std::string& from, const std::string& to) {
  return answer("rename") != 0 ? -1 : internal::kRealEffects.renameOver(from, to);
}

int recordRenameNoReplace(const std::string& from, const std::string& to) {
  if (answer("rename") != 0) return -1;
  return internal::kRealEffects.renameNoReplace(from, to);
}

int recordSyncFileSystem(int fd) {
  return answer("file system") != 0 ? -1 : internal::kRealEffects.syncFileSystem(fd);
}

internal::Effects recordingEffects() {
  internal::Effects acts = internal::kRealEffects;
  acts.syncOpen = recordSyncOpen;
  acts.syncPath = recordSyncPath;
  acts.renameOver = recordRenameOver;
  acts.renameNoReplace = recordRenameNoReplace;
  acts.syncFileSystem = recordSyncFileSystem;
  return acts;
}
const internal::Effects kRecording = recordingEffects();

// A scratch directory with the commit's acts recorded (and one of them failing).
class CommitTest : public ::testing::Test {
 protected:
  ScratchDir d;

  void SetUp() override {
    recorded = {};
    internal::useEffects(kRecording);
  }
  void TearDown() override { setDryRun(false); }

  // A file pending for `target` with `text` written to it.
  void pend(PendingFile& pending, const std::string& target, const std::string& text,
            Promise promise) {
    ASSERT_EQ(0, prepareFile(target, promise, pending));
    ASSERT_EQ(static_cast<ssize_t>(text.size()),
              ::write(pending.file.fd, text.data(), text.size()));
  }
  // The names in `dir` that are the program's temporaries.
  std::vector<std::string> temporaries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (isPassTemporaryName(e.path().filename().string())) names.push_back(e.path().filename());
    return names;
  }
};

// Each promise flushes what it must and no more; a failed step before the rename rolls back
// (the temporary removed, the old file whole), a failed directory flush leaves the new file in
// place and says so.
TEST_F(CommitTest, EachPromiseFlushesWhatItMustAndAFailedStepRollsBack) {
  static const struct {
    const char* title;
    Promise promise;
    const char* failing;
    int code;
    CommitStep failed;
    const char* left;  // the target's text after the commit
    std::vector<std::string> calls;
  } cases[] = {
      {"whole", Promise::whole, "", 0, CommitStep::none, "new", {"rename"}},
      {"atomic", Promise::atomic, "", 0, CommitStep::none, "new", {"data", "rename"}},
      {"durable",
       Promise::durable,
       "",
       0,
       CommitStep::none,
       "new",
       {"data", "rename", "directory sub"}},
      {"atomic, a directory that cannot be flushed",
       Promise::atomic,
       "directory sub",
       0,
       CommitStep::none,
       "new",
       {"data", "rename"}},
      {"durable, its data's flush fails",
       Promise::durable,
       "data",
       kGeneralFailure,
       CommitStep::data,
       "old",
       {"data"}},
      {"durable, its rename fails",
       Promise::durable,
       "rename",
       kGeneralFailure,
       CommitStep::rename,
       "old",
       {"data", "rename"}},
      {"durable, its directory's flush fails",
       Promise::durable,
       "directory sub",
       kGeneralFailure,
       CommitStep::directory,
       "new",
       {"data", "rename", "directory sub"}},
      {"whole, its rename fails",
       Promise::whole,
       "rename",
       kGeneralFailure,
       CommitStep::rename,
       "old",
       {"rename"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::create_directories(d.path("sub"));
    d.put("sub/F.TXT", "old");
    PendingFile pending;
    pend(pending, d.path("sub/F.TXT"), "new", c.promise);
    recorded = {.calls = {}, .failing = c.failing};
    CommitResult r = commitFile(pending, Placing::replace);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.failed, r.failed);
    EXPECT_EQ(c.calls, recorded.calls);
    EXPECT_EQ(c.left, d.get("sub/F.TXT"));
    EXPECT_EQ(std::vector<std::string>{}, temporaries(d.path("sub")));
    EXPECT_LT(pending.file.fd, 0);
    fs::remove_all(d.path("sub"));
  }
}

// Never over a file: a name taken meanwhile keeps its file, and the temporary goes.
TEST_F(CommitTest, NoReplaceLeavesAFileThatTookTheName) {
  PendingFile pending;
  pend(pending, d.path("F.TXT"), "new", Promise::durable);
  d.put("F.TXT", "theirs");
  CommitResult r = commitFile(pending, Placing::noReplace);
  EXPECT_EQ(kFileExists, r.code);
  EXPECT_EQ(CommitStep::rename, r.failed);
  EXPECT_EQ("theirs", d.get("F.TXT"));
  EXPECT_EQ(std::vector<std::string>{}, temporaries(d.dir));
}

// A pending file that goes uncommitted leaves nothing behind.
TEST_F(CommitTest, AnUncommittedFileIsRolledBack) {
  {
    PendingFile pending;
    pend(pending, d.path("F.TXT"), "new", Promise::durable);
    EXPECT_EQ(1u, temporaries(d.dir).size());
  }
  EXPECT_TRUE(fs::is_empty(d.dir));
}

// Many at once: every rename first, then each directory once; a directory whose flush fails
// answers for the files that entered it, and only for those.
TEST_F(CommitTest, ManyAtOnceFlushEachDirectoryOnceAfterTheRenames) {
  fs::create_directories(d.path("a"));
  fs::create_directories(d.path("b"));
  const std::vector<std::string> targets = {d.path("a/1.TXT"), d.path("b/2.TXT"),
                                            d.path("a/3.TXT")};
  std::vector<PendingFile> pending(targets.size());
  std::vector<PendingFile*> files;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pend(pending[i], targets[i], "copy " + std::to_string(i), Promise::durable);
    files.push_back(&pending[i]);
  }
  recorded = {.calls = {}, .failing = "directory b"};
  std::vector<CommitResult> results;
  commitFiles(files, Placing::noReplace, results);
  EXPECT_EQ((std::vector<std::string>{"data", "rename", "data", "rename", "data", "rename",
                                      "directory a", "directory b"}),
            recorded.calls);
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(0, results[0].code);
  EXPECT_EQ(kGeneralFailure, results[1].code);
  EXPECT_EQ(CommitStep::directory, results[1].failed);
  EXPECT_EQ(0, results[2].code);
  for (std::size_t i = 0; i < targets.size(); ++i)
    EXPECT_EQ("copy " + std::to_string(i), d.get(targets[i].substr(d.dir.string().size() + 1)));
}

// The batched flush: one file system flush stands for each file's own; when it fails, none
// counts as flushed and the commit flushes each on its own.
TEST_F(CommitTest, DataFlushedTogetherSparesEachFilesOwnFlushUnlessItFailed) {
  for (bool fileSystemFails : {false, true}) {
    SCOPED_TRACE(fileSystemFails ? "the file system flush fails" : "it succeeds");
    fs::remove_all(d.path("out"));
    fs::create_directories(d.path("out"));
    ByteFile hold;
    ASSERT_EQ(0, openDirectoryHold(d.path("out"), hold));
    std::vector<PendingFile> pending(2);
    std::vector<PendingFile*> files;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      pend(pending[i], d.path("out/" + std::to_string(i) + ".TXT"), "x", Promise::durable);
      files.push_back(&pending[i]);
    }
    recorded = {.calls = {}, .failing = fileSystemFails ? "file system" : ""};
    std::vector<int> codes;
    EXPECT_EQ(fileSystemFails ? kGeneralFailure : 0, flushDataTogether(hold, files, codes));
    EXPECT_EQ((std::vector<int>{0, 0}), codes);
    std::vector<CommitResult> results;
    commitFiles(files, Placing::noReplace, results);
    std::vector<std::string> expected =
        fileSystemFails
            ? std::vector<std::string>{"file system", "data",   "rename",
                                       "data",        "rename", "directory out"}
            : std::vector<std::string>{"file system", "rename", "rename", "directory out"};
    EXPECT_EQ(expected, recorded.calls);
    EXPECT_EQ(0, results[0].code);
    EXPECT_EQ(0, results[1].code);
  }
}

// A rehearsal commits nothing: the old file stays, and no temporary is left.
TEST_F(CommitTest, ADryRunCommitsNothing) {
  d.put("F.TXT", "old");
  setDryRun(true);
  for (Promise promise : {Promise::whole, Promise::atomic, Promise::durable}) {
    EXPECT_EQ(0, replaceWhole(d.path("F.TXT"), "new", promise));
    EXPECT_EQ(0, replaceWhole(d.path("G.TXT"), "new", promise));
  }
  setDryRun(false);
  EXPECT_EQ("old", d.get("F.TXT"));
  EXPECT_EQ(std::vector<std::string>{"F.TXT"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d.dir)) names.push_back(e.path().filename());
    return names;
  }());
}

}  // namespace
}  // namespace dw
