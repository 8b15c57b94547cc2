// The process itself: its standard descriptors, its descriptor limit and the locks that keep one
// pass at a time.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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
// The user's own lock directory in its home, for a user whose name in the base above another
// user took first.
constexpr const char* kHomeLockDirectory = ".dishward-locks";

// A lock found held gives way to its holder; an attempt lost to a file replaced under it (a
// lock file deleted, swapped or untrusted) is tried again, a bounded number of times.
constexpr int kLockAttempts = 100;

struct HeldLock {
  int fd;
  std::string path;                     // the system's path
  bool incoming;                        // a lock file of an incoming directory, removed at release
  std::uint64_t device = 0, inode = 0;  // the incoming directory it guards
  bool standIn = false;                 // a dry run's descriptor: no file
};

std::vector<HeldLock>& heldLocks() {
  static std::vector<HeldLock> held;  // never closed before release: the kernel drops the locks
  return held;                        // when the process ends
}

[[noreturn]] void notPlainStop(const std::string& shown) {
  fatalStop(internal::ownCode(kAccessDenied),
            "creating " + shown + ": " + std::string(internal::kNotPlainWords));
}

// A lock file that no other user can have open: `owner`'s, 0600.
bool trustedLockFile(const struct stat& st, uid_t owner) {
  return st.st_uid == owner && (st.st_mode & 077) == 0;
}

// True when the file system of the lock file open on `fd` keeps no permission bits or owner of
// its own (exFAT, FAT, some network mounts): the file stays untrusted once they are set, or
// setting them is refused for a file this user may change. There its bits protect nothing,
// and the file is taken as it is.
bool bitsFixed(int fd, const struct stat& st, bool created, uid_t owner) {
  uid_t self = ::geteuid();
  bool mayChange = created || self == 0 || st.st_uid == self;
  if (::fchmod(fd, 0600) != 0 && !(mayChange && (errno == EPERM || errno == EOPNOTSUPP)))
    return false;
  // Root gives it to the owner; a refusal shows below as an owner that did not change.
  int given = self == 0 && st.st_uid != owner ? ::fchown(fd, owner, static_cast<gid_t>(-1)) : 0;
  (void)given;
  struct stat now;
  return ::fstat(fd, &now) == 0 && !trustedLockFile(now, owner);
}

// Opens the lock file at `p`, creating it 0600 and giving it to `owner` when missing. A file
// another user could have open (not 0600, not `owner`'s, not ours to open) is removed and made
// again, unless its file system fixes the bits; a second name stops the run, as for every
// output. Returns the descriptor.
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
    if (trustedLockFile(st, owner) || bitsFixed(fd, st, created, owner)) return fd;
    // Someone else may hold it open: an old 0644 lock file, or another user's.
    ::close(fd);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
      fatalStop(internal::codeForPath(errno, p), "replacing " + shown);
  }
  fatalStop(internal::ownCode(kSharingViolation), "creating " + shown);
}

// True when process `pid` holds a descriptor of the file once named `p`, deleted since, that is
// the file with inode `inode` on the file system of `on`.
bool holdsDeleted(long pid, const std::string& p, const struct stat& on, unsigned long long inode) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool found = false;
  std::string wanted = p + " (deleted)";
  while (dirent* e = ::readdir(dir)) {
    char target[4096];
    ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
    struct stat st;
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted &&
        ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && st.st_dev == on.st_dev &&
        st.st_ino == inode)
      found = true;
  }
  ::closedir(dir);
  return found;
}

// A lock in the kernel's list (/proc/locks): its kind ("POSIX", "FLOCK", "OFDLCK"), its mode
// ("WRITE", "READ"), the process that took it and the file it is on.
struct KernelLock {
  std::string kind, mode;
  long pid = 0;
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
};

