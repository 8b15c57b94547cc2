// Reading files for their CRC-32: read-ahead hints, reads that never wait for the disk, and
// what the page cache holds of a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"

namespace dw {

void readAhead(const ByteFile& file, std::int64_t bytes) {
  // A length of 0 would mean the whole file.
  if (file.fd >= 0 && bytes > 0) ::posix_fadvise(file.fd, 0, bytes, POSIX_FADV_WILLNEED);
}

namespace {

// Cleared once a file system refuses reads that do not wait: the pass then always reads ahead.
bool noWaitReads = true;

}  // namespace

int readCachedBytes(ByteFile& file, void* buffer, std::size_t capacity, std::size_t& got,
                    bool& waited) {
  got = 0;
  waited = false;
  if (noWaitReads) {
    struct iovec piece = {buffer, capacity};
    for (;;) {
      ssize_t n = ::preadv2(file.fd, &piece, 1, -1, RWF_NOWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        waited = true;
        return 0;
      }
      if (n < 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
        noWaitReads = false;
        break;
      }
      if (n < 0) return dosCodeFromErrno(errno);
      got = static_cast<std::size_t>(n);
      return 0;
    }
  }
  waited = true;
  return readBytes(file, buffer, capacity, got);
}

namespace {

// The page cache's count of a file range (Linux 6.5 and later); no header of this C library
// declares it yet.
struct CacheRange {
  std::uint64_t offset, length;
};
struct CacheCounts {
  std::uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
};
constexpr long kCacheStatCall = 451;
bool cacheStatWorks = true;

}  // namespace

bool holdsInMemory(const ByteFile& file, std::int64_t bytes, bool& known) {
  known = false;
  if (!cacheStatWorks || file.fd < 0 || bytes <= 0) return false;
  CacheRange range = {0, static_cast<std::uint64_t>(bytes)};
  CacheCounts counts = {};
  if (::syscall(kCacheStatCall, file.fd.fd, &range, &counts, 0) != 0) {
    if (errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) cacheStatWorks = false;
    return false;
  }
  known = true;
  std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return counts.cached >= (range.length + page - 1) / page;
}

bool holdsBytesAt(const ByteFile& file, std::int64_t offset, void* buffer, std::size_t size) {
  if (!noWaitReads || file.fd < 0 || offset < 0) return false;
  struct iovec piece = {buffer, size};
  for (;;) {
    ssize_t n = ::preadv2(file.fd, &piece, 1, offset, RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n >= 0 && static_cast<std::size_t>(n) == size;
  }
}

}  // namespace dw
