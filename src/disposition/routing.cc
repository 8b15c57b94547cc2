#include "disposition/routing.h"

#include <array>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "catalogue/catalogue.h"
#include "catalogue/file_routines.h"
#include "lists/exclude_list.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/trace.h"

namespace dw {

namespace {

std::string_view trimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view field(std::string_view line, std::size_t from, std::size_t length) {
  if (from >= line.size()) return {};
  return line.substr(from, length);
}

using Counter = int RunCounters::*;

struct DestinationRow {
  std::string_view prefix;
  std::size_t width;  // characters of the line compared, trailing blanks removed
  int configLine;
  std::array<Counter, 2> counters;
};

constexpr Counter kNone = nullptr;

// Tried in order; the first row whose prefix equals the line's first `width` characters wins.
// The "05" bundle row is handled apart, before the last rows.
constexpr std::array<DestinationRow, 26> kDestinationRows = {{
    {"0000FFFF", 8, 7, {&RunCounters::fidoFound, kNone}},
    {"WEATHMAP", 8, 11, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"SATELITE", 8, 11, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"RADAR", 5, 11, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"SHOW", 4, 11, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"USATODAY", 8, 11, {&RunCounters::usaTodayFound, &RunCounters::secureFound}},
    {"SPORT", 5, 11, {&RunCounters::sportsFound, &RunCounters::secureFound}},
    {"TVLIST", 6, 11, {kNone, kNone}},
    {"CRS", 3, 11, {kNone, kNone}},
    {"ROSE", 4, 11, {kNone, kNone}},
    {"PCUSENET", 8, 9, {&RunCounters::usenetFound, &RunCounters::secureFound}},
    {"MAJORNET", 8, 11, {kNone, kNone}},
    {"INTELEC", 7, 11, {kNone, kNone}},
    {"LEDGE", 5, 11, {kNone, kNone}},
    {"GLOBALNK", 8, 11, {kNone, kNone}},
    {"WGAMAIL", 8, 11, {kNone, kNone}},  // 8 characters: the base name WGAMAIL only
    {"FRENCH", 6, 11, {kNone, kNone}},
    {"HCNMAIL", 7, 11, {kNone, kNone}},
    {"CONNECT", 7, 11, {kNone, kNone}},
    {"ILINK", 5, 11, {kNone, kNone}},
    {"FMLYNET", 7, 11, {kNone, kNone}},
    {"FISHNET", 7, 11, {kNone, kNone}},
    {"WILDNET", 7, 11, {kNone, kNone}},
    {"SAFMAIL", 7, 11, {kNone, kNone}},
    {"SOM", 3, 11, {kNone, kNone}},
    {"WLA", 3, 11, {kNone, kNone}},
}};

constexpr int kOtherLine = 8;
constexpr int kBundleLine = 10;

}  // namespace

std::string displayName(std::string_view line) {
  std::string name(trimRight(field(line, 0, 8)));
  name += '.';
  std::string extension(field(line, 9, 3));
  extension.resize(3, ' ');
  return name + extension;
}

int leadingNumber(std::string_view text) {
  text = trimRight(text);
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

int bundleTestCount(std::string_view line) {
  int count = 1;
  int month = leadingNumber(field(line, 2, 2));
  if (month > 0 && month < 13) ++count;
  int day = leadingNumber(field(line, 4, 2));
  if (day > 0 && day < 32) ++count;
  return count;
}

int chooseDestination(std::string_view line, RunCounters& counters) {
  for (const DestinationRow& row : kDestinationRows) {
    if (trimRight(field(line, 0, row.width)) != row.prefix) continue;
    for (Counter c : row.counters)
      if (c) ++(counters.*c);
    return row.configLine;
  }
  if (field(line, 0, 2) == "05" && bundleTestCount(line) == 3) {
    ++counters.rimeFound;
    ++counters.secureFound;
    return kBundleLine;
  }
  return kOtherLine;
}

std::string reportLine(std::string_view text, std::string_view name) {
  return std::string(text) + std::string(name);
}

std::string dryRunWording(std::string_view line) {
  static constexpr std::pair<std::string_view, std::string_view> kWordings[] = {
      {"Moved   ", "Would move"},
      {"Deleted ", "Would delete"},
  };
  for (const auto& [done, would] : kWordings)
    if (line.substr(0, done.size()) == done)
      return std::string(would) + std::string(line.substr(done.size()));
  if (line == kHadToDelete) return std::string(kWouldDelete);
  return std::string(line);
}

std::vector<std::string> overwriteWarningLines(bool excludeForm, std::string_view targetPath) {
  return {"",
          " * * * W A R N I N G   M E S S A G E * * * ",
          "Check your batch files to insure you are",
          "processing all of your files each run.",
          "I had to DELETE the old copy that was left",
          excludeForm ? "before I could MOVE this new exclude file."
                      : "before I could MOVE this new incoming file.",
          std::string(targetPath)};
}

std::string copyFailedLine(std::string_view name, int code) {
  return "Kept    ... Copy failed: " + errorWords(code) + " (error " + std::to_string(code) +
         ") :  " + std::string(name);
}

std::string leftInPlaceLine(std::string_view name) {
  return "Kept    ... Source and target are one file :  " + std::string(name);
}

std::string flushFailedLine(std::string_view name, int code) {
  return "Kept    ... Flush to disk failed: " + errorWords(code) + " (error " +
         std::to_string(code) + ") :  " + std::string(name);
}

namespace {

// A copied file whose source waits for the flush of its copy.
struct PendingCopy {
  std::string source;
  std::string target;
  std::string name;
  std::int64_t fileSystem = -1;
  std::size_t index = 0;
};

struct Routing {
  RunState& state;
  bool copyMode = false;
  bool moveExcluded = false;
  std::unordered_set<std::string_view> historyKeys;
  std::vector<PendingCopy> pending;
};

// Every routing line reaches the console here; a dry run words it as what it would do.
void showLine(std::string_view line) {
  consoleWriteLine(isDryRun() ? dryRunWording(line) : std::string(line));
}

void writeLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) showLine(line);
}

// Flushes every destination file system of the waiting copies once, then deletes their
// sources. A source whose flush failed stays, and its line stays out of the history.
void flushPendingCopies(Routing& r) {
  std::vector<std::pair<std::int64_t, int>> synced;  // file system, flush result
  for (const PendingCopy& p : r.pending) {
    bool done = false;
    for (const auto& s : synced) done = done || s.first == p.fileSystem;
    if (!done) synced.emplace_back(p.fileSystem, syncFileSystemOf(p.target));
  }
  for (const PendingCopy& p : r.pending) {
    int code = 0;
    for (const auto& s : synced)
      if (s.first == p.fileSystem) code = s.second;
    if (code == 0) {
      deleteFile(p.source);
    } else {
      showLine(flushFailedLine(p.name, code));
      r.state.keepOutOfHistory[p.index] = true;
    }
  }
  r.pending.clear();
}

// Moves one file: a rename, or in copy mode a copy whose source is deleted once the copy is
// on disk. Returns 0, or the code of a failed copy (the source then stays).
int moveFile(Routing& r, std::size_t index, const std::string& source, const std::string& target,
             const std::string& name) {
  if (!r.copyMode) {
    renameFile(source, target);
    return 0;
  }
  int code = copyFile(source, target);
  if (code != 0) return code;
  startWriteBack(target);  // the disk writes while the next files are copied
  r.pending.push_back({source, target, name, fileSystemOf(target), index});
  if (r.pending.size() >= kMaxPendingCopies) flushPendingCopies(r);
  return 0;
}

// The overwrite warning, the bell and the wait, then the older copy deleted.
void replaceOlderCopy(bool excludeForm, const std::string& target) {
  writeLines(overwriteWarningLines(excludeForm, target));
  beep();
  waitSecondsOrKey(3);
  deleteFile(target);
}

void reportMoveFailure(Routing& r, std::size_t index, const std::string& name, int code) {
  if (code == 0) return;
  showLine(copyFailedLine(name, code));
  r.state.keepOutOfHistory[index] = true;
}

void leaveInPlace(Routing& r, std::size_t index, std::string_view text, const std::string& name) {
  showLine(reportLine(text, name));
  showLine(leftInPlaceLine(name));
  r.state.keepOutOfHistory[index] = true;
}

// Rename mode: most targets do not exist, so the rename is tried before any test of the target.
// True when the file was moved, or the rename was refused (renameFile then repeats it and stops
// the run, with the report line where it always stands: before a new file's move, after an
// excluded file's); false when the target exists.
bool renamedAtOnce(Routing& r, std::string_view text, bool reportFirst, const std::string& source,
                   const std::string& target, const std::string& name) {
  if (r.copyMode) return false;
  int code = tryRenameFile(source, target);
  if (code == kFileExists) return false;
  if (code != 0 && reportFirst) showLine(reportLine(text, name));
  if (code != 0) renameFile(source, target);
  if (code == 0 || !reportFirst) showLine(reportLine(text, name));
  return true;
}

void routeExcluded(Routing& r, std::size_t index, const std::string& source,
                   const std::string& name) {
  r.state.records[index].action = 'E';
  if (!r.moveExcluded) {
    deleteFile(source);
    showLine(reportLine(kDeletedExcluded, name));
    return;
  }
  std::string target = r.state.config[14] + "\\" + name;
  if (renamedAtOnce(r, kMovedExcluded, false, source, target, name)) return;
  // Only an existing target can be the file itself; most targets do not exist.
  bool exists = fileExists(target);
  if (exists && sameFile(source, target)) return leaveInPlace(r, index, kMovedExcluded, name);
  if (exists) replaceOlderCopy(true, target);
  int code = moveFile(r, index, source, target, name);
  showLine(reportLine(kMovedExcluded, name));
  reportMoveFailure(r, index, name, code);
}

void routeNew(Routing& r, std::size_t index, const std::string& source, const std::string& name) {
  CatalogueRecord& record = r.state.records[index];
  record.action = 'M';
  int line = chooseDestination(r.state.lines[index], r.state.counters);
  std::string target = r.state.config[static_cast<std::size_t>(line)] + "\\" + name;
  if (renamedAtOnce(r, kMovedNew, true, source, target, name)) return;
  bool exists = fileExists(target);
  if (exists && sameFile(source, target)) return leaveInPlace(r, index, kMovedNew, name);
  if (exists) {
    replaceOlderCopy(false, target);
    record.action = 'K';
  }
  showLine(reportLine(kMovedNew, name));
  reportMoveFailure(r, index, name, moveFile(r, index, source, target, name));
}

void routeOne(Routing& r, std::size_t index) {
  const std::string& line = r.state.lines[index];
  std::string name = displayName(line);
  std::string source = r.state.config[6] + "\\" + name;
  if (matchesExcludeList(r.state.excludeList, line)) return routeExcluded(r, index, source, name);
  if (r.historyKeys.count(std::string_view(line).substr(0, kDuplicateKeyLength))) {
    deleteFile(source);
    showLine(reportLine(kDeletedDuplicate, name));
    r.state.records[index].action = 'D';
    return;
  }
  routeNew(r, index, source, name);
}

}  // namespace

void routeIncomingFiles(RunState& state) {
  Routing r{state, isSwitchOn(state.config[16]), isSwitchOn(state.config[15]), {}, {}};
  // The history may be far longer than the pass: keep only the keys of this pass's files.
  std::unordered_set<std::string_view> incomingKeys(state.lines.size() * 2);
  for (const std::string& line : state.lines)
    incomingKeys.insert(std::string_view(line).substr(0, kDuplicateKeyLength));
  for (const std::string& h : state.historyList) {
    std::string_view key = std::string_view(h).substr(0, kDuplicateKeyLength);
    if (incomingKeys.count(key)) r.historyKeys.insert(key);
  }
  state.keepOutOfHistory.assign(state.records.size(), false);
  for (std::size_t i = 0; i < state.records.size() && i < state.lines.size(); ++i) routeOne(r, i);
  flushPendingCopies(r);
  printSeparator();
}

}  // namespace dw