// The locks the kernel lists, waiters left out; none when the list cannot be read.
std::vector<KernelLock> kernelLocks() {
  std::vector<KernelLock> found;
  std::string locks;
  if (readWhole("/proc/locks", locks, 4 << 20) != 0) return found;
  for (std::size_t pos = 0; pos < locks.size();) {
    std::size_t end = locks.find('\n', pos);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(pos, end - pos);
    pos = end + 1;
    // "1: POSIX  ADVISORY  WRITE 1234 08:02:131 0 EOF"; a waiter's line has "->" and is skipped.
    char kind[16], mode[16];
    KernelLock lock;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %15s %ld %x:%x:%llu", kind, mode, &lock.pid,
                    &lock.major, &lock.minor, &lock.inode) != 6 ||
        lock.pid <= 0 || lock.pid == ::getpid())
      continue;
    lock.kind = kind;
    lock.mode = mode;
    found.push_back(lock);
  }
  return found;
}

bool onDevice(const KernelLock& lock, const struct stat& st) {
  return lock.major == ::major(st.st_dev) && lock.minor == ::minor(st.st_dev);
}

// True when process `pid` runs as the station's user `owner`, as this process's user or as root:
// only such a process runs a pass of the station.
bool stationProcess(long pid, uid_t owner) {
  struct stat proc;
  std::string procDir = "/proc/" + std::to_string(pid);
  return ::stat(procDir.c_str(), &proc) == 0 &&
         (proc.st_uid == 0 || proc.st_uid == owner || proc.st_uid == ::geteuid());
}

// Another process that holds a flock on the file `held` (flock(1), an older release): the one
// the kernel lists as having taken it; 0 when none is seen.
long flockHolder(const struct stat& held) {
  for (const KernelLock& lock : kernelLocks())
    if (lock.kind == "FLOCK" && onDevice(lock, held) && lock.inode == held.st_ino) return lock.pid;
  return 0;
}

// A process that still holds a lock on an earlier file of the name `p`, one deleted while it
// was held (an operator tidying up): that process still runs the pass the lock is for. Found
// through the kernel's list of locks: a write lock of either kind on another file of that file
// system, the deleted file of the name `p` that process holds open. 0 when there is none (or it
// cannot be seen).
long holderOfDeletedLock(const std::string& p, const struct stat& held, uid_t owner) {
  std::string named = p;
  if (named.empty() || named[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return 0;
    named = std::string(cwd) + "/" + p;
  }
  for (const KernelLock& lock : kernelLocks()) {
    if ((lock.kind != "POSIX" && lock.kind != "FLOCK") || lock.mode != "WRITE" ||
        !onDevice(lock, held) || lock.inode == held.st_ino)
      continue;
    // Only a process of the station's user (or root) counts: another user's lock on a file we
    // removed as untrusted holds nothing.
    if (stationProcess(lock.pid, owner) && holdsDeleted(lock.pid, named, held, lock.inode))
      return lock.pid;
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

// The process that holds an fcntl lock that keeps a write lock on `fd` out: its id, 0 when the
// kernel cannot name it (an open file description's lock), -1 when there is none.
long fcntlHolder(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &probe) != 0) return 0;
  if (probe.l_type == F_UNLCK) return -1;
  return probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : 0;
}

// Takes the lock file at `p` for the process: an fcntl lock and a flock, as a holder of either
// kind (a pass, flock(1) around maintenance, an older release) must be met. Returns the
// descriptor, or -1 when another process holds it, with `holder` its process id (0 when the
// kernel cannot name it).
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
      long other = fcntlHolder(fd);
      ::close(fd);
      if (other < 0) continue;  // released meanwhile
      holder = other;
      return -1;
    }
    struct stat held, named;
    if (::fstat(fd, &held) != 0) {
      ::close(fd);
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      if (err != EWOULDBLOCK && err != EOPNOTSUPP && err != EINVAL && err != ENOSYS) {
        ::close(fd);
        fatalStop(dosCodeFromErrno(err), "locking " + shown);
      }
      // Where flock is made an fcntl lock (NFS, SMB), the pass meets its own, and its fcntl
      // lock alone keeps either kind out; a file system without flock keeps only the one kind.
      long other = err == EWOULDBLOCK ? flockHolder(held) : 0;
      std::uint64_t type = 0;
      if (other > 0 || (err == EWOULDBLOCK && !(internal::fileSystemType(p, type) &&
                                                !lockBlindFileSystemName(type).empty()))) {
        ::close(fd);
        holder = other;
        return -1;
      }
    }
    // The file locked must still be the one at the name: one deleted or replaced meanwhile
    // guards nothing.
    if (::lstat(p.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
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
  fatalStop(internal::ownCode(kSharingViolation), "locking " + shown);
}

// What a dry run, which takes no lock, asks of the lock file at `p`: whether another process
// holds it as the pass would meet it (true, with `holder` as lockFileFor names it). A file the
// pass would make again (not the station user's alone) counts only when a process of the
// station holds it; a file deleted while it was held counts as the pass finds it.
bool heldElsewhere(const std::string& p, uid_t owner, long& holder) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  bool open = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  long other = open ? fcntlHolder(fd) : -1;
  if (fd >= 0) ::close(fd);
  if (open) {
    if (long flocked = other < 0 ? flockHolder(st) : 0; flocked > 0) other = flocked;
    if (other >= 0 && (trustedLockFile(st, owner) || (other > 0 && stationProcess(other, owner)))) {
      holder = other;
      return true;
    }
  } else if (::stat(internal::directoryOf(p).c_str(), &st) == 0) {
    st.st_ino = 0;  // no file at the name: any deleted one counts
  } else {
    return false;
  }
  holder = holderOfDeletedLock(p, st, owner);
  return holder > 0;
}

