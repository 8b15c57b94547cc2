#include "disposition/routing.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "catalogue/file_routines.h"
#include "disposition/audit_trail.h"
#include "disposition/copy_batch.h"
#include "disposition/journal.h"
#include "disposition/routing_rules.h"
#include "lists/exclude_list.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"
#include "run/trace.h"

namespace dw {

namespace {

struct Routing {
  RunState& state;
  bool copyMode = false;
  bool moveExcluded = false;
  CopyBatch copies = {};  // copy mode's moves waiting for their commit
  std::unordered_set<std::string_view> historyKeys = {};
  std::vector<std::string> changedDirectories = {};  // files entered or left them
  std::vector<bool> settled = {};  // the record's file is where the pass leaves it
  // The destination lines' texts that name the program, lists, log or report directory.
  std::vector<std::string> stationDestinations = {};
};

// The path that names directory `dir` (a configuration line's text, "\" at its end or not).
std::string directoryItself(const std::string& dir) {
  return !dir.empty() && dir.back() == '\\' ? dir + "." : dir + "\\.";
}

// The destinations that are one of the directories holding the station's own files.
std::vector<std::string> stationDestinations(const ConfigLines& config) {
  std::vector<std::string> own = {"."};
  for (int line : {kListsLine, kLogLine, kReportLine}) own.push_back(directoryItself(config[line]));
  std::vector<std::string> found;
  for (int line : kMoveTargetLines)
    for (const std::string& dir : own)
      if (sameFile(directoryItself(config[line]), dir)) {
        found.push_back(config[line]);
        break;
      }
  return found;
}

// How one kind of move is shown and recorded.
struct MoveRow {
  std::string_view text;     // of the report line
  bool reportFirst;          // the report line before the move (or after it)
  bool excludeForm;          // the overwrite warning's wording
  char flagAfterReplace;     // the action flag once an older copy was deleted; 0 keeps it
  AuditAct renamed, copied;  // the act in the audit trail, in rename and in copy mode
};

constexpr MoveRow kExcludedMove = {.text = kMovedExcluded,
                                   .reportFirst = false,
                                   .excludeForm = true,
                                   .flagAfterReplace = 0,
                                   .renamed = AuditAct::excludedSetAside,
                                   .copied = AuditAct::excludedSetAside};
constexpr MoveRow kNewMove = {.text = kMovedNew,
                              .reportFirst = true,
                              .excludeForm = false,
                              .flagAfterReplace = 'K',
                              .renamed = AuditAct::moved,
                              .copied = AuditAct::copied};

// Routing's console lines, worded as what would happen in a dry run; warnings and Kept lines
// also show on a quiet console.
void showLine(std::string_view line) {
  consoleWriteLine(isDryRun() ? dryRunWording(line) : std::string(line));
}

void showWarnLine(std::string_view line) {
  consoleWarnLine(isDryRun() ? dryRunWording(line) : std::string(line));
}

void writeLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) showWarnLine(line);
}

// The directory part of a path built as directory, "\", name.
std::string directoryPart(const std::string& path) { return path.substr(0, path.rfind('\\')); }

void noteChanged(std::vector<std::string>& dirs, const std::string& dir) {
  if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
}

// One syncfs per file system of `dirs`: it writes everything back at once, so the fsyncs that
// follow (which every file system honours, unlike syncfs on FUSE) find little left to do.
void syncFileSystems(const std::vector<std::string>& dirs) {
  std::vector<std::int64_t> done;
  for (const std::string& dir : dirs) {
    std::int64_t fs = fileSystemOf(dir + "\\.");
    if (std::find(done.begin(), done.end(), fs) != done.end()) continue;
    done.push_back(fs);
    syncFileSystemOf(dir + "\\.");
  }
}

// The audit trail's line for an act done on record `index`'s file, now at `path` (where it went,
// or for a deletion where it was).
void noteAct(Routing& r, std::size_t index, AuditAct act, const std::string& path,
             std::string_view why = {}) {
  const CatalogueRecord& record = r.state.records[index];
  recordAct(r.state.auditOut, act, path, record.size, record.crc, why);
}

