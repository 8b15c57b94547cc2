// Delete, rename, and the byte-level access used by the CRC and copy routines.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

int tryDeleteFile(std::string_view path) {
  std::string p = osPath(path);
  if (internal::Refusal r = internal::refuseDelete(p)) return r.code;
  if (internal::effects().unlink(p) == 0) return 0;
  int err = errno;
  if (internal::forgetDirectoryAnswers())
    if (internal::Refusal r = internal::refuseDelete(p)) return r.code;
  return internal::codeForPath(err, p);
}

void deleteFile(std::string_view path) {
  if (int code = tryDeleteFile(path)) fatalStop(code, "deleting " + displayPath(path));
}

int tryRenameFile(std::string_view from, std::string_view to) {
  std::string f = osPath(from), t = osPath(to);
  if (int code = internal::refuseRename(f, t)) return code;
  if (internal::effects().renameNoReplace(f, t) == 0) return 0;
  int err = errno;
  // A target in the way: the directories were as the checks found them.
  if (err != EEXIST && internal::forgetDirectoryAnswers())
    if (int code = internal::refuseRename(f, t)) return code;
  return err == ENOENT ? internal::codeForPath(err, ::access(f.c_str(), F_OK) ? f : t)
                       : dosCodeFromErrno(err);
}

void renameStop(int code, std::string_view from, std::string_view to) {
  fatalStop(code, "renaming " + displayPath(from) + " to " + displayPath(to));
}

void renameFile(std::string_view from, std::string_view to) {
  if (int code = tryRenameFile(from, to)) renameStop(code, from, to);
}

int Descriptor::reset(int next) noexcept {
  int rc = fd >= 0 && ::close(fd) != 0 ? errno : 0;
  fd = next;
  return rc;
}

void OwnedTemporary::reset() noexcept {
  if (!path.empty()) internal::removeTemporary(path);
  path.clear();
}

void OwnedTemporary::release() noexcept {
  if (!path.empty()) internal::forgetTemporary(path);
  path.clear();
}

int openByteInput(std::string_view path, ByteFile& file) {
  std::string p = osPath(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return internal::codeForPath(errno, p);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return internal::ownCode(kAccessDenied);
  }
  // O_NONBLOCK stays set: it keeps a FIFO swapped in from blocking and changes nothing for a
  // regular file.
  file.fd.reset(fd);
  internal::describeInput(file, st);
  return 0;
}

void internal::describeInput(ByteFile& file, const struct stat& st) {
  file.device = static_cast<std::uint64_t>(st.st_dev);
  file.size = st.st_size;
  file.mtimeSec = st.st_mtim.tv_sec;
  file.mtimeNsec = st.st_mtim.tv_nsec;
  file.mode = st.st_mode & 07777;
  file.owner = st.st_uid;
  file.group = st.st_gid;
  file.inode = static_cast<std::uint64_t>(st.st_ino);
  file.ctimeSec = st.st_ctim.tv_sec;
  file.ctimeNsec = st.st_ctim.tv_nsec;
}

FileIdentity identityOf(const ByteFile& input) {
  return {.device = input.device,
          .inode = input.inode,
          .size = input.size,
          .mtimeSec = input.mtimeSec,
          .mtimeNsec = input.mtimeNsec,
          .ctimeSec = input.ctimeSec,
          .ctimeNsec = input.ctimeNsec};
}

bool changedSinceOpened(const ByteFile& input) {
  struct stat st;
  if (input.fd < 0 || ::fstat(input.fd, &st) != 0) return false;
  FileIdentity now = internal::identityOf(st);
  return !(now == identityOf(input));
}

int readBytes(ByteFile& file, void* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, capacity);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dosCodeFromErrno(errno);
    got = static_cast<std::size_t>(n);
    return 0;
  }
}

