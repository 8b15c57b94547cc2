// Directory search for plain files, and the DOS packing of file times.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

// Holds one search between calls. It owns the open directory stream, which its destructor closes,
// so copying is deleted: two copies would close the same stream twice.
struct FindState {
  DIR* dir = nullptr;
  std::string dosDir;      // directory as given
  std::string exactName;   // set when the pattern names one file
  bool namesOnly = false;  // fill in the name alone, from the entry's type where given
  bool exactDone = false;

  FindState() = default;
  FindState(const FindState&) = delete;
  FindState& operator=(const FindState&) = delete;
  ~FindState() {
    if (dir) ::closedir(dir);
  }
};

// These are defined here because destroying or replacing the held state needs the complete
// FindState, which only this file defines.
FindHandle::FindHandle() = default;
FindHandle::FindHandle(FindHandle&&) noexcept = default;
FindHandle& FindHandle::operator=(FindHandle&&) noexcept = default;
FindHandle::~FindHandle() = default;

// Packs local time into the two DOS words: seven bits of years since 1980, four of month and five
// of day; then five bits of hour, six of minute and five of two-second steps. 15 March 2024
// 13:45:30 gives (44 << 9) | (3 << 5) | 15 = 0x586F and (13 << 11) | (45 << 5) | 15 = 0x6DAF.
void packDosDateTime(std::int64_t epochSeconds, std::uint16_t& date, std::uint16_t& time) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  // A year before 1980 would make the year field negative, so such a time, or one that cannot be
  // converted, becomes midnight on 1 January 1980.
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
    date = (0 << 9) | (1 << 5) | 1;
    time = 0;
    return;
  }
  // tm_year counts from 1900: 207 is 2107, or 1980 + 127, the last year seven bits hold. Later
  // times stop at that year's last two-second step.
  if (tm.tm_year > 207) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // A leap second of 60 would pack as 30, one past the field's highest valid value of 29.
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
}

