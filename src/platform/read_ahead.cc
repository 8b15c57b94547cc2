// Reading files for their CRC-32: read-ahead hints, reads that never wait for the disk, and
// mappings that hand over a file's bytes without a copy.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/syscall.h>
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

int rewindByteFile(ByteFile& file) {
  return ::lseek(file.fd, 0, SEEK_SET) == 0 ? 0 : dosCodeFromErrno(errno);
}

namespace {

// Bytes mapped at a time: bounds what one mapping pins while it is read.
constexpr std::int64_t kMapWindow = 64 << 20;

// Where a bus error in a mapped file (cut short since it was mapped) returns to; null when no
// mapping is being read, and the error then ends the process as it would have.
sigjmp_buf* mappedReadJump = nullptr;

void onBusError(int signal) {
  if (mappedReadJump) siglongjmp(*mappedReadJump, 1);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void catchBusErrors() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action = {};
  action.sa_handler = onBusError;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
  installed = true;
}

// Hands over one mapped window; false when the file was cut short under it.
bool sinkWindow(const unsigned char* data, std::size_t size, ByteSink sink, void* context) {
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    mappedReadJump = nullptr;
    return false;
  }
  mappedReadJump = &jump;
  sink(context, data, size);
  mappedReadJump = nullptr;
  return true;
}

}  // namespace

int sinkMappedBytes(const ByteFile& file, std::int64_t offset, ByteSink sink, void* context,
                    bool& changed) {
  changed = false;
  if (file.fd < 0 || offset < 0 || offset >= file.size) return kNotMapped;
  catchBusErrors();
  for (std::int64_t at = offset; at < file.size && !changed; at += kMapWindow) {
    std::size_t size = static_cast<std::size_t>(std::min(kMapWindow, file.size - at));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd, at);
    if (map == MAP_FAILED) {
      if (at == offset) return kNotMapped;
      changed = true;  // the file went from under the next window
      break;
    }
    changed = !sinkWindow(static_cast<const unsigned char*>(map), size, sink, context);
    ::munmap(map, size);
  }
  struct stat st;
  if (::fstat(file.fd, &st) != 0 || st.st_size != file.size ||
      st.st_mtim.tv_sec != file.mtimeSec || st.st_mtim.tv_nsec != file.mtimeNsec)
    changed = true;
  return 0;
}

}  // namespace dw