// Prints a file's Kept line; its line stays out of the history.
void keepFile(Routing& r, std::size_t index, const std::string& line) {
  showWarnLine(line);
  r.state.keepOutOfHistory[index] = true;
  std::string name = displayName(r.state.lines[index]);
  noteAct(r, index, AuditAct::kept, r.state.config[kIncomingLine] + "\\" + name,
          keptReason(line, name));
}

// The Kept line of a copy the batch kept.
std::string keptCopyLine(const KeptCopy& k, std::string_view name) {
  switch (k.because) {
    case KeptBecause::flushFailed: return flushFailedLine(name, k.code);
    case KeptBecause::copyFailed: return copyFailedLine(name, k.code);
    case KeptBecause::changed: break;
  }
  return changedFileLine(name);
}

// Commits the waiting copies; each copy is then settled (durable under its final name, or
// removed with its Kept line: a source that cannot be deleted after this leaves a duplicate the
// next pass deletes), also when a deletion stops the run.
void finishPendingCopies(Routing& r) {
  std::vector<std::size_t> ids = waitingIds(r.copies);
  std::vector<KeptCopy> kept;
  auto settle = [&] {
    for (std::size_t id : ids) r.settled[id] = true;
    for (const KeptCopy& k : kept)
      keepFile(r, k.id, keptCopyLine(k, displayName(r.state.lines[k.id])));
  };
  try {
    // The journal names every copy before any source goes.
    if (!ids.empty()) syncIntentJournal(r.state);
    commitCopyBatch(r.copies, kept);
  } catch (const RunStop&) {
    settle();
    throw;
  }
  settle();
}

// After a rename: the object now at `target` must be the file the scan saw (a dry run looks at
// the source, which it did not move). Anything else, a symlink or directory swapped in for the
// file or a newer version of it, leaves the destination: back to incoming, with its Kept line,
// and a line saying where it was left when its name there was taken again. False then.
bool renamedTheFileSeen(Routing& r, std::size_t index, const std::string& source,
                        const std::string& target, const std::string& name) {
  if (holdsFileSeen(isDryRun() ? source : target, r.state.records[index].identity)) return true;
  PutBack back = putBack(target, source);
  keepFile(r, index, changedFileLine(name));
  if (back.outcome == PutBack::setAside || back.outcome == PutBack::left)
    showWarnLine(swappedInLeftLine(back.outcome == PutBack::setAside, displayPath(back.leftAt)));
  return false;
}

// Moves one file: a rename, or in copy mode a copy to a temporary name that becomes the
// target, and the source deleted, once the copy is on disk. Returns 0, or the code of a failed
// copy (the source then stays).
int moveFile(Routing& r, std::size_t index, const std::string& source, const std::string& target,
             AuditAct copied) {
  std::string dir = directoryPart(target);
  if (!r.copyMode) {
    journalAct(r.state, index, ActCheck::renamed, target);
    renameFile(source, target);
    noteChanged(r.changedDirectories, dir);
    return 0;
  }
  const CatalogueRecord& record = r.state.records[index];
  journalAct(r.state, index, ActCheck::copied, target);
  if (int code = addCopy(r.copies, index, source, target, record.identity, record.crc, copied)) {
    // No descriptor left is the pass's own want, not the file's: every copy after it would fail.
    if (code == kTooManyOpenFiles)
      fatalStop(code, "copying " + displayPath(source) + " to " + displayPath(target));
    return code;
  }
  noteChanged(r.changedDirectories, dir);
  if (copyBatchFull(r.copies)) finishPendingCopies(r);
  return 0;
}

// Makes every move of the pass durable before the history records it: incoming and each
// directory a file entered, flushed. A failure stops the run; the history is not rewritten.
void flushMoves(Routing& r) {
  if (r.changedDirectories.empty()) return;
  syncIntentJournal(r.state);
  std::vector<std::string> dirs = {r.state.config[kIncomingLine]};
  for (const std::string& dir : r.changedDirectories) noteChanged(dirs, dir);
  syncFileSystems(dirs);
  std::vector<int> codes = flushDirectories(dirs);
  for (std::size_t i = 0; i < dirs.size(); ++i)
    if (codes[i] != 0) fatalStop(codes[i], "flushing " + displayPath(dirs[i]));
}

