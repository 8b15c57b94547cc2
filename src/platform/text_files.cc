// Text files: line input that accepts CR LF, CR or LF and stops at Ctrl-Z; CR LF output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr char kCtrlZ = 0x1A;

TextFile openWith(std::string_view path, int flags, const char* doing) {
  TextFile f;
  f.path = std::string(path);
  std::string p = osPath(path);
  f.fd.reset(internal::openPlainFile(p, flags, 0666));
  if (f.fd == internal::kNotPlain || f.fd == internal::kHardLinked)
    internal::refusalStop({kAccessDenied, f.fd}, doing, f.path);
  if (f.fd < 0)
    fatalStop(internal::codeForPath(errno, p), std::string(doing) + " " + displayPath(f.path));
  return f;
}

// An output opened in place once the preflight allows it.
TextFile openOutputWith(std::string_view path, int flags, const char* doing) {
  TextFile f;
  f.path = std::string(path);
  std::string p = osPath(path);
  if (internal::Refusal r = internal::refuseOutput(p)) internal::refusalStop(r, doing, f.path);
  f.fd.reset(internal::effects().openOutput(p, flags));
  if (f.fd == internal::kNotPlain || f.fd == internal::kHardLinked)
    internal::refusalStop({kAccessDenied, f.fd}, doing, f.path);
  if (f.fd < 0)
    fatalStop(internal::codeForPath(errno, p), std::string(doing) + " " + displayPath(f.path));
  f.writing = true;
  return f;
}

// Makes sure at least one unread byte is buffered; false at the end of the file.
bool fill(TextFile& f) {
  if (f.pos < f.buffer.size()) return true;
  if (f.eof) return false;
  f.buffer.resize(kChunk);
  f.pos = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, f.buffer.data(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatalStop(dosCodeFromErrno(errno), "reading " + displayPath(f.path));
    f.buffer.resize(static_cast<std::size_t>(n));
    if (n == 0) f.eof = true;
    return n > 0;
  }
}

void flushOut(TextFile& f) {
  if (f.buffer.empty()) return;
  f.restoreWhenUnwritten = false;  // written: what it held before is gone
  int code = internal::writeAll(f.fd, f.buffer.data(), f.buffer.size());
  f.buffer.clear();
  if (code != 0) fatalStop(code, "writing " + displayPath(f.path));
}

// Closes a file that was never closed through closeFile: nothing more is written, and an
// atomic output's temporary goes.
void abandon(TextFile& f) {
  if (f.fd >= 0 && f.restoreWhenUnwritten) {
    // The reserved room goes (a failure leaves it unused), and the times are as they were.
    [[maybe_unused]] int cut = ::ftruncate(f.fd, static_cast<off_t>(f.keptSize));
    struct timespec times[2] = {{f.keptTimes[0], f.keptTimes[1]}, {f.keptTimes[2], f.keptTimes[3]}};
    ::futimens(f.fd, times);
  }
  f.fd.reset();
  f.tempPath.reset();
}

// Writes `bytes` zero bytes from the start of `fd`, then goes back to the start. Returns 0, or
// -1 with errno set.
int writeZeros(int fd, std::int64_t bytes) {
  static const std::string zeros(kChunk, '\0');
  for (std::int64_t done = 0; done < bytes;) {
    std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(bytes - done, kChunk));
    ssize_t n = ::write(fd, zeros.data(), step);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return -1;
    }
    done += n;
  }
  return ::lseek(fd, 0, SEEK_SET) < 0 ? -1 : 0;
}

// What a failed step of an atomic output's commit was doing, for its stop line.
std::string_view commitDoing(CommitStep step) {
  switch (step) {
    case CommitStep::data: return "writing";
    case CommitStep::close: return "closing";
    case CommitStep::rename: return "replacing";
    case CommitStep::directory: return "flushing";
    case CommitStep::none: break;
  }
  return "writing";
}

// Commits an atomic output over its file; a failed step stops the run.
void commitOutput(TextFile& f) {
  PendingFile pending;
  pending.file.fd = std::move(f.fd);
  pending.temp = std::move(f.tempPath);
  pending.target = f.path;
  pending.promise = f.promise;
  CommitResult done = commitFile(pending, Placing::replace);
  if (done.code != 0)
    fatalStop(done.code, std::string(commitDoing(done.failed)) + " " + displayPath(f.path));
}

}  // namespace