namespace {

// Directories this process writes temporaries into, each held under a shared lock until the
// process ends, so that a sweep by another pass, in any process-id namespace, finds it in use.
struct HeldDirectory {
  dev_t device;
  ino_t inode;
  int fd;
  std::string path;  // the path it was opened by (the system's form, as directoryOf gives it)
};
std::vector<HeldDirectory> heldDirectories;

// Every temporary this process made that is still under its temporary name, by its path (the
// system's form): the file it is, and the directory held under that path when it was made, so
// that it is removed where it is even once that path names another directory, and no other
// file that came to its name is.
struct OwnTemporary {
  std::string name;
  dev_t device = 0;  // 0 in a dry run, which makes none
  ino_t inode = 0;
  int dirFd = -1;        // -1 for none
  bool removed = false;  // by removeOwnTemporaries, while its handle lives on
};
std::unordered_map<std::string, OwnTemporary> ownTemporaries;

bool isTemporary(const struct stat& st, const OwnTemporary& temp) {
  return S_ISREG(st.st_mode) && st.st_dev == temp.device && st.st_ino == temp.inode;
}

// Removes the temporary at `path` where it now is: in the directory it was made in, else under
// its path; a dry run takes it as gone from its path.
void removeTemporaryFile(const std::string& path, const OwnTemporary& temp) {
  if (temp.device == 0) {
    internal::effects().unlink(path);
    return;
  }
  struct stat st;
  if (temp.dirFd >= 0 && ::fstatat(temp.dirFd, temp.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      isTemporary(st, temp))
    internal::effects().unlinkAt(temp.dirFd, temp.name.c_str());
  else if (::lstat(path.c_str(), &st) == 0 && isTemporary(st, temp))
    internal::effects().unlink(path);
}

// The file system of each directory a temporary was created in, found once per directory.
std::uint64_t deviceOfDirectory(const std::string& dir) {
  static std::vector<std::pair<std::string, std::uint64_t>> known;
  for (const auto& [name, device] : known)
    if (name == dir) return device;
  struct stat st;
  std::uint64_t device = ::stat(dir.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
  known.emplace_back(dir, device);
  return device;
}

// How bytes are copied from one file system to another, best first: the in-kernel copy
// (copy_file_range, within one file system or where the file systems share one), sendfile
// (in-kernel between any two), a read/write loop. Each pair of file systems starts at the best
// and keeps the first method that copied anything, so a refusal is met once, not per file.
enum class CopyMethod { inKernel, sendFile, readWrite };

struct CopyPair {
  std::uint64_t from, to;
  CopyMethod method;
};
std::vector<CopyPair> copyPairs;

CopyPair* copyPairOf(const ByteFile& from, const ByteFile& to) {
  if (from.device == 0 || to.device == 0) return nullptr;
  for (CopyPair& pair : copyPairs)
    if (pair.from == from.device && pair.to == to.device) return &pair;
  return &copyPairs.emplace_back(CopyPair{from.device, to.device, CopyMethod::inKernel});
}

bool refusedMethod(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == ETXTBSY;
}

// Bytes moved per call; the disk is asked to start writing each such step once it is copied.
constexpr std::size_t kCopyStep = 8 << 20;

void startWriteBackOf(const ByteFile& file, std::int64_t from, std::int64_t bytes) {
  ::sync_file_range(file.fd, from, bytes, SYNC_FILE_RANGE_WRITE);
}

// Copies with `method` until the end (returns 0), a failure (returns its code), or a refusal
// or early end (returns -1; `copied` says how far it came).
int copyWith(CopyMethod method, ByteFile& from, ByteFile& to, std::int64_t& copied) {
  for (;;) {
    ssize_t n = method == CopyMethod::inKernel
                    ? ::copy_file_range(from.fd, nullptr, to.fd, nullptr, kCopyStep, 0)
                    : ::sendfile(to.fd, from.fd, nullptr, kCopyStep);
    if (n > 0) {
      if (n == static_cast<ssize_t>(kCopyStep)) startWriteBackOf(to, copied, n);
      copied += n;
      // A short step that reaches the size seen at opening is the end: no extra call for it.
      if (n < static_cast<ssize_t>(kCopyStep) && copied >= from.size) return 0;
      continue;
    }
    if (n == 0) return copied >= from.size ? 0 : -1;
    if (errno == EINTR) continue;
    return refusedMethod(errno) ? -1 : dosCodeFromErrno(errno);
  }
}

// The umask narrows the mode a file is created with, never the one fchmod sets: a `readByAll`
// temporary gets 0644 here (a file system that cannot hold the bits keeps its own). A failure
// removes it.
int letAllRead(TempAccess access, ByteFile& file, const std::string& name) {
  if (access != TempAccess::readByAll) return 0;
  if (::fchmod(file.fd, 0644) == 0 || errno == EPERM || errno == EOPNOTSUPP) return 0;
  int err = errno;
  file.fd.reset();
  internal::effects().unlink(name);
  return dosCodeFromErrno(err);
}

}  // namespace

int createTempBeside(std::string_view targetPath, ByteFile& file, std::string& tempPath,
                     TempAccess access) {
  static const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());  // never forks
  std::string target = osPath(targetPath);
  if (internal::Refusal r = internal::refuseCreateBeside(target)) return r.code;
  std::string dir = internal::directoryOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A number no other user can foresee, so none can take the name first.
    std::uint64_t n = static_cast<std::uint32_t>(internal::unforeseenNumber());
    std::string name = passTemporaryName(pid, n), path = dir + "/" + name;
    int fd = internal::effects().createNew(path, access == TempAccess::asUmask ? 0666 : 0600);
    if (fd >= 0) {
      file.fd.reset(fd);
      if (int code = letAllRead(access, file, path)) return code;
      file.device = deviceOfDirectory(dir);
      tempPath = path;
      OwnTemporary& temp = ownTemporaries[path] = {.name = name};
      struct stat st;
      if (!isDryRun() && ::fstat(fd, &st) == 0) {
        temp.device = st.st_dev;
        temp.inode = st.st_ino;
      }
      for (const HeldDirectory& h : heldDirectories)
        if (h.path == dir) temp.dirFd = h.fd;
      return 0;
    }
    if (errno == EEXIST) continue;
    int err = errno;
    if (internal::forgetDirectoryAnswers())
      if (internal::Refusal r = internal::refuseCreateBeside(target)) return r.code;
    return dosCodeFromErrno(err, err == ENOENT);
  }
  return internal::ownCode(kFileExists);
}