// A lock directory is sound when it is a directory itself (not a symlink to one) that no one
// but its owner may change.
bool soundDirectory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0;
}

// A directory of the user's alone: its own (not a symlink to one), that no one else may enter.
bool ownPrivateDirectory(const struct stat& st, uid_t self) {
  return S_ISDIR(st.st_mode) && st.st_uid == self && (st.st_mode & 077) == 0;
}

// Where the locks of incoming directories live, as found: nothing is made here.
struct LockPlace {
  std::string dir;
  uid_t owner = 0;       // the user the lock files belong to
  bool missing = false;  // to be made, with `mode`
  mode_t mode = 0700;
  int code = 0;  // a refusal: its DOS code, and what was being done
  std::string doing;
};

LockPlace refusedPlace(int code, std::string doing) {
  LockPlace place;
  place.code = code;
  place.doing = std::move(doing);
  return place;
}

// The user's home directory when no other user may change it and this user may write in it:
// from the user database, else $HOME; "" when there is none such.
std::string usableHome(uid_t self) {
  std::string home;
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(self, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    home = found->pw_dir;
  else if (const char* env = std::getenv("HOME"))
    home = env;
  struct stat st;
  if (home.empty() || home[0] != '/' || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != self && st.st_uid != 0) || (st.st_mode & 022) != 0 ||
      ::faccessat(AT_FDCWD, home.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "";
  return home;
}

// The place for a user other than root. /run/dishward when it is the user's; else the lock
// directory in the user's home once there is one (it stays the place from then on, so passes
// never part over a name another user takes or gives up in the shared directory); else the
// user's own `/run/lock/dishward-<uid>`, or, when another user holds that name, the one in the
// home, made there.
LockPlace userLockPlace(uid_t self) {
  struct stat st;
  LockPlace place;
  place.owner = self;
  if (::lstat(kRunLockDirectory, &st) == 0 && soundDirectory(st) && st.st_uid == self) {
    place.dir = kRunLockDirectory;
    return place;
  }
  std::string home = usableHome(self);
  std::string inHome = home.empty() ? "" : home + "/" + kHomeLockDirectory;
  if (!inHome.empty() && ::lstat(inHome.c_str(), &st) == 0) {
    if (!ownPrivateDirectory(st, self))
      return refusedPlace(internal::ownCode(kAccessDenied),
                          "locking in " + inHome + ": not a directory of this user's alone");
    place.dir = inHome;
    return place;
  }
  std::string base = ::lstat(kUserLockBase, &st) == 0 && S_ISDIR(st.st_mode)
                         ? kUserLockBase
                         : kUserLockFallbackBase;
  std::string shared = base + "/dishward-" + std::to_string(self);
  LockPlace refused;
  if (::lstat(shared.c_str(), &st) == 0) {
    if (ownPrivateDirectory(st, self)) {
      place.dir = shared;
      return place;
    }
    refused = refusedPlace(internal::ownCode(kAccessDenied),
                           "locking in " + shared + ": not a directory of this user's alone");
  } else if (errno != ENOENT) {
    refused = refusedPlace(internal::codeForPath(errno, shared), "creating " + shared);
  } else if (::faccessat(AT_FDCWD, base.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    place.dir = shared;
    place.missing = true;
    return place;
  } else {
    refused = refusedPlace(internal::codeForPath(errno, shared), "creating " + shared);
  }
  if (inHome.empty()) return refused;
  place.dir = inHome;
  place.missing = true;
  return place;
}

LockPlace findLockPlace() {
  uid_t self = ::geteuid();
  if (self != 0) return userLockPlace(self);
  struct stat st;
  LockPlace place;
  place.dir = kRunLockDirectory;
  if (::lstat(kRunLockDirectory, &st) != 0) {
    if (errno != ENOENT)
      return refusedPlace(internal::codeForPath(errno, kRunLockDirectory),
                          "creating " + std::string(kRunLockDirectory));
    place.missing = true;
    place.mode = 0755;
    return place;
  }
  if (!soundDirectory(st))
    return refusedPlace(internal::ownCode(kAccessDenied),
                        "locking in " + std::string(kRunLockDirectory) +
                            ": not a directory that only its owner may change");
  place.owner = st.st_uid;
  return place;
}

// The directory for the locks of incoming directories and the user their files belong to,
// made when missing; "" in a dry run where it is not there yet. A place refused stops the run.
std::string incomingLockDirectory(uid_t& owner) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    LockPlace place = findLockPlace();
    if (place.code != 0) fatalStop(place.code, place.doing);
    if (!place.missing) {
      owner = place.owner;
      return place.dir;
    }
    if (isDryRun()) return "";  // made, as far as the dry run goes
    // Looked at again once made: another user may have taken the name first.
    if (::mkdir(place.dir.c_str(), place.mode) != 0 && errno != EEXIST)
      fatalStop(internal::codeForPath(errno, place.dir), "creating " + place.dir);
  }
  fatalStop(internal::ownCode(kSharingViolation), "locking in " + findLockPlace().dir);
}

}  // namespace

