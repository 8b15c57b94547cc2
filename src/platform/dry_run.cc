// The dry run's acts: each operation has passed the same preflight as in a pass, and is then
// only taken as done, so later answers see the station as the pass would have left it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw::internal {

namespace {

// Files the pass would have deleted or moved away (device and inode), and paths it would have
// made. An older copy "deleted" before a move no longer stands in the move's way.
std::set<std::pair<dev_t, ino_t>> gone;
std::set<std::string> made;

void markGone(const std::string& path) {
  if (made.erase(path)) return;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) gone.insert({st.st_dev, st.st_ino});
}

// A file of the process's own in memory: what is written to it, cut, reserved, dated or given
// an owner there touches nothing in the station.
int memoryFile() {
  int fd = ::memfd_create("dishward-dry-run", MFD_CLOEXEC);
  return fd;
}

int dryOpenOutput(const std::string& path, int flags) {
  if (look(path).err == ENOENT && (flags & O_CREAT)) made.insert(path);
  return memoryFile();
}

int dryCreateNew(const std::string& path, unsigned) {
  if (look(path).err == 0) {
    errno = EEXIST;
    return -1;
  }
  made.insert(path);
  return memoryFile();
}

int dryUnlink(const std::string& path) {
  markGone(path);
  return 0;
}

// A stale temporary the pass would remove: named, not removed.
int dryUnlinkAt(int, const char*) { return 0; }

int dryRenameNoReplace(const std::string& from, const std::string& to) {
  markGone(from);
  made.insert(to);
  return 0;
}

int dryRenameOver(const std::string& from, const std::string& to) {
  if (look(from).err != 0) {
    errno = ENOENT;
    return -1;
  }
  markGone(from);
  markGone(to);
  made.insert(to);
  return 0;
}

// The source was opened and can be read; its bytes are not copied anywhere.
int dryCopyData(ByteFile&, ByteFile&) { return 0; }

int drySyncPath(const std::string&, int) { return 0; }

int drySyncOpen(int) { return 0; }

int drySyncFileSystem(int) { return 0; }

// The station lock is not taken: a dry run leaves a pass that starts meanwhile alone.
int dryLock(int) { return 0; }

}  // namespace

const Effects kDryEffects = {
    .openOutput = dryOpenOutput,
    .createNew = dryCreateNew,
    .unlink = dryUnlink,
    .unlinkAt = dryUnlinkAt,
    .renameNoReplace = dryRenameNoReplace,
    .renameOver = dryRenameOver,
    .copyData = dryCopyData,
    .syncPath = drySyncPath,
    .syncOpen = drySyncOpen,
    .syncFileSystem = drySyncFileSystem,
    .lock = dryLock,
};

bool takenAsGone(const struct stat& st) { return gone.count({st.st_dev, st.st_ino}) != 0; }

bool anyTakenAsGone() { return !gone.empty(); }

bool takenAsMade(const std::string& path) { return made.count(path) != 0; }

void forgetDryRun() {
  gone.clear();
  made.clear();
}

}  // namespace dw::internal
