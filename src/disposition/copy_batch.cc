#include "disposition/copy_batch.h"

#include <algorithm>
#include <utility>

#include "catalogue/catalogue.h"
#include "catalogue/file_routines.h"
#include "disposition/routing_rules.h"
#include "run/config.h"

namespace dw {

namespace {

// The directory part of a path built as directory, "\", name.
std::string directoryPart(const std::string& path) { return path.substr(0, path.rfind('\\')); }

// The file system of destination directory `dir` in batch.fileSystems, added with its way of
// flushing (chosen once per pass by its type) when it is new; its directory held open from
// before the batch's first copy there.
std::size_t fileSystemFor(CopyBatch& batch, const std::string& dir) {
  std::int64_t id = fileSystemOf(dir + "\\.");
  std::size_t at = 0;
  while (at < batch.fileSystems.size() && batch.fileSystems[at].id != id) ++at;
  if (at == batch.fileSystems.size())
    batch.fileSystems.push_back({.id = id, .batched = fileSystemSyncReportsAll(dir), .hold = {}});
  CopyFileSystem& fs = batch.fileSystems[at];
  // Without a hold the batch cannot learn of write errors on that file system: each copy is
  // flushed on its own.
  if (fs.hold.fd < 0 && openDirectoryHold(dir, fs.hold) != 0) fs.batched = false;
  return at;
}

// A copy that cannot take its name: its temporary removed, its source kept.
void drop(WaitingCopy& w, KeptBecause because, int code, std::vector<KeptCopy>& kept) {
  w.copy = PendingFile{};
  w.failed = true;
  kept.push_back({.id = w.id, .because = because, .code = code});
}

// On a batched file system each copy's data is written and waited for, then one file system
// flush makes all of it durable (should that flush fail, the commit flushes each copy there on
// its own, to find the ones that failed). Elsewhere the file system flush only starts the
// writing early; the commit flushes each copy on its own, before its rename.
void flushData(CopyBatch& batch, std::vector<KeptCopy>& kept) {
  for (std::size_t fs = 0; fs < batch.fileSystems.size(); ++fs) {
    const CopyFileSystem& there = batch.fileSystems[fs];
    if (!there.batched) {
      syncFileSystem(there.hold);
      continue;
    }
    std::vector<WaitingCopy*> copies;
    std::vector<PendingFile*> files;
    for (WaitingCopy& w : batch.waiting)
      if (w.fileSystem == fs && !w.failed) {
        copies.push_back(&w);
        files.push_back(&w.copy);
      }
    std::vector<int> codes;
    flushDataTogether(there.hold, files, codes);
    for (std::size_t i = 0; i < copies.size(); ++i)
      if (codes[i] != 0) drop(*copies[i], KeptBecause::flushFailed, codes[i], kept);
  }
}

// Commits every copy not dropped: each takes its final name (never over a file that took it
// meanwhile), and its directory is flushed. A copy whose data or directory could not be flushed
// is kept (its name may not be on disk, so its source must stay), as is one that could not take
// its name.
void nameCopies(CopyBatch& batch, std::vector<KeptCopy>& kept) {
  std::vector<WaitingCopy*> copies;
  std::vector<PendingFile*> files;
  for (WaitingCopy& w : batch.waiting)
    if (!w.failed) {
      copies.push_back(&w);
      files.push_back(&w.copy);
    }
  std::vector<CommitResult> results;
  commitFiles(files, Placing::noReplace, results);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    WaitingCopy& w = *copies[i];
    const CommitResult& r = results[i];
    w.named = r.code == 0;
    w.failed = r.code != 0;
    if (r.code == 0) continue;
    bool flush = r.failed == CommitStep::data || r.failed == CommitStep::directory;
    kept.push_back({.id = w.id,
                    .because = flush ? KeptBecause::flushFailed : KeptBecause::copyFailed,
                    .code = r.code});
  }
}

// A copy whose source is no longer the version catalogued (cut short or written again during
// its copy, or since) holds nothing the history could name: it is removed before it takes its
// name, its source kept. Where incoming keeps no change time of its own, the source's CRC-32 is
// read again.
void dropChangedSources(CopyBatch& batch, std::vector<KeptCopy>& kept) {
  for (WaitingCopy& w : batch.waiting) {
    if (w.failed) continue;
    bool changed = fileChangedSince(w.source, w.identity);
    if (!changed && !batch.changeTimeKept) {
      CrcResult again = fileCrc32(w.source);
      changed = again.error == 0 && (again.changed || formatCrc(again.crc) != w.crc);
    }
    if (changed) drop(w, KeptBecause::changed, 0, kept);
  }
}

}  // namespace

