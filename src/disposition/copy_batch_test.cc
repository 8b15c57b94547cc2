#include "disposition/copy_batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalogue/catalogue.h"
#include "catalogue/crc32.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

class CopyBatchTest : public ScratchTest {
 protected:
  CopyBatch batch{.maxFiles = 3, .changeTimeKept = true, .incoming = "in"};

  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directories("in");
    fs::create_directories("out");
  }
  // Adds incoming file `name` (written with `content` first) to the batch as entry `id`.
  void add(std::size_t id, const std::string& name, const std::string& content) {
    put("in/" + name, content);
    FindHandle h;
    FoundFile f;
    ASSERT_EQ(0, findFirstFile("in\\" + name, h, f)) << name;
    ASSERT_EQ(
        0, addCopy(batch, id, "in\\" + name, "out\\" + name, f.identity, formatCrc(crcOf(content))))
        << name;
  }
};

TEST_F(CopyBatchTest, ACommitMovesEveryCopyAndDeletesItsSource) {
  add(0, "A.TXT", "aaa");
  add(1, "B.TXT", "bbbb");
  EXPECT_FALSE(copyBatchFull(batch));
  add(2, "C.TXT", "");
  EXPECT_TRUE(copyBatchFull(batch));
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2}), waitingIds(batch));
  std::vector<KeptCopy> kept;
  commitCopyBatch(batch, kept);
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(waitingIds(batch).empty());
  EXPECT_TRUE(fs::is_empty("in"));
  EXPECT_EQ("aaa", get("out/A.TXT"));
  EXPECT_EQ("bbbb", get("out/B.TXT"));
  EXPECT_EQ("", get("out/C.TXT"));
  EXPECT_EQ(3, std::distance(fs::directory_iterator("out"), fs::directory_iterator()));
}

