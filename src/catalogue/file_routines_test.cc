#include "catalogue/file_routines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/platform.h"

#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 256 * 1024;

struct Mtime {
  std::int64_t sec = 0;
  long nsec = 0;
  bool operator==(const Mtime&) const = default;
};

// A scratch directory whose files get a chosen modification time, to the nanosecond.
struct Scratch : ScratchDir {
  std::string put(const std::string& name, const std::string& content,
                  Mtime mtime = {798413404, 123456789}) const {
    std::string p = ScratchDir::put(name, content);
    dwtest::setMtime(p, mtime.sec, mtime.nsec);
    return p;
  }
};

// A file's bytes, "<missing>" when it is not there.
std::string readAll(const std::string& path) { return dwtest::readFile(path, "<missing>"); }

Mtime mtimeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {-1, -1};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Every name below `dir`, dotfiles included, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileCrc32, MatchesZlibAroundTheReadBlock) {
  Scratch s;
  // Around the old read block, the probe of a large file, the large-file threshold and 64 MiB.
  constexpr std::size_t kMap = static_cast<std::size_t>(kLargeFileFrom);
  const std::size_t sizes[] = {0,
                               1,
                               9,
                               4095,
                               kBlock - 1,
                               kBlock,
                               kBlock + 1,
                               2 * kBlock,
                               3 * kBlock + 4097,
                               65535,
                               65536,
                               65537,
                               kMap - 1,
                               kMap,
                               kMap + 1,
                               kMap + 65536,
                               3 * kMap + 17,
                               (64u << 20) + 4097};
  for (std::size_t size : sizes) {
    std::string bytes = randomBytes(size, static_cast<unsigned>(size));
    CrcResult r = fileCrc32(s.put("F.BIN", bytes));
    EXPECT_EQ(0, r.error) << size;
    EXPECT_EQ(crcOf(bytes), r.crc) << size;
    EXPECT_FALSE(r.changed) << size;
  }
  EXPECT_EQ(0xCBF43926u, fileCrc32(s.put("CHECK.TXT", "123456789")).crc);
}

// A file cut short or grown after it was opened, small or large: the pass goes on, the CRC is
// that of what the file now holds, and the file is reported as changed.
TEST(FileCrc32, FileCutShortOrGrownWhileReadIsReportedChanged) {
  Scratch s;
  constexpr std::size_t kMap = static_cast<std::size_t>(kLargeFileFrom);
  static const struct {
    const char* what;
    std::size_t size;
    std::size_t after;  // its size once changed
  } cases[] = {
      {"small file cut short", 300000, 1000},
      {"small file emptied", 300000, 0},
      {"small file grown", 300000, 300100},
      {"large file cut to its probe", 3 * kMap + 17, 65536},
      {"large file cut mid-page", 3 * kMap + 17, 2 * kMap + 100},
      {"large file emptied", 3 * kMap + 17, 0},
      {"large file grown", 3 * kMap + 17, 3 * kMap + 5000},
      {"large file unchanged", 3 * kMap + 17, 3 * kMap + 17},
  };
  for (const auto& c : cases) {
    std::string bytes = randomBytes(std::max(c.size, c.after), static_cast<unsigned>(c.after));
    std::string path = s.put("F.BIN", bytes.substr(0, c.size));
    ByteFile file;
    ASSERT_EQ(0, openByteInput(path, file)) << c.what;
    if (c.after < c.size) {
      ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(c.after))) << c.what;
    }
    if (c.after > c.size) s.put("F.BIN", bytes);
    CrcResult r = openFileCrc32(file);
    EXPECT_EQ(0, r.error) << c.what;
    EXPECT_EQ(crcOf(bytes.substr(0, c.after)), r.crc) << c.what;
    EXPECT_EQ(c.after != c.size, r.changed) << c.what;
  }
}

