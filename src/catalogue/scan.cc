#include "catalogue/scan.h"

#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"

namespace dw {

std::string incomingPattern(const RunState& state) { return state.config[kIncomingLine] + "\\*.*"; }

std::string scanErrorLine(int code) {
  std::string number = std::to_string(code);
  if (code >= 0) number.insert(0, 1, ' ');
  return "Error -> " + number + " ";
}

std::string searchFailedLine(std::string_view dosDir, std::string_view failure) {
  return "The incoming directory " + displayPath(dosDir) +
         " cannot be searched: " + std::string(failure);
}

std::string skippedNameLine(std::string_view dosDir, std::string_view name) {
  return "Left in place, not a DOS file name: " + displayPath(dosDir) + "/" + shownText(name);
}

namespace {

// Warns of the names the search has passed over so far, and forgets them.
void warnSkipped(FindHandle& search, std::string_view dosDir) {
  for (const std::string& name : search.skipped) consoleWarnLine(skippedNameLine(dosDir, name));
  search.skipped.clear();
}

// The directory part of a search pattern ("dir\*.*").
std::string_view patternDirectory(const std::string& pattern) {
  std::size_t cut = pattern.rfind('\\');
  return cut == std::string::npos ? std::string_view() : std::string_view(pattern).substr(0, cut);
}

// A search ends at the last file, or finds no directory it may read (the no-files end); any
// other failure (no descriptor left, an I/O error) is the pass's own and stops it.
void stopOnSearchFailure(int code, std::string_view dosDir) {
  if (code == 0 || code == kNoMoreFiles || code == kFileNotFound || code == kPathNotFound ||
      code == kAccessDenied)
    return;
  fatalStop(code, "searching " + displayPath(dosDir.empty() ? "." : dosDir));
}

}  // namespace

int countIncomingFiles(const std::string& pattern, bool* searchFailed) {
  std::string_view dosDir = patternDirectory(pattern);
  FindHandle search;
  FoundFile found;
  int count = 0;
  int code = findFirstFile(pattern, search, found, FindDetail::namesOnly);
  warnSkipped(search, dosDir);
  while (code == 0) {
    ++count;
    code = findNextFile(search, found);
    warnSkipped(search, dosDir);
  }
  stopOnSearchFailure(code, dosDir);
  // An empty directory is routine; a search that failed (no such directory) is a warning.
  if (count == 0 && code == kNoMoreFiles) consoleWriteLine(scanErrorLine(code));
  if (count == 0 && code != kNoMoreFiles) {
    consoleWarnLine(scanErrorLine(code));
    consoleWarnLine(searchFailedLine(dosDir, failureText(code)));
  }
  if (searchFailed) *searchFailed = count == 0 && code != kNoMoreFiles;
  return count;
}

int countFilesLeft(const std::string& pattern) {
  FindHandle search;
  FoundFile found;
  int count = 0;
  int code = findFirstFile(pattern, search, found, FindDetail::namesOnly);
  if (code != 0 && code != kNoMoreFiles) return -1;
  while (code == 0) {
    ++count;
    code = findNextFile(search, found);
  }
  return count + static_cast<int>(search.skipped.size());
}

void collectIncomingFiles(std::vector<DirEntry>& entries, int& count, int limit,
                          const std::string& pattern) {
  FindHandle search;
  FoundFile found;
  count = 0;
  entries.clear();
  // The name alone where the directory entry tells a plain file: the catalogue, which opens
  // each file, takes its size and times from the open file.
  int code = findFirstFile(pattern, search, found, FindDetail::namesOnly);
  // Files that arrived after the counting pass wait for the next run.
  while (code == 0 && count < limit) {
    DirEntry entry;
    entry.name = found.name;
    entry.name.resize(12, ' ');
    entry.size = found.size;
    entry.date = found.date;
    entry.time = found.time;
    entry.identity = found.identity;
    entry.described = found.described;
    entries.push_back(std::move(entry));
    ++count;
    code = findNextFile(search, found);
  }
  stopOnSearchFailure(code, patternDirectory(pattern));
}

namespace {

void noFilesFound() {
  consoleWriteLine("There were 'NO' files to be found!  Please check line #6 of the configuration");
  const std::string config(kConfigFile);
  consoleWriteLine("file (" + config +
                   ") to verfiy you have the correct directory specified.  You");
  consoleWriteLine("might also want to check that the ACONFIG.SKY file is sending the incoming");
  consoleWriteLine("data to the correct directory (Same directory as line #6 in " + config + ").");
  endRun("no-files");
}

}  // namespace

void countIncomingPhase(RunState& state) {
  state.countedFiles = countIncomingFiles(incomingPattern(state), &state.incomingSearchFailed);
  state.totalFiles = state.countedFiles;
  if (state.countedFiles == 0) noFilesFound();
}

void collectIncomingPhase(RunState& state) {
  collectIncomingFiles(state.entries, state.totalFiles, state.countedFiles, incomingPattern(state));
  if (state.totalFiles == 0) noFilesFound();
}

}  // namespace dw
