// Text files: line input that accepts CR LF, CR or LF and stops at Ctrl-Z; CR LF output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  f.fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
  if (f.fd < 0) fatalStop(internal::codeForPath(errno, p), std::string(doing) + " " + f.path);
  f.writing = (flags & (O_WRONLY | O_RDWR)) != 0;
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
    if (n < 0) fatalStop(dosCodeFromErrno(errno), "reading " + f.path);
    f.buffer.resize(static_cast<std::size_t>(n));
    if (n == 0) f.eof = true;
    return n > 0;
  }
}

void flushOut(TextFile& f) {
  if (f.buffer.empty()) return;
  int code = internal::writeAll(f.fd, f.buffer.data(), f.buffer.size());
  f.buffer.clear();
  if (code != 0) fatalStop(code, "writing " + f.path);
}

}  // namespace

TextFile openInput(std::string_view path) { return openWith(path, O_RDONLY, "opening"); }

TextFile openOutput(std::string_view path) {
  if (isDryRun()) return internal::dryRunOutput(path, false, "creating");
  return openWith(path, O_WRONLY | O_CREAT | O_TRUNC, "creating");
}

TextFile openAppend(std::string_view path) {
  if (isDryRun()) return internal::dryRunOutput(path, false, "opening");
  return openWith(path, O_WRONLY | O_CREAT | O_APPEND, "opening");
}

TextFile openOutputAtomic(std::string_view path) {
  if (isDryRun()) return internal::dryRunOutput(path, true, "creating");
  TextFile f = openWith(std::string(path) + ".tmp", O_WRONLY | O_CREAT | O_TRUNC, "creating");
  f.tempPath = f.path;
  f.path = std::string(path);
  return f;
}

void closeFile(TextFile& f) {
  if (f.fd < 0) return;
  if (f.writing) flushOut(f);
  if (!f.tempPath.empty() && ::fsync(f.fd) != 0) {
    int err = errno;
    ::close(f.fd);
    f.fd = -1;
    fatalStop(dosCodeFromErrno(err), "writing " + f.tempPath);
  }
  int rc = ::close(f.fd);
  f.fd = -1;
  if (rc != 0 && f.writing) fatalStop(dosCodeFromErrno(errno), "closing " + f.path);
  if (!f.tempPath.empty()) {
    std::string from = osPath(f.tempPath), to = osPath(f.path);
    if (::rename(from.c_str(), to.c_str()) != 0)
      fatalStop(internal::codeForPath(errno, to), "replacing " + f.path);
    // Make the rename itself durable.
    int dir = ::open(internal::directoryOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    f.tempPath.clear();
  }
}

bool atEnd(TextFile& f) { return !fill(f) || f.buffer[f.pos] == kCtrlZ; }

std::string readLine(TextFile& f) {
  if (atEnd(f)) fatalStop(kHandleEof, "reading " + f.path);
  std::string line;
  for (;;) {
    const char* start = f.buffer.data() + f.pos;
    std::size_t avail = f.buffer.size() - f.pos;
    std::size_t n = 0;
    while (n < avail && start[n] != '\r' && start[n] != '\n' && start[n] != kCtrlZ) ++n;
    line.append(start, n);
    f.pos += n;
    if (n < avail) break;
    if (!fill(f)) return line;
  }
  char end = f.buffer[f.pos];
  if (end == kCtrlZ) return line;  // left in place: the file ends here
  ++f.pos;
  if (end == '\r' && fill(f) && f.buffer[f.pos] == '\n') ++f.pos;
  return line;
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

namespace internal {

int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dosCodeFromErrno(errno);
    if (n == 0) return kDiskFull;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace internal
}  // namespace dw