// A file written again in place after it was opened, at the same size and with its old date
// set back (as a receiver stamps the broadcast's time): only its change time tells, and the
// file is reported as changed, small or large.
TEST(FileCrc32, FileRewrittenInPlaceWithItsDateSetBackIsReportedChanged) {
  Scratch s;
  for (std::size_t size :
       {std::size_t{300000}, 3 * static_cast<std::size_t>(kLargeFileFrom) + 17}) {
    std::string path = s.put("F.BIN", randomBytes(size, 1));
    ByteFile file;
    ASSERT_EQ(0, openByteInput(path, file)) << size;
    {
      std::string other = randomBytes(size, 2);
      int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_LE(0, fd);
      ASSERT_EQ(static_cast<ssize_t>(size), ::pwrite(fd, other.data(), size, 0));
      ::close(fd);
    }
    dwtest::setMtime(path, 798413404, 123456789);
    CrcResult r = openFileCrc32(file);
    EXPECT_EQ(0, r.error) << size;
    EXPECT_TRUE(r.changed) << size;
  }
}

// The CRC of an open file as read by another user (uid and gid 65534), who may not write it and
// so may not ask the page cache about it; closes the file.
CrcResult crcAsAnotherUser(ByteFile& file) {
  CrcResult r{.error = -1};
  int ends[2];
  if (::pipe(ends) != 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    CrcResult seen{.error = -2};
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
      seen = openFileCrc32(file);
    ssize_t n = ::write(ends[1], &seen, sizeof seen);
    ::_exit(n == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
  }
  ::close(ends[1]);
  if (pid > 0 && ::read(ends[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.error = -3;
  ::close(ends[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  closeByteFile(file);
  return r;
}

// A large file counts as in memory only when the page cache holds all of it. One only begun in
// memory (as a hint of its first bytes leaves it), or missing its last page or all of it, is
// read from the disk and said to have waited, which is what turns on the opening ahead of the next
// files. So too for another user's file, whose reader may not ask the page cache: its start and its
// end are read without waiting. Every way, the CRC is the file's.
TEST(FileCrc32, LargeFileNotWhollyInMemoryIsReadFromTheDisk) {
  Scratch s;
  constexpr std::int64_t kMap = kLargeFileFrom;
  constexpr std::int64_t kSize = 3 * kMap + 17;
  static const struct {
    const char* what;
    std::int64_t dropFrom;  // the pages from here to the end are dropped from memory
    bool waited;
  } cases[] = {
      {"all of it in memory", kSize, false},
      {"its first MiB alone in memory", kMap, true},
      {"all but its last page in memory", 3 * kMap, true},
      {"none of it in memory", 0, true},
  };
  const std::string bytes = randomBytes(static_cast<std::size_t>(kSize), 17);
  for (bool anotherUser : {false, true}) {
    if (anotherUser && ::geteuid() != 0) continue;  // only root reads as another user
    for (const auto& c : cases) {
      std::string what = std::string(c.what) + (anotherUser ? ", another user's" : "");
      std::string path = s.put("BIG.BIN", bytes);
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_LE(0, fd) << what;
      // Written out first: pages still to be written stay in memory.
      ASSERT_EQ(0, ::fdatasync(fd)) << what;
      if (c.dropFrom < kSize) ::posix_fadvise(fd, c.dropFrom, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
      ByteFile file;
      ASSERT_EQ(0, openByteInput(path, file)) << what;
      bool known = false;
      bool whole = holdsInMemory(file, kSize, known);
      if (!known) GTEST_SKIP() << "the page cache cannot be asked here";
      if (whole && c.dropFrom < kSize) {
        GTEST_SKIP() << "this file system keeps every page in memory";
      }
      CrcResult r = anotherUser ? crcAsAnotherUser(file) : openFileCrc32(file);
      EXPECT_EQ(0, r.error) << what;
      EXPECT_EQ(crcOf(bytes), r.crc) << what;
      EXPECT_FALSE(r.changed) << what;
      EXPECT_EQ(c.waited, r.waited) << what;
    }
  }
}

TEST(FileCrc32, TakesTheDosFormNameWithoutItsBlankTail) {
  Scratch s;
  s.put("README", "123456789");
  std::string dos = s.path("README");
  std::replace(dos.begin(), dos.end(), '/', '\\');
  for (const std::string& name : {dos + "      ", dos + ".   ", dos + std::string("\0.X", 3)}) {
    CrcResult r = fileCrc32(name);
    EXPECT_EQ(0, r.error) << name;
    EXPECT_EQ(0xCBF43926u, r.crc) << name;
  }
}

TEST(FileCrc32, FileThatCannotBeOpenedGivesZeroAndTheCode) {
  Scratch s;
  std::string good = s.put("GOOD.TXT", "123456789");
  fs::create_symlink(good, s.path("LINK.TXT"));
  fs::create_directory(s.path("SUB"));
  static const struct {
    const char* name;
    int code;
  } cases[] = {
      {"MISSING.TXT", kFileNotFound},
      {"NODIR/A.TXT", kPathNotFound},
      {"LINK.TXT", kAccessDenied},  // a symlink is never followed
      {"SUB", kAccessDenied},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0xCBF43926u, fileCrc32(good).crc);  // the value before must not carry over
    CrcResult r = fileCrc32(s.path(c.name));
    EXPECT_EQ(c.code, r.error) << c.name;
    EXPECT_EQ(0u, r.crc) << c.name;
  }
}

TEST(CopyFile, CopiesBytesAndFullModificationTime) {
  Scratch s;
  static const struct {
    std::size_t size;
    std::size_t oldTarget;  // size of a file already under the target name, 0 for none
  } cases[] = {
      {0, 0}, {1, 0}, {16384, 0}, {16385, 0}, {kBlock, 0}, {3 * kBlock, 0}, {100, 5 * kBlock},
  };
  for (const auto& c : cases) {
    fs::remove_all(s.dir / "dest");
    fs::create_directory(s.dir / "dest");
    std::string bytes = randomBytes(c.size, 7);
    std::string source = s.put("SOURCE.BIN", bytes, {798413404, 987654321});
    if (c.oldTarget) s.put("dest/COPY.BIN", std::string(c.oldTarget, 'x'));
    EXPECT_EQ(0, copyFile(source, s.path("dest/COPY.BIN"), Promise::durable)) << c.size;
    EXPECT_TRUE(readAll(s.path("dest/COPY.BIN")) == bytes) << c.size;
    EXPECT_EQ((Mtime{798413404, 987654321}), mtimeOf(s.path("dest/COPY.BIN"))) << c.size;
    EXPECT_EQ(std::vector<std::string>({"COPY.BIN"}), tree(s.dir / "dest")) << c.size;
    EXPECT_TRUE(readAll(source) == bytes) << c.size;
    EXPECT_EQ((Mtime{798413404, 987654321}), mtimeOf(source)) << c.size;
  }
}

TEST(CopyFile, KeepsPermissionBitsAndOwner) {
  Scratch s;
  fs::create_directory(s.dir / "dest");
  static const unsigned modes[] = {0600, 0640, 0444, 0755};
  for (unsigned mode : modes) {
    std::string source = s.put("SOURCE.TXT", "secret\n");
    ASSERT_EQ(0, ::chmod(source.c_str(), mode));
    std::string target = s.path("dest/COPY.TXT");
    ASSERT_EQ(0, copyFile(source, target, Promise::durable)) << std::oct << mode;
    struct stat st;
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(mode, st.st_mode & 07777) << std::oct << mode;
    fs::remove(target);
    fs::remove(source);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
  std::string source = s.put("THEIRS.TXT", "theirs\n");
  ASSERT_EQ(0, ::chown(source.c_str(), 65534, 65534));
  ASSERT_EQ(0, ::chmod(source.c_str(), 0600));
  ASSERT_EQ(0, copyFile(source, s.path("dest/THEIRS.TXT"), Promise::durable));
  struct stat st;
  ASSERT_EQ(0, ::stat(s.path("dest/THEIRS.TXT").c_str(), &st));
  EXPECT_EQ(65534u, st.st_uid);
  EXPECT_EQ(65534u, st.st_gid);
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST(CopyFile, LongNamesAreUsedWhole) {
  // Cutting a long name would copy onto some other file.
  Scratch s;
  std::string source = s.put("SOURCE.TXT", "123456789");
  std::string longDir = s.path(std::string(100, 'd'));
  fs::create_directory(longDir);
  std::string target = longDir + "\\COPY.TXT   ";
  std::replace(target.begin(), target.end(), '/', '\\');
  EXPECT_EQ(0, copyFile(source, target, Promise::durable));
  EXPECT_EQ("123456789", readAll(longDir + "/COPY.TXT"));
  EXPECT_EQ(std::vector<std::string>({"COPY.TXT"}), tree(longDir));
}

TEST(CopyFile, FailuresLeaveNothingBehind) {
  Scratch s;
  std::string source = s.put("SOURCE.TXT", "123456789");
  fs::create_symlink(source, s.path("LINK.TXT"));
  fs::create_directory(s.path("DIR.TXT"));
  static const struct {
    const char* from;
    const char* to;
    int code;
  } cases[] = {
      {"SOURCE.TXT", "", kFileNotFound},
      {"", "COPY.TXT", kFileNotFound},
      {"SOURCE.TXT", "NODIR/COPY.TXT", kPathNotFound},
      {"MISSING.TXT", "COPY.TXT", kFileNotFound},
      {"LINK.TXT", "COPY.TXT", kAccessDenied},
      {"SOURCE.TXT", "DIR.TXT", kAccessDenied},  // fails at the rename into place
  };
  const std::vector<std::string> before = tree(s.dir);
  for (const auto& c : cases) {
    std::string from = *c.from ? s.path(c.from) : "";
    std::string to = *c.to ? s.path(c.to) : "";
    EXPECT_EQ(c.code, copyFile(from, to, Promise::durable)) << c.from << " -> " << c.to;
    EXPECT_EQ(before, tree(s.dir)) << c.from << " -> " << c.to;
  }
  EXPECT_EQ("123456789", readAll(source));
}

// A destination on a small file system of its own, mounted for the test (root only).
class CopyOntoFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    if (!small_.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  Scratch s_;
  fs::path mount_ = (fs::create_directory(s_.dir / "small"), s_.dir / "small");
  SmallTmpfs small_{mount_.string(), "256k"};
};

TEST_F(CopyOntoFullDisk, FailsWithoutLeavingAPartialFile) {
  std::string small = s_.put("SMALL.TXT", randomBytes(10000, 1));
  std::string large = s_.put("LARGE.BIN", randomBytes(4 * kBlock, 2));
  const std::string largeBytes = readAll(large);
  // Across file systems a copy works as well.
  ASSERT_EQ(0, copyFile(small, (mount_ / "OLD.BIN").string(), Promise::durable));
  EXPECT_EQ(readAll(small), readAll((mount_ / "OLD.BIN").string()));

  EXPECT_EQ(kDiskFull, copyFile(large, (mount_ / "NEW.BIN").string(), Promise::durable));
  // Onto an existing file, the old copy stays whole.
  EXPECT_EQ(kDiskFull, copyFile(large, (mount_ / "OLD.BIN").string(), Promise::durable));

  EXPECT_EQ(std::vector<std::string>({"OLD.BIN"}), tree(mount_));
  EXPECT_EQ(readAll(small), readAll((mount_ / "OLD.BIN").string()));
  EXPECT_TRUE(readAll(large) == largeBytes);
  EXPECT_EQ((Mtime{798413404, 123456789}), mtimeOf(large));
}

// Copies between two file systems, both ways, each size twice: the first copy of a pair finds
// the method that works (the in-kernel copy refused, sendfile, or read/write) and the later ones
// take it at once; every copy is whole, also across the 8 MiB steps the copy moves in.
TEST(CopyFile, CopiesAcrossFileSystemsWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  Scratch s;
  fs::path other = s.dir / "other";
  fs::create_directory(other);
  if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=64m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  constexpr std::size_t kStep = 8 << 20;
  static const std::size_t kSizes[] = {0, 1, 70000, kStep - 1, kStep, kStep + 1, 2 * kStep + 5};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t size : kSizes) {
      std::string bytes = randomBytes(size, static_cast<unsigned>(size + round));
      std::string here = s.put("HERE.BIN", bytes);
      EXPECT_EQ(0, copyFile(here, (other / "THERE.BIN").string(), Promise::durable)) << size;
      EXPECT_TRUE(readAll((other / "THERE.BIN").string()) == bytes) << size;
      EXPECT_EQ(0, copyFile((other / "THERE.BIN").string(), s.path("BACK.BIN"), Promise::durable))
          << size;
      EXPECT_TRUE(readAll(s.path("BACK.BIN")) == bytes) << size;
      EXPECT_EQ((Mtime{798413404, 123456789}), mtimeOf(s.path("BACK.BIN"))) << size;
    }
  }
  ::umount2(other.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace dw
