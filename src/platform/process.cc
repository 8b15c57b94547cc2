// The process itself: its standard descriptors, its descriptor limit and the lock that keeps one
// pass at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

// The process id in a lock file held by another process. A holder that has only just created the
// file writes its id a moment later: wait up to a tenth of a second for it. 0 when none comes.
long readHolder(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    long holder = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
      holder = holder * 10 + (text[i] - '0');
    if (holder > 0) return holder;
    ::usleep(2000);
  }
  return 0;
}

}  // namespace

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
  static int held = -1;  // never closed: the kernel drops the lock when the process ends
  std::string p = osPath(path);
  if (internal::Refusal r = internal::refuseOutput(p)) internal::refusalStop(r, "creating", path);
  int fd = internal::effects().openOutput(p, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (fd == internal::kNotPlain || fd == internal::kHardLinked)
    internal::refusalStop({kAccessDenied, fd}, "creating", path);
  if (fd < 0) fatalStop(internal::codeForPath(errno, p), "creating " + displayPath(path));
  int rc;
  do rc = internal::effects().lock(fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      fatalStop(dosCodeFromErrno(err), "locking " + displayPath(path));
    }
    holder = readHolder(fd);
    ::close(fd);
    return false;
  }
  // Written over the old id, then cut: a reader sees one id or the other, never an empty file.
  std::string id = std::to_string(::getpid()) + "\r\n";
  if (::pwrite(fd, id.data(), id.size(), 0) != static_cast<ssize_t>(id.size()) ||
      ::ftruncate(fd, static_cast<off_t>(id.size())) != 0)
    fatalStop(dosCodeFromErrno(errno), "writing " + displayPath(path));
  if (held >= 0) ::close(held);  // taken again (tests): the newer lock is the one kept
  held = fd;
  return true;
}

}  // namespace dw