int addCopy(CopyBatch& batch, std::size_t id, const std::string& source, const std::string& target,
            const FileIdentity& identity, const std::string& crc, AuditAct act) {
  std::size_t fileSystem = fileSystemFor(batch, directoryPart(target));
  PendingFile copy;
  if (int code = copyToTemporary(source, target, Promise::durable, copy)) return code;
  batch.waiting.push_back({.id = id,
                           .source = source,
                           .target = target,
                           .act = act,
                           .identity = identity,
                           .crc = crc,
                           .fileSystem = fileSystem,
                           .copy = std::move(copy)});
  batch.bytes += identity.size;
  return 0;
}

bool copyBatchFull(const CopyBatch& batch) {
  return batch.waiting.size() >= std::max<std::size_t>(batch.maxFiles, 1) ||
         batch.bytes >= kCopyBatchBytes;
}

std::vector<std::size_t> waitingIds(const CopyBatch& batch) {
  std::vector<std::size_t> ids;
  for (const WaitingCopy& w : batch.waiting) ids.push_back(w.id);
  return ids;
}

void commitCopyBatch(CopyBatch& batch, std::vector<KeptCopy>& kept) {
  if (batch.waiting.empty()) return;
  flushData(batch, kept);
  for (CopyFileSystem& fs : batch.fileSystems) closeByteFile(fs.hold);
  dropChangedSources(batch, kept);
  nameCopies(batch, kept);
  std::vector<WaitingCopy> waiting = std::exchange(batch.waiting, {});
  batch.bytes = 0;
  bool deleted = false;
  for (const WaitingCopy& w : waiting) {
    if (!w.named) continue;
    Claim claim = Claim::taken;
    try {
      claim = deleteIfCatalogued(w.source, w.identity, w.crc, batch.changeTimeKept);
    } catch (const RunStop&) {
      batch.stoppedAt = w.id;
      throw;
    }
    // A source someone else deleted after its copy was made: the copy is the file, moved.
    if (claim == Claim::changed) {
      kept.push_back({.id = w.id, .because = KeptBecause::changed, .code = 0});
      continue;
    }
    deleted = true;
    if (batch.trail)
      recordAct(*batch.trail, w.act, w.target, std::to_string(w.identity.size), w.crc);
  }
  // A failure is met by the closing flush.
  if (deleted) syncDirectory(batch.incoming);
}

void abandonCopyBatch(CopyBatch& batch) {
  batch.waiting.clear();
  batch.bytes = 0;
  for (CopyFileSystem& fs : batch.fileSystems) closeByteFile(fs.hold);
}

Claim deleteIfCatalogued(const std::string& path, const FileIdentity& seen, const std::string& crc,
                         bool changeTimeKept) {
  ClaimedFile claim;
  Claim outcome = claimForDeletion(path, seen, claim);
  if (outcome != Claim::taken) return outcome;
  if (!changeTimeKept && !isDryRun()) {
    CrcResult again =
        claim.file.fd >= 0 ? openFileCrc32(claim.file) : CrcResult{.error = kAccessDenied};
    if (again.error != 0 || formatCrc(again.crc) != crc) {
      putBackClaimed(claim);
      return Claim::changed;
    }
  }
  deleteClaimed(claim);
  return Claim::taken;
}

// Removes what interrupted passes left in the directories this pass writes temporaries into
// (the destinations, the exclude directory when excluded files move there, the program
// directory, the metrics file's), one line for each file ("Would remove" in a dry run).
void removeLeftTemporaries(RunState& state) {
  std::vector<std::string> dirs;
  auto note = [&dirs](const std::string& dir) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  };
  for (int line : kMoveTargetLines)
    if (line != kExcludeLine || isSwitchOn(state.config[kMoveExcludedSwitch]))
      note(state.config[line]);
  note(".");
  if (!state.metricsFile.empty()) {
    std::size_t slash = state.metricsFile.find_last_of("/\\");
    note(slash == std::string::npos ? "." : slash == 0 ? "/" : state.metricsFile.substr(0, slash));
  }
  for (const std::string& dir : dirs)
    for (const std::string& name : removeStaleTemporaries(dir)) {
      std::string line = staleTemporaryLine(dir == "." ? name : displayPath(dir + "\\" + name));
      consoleWriteLine(isDryRun() ? dryRunWording(line) : line);
    }
}

}  // namespace dw