TextFile::~TextFile() { abandon(*this); }

TextFile openInput(std::string_view path) {
  TextFile f = openWith(path, O_RDONLY, "opening");
  // An editor's byte-order mark is not part of the first line.
  if (fill(f) && f.buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) f.pos = 3;
  return f;
}

TextFile openOutput(std::string_view path) {
  // Opened uncut first, so that a file another name shares (a hard link) is refused before
  // anything of it is lost; O_NOFOLLOW refuses a symlink. An empty file needs no cut. Some FUSE
  // file systems refuse ftruncate on a file they have not cached: that one is cut by opening
  // it again with O_TRUNC, which is checked the same way.
  TextFile f = openOutputWith(path, O_WRONLY | O_CREAT | O_NOFOLLOW, "creating");
  struct stat st;
  if (::fstat(f.fd, &st) == 0 && st.st_size == 0) return f;
  if (::ftruncate(f.fd, 0) == 0) return f;
  return openOutputWith(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, "creating");
}

TextFile openAppend(std::string_view path) {
  return openOutputWith(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, "opening");
}

TextFile openRewrite(std::string_view path) {
  TextFile f = openOutputWith(path, O_WRONLY | O_CREAT | O_NOFOLLOW, "creating");
  f.cutAtClose = true;
  return f;
}

TextFile openOutputAtomic(std::string_view path, Promise promise) {
  TextFile f;
  f.path = std::string(path);
  if (internal::Refusal r = internal::refuseReplace(osPath(path))) {
    if (r.kind != 0) internal::refusalStop(r, "replacing", f.path);
    internal::refusalStop(r, "creating the temporary file for", f.path);
  }
  PendingFile pending;
  if (int code = prepareFile(path, promise, pending))
    fatalStop(code, "creating the temporary file for " + displayPath(f.path));
  f.fd = std::move(pending.file.fd);
  f.tempPath = std::move(pending.temp);
  f.promise = promise;
  f.writing = true;
  return f;
}

void reserveSpace(TextFile& f, std::int64_t bytes) {
  f.cutAtClose = true;
  if (bytes <= 0) return;
  // A file kept in place (the run log until it is written) keeps its times.
  struct stat before;
  bool inPlace = f.tempPath.empty() && ::fstat(f.fd, &before) == 0;
  int rc;
  do rc = ::fallocate(f.fd, FALLOC_FL_KEEP_SIZE, 0, bytes);
  while (rc != 0 && errno == EINTR);
  int err = errno;
  if (inPlace) {
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(f.fd, times);
    f.restoreWhenUnwritten = true;
    f.keptSize = before.st_size;
    f.keptTimes[0] = before.st_atim.tv_sec;
    f.keptTimes[1] = before.st_atim.tv_nsec;
    f.keptTimes[2] = before.st_mtim.tv_sec;
    f.keptTimes[3] = before.st_mtim.tv_nsec;
  }
  errno = err;
  // A file system that cannot reserve (FUSE, NFS before 4.2) has the room taken by writing
  // zeros into a temporary, which is rewritten from its start; a file kept in place is written
  // as before. One without room stops the run.
  if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS) && !f.tempPath.empty())
    rc = writeZeros(f.fd, bytes);
  if (rc != 0 && (errno == ENOSPC || errno == EDQUOT))
    fatalStop(dosCodeFromErrno(errno), "writing " + displayPath(f.path));
}

void closeFile(TextFile& f) {
  if (f.fd < 0) return;
  if (f.writing) flushOut(f);
  if (f.cutAtClose) {
    // Rewritten from the start: what lies beyond the new text (the old text, room reserved) goes.
    off_t end = ::lseek(f.fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(f.fd, end) != 0) {
      int err = errno;
      f.fd.reset();
      fatalStop(dosCodeFromErrno(err), "writing " + displayPath(f.path));
    }
  }
  if (f.stampSeconds >= 0) {
    // After the last write, which would set the time again. A refusal leaves the time written.
    struct timespec times[2] = {{static_cast<time_t>(f.stampSeconds), 0},
                                {static_cast<time_t>(f.stampSeconds), 0}};
    ::futimens(f.fd, times);
  }
  if (!f.tempPath.empty()) return commitOutput(f);
  int closeErr = f.fd.reset();
  if (closeErr != 0 && f.writing)
    fatalStop(dosCodeFromErrno(closeErr), "closing " + displayPath(f.path));
}