void removeOwnTemporaries() {
  // A handle that still owns one then finds it removed.
  for (auto& [path, temp] : ownTemporaries)
    if (!std::exchange(temp.removed, true)) removeTemporaryFile(path, temp);
}

void internal::removeTemporary(const std::string& path) {
  auto it = ownTemporaries.find(path);
  // One createTempBeside did not make: by its path.
  if (it == ownTemporaries.end()) {
    effects().unlink(path);
    return;
  }
  if (!it->second.removed) removeTemporaryFile(path, it->second);
  ownTemporaries.erase(it);
}

void internal::forgetTemporary(const std::string& path) { ownTemporaries.erase(path); }

namespace {

int copyAllBytes(ByteFile& from, ByteFile& to) {
  // In-kernel first where it worked before between these file systems; a method refused, or
  // claiming an early end, hands over to the next from where it stopped.
  CopyPair* pair = copyPairOf(from, to);
  std::int64_t copied = 0;
  for (CopyMethod method : {CopyMethod::inKernel, CopyMethod::sendFile}) {
    if (pair && pair->method > method) continue;
    std::int64_t before = copied;
    int code = copyWith(method, from, to, copied);
    if (code >= 0) return code;
    if (pair && copied == before && pair->method == method)
      pair->method = static_cast<CopyMethod>(static_cast<int>(method) + 1);
  }
  static std::vector<char> buffer(256 * 1024);
  for (;;) {
    std::size_t got = 0;
    int code = readBytes(from, buffer.data(), buffer.size(), got);
    if (code != 0) return code;
    if (got == 0) return 0;
    code = internal::writeAll(to.fd, buffer.data(), got);
    if (code != 0) return code;
    copied += static_cast<std::int64_t>(got);
    // A short read that reaches the size seen at opening is the end: no extra read for it.
    if (got < buffer.size() && copied >= from.size) return 0;
  }
}

}  // namespace

int copyBytes(ByteFile& from, ByteFile& to) { return internal::effects().copyData(from, to); }