// A move's report line; a dry run names the directory the file would go to.
void showMove(std::string_view text, const std::string& name, const std::string& target) {
  if (!isDryRun()) return showLine(reportLine(text, name));
  consoleWriteLine(dryRunWording(reportLine(text, name)) + wouldGoTo(directoryPart(target)));
}

// A target name held by a directory, FIFO or dangling symlink: the file stays, with its line.
void keepForTarget(Routing& r, std::size_t index, std::string_view text, const std::string& name,
                   const std::string& target) {
  showMove(text, name, target);
  keepFile(r, index, nonFileTargetLine(name, displayPath(target)));
}

// The overwrite warning, the bell and the wait, then the older copy deleted.
void replaceOlderCopy(bool excludeForm, const std::string& target) {
  writeLines(overwriteWarningLines(excludeForm, displayPath(target)));
  beep();
  waitSecondsOrKey(3);
  deleteFile(target);
}

// True when nothing holds the file's name in incoming any more.
bool vanished(const std::string& source) { return whatHoldsName(source) == NameHolder::nothing; }

// A failed move's Kept line: the source vanished (`gone`), or the copy failed.
void reportMoveFailure(Routing& r, std::size_t index, const std::string& name, int code,
                       bool gone) {
  if (code == 0) return;
  keepFile(r, index, gone ? vanishedFileLine(name) : copyFailedLine(name, code));
}

// Deletes a file routing has done with (an excluded file, a duplicate), with its report line;
// one that vanished first gets its Kept line instead, and the pass goes on.
void deleteRouted(Routing& r, std::size_t index, const std::string& source, std::string_view text,
                  const std::string& name) {
  journalAct(r.state, index, ActCheck::deleted, source);
  int code = tryDeleteFile(source);
  if (code == kFileNotFound) return keepFile(r, index, vanishedFileLine(name));
  if (code != 0) fatalStop(code, "deleting " + displayPath(source));
  noteChanged(r.changedDirectories, r.state.config[kIncomingLine]);
  noteAct(r, index, AuditAct::excludedDeleted, source);
  showLine(reportLine(text, name));
}

void leaveInPlace(Routing& r, std::size_t index, std::string_view text, const std::string& name,
                  const std::string& target) {
  showMove(text, name, target);
  keepFile(r, index, leftInPlaceLine(name));
}

// True when the file catalogued at `source` was written again in place at its size with its old
// date set back, which a rename would carry under the old CRC-32 into the history: its change
// time moved, or, where incoming keeps none of its own, its CRC-32 read again differs. Any other
// object or version at the name is met by the look after the rename.
bool rewrittenSinceCatalogued(const Routing& r, std::size_t index, const std::string& source) {
  const CatalogueRecord& record = r.state.records[index];
  if (r.copies.changeTimeKept) return rewrittenInPlace(source, record.identity);
  if (!holdsFileSeen(source, record.identity)) return false;
  CrcResult again = fileCrc32(source);
  return again.error == 0 && (again.changed || formatCrc(again.crc) != record.crc);
}

