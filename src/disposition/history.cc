#include "disposition/history.h"

#include <algorithm>
#include <utility>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/trace.h"

namespace dw {

std::string fitHistoryLine(std::string_view text) {
  std::string line(text.substr(0, kCatalogueLineLength));
  line.resize(kCatalogueLineLength, ' ');
  return line;
}

std::optional<int> dayFieldValue(std::string_view line) {
  std::optional<int> value;
  for (char c : lineField(line, kLineFields.day)) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    value = value.value_or(0) * 10 + (c - '0');
  }
  return value;
}

bool keepHistoryLine(std::string_view line, int today) {
  std::optional<int> day = dayFieldValue(line);
  if (today <= 999) return day.value_or(0) > today - 3;
  if (!day) return false;
  int age = ((today - *day) % 1000 + 1000) % 1000;
  return age <= 2;
}

std::vector<std::string> passHistoryLines(const RunState& state) {
  std::vector<std::string> lines;
  lines.reserve(state.lines.size());
  // The run log has rebuilt the lines from the records, flags included.
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    bool keptOut = i < state.keepOutOfHistory.size() && state.keepOutOfHistory[i];
    if (!keptOut) lines.push_back(state.lines[i]);
  }
  sortMergedList(lines);
  return lines;
}

void sortMergedList(std::vector<std::string>& merged) {
  // std::string compares as unsigned bytes, the order the file is kept in.
  std::sort(merged.begin(), merged.end());
}

namespace {

std::string_view duplicateKey(std::string_view line) {
  return line.substr(0, kDuplicateKeyLength);
}

// The next line of the history file, fitted to 64 characters in place.
void readHistoryLine(TextFile& file, std::string& line) {
  readLineInto(file, line);
  line.resize(kCatalogueLineLength, ' ');
}

}  // namespace

bool readProcessedHistory(RunState& state) {
  state.historyList.clear();
  state.historyLineCount = 0;
  state.historyInOrder = true;
  state.historyFound = fileExists(kHistoryFile);
  if (!state.historyFound) {
    consoleWriteLine(kNoHistoryMessage);
    printSeparator();
    return true;
  }
  // The history may be far longer than the pass: only lines that match a key of this pass's
  // files are kept, the first one of each key.
  std::unordered_set<std::string_view> wanted(state.lines.size() * 2);
  for (const std::string& line : state.lines) wanted.insert(duplicateKey(line));
  TextFile file = openInput(kHistoryFile);
  std::string line, previous;
  bool first = true;
  while (!atEnd(file)) {
    readHistoryLine(file, line);
    ++state.historyLineCount;
    if (!first && line < previous) state.historyInOrder = false;
    first = false;
    if (!wanted.empty()) {
      auto hit = wanted.find(duplicateKey(line));
      if (hit != wanted.end()) {
        wanted.erase(hit);
        state.historyList.push_back(line);
      }
    }
    previous.swap(line);
  }
  closeFile(file);
  return false;
}

namespace {

// The day number this run's day number text reads as.
int todayNumber(const RunState& state) {
  int today = 0;
  for (char c : state.dayNumberText)
    if (c >= '0' && c <= '9') today = today * 10 + (c - '0');
  return today;
}

// The old history lines in ascending order, one at a time: read from the file as they stand
// when it was in order, else from memory.
struct OldLines {
  bool streaming = false;
  TextFile file;
  std::vector<std::string> held;
  std::size_t next = 0;
  std::string line;  // the current line
};

OldLines openOldLines(const RunState& state) {
  OldLines old;
  if (!state.historyFound) {
    // A missing history counts as one blank line, merged like any other.
    old.held.push_back(std::string(kCatalogueLineLength, ' '));
    return old;
  }
  old.file = openInput(kHistoryFile);
  if (state.historyInOrder) {
    old.streaming = true;
    return old;
  }
  // Edited out of order: sorted whole.
  while (!atEnd(old.file)) {
    old.held.emplace_back();
    readHistoryLine(old.file, old.held.back());
  }
  closeFile(old.file);
  sortMergedList(old.held);
  return old;
}

// Moves to the next old line; false when there is none.
bool nextOldLine(OldLines& old) {
  if (!old.streaming) {
    if (old.next == old.held.size()) return false;
    old.line.swap(old.held[old.next++]);
    return true;
  }
  if (atEnd(old.file)) return false;
  readHistoryLine(old.file, old.line);
  return true;
}

}  // namespace

void writeProcessedHistory(RunState& state) {
  consoleWriteLine("");
  consoleWriteLine("");
  consoleWriteLine(kGeneratingHistory);
  std::vector<std::string> fresh = passHistoryLines(state);
  state.historyList.clear();
  state.historyList.shrink_to_fit();
  writeTrace("New Processed File Ready");
  OldLines old = openOldLines(state);
  writeTrace("PRC Sorted");
  int today = todayNumber(state);
  // Written beside the old file and renamed over it, so a stop leaves the old history whole; the
  // temporary file was made before routing.
  TextFile file = state.historyOut.fd >= 0 ? std::exchange(state.historyOut, TextFile{})
                                           : openOutputAtomic(kHistoryFile);
  std::size_t k = 0;
  bool oldLeft = nextOldLine(old);
  while (oldLeft || k < fresh.size()) {
    bool takeOld = oldLeft && (k == fresh.size() || old.line < fresh[k]);
    const std::string& line = takeOld ? old.line : fresh[k];
    if (keepHistoryLine(line, today)) {
      consoleWriteLine(line);
      writeLine(file, line);
    }
    if (takeOld) {
      oldLeft = nextOldLine(old);
    } else {
      ++k;
    }
  }
  closeFile(file);
  if (old.streaming) closeFile(old.file);
  printSeparator();
  writeTrace("PRC Printed");
}

}  // namespace dw