// What happens to one copy between its add and the commit; the other two always move. A copy
// whose source changed holds no version the history could name: it is removed, never named.
TEST_F(CopyBatchTest, ACommitKeepsWhatItMayNotFinishAndSaysWhy) {
  static const struct {
    const char* title;
    void (*meanwhile)();
    bool kept;
    KeptBecause because;
    int code;
    const char* source;  // what stays in incoming ("" for nothing)
    const char* target;
  } cases[] = {
      {"nothing", [] {}, false, KeptBecause::changed, 0, "", "bbb"},
      {"target taken", [] { std::ofstream("out/B.TXT") << "theirs"; }, true,
       KeptBecause::copyFailed, kFileExists, "bbb", "theirs"},
      {"source rewritten",
       [] {
         ::usleep(20000);  // past the file system's time granularity
         std::ofstream("in/B.TXT") << "BBB";
       },
       true, KeptBecause::changed, 0, "BBB", ""},
      {"source replaced",
       [] {
         std::ofstream("in/B.new") << "bbb";
         fs::rename("in/B.new", "in/B.TXT");
       },
       true, KeptBecause::changed, 0, "bbb", ""},
      {"source gone", [] { fs::remove("in/B.TXT"); }, false, KeptBecause::changed, 0, "", "bbb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all("in");
    fs::remove_all("out");
    fs::create_directories("in");
    fs::create_directories("out");
    add(0, "A.TXT", "aaa");
    add(1, "B.TXT", "bbb");
    add(2, "C.TXT", "ccc");
    c.meanwhile();
    std::vector<KeptCopy> kept;
    commitCopyBatch(batch, kept);
    ASSERT_EQ(c.kept ? 1u : 0u, kept.size());
    if (c.kept) {
      EXPECT_EQ(1u, kept[0].id);
      EXPECT_EQ(c.because, kept[0].because);
      EXPECT_EQ(c.code, kept[0].code);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("in")) left.push_back(e.path().filename());
    EXPECT_EQ(*c.source ? std::vector<std::string>{"B.TXT"} : std::vector<std::string>{}, left);
    if (*c.source) {
      EXPECT_EQ(c.source, get("in/B.TXT"));
    }
    EXPECT_EQ(c.target, get("out/B.TXT"));
    EXPECT_EQ("aaa", get("out/A.TXT"));
    EXPECT_EQ("ccc", get("out/C.TXT"));
    // No temporary stays behind; a copy whose source changed is never named.
    EXPECT_EQ(*c.target ? 3 : 2,
              std::distance(fs::directory_iterator("out"), fs::directory_iterator()));
  }
}

// Where the file system keeps no change time of its own (exFAT through FUSE reports it as the
// modification time), a same-size rewrite with the old time set back keeps its identity: only
// the CRC-32 read again tells it. The catalogued CRC stands for the version the scan read. The
// read again takes the whole file, a large one too.
TEST_F(CopyBatchTest, WithoutAChangeTimeTheCrcIsReadAgainBeforeADelete) {
  const std::string large = randomBytes(5 << 20, 7);
  static const struct {
    bool changeTimeKept;
    const char* catalogued;  // the content whose CRC the catalogue holds; "large": the file's
    Claim outcome;
  } cases[] = {
      {true, "same", Claim::taken},   {true, "other", Claim::taken},
      {false, "same", Claim::taken},  {false, "other", Claim::changed},
      {false, "large", Claim::taken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.changeTimeKept ? "change time kept" : "no change time") + ", " +
                 c.catalogued);
    const std::string content = std::string(c.catalogued) == "large" ? large : "same";
    put("in/A.TXT", content);
    FindHandle h;
    FoundFile f;
    ASSERT_EQ(0, findFirstFile("in\\A.TXT", h, f));
    const std::string catalogued = content == large ? large : std::string(c.catalogued);
    EXPECT_EQ(c.outcome, deleteIfCatalogued("in\\A.TXT", f.identity, formatCrc(crcOf(catalogued)),
                                            c.changeTimeKept));
    EXPECT_EQ(c.outcome == Claim::changed, has("in/A.TXT"));
    if (c.outcome == Claim::changed) {
      EXPECT_EQ("same", get("in/A.TXT"));
    }
    EXPECT_EQ(c.outcome == Claim::changed ? 1 : 0,
              std::distance(fs::directory_iterator("in"), fs::directory_iterator()));
  }
}

// The destination directory renamed away and another made under its name while a batch waits:
// no copy can take its name there, every source stays, and the pass removes every temporary
// from the directory it holds, where they are.
TEST_F(CopyBatchTest, ADestinationReplacedMidBatchKeepsEverySourceAndLeavesNoTemporary) {
  // As a pass does before routing.
  EXPECT_EQ(std::vector<std::string>{}, removeStaleTemporaries("out"));
  add(0, "A.TXT", "aaa");
  add(1, "B.TXT", "bbbb");
  fs::rename("out", "out.old");
  fs::create_directories("out");
  std::vector<KeptCopy> kept;
  commitCopyBatch(batch, kept);
  ASSERT_EQ(2u, kept.size());
  for (const KeptCopy& k : kept) {
    EXPECT_EQ(KeptBecause::copyFailed, k.because);
    EXPECT_EQ(kFileNotFound, k.code);
  }
  EXPECT_EQ("aaa", get("in/A.TXT"));
  EXPECT_EQ("bbbb", get("in/B.TXT"));
  EXPECT_TRUE(fs::is_empty("out"));
  EXPECT_TRUE(fs::is_empty("out.old"));
}

TEST_F(CopyBatchTest, AnAbandonedBatchKeepsEverySource) {
  add(0, "A.TXT", "aaa");
  abandonCopyBatch(batch);
  EXPECT_TRUE(waitingIds(batch).empty());
  EXPECT_EQ("aaa", get("in/A.TXT"));
  EXPECT_FALSE(has("out/A.TXT"));
  removeOwnTemporaries();
  EXPECT_TRUE(fs::is_empty("out"));
}

}  // namespace
}  // namespace dw