// Moves one file to `target` as `row` says. Rename mode tries the rename before any test of the
// target, as most targets do not exist: done, or refused (the run stops at once, with the report
// line where it always stands), or the target exists. An existing target that is the file
// itself or no plain file keeps the file; an older copy is replaced.
void moveToTarget(Routing& r, std::size_t index, const MoveRow& row, const std::string& source,
                  const std::string& target, const std::string& name) {
  // Never over the history, the configuration or another file the station keeps.
  if (!r.stationDestinations.empty() && isStationFileName(name) &&
      std::count(r.stationDestinations.begin(), r.stationDestinations.end(),
                 directoryPart(target))) {
    showMove(row.text, name, target);
    return keepFile(r, index, stationFileTargetLine(name, displayPath(target)));
  }
  if (!r.copyMode && rewrittenSinceCatalogued(r, index, source))
    return keepFile(r, index, changedFileLine(name));
  if (!r.copyMode) {
    journalAct(r.state, index, ActCheck::renamed, target);
    int code = tryRenameFile(source, target);
    if (code == 0 || (code != kFileExists && row.reportFirst)) showMove(row.text, name, target);
    if (code == kFileNotFound && vanished(source))
      return keepFile(r, index, vanishedFileLine(name));
    if (code != 0 && code != kFileExists) renameStop(code, source, target);
    if (code == 0) {
      noteChanged(r.changedDirectories, directoryPart(target));
      if (renamedTheFileSeen(r, index, source, target, name))
        noteAct(r, index, row.renamed, target);
      return;
    }
  }
  NameHolder holder = whatHoldsName(target);
  if (holder == NameHolder::nonFile) return keepForTarget(r, index, row.text, name, target);
  // Only an existing target can be the file itself.
  if (holder == NameHolder::plainFile && sameFile(source, target))
    return leaveInPlace(r, index, row.text, name, target);
  // A file system that folds case finds another file under a name spelt otherwise: it is no
  // older copy of this one and is never replaced.
  if (holder == NameHolder::plainFile) {
    std::string spelling = entrySpelling(target), own = osPath(target);
    own.erase(0, own.rfind('/') + 1);
    if (!spelling.empty() && spelling != own) {
      showMove(row.text, name, target);
      return keepFile(
          r, index,
          otherCaseTargetLine(name, displayPath(directoryPart(target) + "\\" + spelling)));
    }
  }
  // The older copy stays when there is no new one to take its place. With none in the way, a
  // copy's own open of its source finds one that vanished.
  if ((holder == NameHolder::plainFile || !r.copyMode) && vanished(source)) {
    if (row.reportFirst) showMove(row.text, name, target);
    return keepFile(r, index, vanishedFileLine(name));
  }
  if (holder == NameHolder::plainFile) {
    replaceOlderCopy(row.excludeForm, target);
    if (row.flagAfterReplace) r.state.records[index].action = row.flagAfterReplace;
    // Written again during the wait: the older copy is gone, the new version stays.
    if (!r.copyMode && rewrittenSinceCatalogued(r, index, source))
      return keepFile(r, index, changedFileLine(name));
  }
  if (row.reportFirst) showMove(row.text, name, target);
  int code = moveFile(r, index, source, target, row.copied);
  bool gone = code == kFileNotFound && vanished(source);
  if (!row.reportFirst && !gone) showMove(row.text, name, target);
  if (code == 0 && !r.copyMode && renamedTheFileSeen(r, index, source, target, name))
    noteAct(r, index, row.renamed, target);
  reportMoveFailure(r, index, name, code, gone);
}

void routeExcluded(Routing& r, std::size_t index, const std::string& source,
                   const std::string& name) {
  r.state.records[index].action = 'E';
  if (!r.moveExcluded) return deleteRouted(r, index, source, kDeletedExcluded, name);
  moveToTarget(r, index, kExcludedMove, source, r.state.config[kExcludeLine] + "\\" + name, name);
}

void routeNew(Routing& r, std::size_t index, const std::string& source, const std::string& name) {
  r.state.records[index].action = 'M';
  int line = chooseDestination(r.state.lines[index], r.state.counters);
  std::string target = r.state.config[static_cast<std::size_t>(line)] + "\\" + name;
  moveToTarget(r, index, kNewMove, source, target, name);
}

void routeOne(Routing& r, std::size_t index) {
  const std::string& line = r.state.lines[index];
  std::string name = displayName(line);
  std::string source = r.state.config[kIncomingLine] + "\\" + name;
  // Without its CRC the file can be told from no other: nothing is done with it.
  if (int code = r.state.records[index].crcError)
    return keepFile(r, index, unreadCrcLine(name, code));
  if (r.state.records[index].changedWhileRead) return keepFile(r, index, changedFileLine(name));
  if (matchesExcludeList(r.state.excludeList, line)) return routeExcluded(r, index, source, name);
  if (r.historyKeys.count(std::string_view(line).substr(0, kDuplicateKeyLength))) {
    r.state.records[index].action = 'D';
    // A new version written since the catalogue is no duplicate: the next pass takes it.
    const CatalogueRecord& record = r.state.records[index];
    journalAct(r.state, index, ActCheck::deleted, source);
    if (Claim claim =
            deleteIfCatalogued(source, record.identity, record.crc, r.copies.changeTimeKept);
        claim != Claim::taken)
      return keepFile(r, index,
                      claim == Claim::gone ? vanishedFileLine(name) : changedFileLine(name));
    noteChanged(r.changedDirectories, r.state.config[kIncomingLine]);
    noteAct(r, index, AuditAct::duplicateDeleted, source);
    showLine(reportLine(kDeletedDuplicate, name));
    return;
  }
  routeNew(r, index, source, name);
}

