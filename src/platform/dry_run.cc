// The dry run: each operation that would change the station is checked as it would be carried
// out, answers as it would, and is not carried out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

bool dryRunOn = false;

// What the pass would have changed so far: files it would have deleted or moved away (device
// and inode), and paths it would have created. Later answers take them into account, so an
// older copy "deleted" before a move no longer stands in the move's way.
std::set<std::pair<dev_t, ino_t>> gone;
std::set<std::string> made;

// True when `path` would name a file now; `isDirectory` tells whether it is a directory.
bool present(const std::string& path, bool* isDirectory = nullptr) {
  struct stat st;
  if (isDirectory) *isDirectory = false;
  if (made.count(path)) return true;
  if (::lstat(path.c_str(), &st) != 0 || gone.count({st.st_dev, st.st_ino})) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

void markGone(const std::string& path) {
  if (made.erase(path)) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) gone.insert({st.st_dev, st.st_ino});
}

// 0 when a file can be created or removed in the directory of `path`, else the DOS code.
int writableDirectory(const std::string& path) {
  if (::access(internal::directoryOf(path).c_str(), W_OK | X_OK) == 0) return 0;
  return internal::codeForPath(errno, path);
}

}  // namespace

void setDryRun(bool on) {
  dryRunOn = on;
  gone.clear();
  made.clear();
}

bool isDryRun() { return dryRunOn; }

int dryRunCopy(std::string_view source, std::string_view destination, std::string& temp) {
  static unsigned counter = 0;
  std::string from = osPath(source), to = osPath(destination);
  if (!present(from)) return internal::codeForPath(ENOENT, from);
  ByteFile in;
  if (int code = openByteInput(source, in)) return code;
  closeByteFile(in);
  if (::access(internal::directoryOf(to).c_str(), W_OK | X_OK) != 0)
    return dosCodeFromErrno(errno, errno == ENOENT);
  // A temporary that exists only here; the copy's rename or replace gives it its name.
  temp = internal::directoryOf(to) + "/.dw" + std::to_string(::getpid()) + "-dry" +
         std::to_string(counter++) + ".tmp";
  made.insert(temp);
  return 0;
}

namespace internal {

int dryRunDelete(std::string_view path) {
  std::string p = osPath(path);
  bool isDirectory = false;
  int code = 0;
  if (!present(p, &isDirectory))
    code = codeForPath(ENOENT, p);
  else if (isDirectory)
    code = kAccessDenied;  // only plain files are deleted
  else
    code = writableDirectory(p);
  if (code == 0) markGone(p);
  return code;
}

int dryRunRename(std::string_view from, std::string_view to) {
  std::string f = osPath(from), t = osPath(to);
  struct stat fromDir, toDir;
  if (::stat(directoryOf(f).c_str(), &fromDir) != 0) return codeForPath(errno, f);
  if (::stat(directoryOf(t).c_str(), &toDir) != 0) return codeForPath(errno, t);
  if (fromDir.st_dev != toDir.st_dev) return dosCodeFromErrno(EXDEV);
  if (!present(f)) return codeForPath(ENOENT, f);
  if (present(t)) return kFileExists;
  if (int code = writableDirectory(f)) return code;
  if (int code = writableDirectory(t)) return code;
  markGone(f);
  made.insert(t);
  return 0;
}

int dryRunReplace(std::string_view from, std::string_view to) {
  std::string f = osPath(from), t = osPath(to);
  if (!present(f)) return codeForPath(ENOENT, t);
  markGone(f);
  markGone(t);
  made.insert(t);
  return 0;
}

void dryRunForget(std::string_view path) { markGone(osPath(path)); }

TextFile dryRunOutput(std::string_view path, bool replacedWhole, const char* doing) {
  std::string p = osPath(path);
  struct stat st;
  // What the real open refuses at the name: a symlink, FIFO or device, or a hard link.
  if (!replacedWhole && ::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      (!S_ISREG(st.st_mode) || st.st_nlink > 1))
    fatalStop(kAccessDenied, std::string(doing) + " " + displayPath(path) + ": " +
                                 std::string(refusalWords(S_ISREG(st.st_mode) ? kHardLinked
                                                                              : kNotPlain)));
  bool exists = ::stat(p.c_str(), &st) == 0;
  int code = 0;
  if (exists && S_ISDIR(st.st_mode))
    code = kAccessDenied;
  else if (exists && !replacedWhole)
    code = ::access(p.c_str(), W_OK) == 0 ? 0 : dosCodeFromErrno(errno);
  else
    code = writableDirectory(p);
  if (code != 0) fatalStop(code, std::string(doing) + " " + std::string(path));
  TextFile f;
  f.path = std::string(path);
  f.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (f.fd < 0) fatalStop(dosCodeFromErrno(errno), std::string(doing) + " " + f.path);
  f.writing = true;
  return f;
}

}  // namespace internal
}  // namespace dw
