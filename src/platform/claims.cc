// Deleting a catalogued file: it is first set aside under a claim name in its own directory, so
// no other version that comes to its name meanwhile is ever deleted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

// The same file and version, the change time aside (the claim's rename moves it).
bool sameObject(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The DOS path of `name` in the directory of DOS path `path`.
std::string besideInDos(std::string_view path, std::string_view name) {
  std::size_t cut = path.rfind('\\');
  return (cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1))) +
         std::string(name);
}

}  // namespace

std::string claimNameOf(std::string_view name) {
  static const std::uint64_t pid = static_cast<std::uint64_t>(::getpid());  // never forks
  return claimName(pid, internal::unforeseenNumber(), name);
}

Claim claimForDeletion(std::string_view path, const FileIdentity& seen, ClaimedFile& claim) {
  claim = ClaimedFile{};
  claim.path = std::string(path);
  std::size_t cut = claim.path.rfind('\\');
  std::string name = cut == std::string::npos ? claim.path : claim.path.substr(cut + 1);
  std::string p = osPath(path);
  // Held open from before the check, so the object checked is the object claimed; one this
  // user may not read is checked by its name.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat held;
  int err = fd >= 0 ? (::fstat(fd, &held) == 0 ? 0 : errno)
                    : (::lstat(p.c_str(), &held) == 0 ? 0 : errno);
  claim.file.fd.reset(fd);
  // Its size as the CRC-32 read again takes it: the read goes to the end.
  if (err == 0) internal::describeInput(claim.file, held);
  if (err == ENOENT) return Claim::gone;
  if (err != 0) fatalStop(internal::codeForPath(err, p), "deleting " + displayPath(path));
  if (!S_ISREG(held.st_mode) || !(internal::identityOf(held) == seen)) return Claim::changed;
  // A name already taken (a claim a pass of the same process id left, a name someone put
  // there) is passed over for another.
  int code = kFileExists;
  for (int attempt = 0; attempt < 100 && code == kFileExists; ++attempt) {
    claim.claimPath = besideInDos(path, claimNameOf(name));
    code = tryRenameFile(path, claim.claimPath);
  }
  if (code == kFileNotFound) return Claim::gone;
  if (code != 0) fatalStop(code, "deleting " + displayPath(path));
  claim.claimed = true;
  if (isDryRun()) return Claim::taken;
  std::string c = osPath(claim.claimPath);
  struct stat at;
  if (::lstat(c.c_str(), &at) != 0 || !sameObject(at, held)) {
    putBackClaimed(claim);
    return Claim::changed;
  }
  return Claim::taken;
}

PutBack putBack(std::string_view moved, std::string_view original) {
  if (tryRenameFile(moved, original) == 0 || isDryRun()) return {};
  std::string m = osPath(moved);
  struct stat st;
  if (::lstat(m.c_str(), &st) != 0)
    return errno == ENOENT ? PutBack{.outcome = PutBack::removed, .leftAt = {}}
                           : PutBack{.outcome = PutBack::left, .leftAt = std::string(moved)};
  // A symlink, FIFO, socket or device holds nothing to lose: its name goes.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && ::unlink(m.c_str()) == 0)
    return {.outcome = PutBack::removed, .leftAt = {}};
  // A file, which may be a version of the one received, or a directory: beside its name, under
  // a claim name, which the next pass gives a plain file its name back from.
  std::size_t cut = original.rfind('\\');
  std::string name(cut == std::string_view::npos ? original : original.substr(cut + 1));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = besideInDos(original, claimNameOf(name));
    int code = tryRenameFile(moved, aside);
    if (code == 0) return {.outcome = PutBack::setAside, .leftAt = aside};
    if (code != kFileExists) break;
  }
  return {.outcome = PutBack::left, .leftAt = std::string(moved)};
}

bool putBackClaimed(ClaimedFile& claim) {
  closeByteFile(claim.file);
  if (!claim.claimed) return true;
  claim.claimed = tryRenameFile(claim.claimPath, claim.path) != 0;
  return !claim.claimed;
}

void deleteClaimed(ClaimedFile& claim) {
  closeByteFile(claim.file);
  if (int code = tryDeleteFile(claim.claimPath))
    fatalStop(code, "deleting " + displayPath(claim.path));
  claim.claimed = false;
}

std::vector<std::string> restoreClaimedFiles(std::string_view dir, std::vector<std::string>& left) {
  std::vector<std::string> restored;
  left.clear();
  std::string p = osPath(std::string(dir) + "\\.");
  DIR* d = p.empty() ? nullptr : ::opendir(p.c_str());
  if (!d) return restored;
  std::vector<std::string> claims;
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    if (!claimedName(e->d_name).empty() &&
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      claims.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(claims.begin(), claims.end());
  std::string base = std::string(dir) + "\\";
  for (const std::string& claimName : claims) {
    bool back = tryRenameFile(base + claimName, base + claimedName(claimName)) == 0;
    (back ? restored : left).push_back(back ? claimedName(claimName) : claimName);
  }
  std::sort(restored.begin(), restored.end());
  return restored;
}

bool changeTimeKept(std::string_view dir) {
  // FUSE (exFAT through FUSE reports the change time as the modification time), FAT, exFAT.
  static constexpr std::uint64_t kWithout[] = {0x65735546, 0x4d44, 0x2011BAB0};
  std::uint64_t type = 0;
  if (!internal::fileSystemType(osPath(std::string(dir) + "\\."), type)) return true;
  return std::find(std::begin(kWithout), std::end(kWithout), type) == std::end(kWithout);
}

}  // namespace dw