int copyFileTime(const ByteFile& from, ByteFile& to) {
  struct timespec times[2];
  times[0].tv_sec = from.mtimeSec;
  times[0].tv_nsec = from.mtimeNsec;
  times[1] = times[0];
  return ::futimens(to.fd, times) == 0 ? 0 : dosCodeFromErrno(errno);
}

int copyOwnerAndMode(const ByteFile& from, ByteFile& to) {
  mode_t mode = from.mode;
  if (::fchown(to.fd, from.owner, from.group) != 0) {
    if (errno != EPERM && errno != EINVAL) return dosCodeFromErrno(errno);
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);  // never set-id bits for another owner
  }
  // A file system that cannot hold the bits (FAT) refuses them; the copy is still whole.
  if (::fchmod(to.fd, mode) != 0 && errno != EPERM && errno != EOPNOTSUPP)
    return dosCodeFromErrno(errno);
  return 0;
}

int closeByteFile(ByteFile& file) {
  int err = file.fd.reset();
  return err == 0 ? 0 : dosCodeFromErrno(err);
}

int replaceFile(std::string_view from, std::string_view to) {
  std::string f = osPath(from), t = osPath(to);
  if (internal::Refusal r = internal::refuseReplace(t)) return r.code;
  return internal::effects().renameOver(f, t) == 0 ? 0 : internal::codeForPath(errno, t);
}

void removeQuietly(std::string_view path) { internal::effects().unlink(osPath(path)); }

