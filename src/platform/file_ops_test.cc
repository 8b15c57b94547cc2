// What a pass leaves where a move or a temporary meets a directory that changed under it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

using dwtest::BindMount;

// The names in `dir`.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What a rename carried to a destination in place of the file the scan saw leaves it: back to
// its incoming name, or, when that name was taken again before the move back, removed (a
// symlink or FIFO: the name only) or set aside beside that name under a claim name (a file, a
// directory); only what can move nowhere stays, and says where. The object that took the name
// again, and whatever a symlink points to, are never touched.
TEST(FileOps, WhatWasSwappedInLeavesTheDestinationWhenItsNameIsTakenAgain) {
  enum Kind { kFifo, kSymlink, kDirectory, kFile };
  static const struct {
    const char* what;
    Kind kind;
    bool retaken;  // a new file at the incoming name before the move back
    bool readOnlyIncoming;
    PutBack::Outcome outcome;
  } cases[] = {
      {"FIFO", kFifo, false, false, PutBack::back},
      {"directory", kDirectory, false, false, PutBack::back},
      {"FIFO, name taken again", kFifo, true, false, PutBack::removed},
      {"symlink to a private file, name taken again", kSymlink, true, false, PutBack::removed},
      {"directory holding a symlink to a private file, name taken again", kDirectory, true, false,
       PutBack::setAside},
      {"another file, name taken again", kFile, true, false, PutBack::setAside},
      {"FIFO, incoming read-only", kFifo, true, true, PutBack::removed},
      {"directory, incoming read-only", kDirectory, true, true, PutBack::left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.readOnlyIncoming && ::geteuid() != 0) continue;
    ScratchDir s;
    fs::create_directories(s.dir / "in");
    fs::create_directories(s.dir / "other");
    s.put("secret", "private");
    fs::permissions(s.dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path moved = s.dir / "other/B.TXT";
    switch (c.kind) {
      case kFifo: ASSERT_EQ(0, ::mkfifo(moved.c_str(), 0666)); break;
      case kSymlink: fs::create_symlink("../secret", moved); break;
      case kDirectory:
        fs::create_directory(moved);
        fs::create_symlink("../../secret", moved / "LINK");
        break;
      case kFile: s.put("other/B.TXT", "another B"); break;
    }
    if (c.retaken) s.put("in/B.TXT", "taken again");
    BindMount readOnly(c.readOnlyIncoming ? s.path("in") : "");
    if (c.readOnlyIncoming) {
      ASSERT_TRUE(readOnly.mounted);
      ASSERT_EQ(0, ::mount(nullptr, s.path("in").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr));
    }
    PutBack back = putBack(s.path("other") + "\\B.TXT", s.path("in") + "\\B.TXT");
    EXPECT_EQ(c.outcome, back.outcome);
    fs::path at = c.retaken ? s.dir / "in" / fs::path(back.leftAt).filename() : s.dir / "in/B.TXT";
    if (c.outcome == PutBack::setAside) {
      std::string claim = osPath(back.leftAt);
      EXPECT_EQ(s.path("in"), claim.substr(0, claim.rfind('/')));
      at = claim;
      EXPECT_EQ("B.TXT", claimedName(at.filename().string())) << at;
    }
    if (c.outcome == PutBack::left) {
      EXPECT_EQ(s.path("other") + "\\B.TXT", back.leftAt);
      at = moved;
    } else {
      // Nothing of it at the destination.
      EXPECT_FALSE(fs::exists(fs::symlink_status(moved)));
    }
    if (c.outcome != PutBack::removed) {
      fs::file_status kind = fs::symlink_status(at);
      EXPECT_EQ(c.kind == kFifo, fs::is_fifo(kind)) << at;
      EXPECT_EQ(c.kind == kDirectory, fs::is_directory(kind)) << at;
      if (c.kind == kFile) {
        EXPECT_EQ("another B", dwtest::readFile(at.string()));
      }
    }
    if (c.retaken) {
      EXPECT_EQ("taken again", s.get("in/B.TXT"));
    }
    EXPECT_EQ("private", s.get("secret"));
  }
}

// A pass's temporary is removed where it was made, through the directory the pass holds (each
// one its sweep looked at), also once another directory has taken that directory's path (it
// was renamed away mid-batch); a file that came to the temporary's name under the path is
// never removed. Without a hold, only that path is known: the temporary stays where it is.
TEST(FileOps, ATemporaryIsRemovedWhereItWasMadeOnceItsDirectoryIsReplaced) {
  static const struct {
    const char* what;
    bool held;
    bool atStop;  // removed by removeOwnTemporaries, else rolled back with its pending file
  } cases[] = {
      {"rolled back", true, false},
      {"at a stop", true, true},
      {"rolled back, directory not held", false, false},
      {"at a stop, directory not held", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir s;
    fs::create_directories(s.dir / "d");
    if (c.held) {
      EXPECT_EQ(std::vector<std::string>{}, removeStaleTemporaries(s.path("d")));
    }
    std::string name;
    {
      PendingFile pending;
      ASSERT_EQ(0, prepareFile(s.path("d") + "\\A.TXT", Promise::durable, pending));
      name = fs::path(pending.temp.path).filename();
      fs::rename(s.dir / "d", s.dir / "old");
      fs::create_directories(s.dir / "d");
      s.put("d/" + name, "theirs");
      if (c.atStop) removeOwnTemporaries();
    }
    EXPECT_EQ("theirs", s.get("d/" + name));
    EXPECT_EQ(c.held ? std::vector<std::string>{} : std::vector<std::string>{name},
              namesIn(s.dir / "old"));
    removeOwnTemporaries();
  }
}

}  // namespace
}  // namespace dw
