// The checks every operation that changes the station makes before it acts, shared by the pass
// and the dry run, and the choice of how the acts are carried out.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

const internal::Effects* chosen = &internal::kRealEffects;

// 0 when the running user may do `mode` (access(2) bits) at `path` without following a
// symlink there, else the errno.
int accessError(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                          : errno;
}

// 0 when the running user may rename or delete `entry`, found at `path`, as far as a sticky
// directory holding it decides; else EPERM. Such a directory lets only the entry's owner, its
// own owner or root do either.
int stickyError(const std::string& path, const struct stat& entry) {
  struct stat dir;
  if (::stat(internal::directoryOf(path).c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return 0;
  uid_t me = ::geteuid();
  return me == 0 || me == entry.st_uid || me == dir.st_uid ? 0 : EPERM;
}

// The directory answers kept while a SteadyDirectories lives: each directory's mount, and the
// directories the running user may change. Only answers that allow are kept.
bool keepingAnswers = false;
std::vector<std::pair<std::string, internal::MountId>> keptMounts;
std::vector<std::string> keptChangeable;

bool kept(const std::vector<std::string>& dirs, const std::string& dir) {
  for (const std::string& d : dirs)
    if (d == dir) return true;
  return false;
}

// 0 when the running user may create and remove names in directory `dir`, else the errno. A
// symlink there is followed, as the system follows it to the directory it changes.
int changeError(const std::string& dir) {
  if (keepingAnswers && kept(keptChangeable, dir)) return 0;
  int err = ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
  if (err == 0 && keepingAnswers) keptChangeable.push_back(dir);
  return err;
}

// internal::mountOf for a directory, kept.
bool mountOfDirectory(const std::string& dir, internal::MountId& id) {
  if (keepingAnswers)
    for (const auto& [d, mount] : keptMounts)
      if (d == dir) {
        id = mount;
        return true;
      }
  if (!internal::mountOf(dir, id)) return false;
  if (keepingAnswers) keptMounts.emplace_back(dir, id);
  return true;
}

}  // namespace

bool keepDirectoryAnswers(bool on) {
  bool before = std::exchange(keepingAnswers, on);
  keptMounts.clear();
  keptChangeable.clear();
  return before;
}

namespace internal {

bool forgetDirectoryAnswers() {
  keptMounts.clear();
  keptChangeable.clear();
  return keepingAnswers;
}

}  // namespace internal

void setDryRun(bool on) {
  chosen = on ? &internal::kDryEffects : &internal::kRealEffects;
  internal::forgetDryRun();
}

bool isDryRun() { return chosen == &internal::kDryEffects; }

namespace internal {

const Effects& effects() { return *chosen; }

void useEffects(const Effects& acts) { chosen = &acts; }

Seen look(const std::string& path) {
  Seen seen;
  if (takenAsMade(path)) {
    seen.madeHere = true;
    seen.st.st_mode = S_IFREG | 0644;
    seen.st.st_nlink = 1;
    return seen;
  }
  if (path.empty())
    seen.err = ENOENT;
  else if (::lstat(path.c_str(), &seen.st) != 0)
    seen.err = errno;
  else if (takenAsGone(seen.st))
    seen.err = ENOENT;
  return seen;
}

Refusal refuseCreateBeside(const std::string& path) {
  if (int err = changeError(directoryOf(path))) return {codeForPath(err, path)};
  return {};
}

Refusal refuseOutput(const std::string& path) {
  Seen seen = look(path);
  if (seen.err == ENOENT) return refuseCreateBeside(path);
  if (seen.err != 0) return {codeForPath(seen.err, path)};
  if (!S_ISREG(seen.st.st_mode)) return {ownCode(kAccessDenied), kNotPlain};
  // Writing would reach the file under its other names too.
  if (seen.st.st_nlink > 1) return {ownCode(kAccessDenied), kHardLinked};
  if (seen.madeHere) return {};
  if (int err = accessError(path, W_OK)) return {dosCodeFromErrno(err)};
  return {};
}

Refusal refuseReplace(const std::string& path) {
  Seen seen = look(path);
  // The rename that puts the new file in place could not replace a directory.
  if (seen.err == 0 && S_ISDIR(seen.st.st_mode)) return {ownCode(kAccessDenied), kNotPlain};
  return refuseCreateBeside(path);
}

Refusal refuseDelete(const std::string& path) {
  Refusal inDirectory = refuseCreateBeside(path);
  // What is at the name the unlink itself answers (nothing there; a directory, EISDIR, or
  // another user's file in a sticky directory, EPERM: both access denied); a dry run, which
  // unlinks nothing, and a refusal, which the unlink never meets, look first.
  if (!isDryRun() && !inDirectory) return {};
  Seen seen = look(path);
  if (seen.err != 0) return {codeForPath(seen.err, path)};
  // The unlink's answer there.
  if (S_ISDIR(seen.st.st_mode)) return {dosCodeFromErrno(EISDIR)};
  if (inDirectory) return inDirectory;
  if (!seen.madeHere)
    if (int err = stickyError(path, seen.st)) return {dosCodeFromErrno(err)};
  return {};
}

int refuseRename(const std::string& from, const std::string& to) {
  // As rename checks: both directories found, one mount, the source there, no target, then
  // the right to change both directories.
  MountId fromMount, toMount;
  if (!mountOfDirectory(directoryOf(from), fromMount)) return codeForPath(errno, from);
  if (!mountOfDirectory(directoryOf(to), toMount)) return codeForPath(errno, to);
  if (!sameMount(fromMount, toMount)) return dosCodeFromErrno(EXDEV);
  Refusal fromDirectory = refuseCreateBeside(from);
  Refusal toDirectory = fromDirectory ? Refusal{} : refuseCreateBeside(to);
  // The source, the target and a sticky directory's rule the no-replace rename itself
  // answers, at once and in this order; a dry run, which renames nothing, and a refusal, which
  // the rename never meets, look first.
  if (!isDryRun() && !fromDirectory && !toDirectory) return 0;
  Seen source = look(from);
  if (source.err != 0) return codeForPath(source.err, from);
  Seen target = look(to);
  if (target.err == 0) return ownCode(kFileExists);
  if (target.err != ENOENT) return codeForPath(target.err, to);
  if (fromDirectory) return fromDirectory.code;
  if (toDirectory) return toDirectory.code;
  if (!source.madeHere)
    if (int err = stickyError(from, source.st)) return dosCodeFromErrno(err);
  return 0;
}

void refusalStop(const Refusal& refusal, std::string_view doing, std::string_view dosPath) {
  std::string line = std::string(doing) + " " + displayPath(dosPath);
  // A refusal of what is at the name has its own words, and no system error behind it.
  if (refusal.kind != 0) line += ": " + std::string(refusalWords(refusal.kind));
  if (refusal.kind != 0) ownCode(refusal.code);
  fatalStop(refusal.code, line);
}

bool fileSystemType(const std::string& path, std::uint64_t& type) {
  struct statfs st;
  if (path.empty() || ::statfs(path.c_str(), &st) != 0) return false;
  type = static_cast<std::uint64_t>(st.f_type) & 0xFFFFFFFFu;
  return true;
}

bool mountOf(const std::string& path, MountId& id) {
  struct statx stx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_MNT_ID, &stx) != 0) return false;
  id.device = (static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
  id.hasMount = (stx.stx_mask & STATX_MNT_ID) != 0;
  id.mount = id.hasMount ? stx.stx_mnt_id : 0;
  return true;
}

bool sameMount(const MountId& a, const MountId& b) {
  if (a.hasMount && b.hasMount) return a.mount == b.mount;
  return a.device == b.device;
}

}  // namespace internal
}  // namespace dw