int syncFileSystemOf(std::string_view path) {
  std::string p = osPath(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(internal::directoryOf(p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return internal::codeForPath(errno, p);
  int rc = internal::effects().syncFileSystem(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? 0 : dosCodeFromErrno(err);
}

namespace {

// Opens `p` with `flags` and flushes it to disk; returns 0, the open's code, or the flush's.
// `err` gets the flush's errno.
int openAndSync(const std::string& p, int flags, int& err) {
  err = 0;
  int rc = internal::effects().syncPath(p, flags);
  if (rc == -2) return -1;
  err = rc == 0 ? 0 : errno;
  return rc == 0 ? 0 : dosCodeFromErrno(err);
}

}  // namespace

int internal::syncDirectoryAt(const std::string& dir) {
  int err = 0;
  int code = openAndSync(dir, O_DIRECTORY, err);
  if (code < 0) return dosCodeFromErrno(errno, true);
  // EINVAL: a file system that keeps no directory to flush.
  return err == EINVAL ? 0 : code;
}

int syncDirectory(std::string_view dir) {
  return internal::syncDirectoryAt(osPath(std::string(dir) + "\\."));
}

namespace {

// Descriptors left free for the pass's own work before a directory is held.
constexpr int kDescriptorsKeptFree = 16;

// Longer than a pass can live: twice the start timeout of the units that run it.
constexpr std::int64_t kPassLifetimeSeconds = 60 * 60;

// Takes a shared lock on `fd` without waiting long: a sweep holds its exclusive one only while
// it reads the directory. One held by someone else for good is given up on.
void holdShared(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
    ::usleep(2000);
  }
}

}  // namespace

std::vector<std::string> removeStaleTemporaries(std::string_view dir) {
  std::vector<std::string> removed;
  std::string p = osPath(std::string(dir) + "\\.");
  int fd = p.empty() ? -1 : ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return removed;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return removed;
  }
  const dev_t device = st.st_dev;
  const ino_t inode = st.st_ino;
  HeldDirectory* held = nullptr;
  for (HeldDirectory& h : heldDirectories)
    if (h.device == device && h.inode == inode) held = &h;
  if (held) {
    ::close(fd);
    fd = held->fd;
  }
  // Only while no other live pass holds the directory are its temporaries stale.
  bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  DIR* d = alone ? ::fdopendir(::dup(fd)) : nullptr;
  // Where the locks do not reach other machines, a live pass there holds none this one sees:
  // only a temporary that has not changed for longer than a pass can live is stale (by its
  // change time, which no one can set back).
  const std::int64_t changedBefore = d && !lockBlindFileSystem(std::string(dir) + "\\.").empty()
                                         ? epochSeconds() - kPassLifetimeSeconds
                                         : INT64_MAX;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (!isPassTemporaryName(e->d_name)) continue;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (st.st_ctim.tv_sec >= changedBefore) continue;
    // A dry run names what it would remove.
    if (internal::effects().unlinkAt(::dirfd(d), e->d_name) == 0) removed.push_back(e->d_name);
  }
  if (d) ::closedir(d);
  // A dry run writes nothing there and holds nothing; under a small descriptor limit the pass
  // keeps its descriptors for its own work and goes without the hold.
  if (!held && (isDryRun() || !haveFreeDescriptors(kDescriptorsKeptFree))) {
    ::close(fd);
  } else {
    holdShared(fd);
    if (!held) heldDirectories.push_back({device, inode, fd, internal::directoryOf(p)});
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

void startWriteBack(const ByteFile& file) {
  if (file.fd >= 0) ::sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace internal {

std::uint64_t unforeseenNumber() {
  std::uint64_t n = 0;
  if (::getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
  static std::atomic<std::uint64_t> counter{0};
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
          static_cast<std::uint64_t>(now.tv_nsec)) ^
         (++counter * 0x9E3779B97F4A7C15ull);
}
namespace {

int realOpenOutput(const std::string& path, int flags) { return openPlainFile(path, flags, 0666); }

int realCreateNew(const std::string& path, unsigned mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

int realUnlink(const std::string& path) { return ::unlink(path.c_str()); }

int realUnlinkAt(int dirFd, const char* name) { return ::unlinkat(dirFd, name, 0); }

int realRenameNoReplace(const std::string& from, const std::string& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace flag: check, then rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return -1;
    }
    rc = ::rename(from.c_str(), to.c_str());
  }
  return rc;
}

int realRenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

// -2 when the open failed (errno set), else fsync's answer.
int realSyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return -2;
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}

int realLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

}  // namespace

const Effects kRealEffects = {
    .openOutput = realOpenOutput,
    .createNew = realCreateNew,
    .unlink = realUnlink,
    .unlinkAt = realUnlinkAt,
    .renameNoReplace = realRenameNoReplace,
    .renameOver = realRenameOver,
    .copyData = copyAllBytes,
    .syncPath = realSyncPath,
    .syncOpen = ::fsync,
    .syncFileSystem = ::syncfs,
    .lock = realLock,
};

}  // namespace internal

bool sameFile(std::string_view a, std::string_view b) {
  struct stat sa, sb;
  std::string pa = osPath(a), pb = osPath(b);
  return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::int64_t fileSystemOf(std::string_view path) {
  struct stat st;
  std::string p = osPath(path);
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_dev);
}

int waitForWriteBack(const ByteFile& file) {
  if (file.fd < 0) return 0;
  unsigned flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (::sync_file_range(file.fd, 0, 0, flags) != 0)
    if (errno != EINTR) return dosCodeFromErrno(errno);
  return 0;
}

int syncOpenFile(const ByteFile& file) {
  if (file.fd < 0) return 0;
  return internal::effects().syncOpen(file.fd) == 0 ? 0 : dosCodeFromErrno(errno);
}

int openDirectoryHold(std::string_view dir, ByteFile& hold) {
  std::string p = osPath(std::string(dir) + "\\.");
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return dosCodeFromErrno(errno, true);
  closeByteFile(hold);
  hold.fd.reset(fd);
  return 0;
}

int syncFileSystem(const ByteFile& hold) {
  if (hold.fd < 0) return 0;
  return internal::effects().syncFileSystem(hold.fd) == 0 ? 0 : dosCodeFromErrno(errno);
}

bool fileSystemSyncReportsAll(std::string_view dir) {
  // ext4, xfs, btrfs: a syncfs commits the journal (or tree) with its device flush.
  static constexpr std::uint64_t kProven[] = {0xEF53, 0x58465342, 0x9123683E};
  std::uint64_t type = 0;
  if (!internal::fileSystemType(osPath(std::string(dir) + "\\."), type)) return false;
  return std::find(std::begin(kProven), std::end(kProven), type) != std::end(kProven);
}

}  // namespace dw
