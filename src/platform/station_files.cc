// What the station check asks of the system, and the pass's whole-record writes.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

// Symlinks are followed, so a dangling link counts as missing. EACCES means a directory on the way
// cannot be searched, which leaves open whether the name exists.
PathKind pathKind(std::string_view path) {
  std::string p = osPath(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0)
    return errno == EACCES ? PathKind::unreachable : PathKind::missing;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  if (S_ISREG(st.st_mode)) return PathKind::file;
  return PathKind::other;
}

// The rights asked for must all be granted: kMayWrite | kMaySearch becomes W_OK | X_OK. With no
// bit set, only existence is tested.
int accessCode(std::string_view path, int needs) {
  std::string p = osPath(path);
  int mode = ((needs & kMayRead) ? R_OK : 0) | ((needs & kMayWrite) ? W_OK : 0) |
             ((needs & kMaySearch) ? X_OK : 0);
  // The effective user: the one the pass would run as.
  if (::faccessat(AT_FDCWD, p.c_str(), mode == 0 ? F_OK : mode, AT_EACCESS) == 0) return 0;
  return internal::codeForPath(errno, p);
}

bool mayAccess(std::string_view path, int needs) { return accessCode(path, needs) == 0; }

int spaceLeft(std::string_view path, SpaceLeft& left) {
  struct statvfs st;
  std::string p = osPath(path);
  if (::statvfs(p.c_str(), &st) != 0) return internal::codeForPath(errno, p);
  // f_bavail leaves out blocks reserved for root, and counts are in units of f_frsize: 1000 blocks
  // of 4096 give 4096000 bytes.
  left.bytesFree = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  left.bytesTotal = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  left.inodesFree = st.f_favail;
  left.inodesTotal = st.f_files;
  return 0;
}

// Makes a temporary, then tries to create its name in capitals: where case is folded, that name is
// already taken. folds is also false on failure, so the returned code has to be looked at first.
int probeFoldsCase(std::string_view directory, bool& folds) {
  folds = false;
  ByteFile probe;
  std::string probePath;
  int code = createTempBeside(std::string(directory) + "\\PROBE", probe, probePath);
  if (code != 0) return code;
  closeByteFile(probe);
  std::size_t slash = probePath.find_last_of('/');
  std::string otherCase = probePath;
  // Only the last component changes; capitals in the directories above could lead elsewhere.
  for (std::size_t i = slash == std::string::npos ? 0 : slash + 1; i < otherCase.size(); ++i)
    otherCase[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(otherCase[i])));
  if (otherCase != probePath) {
    // O_EXCL turns a taken name into EEXIST. Success means a second file was made, which has to be
    // removed as well as the probe.
    int fd = ::open(otherCase.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    folds = fd < 0 && errno == EEXIST;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(otherCase.c_str());
    }
  }
  internal::removeTemporary(probePath);
  return 0;
}

int probeKeepsBits(std::string_view directory, bool& keeps) {
  keeps = true;
  ByteFile probe;
  std::string probePath;
  int code =
      createTempBeside(std::string(directory) + "\\PROBE", probe, probePath, TempAccess::ownerOnly);
  if (code != 0) return code;
  struct stat st;
  // The mask drops the file type: 0100600 becomes 0600 and passes, while a file system reporting
  // 0755 fails. If fstat fails, keeps stays true.
  if (::fstat(probe.fd, &st) == 0) keeps = (st.st_mode & 07777) == 0600;
  closeByteFile(probe);
  ::unlink(probePath.c_str());
  return 0;
}

// False also when the mount of either path cannot be found.
bool onOneMount(std::string_view a, std::string_view b) {
  internal::MountId ma, mb;
  return internal::mountOf(osPath(a), ma) && internal::mountOf(osPath(b), mb) &&
         internal::sameMount(ma, mb);
}

// A free name gives 0. The words in why are set only for a refusal that has a kind, so a nonzero
// code can come with why empty.
int refusalAtName(std::string_view path, WriteKind kind, std::string& why) {
  why.clear();
  std::string p = osPath(path);
  if (internal::look(p).err == ENOENT) return 0;
  const char* doing;
  internal::Refusal r = kind == WriteKind::inPlace ? internal::refuseOutput(p)
                        : kind == WriteKind::lock
                            ? internal::refuseLockFile(p, internal::lockFileOwner(p), doing)
                            : internal::refuseReplace(p);
  if (r.kind != 0) why = internal::refusalWords(r.kind);
  return r.code;
}

long ownerOf(std::string_view path) {
  struct stat st;
  std::string p = osPath(path);
  return ::stat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

long runningUser() { return static_cast<long>(::geteuid()); }

// Gives "" for a negative uid, such as the -1 from ownerOf, for an unknown user, and for an entry
// too long for the buffer.
std::string userName(long uid) {
  if (uid < 0) return "";
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || !found)
    return "";
  return found->pw_name;
}

int appendWhole(std::string_view path, std::string_view header, std::string_view text) {
  std::string p = osPath(path);
  if (internal::Refusal r = internal::refuseOutput(p)) return r.code;
  // Never blocks: a FIFO put in the way meanwhile is refused.
  int fd = internal::effects().openOutput(p, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
  if (fd == internal::kNotPlain || fd == internal::kHardLinked)
    return internal::ownCode(kAccessDenied);
  if (fd < 0) return internal::codeForPath(errno, p);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return dosCodeFromErrno(errno);
  }
  std::string record(text);
  // Header and first record go out in one write, so a short write cuts both back together.
  if (st.st_size == 0) record.insert(0, header);
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  int code = n < 0 ? dosCodeFromErrno(errno) : 0;
  if (n >= 0 && static_cast<std::size_t>(n) < record.size()) {
    // A part of a record is no record: cut it back off.
    code = internal::ownCode(kDiskFull);
    // st_size was taken before the write: with 8 bytes held and 4 of 17 written, the file goes
    // from 12 back to 8.
    if (::ftruncate(fd, st.st_size) != 0) code = dosCodeFromErrno(errno);
  }
  if (::close(fd) != 0 && code == 0) code = dosCodeFromErrno(errno);
  return code;
}

// The text goes to a temporary first, and only the commit puts it in place, so a failed write
// leaves the old content.
int replaceWhole(std::string_view path, std::string_view text, Promise promise, TempAccess access) {
  PendingFile pending;
  if (int code = prepareFile(path, promise, pending, access)) return code;
  // A failure leaves the pending file to go uncommitted: its temporary is removed.
  if (int code = internal::writeAll(pending.file.fd, text.data(), text.size())) return code;
  return commitFile(pending, Placing::replace).code;
}

int readWhole(std::string_view path, std::string& text, std::size_t limit) {
  text.clear();
  std::string p = osPath(path);
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the fstat below then refuses
  // it.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return internal::codeForPath(errno, p);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return internal::ownCode(kAccessDenied);
  }
  char buffer[4096];
  int code = 0;
  while (text.size() < limit) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) code = dosCodeFromErrno(errno);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // The last chunk can overshoot: with limit 2, a file of 4 bytes is read whole, then cut to 2. A
  // longer file is no error.
  if (text.size() > limit) text.resize(limit);
  ::close(fd);
  return code;
}

}  // namespace dw
