// The process itself: its standard descriptors, its descriptor limit and the locks that keep one
// pass at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

// Where a root pass keeps the locks of incoming directories; only root can make it (or have it
// made for the station's user, as systemd's RuntimeDirectory= does).
constexpr const char* kRunLockDirectory = "/run/dishward";
// The base of a user's own lock directory when the one above is not that user's.
constexpr const char* kUserLockBase = "/run/lock";
constexpr const char* kUserLockFallbackBase = "/tmp";

// A lock found held gives way to its holder; an attempt lost to a file replaced under it (a
// lock file deleted, swapped or untrusted) is tried again, a bounded number of times.
constexpr int kLockAttempts = 100;

struct HeldLock {
  int fd;
  std::string path;      // the system's path
  bool incoming;  // a lock file of an incoming directory, removed at release
  std::uint64_t device = 0, inode = 0;  // the incoming directory it guards
  bool standIn = false;                 // a dry run's descriptor: no file
};

std::vector<HeldLock>& heldLocks() {
  static std::vector<HeldLock> held;  // never closed before release: the kernel drops the locks
  return held;                        // when the process ends
}

[[noreturn]] void notPlainStop(const std::string& shown) {
  fatalStop(kAccessDenied, "creating " + shown + ": " + std::string(internal::kNotPlainWords));
}

// A lock file that no other user can have open: `owner`'s, 0600.
bool trustedLockFile(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && (st.st_mode & 077) == 0;
}

// Opens the lock file at `p`, creating it 0600 and giving it to `owner` when missing. A file
// another user could have open (not 0600, not `owner`'s, not ours to open) is removed and made
// again; a second name stops the run, as for every output. Returns the descriptor.
int openLockFile(const std::string& p, const std::string& shown, uid_t owner) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = ::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      created = fd >= 0;
    }
    if (fd < 0) {
      int err = errno;
      if (err == EACCES && ::unlink(p.c_str()) == 0) continue;  // not ours to open
      if (err == ELOOP) notPlainStop(shown);
      fatalStop(internal::codeForPath(err, p), "creating " + shown);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      notPlainStop(shown);
    }
    if (created && st.st_uid != owner && ::fchown(fd, owner, static_cast<gid_t>(-1)) == 0)
      st.st_uid = owner;
    if (st.st_nlink > 1) {
      ::close(fd);
      internal::refusalStop({kAccessDenied, internal::kHardLinked}, "creating", p);
    }
    if (trustedLockFile(st, owner)) return fd;
    // Someone else may hold it open: an old 0644 lock file, or another user's.
    ::close(fd);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      fatalStop(internal::codeForPath(errno, p), "replacing " + shown);
  }
  fatalStop(kSharingViolation, "creating " + shown);
}

// True when process `pid` holds a descriptor of the file once named `p`, deleted since.
bool holdsDeleted(long pid, const std::string& p) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool found = false;
  std::string wanted = p + " (deleted)";
  while (dirent* e = ::readdir(dir)) {
    char target[4096];
    ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) found = true;
  }
  ::closedir(dir);
  return found;
}

// A process that still holds a lock on an earlier file of the name `p`, one deleted while it
// was held (an operator tidying up): that process still runs the pass the lock is for. Found
// through the kernel's list of locks: a write lock on another file of that file system, held
// through a descriptor of `p`, deleted. 0 when there is none (or it cannot be seen).
long holderOfDeletedLock(const std::string& p, const struct stat& held, uid_t owner) {
  std::string locks;
  if (readWhole("/proc/locks", locks, 4 << 20) != 0) return 0;
  std::string named = p;
  if (named.empty() || named[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return 0;
    named = std::string(cwd) + "/" + p;
  }
  unsigned major = ::major(held.st_dev), minor = ::minor(held.st_dev);
  for (std::size_t pos = 0; pos < locks.size();) {
    std::size_t end = locks.find('\n', pos);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(pos, end - pos);
    pos = end + 1;
    // "1: POSIX  ADVISORY  WRITE 1234 08:02:131 0 EOF"; a waiter's line has "->" and is skipped.
    char kind[16], mode[16];
    long pid = 0;
    unsigned lockMajor = 0, lockMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %15s %ld %x:%x:%llu", kind, mode, &pid,
                    &lockMajor, &lockMinor, &inode) != 6)
      continue;
    if (std::string_view(kind) != "POSIX" || std::string_view(mode) != "WRITE" || pid <= 0 ||
        pid == ::getpid() || lockMajor != major || lockMinor != minor || inode == held.st_ino)
      continue;
    // Only a process of the station's user (or root) counts: another user's lock on a file we
    // removed as untrusted holds nothing.
    struct stat proc;
    std::string procDir = "/proc/" + std::to_string(pid);
    if (::stat(procDir.c_str(), &proc) != 0 ||
        (proc.st_uid != 0 && proc.st_uid != owner && proc.st_uid != ::geteuid()))
      continue;
    if (holdsDeleted(pid, named)) return pid;
  }
  return 0;
}