// A file left in incoming carries no action flag: the records say only what was done.
void clearKeptFlags(RunState& state) {
  for (std::size_t i = 0; i < state.records.size() && i < state.keepOutOfHistory.size(); ++i)
    if (state.keepOutOfHistory[i]) state.records[i].action = ' ';
}

// After a stop while routing: every file not settled stays out of the history; a copy still
// waiting keeps its source (its temporary goes when the run stops). With nothing moved or
// deleted the stop goes on at once; else the moves are flushed and the stop is left for the
// history to be written first.
void holdRoutingStop(Routing& r) {
  RunStop stop = *r.state.routingStop;
  abandonCopyBatch(r.copies);
  bool recorded = false;
  for (std::size_t i = 0; i < r.settled.size(); ++i) {
    if (!r.settled[i]) r.state.keepOutOfHistory[i] = true;
    recorded = recorded || !r.state.keepOutOfHistory[i];
  }
  clearKeptFlags(r.state);
  if (!recorded) {
    r.state.routingStop.reset();
    stopRun(stop.line, stop.exitStatus, stop.dosCode);
  }
  try {
    flushMoves(r);
  } catch (const RunStop&) {
    // Moves that may not be on disk are never recorded: both stops are shown.
    r.state.routingStop.reset();
    stopRun(stop.line, stop.exitStatus, stop.dosCode);
  }
  printSeparator();
}

}  // namespace

int routingDescriptors(const RunState& state) {
  return isSwitchOn(state.config[kCopyModeSwitch]) ? 3 : 2;
}

void putBackClaimedFiles(RunState& state) {
  const std::string& incoming = state.config[kIncomingLine];
  std::vector<std::string> left;
  for (const std::string& name : restoreClaimedFiles(incoming, left)) showLine(putBackLine(name));
  for (const std::string& name : left)
    showWarnLine(claimLeftLine(displayPath(incoming + "\\" + name)));
}

void routeIncomingFiles(RunState& state) {
  Routing r{.state = state,
            .copyMode = isSwitchOn(state.config[kCopyModeSwitch]),
            .moveExcluded = isSwitchOn(state.config[kMoveExcludedSwitch]),
            .copies = {.maxFiles = std::clamp<std::size_t>(
                           static_cast<std::size_t>(descriptorBudget()), 1, kMaxBatchFiles),
                       .changeTimeKept = changeTimeKept(state.config[kIncomingLine]),
                       .incoming = state.config[kIncomingLine],
                       .trail = &state.auditOut}};
  // The history reader kept only the lines whose key is one of this pass's files.
  for (const std::string& h : state.historyList)
    r.historyKeys.insert(std::string_view(h).substr(0, kDuplicateKeyLength));
  state.keepOutOfHistory.assign(state.records.size(), false);
  r.settled.assign(state.records.size(), false);
  r.stationDestinations = stationDestinations(state.config);
  state.routingStop.reset();
  state.stoppedRecord.reset();
  state.routedRecords = 0;
  // The directories files move between are looked at once each, not before every move.
  SteadyDirectories steady;
  {
    StopLineHold hold;
    std::size_t i = 0, count = std::min(state.records.size(), state.lines.size());
    try {
      for (; i < count; ++i) {
        routeOne(r, i);
        // A copy waiting for its flush is settled once its source is deleted.
        r.settled[i] = r.copies.waiting.empty() || r.copies.waiting.back().id != i;
      }
      finishPendingCopies(r);
    } catch (const RunStop& stop) {
      state.routingStop = stop;
      // The source whose deletion stopped a commit, else the record being routed.
      if (r.copies.stoppedAt)
        state.stoppedRecord = r.copies.stoppedAt;
      else if (i < count)
        state.stoppedRecord = i;
    }
    state.routedRecords = std::min(i + 1, count);
  }
  if (state.routingStop) return holdRoutingStop(r);
  clearKeptFlags(state);
  flushMoves(r);
  printSeparator();
}

}  // namespace dw