bool atEnd(TextFile& f) { return !fill(f) || f.buffer[f.pos] == kCtrlZ; }

std::string readLine(TextFile& f) {
  std::string line;
  readLineInto(f, line);
  return line;
}

void readLineInto(TextFile& f, std::string& line) {
  if (atEnd(f)) fatalStop(internal::ownCode(kHandleEof), "reading " + displayPath(f.path));
  line.clear();
  for (;;) {
    const char* start = f.buffer.data() + f.pos;
    std::size_t avail = f.buffer.size() - f.pos;
    // The first CR, LF or Ctrl-Z, each searched only up to the one found before it.
    std::size_t n = avail;
    for (char stop : {'\n', '\r', kCtrlZ})
      if (const void* hit = std::memchr(start, stop, n))
        n = static_cast<std::size_t>(static_cast<const char*>(hit) - start);
    line.append(start, n);
    f.pos += n;
    if (n < avail) break;
    if (!fill(f)) return;
  }
  char end = f.buffer[f.pos];
  if (end == kCtrlZ) return;  // left in place: the file ends here
  ++f.pos;
  if (end == '\r' && fill(f) && f.buffer[f.pos] == '\n') ++f.pos;
}

bool readOwnLine(TextFile& f, std::string& line, std::size_t limit) {
  for (;;) {
    if (!fill(f)) return false;
    line.clear();
    bool damaged = f.buffer[f.pos] == kCtrlZ;  // begins with Ctrl-Z: passed over whole
    bool textEnded = damaged;
    for (;;) {
      const char* start = f.buffer.data() + f.pos;
      std::size_t avail = f.buffer.size() - f.pos;
      std::size_t n = avail;
      for (char stop : {'\n', '\r'})
        if (const void* hit = std::memchr(start, stop, n))
          n = static_cast<std::size_t>(static_cast<const char*>(hit) - start);
      if (!textEnded) {
        std::size_t text = n;
        if (const void* z = std::memchr(start, kCtrlZ, n)) {
          text = static_cast<std::size_t>(static_cast<const char*>(z) - start);
          textEnded = true;
        }
        line.append(start, std::min(text, limit - std::min(limit, line.size())));
      }
      f.pos += n;
      if (n < avail) break;
      if (!fill(f)) return !damaged;
    }
    char end = f.buffer[f.pos++];
    if (end == '\r' && fill(f) && f.buffer[f.pos] == '\n') ++f.pos;
    if (!damaged) return true;
  }
}

void writeText(TextFile& f, std::string_view text) {
  f.buffer.append(text);
  if (f.buffer.size() >= kChunk) flushOut(f);
}

void writeLine(TextFile& f, std::string_view text) {
  f.buffer.append(text);
  f.buffer.append("\r\n");
  if (f.buffer.size() >= kChunk) flushOut(f);
}

void writeLineNow(TextFile& f, std::string_view text) {
  writeLine(f, text);
  flushOut(f);
}

int syncTextFile(TextFile& f) {
  if (f.fd < 0) return 0;
  flushOut(f);
  return internal::effects().syncOpen(f.fd) == 0 ? 0 : dosCodeFromErrno(errno);
}

int emptyAndClose(TextFile& f) {
  if (f.fd < 0) return 0;
  f.buffer.clear();
  int code = ::ftruncate(f.fd, 0) == 0 ? 0 : dosCodeFromErrno(errno);
  f.fd.reset();
  return code;
}

void writeRecord(TextFile& f, std::string_view text) {
  f.buffer.append(text);
  flushOut(f);
}

namespace internal {

std::string_view refusalWords(int refusal) {
  return refusal == kHardLinked ? kHardLinkedWords : kNotPlainWords;
}

int openPlainFile(const std::string& path, int flags, unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  struct stat st;
  if (fd < 0) {
    int err = errno;
    // A symlink refused by O_NOFOLLOW, a directory, a FIFO without a reader.
    if ((err == ELOOP || err == EISDIR || err == ENXIO) && ::lstat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode))
      return kNotPlain;
    errno = err;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNotPlain;
  }
  if ((flags & (O_WRONLY | O_RDWR)) != 0 && st.st_nlink > 1) {
    ::close(fd);
    return kHardLinked;
  }
  // O_NONBLOCK only kept a FIFO from blocking the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dosCodeFromErrno(errno);
    if (n == 0) return ownCode(kDiskFull);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace internal
}  // namespace dw