// The descriptor a dry run holds where the pass would hold a lock.
int standInDescriptor() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatalStop(dosCodeFromErrno(errno), "opening /dev/null");
  return fd;
}

// What taking the lock file at `p` (DOS form `path`) would refuse, asked first in a pass and in
// a dry run alike: stops as refuseLockFile says.
void preflightLockFile(const std::string& p, std::string_view path, uid_t owner) {
  const char* doing = "creating";
  if (internal::Refusal r = internal::refuseLockFile(p, owner, doing))
    internal::refusalStop(r, doing, path);
}

// Takes the lock file at `p` for the process. Returns the descriptor, or -1 when another
// process holds it, with `holder` its process id (0 when the kernel cannot name it).
int lockFileFor(const std::string& p, const std::string& shown, uid_t owner, long& holder) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = openLockFile(p, shown, owner);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) != 0) {
      int err = errno;
      if (err != EAGAIN && err != EACCES) {
        ::close(fd);
        fatalStop(dosCodeFromErrno(err), "locking " + shown);
      }
      // The holder as the kernel knows it: the file's text may be an older pass's.
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      int rc = ::fcntl(fd, F_GETLK, &probe);
      ::close(fd);
      if (rc == 0 && probe.l_type == F_UNLCK) continue;  // released meanwhile
      holder = rc == 0 && probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
      return -1;
    }
    // The file locked must still be the one at the name: one deleted or replaced meanwhile
    // guards nothing.
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(p.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    if (long earlier = holderOfDeletedLock(p, held, owner)) {
      ::close(fd);
      holder = earlier;
      return -1;
    }
    // Written over the old id, then cut: a reader sees one id or the other, never an empty file.
    std::string id = std::to_string(::getpid()) + "\r\n";
    if (::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size()) ||
        ::ftruncate(fd, static_cast<off_t>(id.size())) != 0) {
      int err = errno;
      ::close(fd);
      fatalStop(dosCodeFromErrno(err), "writing " + shown);
    }
    return fd;
  }
  fatalStop(kSharingViolation, "locking " + shown);
}

// A lock directory is sound when it is a directory itself (not a symlink to one) that no one
// but its owner may change.
bool soundDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0;
}

// Makes a missing lock directory (a dry run only takes it as made).
int makeLockDirectory(const char* dir, mode_t mode) {
  if (isDryRun()) {
    struct stat st;
    if (::lstat(dir, &st) == 0 || errno != ENOENT) return 0;
    if (::faccessat(AT_FDCWD, internal::directoryOf(dir).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return -1;
    errno = ENOENT;  // made, as far as the dry run goes
    return -2;
  }
  return ::mkdir(dir, mode) != 0 && errno != EEXIST ? -1 : 0;
}

// The directory for the locks of incoming directories and the user their files belong to; ""
// in a dry run where it is not there yet.
std::string incomingLockDirectory(uid_t& owner) {
  uid_t self = ::geteuid();
  struct stat st;
  if (self == 0) {
    int made = makeLockDirectory(kRunLockDirectory, 0755);
    if (made == -2) return "";
    if (made != 0)
      fatalStop(internal::codeForPath(errno, kRunLockDirectory),
                "creating " + std::string(kRunLockDirectory));
    if (::lstat(kRunLockDirectory, &st) != 0 || !soundDirectory(st))
      fatalStop(kAccessDenied, "locking in " + std::string(kRunLockDirectory) +
                                   ": not a directory that only its owner may change");
    owner = st.st_uid;
    return kRunLockDirectory;
  }
  owner = self;
  if (::lstat(kRunLockDirectory, &st) == 0 && soundDirectory(st) && st.st_uid == self)
    return kRunLockDirectory;
  std::string base = ::lstat(kUserLockBase, &st) == 0 && S_ISDIR(st.st_mode)
                         ? kUserLockBase
                         : kUserLockFallbackBase;
  std::string dir = base + "/dishward-" + std::to_string(self);
  int made = makeLockDirectory(dir.c_str(), 0700);
  if (made == -2) return "";
  if (made != 0) fatalStop(internal::codeForPath(errno, dir), "creating " + dir);
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self ||
      (st.st_mode & 077) != 0)
    fatalStop(kAccessDenied, "locking in " + dir + ": not a directory of this user's alone");
  return dir;
}

}  // namespace