namespace internal {

Refusal refuseLockFile(const std::string& p, unsigned owner, const char*& doing) {
  doing = "creating";
  Seen seen = look(p);
  if (seen.err == ENOENT) return refuseCreateBeside(p);
  if (seen.err != 0) return {codeForPath(seen.err, p)};
  if (!S_ISREG(seen.st.st_mode)) return {internal::ownCode(kAccessDenied), kNotPlain};
  if (seen.st.st_nlink > 1) return {internal::ownCode(kAccessDenied), kHardLinked};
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
  if (path.empty()) return internal::ownCode(kPathNotFound);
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
  // A dry run takes no lock (it leaves a pass that starts meanwhile alone), but is refused by
  // a holder as the pass would be, and holds a descriptor as the pass would.
  if (isDryRun() && heldElsewhere(p, owner, holder)) return false;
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
  uid_t owner = 0;
  std::string lockDir = incomingLockDirectory(owner);
  if (lockDir.empty()) {  // a dry run, before the directory is made
    held.push_back({standInDescriptor(), "", true, st.st_dev, st.st_ino, true});
    return true;
  }
  std::string p = lockDir + "/" + incomingLockFileName(st.st_dev, st.st_ino);
  preflightLockFile(p, p, owner);
  if (isDryRun() && heldElsewhere(p, owner, holder)) return false;
  int fd = isDryRun() ? standInDescriptor() : lockFileFor(p, p, owner, holder);
  if (fd < 0) return false;
  held.push_back({fd, p, true, st.st_dev, st.st_ino, isDryRun()});
  return true;
}

std::string incomingLockRefusal() {
  LockPlace place = findLockPlace();
  return place.code == 0 ? "" : failureText(place.code) + " " + place.doing;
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
