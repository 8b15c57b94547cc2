// The commit that puts a new file in place: written under a temporary beside its target, its
// data flushed as its promise asks, renamed into place, its directory flushed for durability.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

int prepareFile(std::string_view target, Promise promise, PendingFile& pending, TempAccess access) {
  pending = PendingFile{};
  pending.target = std::string(target);
  pending.promise = promise;
  return createTempBeside(target, pending.file, pending.temp.path, access);
}

namespace {

// The roll-back: the temporary closed and removed, the target left as it was.
CommitResult rollBack(PendingFile& pending, CommitStep step, int code) {
  pending.file.fd.reset();
  pending.temp.reset();
  return {.code = code, .failed = step};
}

// Every step but the directory's flush: the data flushed as the promise asks, the file closed
// and renamed into place.
CommitResult place(PendingFile& pending, Placing placing) {
  if (pending.promise != Promise::whole && !pending.dataDurable) {
    if (int code = syncOpenFile(pending.file)) return rollBack(pending, CommitStep::data, code);
    pending.dataDurable = true;
  }
  if (int code = closeByteFile(pending.file)) return rollBack(pending, CommitStep::close, code);
  int code = placing == Placing::replace ? replaceFile(pending.temp.path, pending.target)
                                         : tryRenameFile(pending.temp.path, pending.target);
  if (code != 0) return rollBack(pending, CommitStep::rename, code);
  pending.temp.release();
  return {};
}

}  // namespace

CommitResult commitFile(PendingFile& pending, Placing placing) {
  PendingFile* files[] = {&pending};
  std::vector<CommitResult> results;
  commitFiles(files, placing, results);
  return results[0];
}

void commitFiles(std::span<PendingFile* const> files, Placing placing,
                 std::vector<CommitResult>& results) {
  results.assign(files.size(), {});
  // The directories the durable ones entered, each flushed once after all the renames.
  std::vector<std::string> dirs;
  std::vector<std::size_t> dirOf(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    results[i] = place(*files[i], placing);
    if (results[i].code != 0 || files[i]->promise != Promise::durable) continue;
    std::string dir = internal::directoryOf(osPath(files[i]->target));
    std::size_t at = 0;
    while (at < dirs.size() && dirs[at] != dir) ++at;
    if (at == dirs.size()) dirs.push_back(dir);
    dirOf[i] = at;
  }
  std::vector<int> codes;
  for (const std::string& dir : dirs) codes.push_back(internal::syncDirectoryAt(dir));
  for (std::size_t i = 0; i < files.size(); ++i)
    if (results[i].code == 0 && files[i]->promise == Promise::durable && codes[dirOf[i]] != 0)
      results[i] = {.code = codes[dirOf[i]], .failed = CommitStep::directory};
}

int flushDataTogether(const ByteFile& hold, std::span<PendingFile* const> files,
                      std::vector<int>& codes) {
  codes.assign(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) codes[i] = waitForWriteBack(files[i]->file);
  int code = syncFileSystem(hold);
  if (code != 0) return code;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (codes[i] == 0) files[i]->dataDurable = true;
  return 0;
}

std::vector<int> flushDirectories(const std::vector<std::string>& dirs) {
  std::vector<int> codes;
  codes.reserve(dirs.size());
  for (const std::string& dir : dirs) codes.push_back(syncDirectory(dir));
  return codes;
}

}  // namespace dw