namespace internal {

Refusal refuseLockFile(const std::string& p, unsigned owner, const char*& doing) {
  doing = "creating";
  Seen seen = look(p);
  if (seen.err == ENOENT) return refuseCreateBeside(p);
  if (seen.err != 0) return {codeForPath(seen.err, p)};
  if (!S_ISREG(seen.st.st_mode)) return {kAccessDenied, kNotPlain};
  if (seen.st.st_nlink > 1) return {kAccessDenied, kHardLinked};
  if (seen.madeHere || trustedLockFile(seen.st, owner)) return {};
  // Made again: the directory must take it.
  if (::faccessat(AT_FDCWD, p.c_str(), R_OK | W_OK, AT_EACCESS) == 0) doing = "replacing";
  return refuseCreateBeside(p);
}

unsigned lockFileOwner(const std::string& p) {
  uid_t owner = ::geteuid();
  struct stat dir;
  if (owner == 0 && ::stat(directoryOf(p).c_str(), &dir) == 0) owner = dir.st_uid;
  return owner;
}

}  // namespace internal

bool haveFreeDescriptors(int count) {
  std::vector<int> opened;
  while (static_cast<int>(opened.size()) < count) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) break;
    opened.push_back(fd);
  }
  bool enough = static_cast<int>(opened.size()) == count;
  for (int fd : opened) ::close(fd);
  return enough;
}

int changeDirectory(std::string_view dir) {
  std::string path = osPath(dir);
  if (path.empty()) return kPathNotFound;
  if (::chdir(path.c_str()) == 0) return 0;
  return dosCodeFromErrno(errno, true);
}

bool openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the ones below it are open.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) return false;
  }
  return true;
}

void raiseDescriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace {

// The descriptors open now below `limit` (the one that lists them not counted): a new one can
// only take a number below the limit. A guess of 3 without /proc.
long openDescriptorsBelow(long limit) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return 3;
  long count = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    long fd = std::strtol(e->d_name, nullptr, 10);
    if (fd < limit && fd != ::dirfd(d)) ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace

int descriptorBudget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  long soft = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX
                  ? INT_MAX
                  : static_cast<long>(limit.rlim_cur);
  long budget = soft - openDescriptorsBelow(soft) - kDescriptorReserve;
  return budget > 0 ? static_cast<int>(budget) : 0;
}

bool lockForProcess(std::string_view path, long& holder) {
  std::string p = osPath(path);
  std::vector<HeldLock>& held = heldLocks();
  // Taken again (tests): the older lock goes first, as closing any descriptor of a file drops
  // the process's lock on it.
  for (auto it = held.begin(); it != held.end();)
    if (it->path == p) {
      ::close(it->fd);
      it = held.erase(it);
    } else {
      ++it;
    }
  uid_t owner = internal::lockFileOwner(p);
  preflightLockFile(p, path, owner);
  // A dry run takes no lock (it leaves a pass that starts meanwhile alone), but holds a
  // descriptor as the pass would.
  int fd = isDryRun() ? standInDescriptor() : lockFileFor(p, displayPath(path), owner, holder);
  if (fd < 0) return false;
  held.push_back({fd, p, false});
  return true;
}

bool lockIncomingDirectory(std::string_view dir, long& holder) {
  struct stat st;
  std::string d = osPath(dir);
  // No directory, no file to guard: the search finds nothing there.
  if (d.empty() || ::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
  std::vector<HeldLock>& held = heldLocks();
  for (const HeldLock& lock : held)
    if (lock.incoming && lock.device == st.st_dev && lock.inode == st.st_ino) return true;
  uid_t owner;
  std::string lockDir = incomingLockDirectory(owner);
  if (lockDir.empty()) {  // a dry run, before the directory is made
    held.push_back({standInDescriptor(), "", true, st.st_dev, st.st_ino, true});
    return true;
  }
  std::string p = lockDir + "/" + incomingLockFileName(st.st_dev, st.st_ino);
  preflightLockFile(p, p, owner);
  int fd = isDryRun() ? standInDescriptor() : lockFileFor(p, p, owner, holder);
  if (fd < 0) return false;
  held.push_back({fd, p, true, st.st_dev, st.st_ino, isDryRun()});
  return true;
}

void releaseIncomingLocks() {
  std::vector<HeldLock>& held = heldLocks();
  for (auto it = held.begin(); it != held.end();) {
    if (!it->incoming) {
      ++it;
      continue;
    }
    // Removed while still held: a pass that opened it meanwhile finds it gone from the name
    // once it gets the lock, and takes a new one.
    if (!it->standIn) ::unlink(it->path.c_str());
    ::close(it->fd);
    it = held.erase(it);
  }
}

std::string_view lockBlindFileSystemName(std::uint64_t magic) {
  switch (magic) {
    case 0x6969: return "NFS";
    case 0x65735546: return "FUSE";
    case 0x517B: return "SMB";
    case 0xFF534D42: return "CIFS";
    case 0xFE534D42: return "SMB2";
    case 0x01021997: return "9P";
    case 0x5346414F: return "AFS";
    case 0x73757245: return "Coda";
    default: return "";
  }
}

std::string_view lockBlindFileSystem(std::string_view path) {
  std::uint64_t type = 0;
  if (!internal::fileSystemType(osPath(path), type)) return "";
  return lockBlindFileSystemName(type);
}

}  // namespace dw