namespace {

// Fills `found` when the entry is a plain, visible file with a DOS name; returns false otherwise,
// noting a plain file's name that is not a DOS name in `skipped`. A names-only search takes the
// type the directory entry gives where there is one.
bool acceptEntry(FindState& s, const char* name, FoundFile& found,
                 std::vector<std::string>& skipped, unsigned char type = DT_UNKNOWN) {
  if (name[0] == '.') return false;
  struct stat st;
  bool typeKnown = s.namesOnly && type != DT_UNKNOWN;
  if (typeKnown && type != DT_REG) return false;
  if (!typeKnown && ::fstatat(dirfd(s.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!typeKnown && !S_ISREG(st.st_mode)) return false;
  if (!isDosFileName(name)) {
    skipped.emplace_back(name);
    return false;
  }
  // A dry run finds the directory as the pass would by now: without a file it took as deleted.
  if (isDryRun() && internal::anyTakenAsGone()) {
    struct stat now;
    if (typeKnown && ::fstatat(dirfd(s.dir), name, &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (internal::takenAsGone(typeKnown ? now : st)) return false;
  }
  found.name = name;
  found.described = !typeKnown;
  if (typeKnown) return true;
  found.size = st.st_size;
  packDosDateTime(st.st_mtim.tv_sec, found.date, found.time);
  found.identity = internal::identityOf(st);
  return true;
}

}  // namespace

int findNextFile(FindHandle& handle, FoundFile& found) {
  FindState* s = handle.state.get();
  if (!s || !s->dir) return kNoMoreFiles;
  // An exact name is looked up directly, once, without reading the directory. No entry type is
  // passed, so even a names-only search stats it.
  if (!s->exactName.empty()) {
    if (s->exactDone) return kNoMoreFiles;
    s->exactDone = true;
    return acceptEntry(*s, s->exactName.c_str(), found, handle.skipped) ? 0 : kFileNotFound;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each turn because a failed stat in acceptEntry may have set it.
    errno = 0;
    dirent* e = ::readdir(s->dir);
    if (!e) return errno ? dosCodeFromErrno(errno) : kNoMoreFiles;
    if (acceptEntry(*s, e->d_name, found, handle.skipped, e->d_type)) return 0;
  }
}

int findFirstFile(std::string_view pattern, FindHandle& handle, FoundFile& found,
                  FindDetail detail) {
  handle.state = std::make_unique<FindState>();
  handle.skipped.clear();
  FindState& s = *handle.state;
  s.namesOnly = detail == FindDetail::namesOnly;
  std::size_t cut = pattern.find_last_of('\\');
  s.dosDir = cut == std::string_view::npos ? "" : std::string(pattern.substr(0, cut));
  std::string namePart(pattern.substr(cut == std::string_view::npos ? 0 : cut + 1));
  if (namePart != "*.*") {
    std::string name = osPath(namePart);
    // An exact name must itself be a plain DOS name: never a path of its own.
    if (!isDosFileName(name)) return kFileNotFound;
    s.exactName = name;
  }
  std::string dir = s.dosDir.empty() && cut == std::string_view::npos ? "." : osPath(s.dosDir);
  if (dir.empty() && s.dosDir.find('\0') == std::string::npos)
    dir.push_back('/');  // "\*.*": the root
  s.dir = ::opendir(dir.c_str());
  if (!s.dir) return dosCodeFromErrno(errno, errno == ENOENT);
  int code = findNextFile(handle, found);
  return code == kNoMoreFiles && !s.exactName.empty() ? kFileNotFound : code;
}

bool fileExists(std::string_view path) {
  struct stat st;
  std::string p = osPath(path);
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

NameHolder whatHoldsName(std::string_view path) {
  struct stat st;
  std::string p = osPath(path);
  // One lstat for the usual answers; only a symlink is followed, with a second look.
  if (::lstat(p.c_str(), &st) != 0) return NameHolder::nothing;
  // A dangling link still occupies the name, so it counts as a non-file. When the link resolves,
  // st is overwritten with its target, which decides the answer.
  if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0) return NameHolder::nonFile;
  return S_ISREG(st.st_mode) ? NameHolder::plainFile : NameHolder::nonFile;
}

std::int64_t modifiedAt(std::string_view path) {
  struct stat st;
  std::string p = osPath(path);
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// A name with nothing at it counts as unchanged; a symlink or directory now standing there counts
// as changed.
bool fileChangedSince(std::string_view path, const FileIdentity& seen) {
  struct stat st;
  std::string p = osPath(path);
  if (::lstat(p.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) || !(internal::identityOf(st) == seen);
}

// Returns the name as the directory spells it. An exact match wins over one differing in case:
// asked for "a.txt" where "A.TXT" is listed first, it still returns "a.txt". The result is empty
// when nothing matches or the directory cannot be opened.
std::string entrySpelling(std::string_view path) {
  std::string p = osPath(path);
  std::size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Folds ASCII letters only; other bytes must match exactly.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  auto foldedEqual = [&](std::string_view a) {
    if (a.size() != name.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  DIR* d = p.empty() || name.empty() ? nullptr : ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == name) {
      found = name;
      break;
    }
    // The first folded match is kept, but the scan goes on because an exact one may follow.
    if (found.empty() && foldedEqual(entry)) found = entry;
  }
  ::closedir(d);
  return found;
}

bool plainFileIdentity(std::string_view path, FileIdentity& identity) {
  struct stat st;
  std::string p = osPath(path);
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = internal::identityOf(st);
  return true;
}

namespace {

// The same file and version, the change time aside (a rename moves it).
bool sameVersion(const FileIdentity& now, const FileIdentity& seen) {
  return now.device == seen.device && now.inode == seen.inode && now.size == seen.size &&
         now.mtimeSec == seen.mtimeSec && now.mtimeNsec == seen.mtimeNsec;
}

}  // namespace

bool holdsFileSeen(std::string_view path, const FileIdentity& seen) {
  FileIdentity now;
  return plainFileIdentity(path, now) && sameVersion(now, seen);
}

bool rewrittenInPlace(std::string_view path, const FileIdentity& seen) {
  FileIdentity now;
  return plainFileIdentity(path, now) && sameVersion(now, seen) &&
         (now.ctimeSec != seen.ctimeSec || now.ctimeNsec != seen.ctimeNsec);
}

namespace internal {

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  // Inode numbers are unique only within one device, so both are needed to tell files apart.
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = st.st_size;
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  id.ctimeSec = st.st_ctim.tv_sec;
  id.ctimeNsec = st.st_ctim.tv_nsec;
  return id;
}

}  // namespace internal

}  // namespace dw
