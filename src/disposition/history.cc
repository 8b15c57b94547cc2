#include "disposition/history.h"

#include <algorithm>
#include <utility>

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
  for (std::size_t k = 51; k < 54 && k < line.size(); ++k) {
    char c = line[k];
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

std::vector<std::string> mergeHistory(RunState& state) {
  std::vector<std::string> merged;
  merged.reserve(state.lines.size() + state.historyList.size());
  // The run log has rebuilt the lines from the records, flags included.
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    bool keptOut = i < state.keepOutOfHistory.size() && state.keepOutOfHistory[i];
    if (!keptOut) merged.push_back(state.lines[i]);
  }
  merged.insert(merged.end(), std::make_move_iterator(state.historyList.begin()),
                std::make_move_iterator(state.historyList.end()));
  state.historyList.clear();
  state.historyList.shrink_to_fit();
  return merged;
}

void sortMergedList(std::vector<std::string>& merged) {
  // std::string compares as unsigned bytes, the order the file is kept in.
  std::sort(merged.begin(), merged.end());
}

bool readProcessedHistory(RunState& state) {
  state.historyList.clear();
  if (!fileExists(kHistoryFile)) {
    consoleWriteLine(kNoHistoryMessage);
    printSeparator();
    state.historyList.push_back(std::string(kCatalogueLineLength, ' '));
    return true;
  }
  TextFile file = openInput(kHistoryFile);
  while (!atEnd(file)) {
    // Cut or filled with blanks in place, as fitHistoryLine does, without a second copy.
    state.historyList.push_back(readLine(file));
    state.historyList.back().resize(kCatalogueLineLength, ' ');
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

}  // namespace

void writeProcessedHistory(RunState& state) {
  consoleWriteLine("");
  consoleWriteLine("");
  consoleWriteLine(kGeneratingHistory);
  state.mergedList = mergeHistory(state);
  writeTrace("New Processed File Ready");
  sortMergedList(state.mergedList);
  writeTrace("PRC Sorted");
  int today = todayNumber(state);
  // Written beside the old file and renamed over it, so a stop leaves the old history whole; the
  // temporary file was made before routing.
  TextFile file = state.historyOut.fd >= 0 ? std::exchange(state.historyOut, TextFile{})
                                           : openOutputAtomic(kHistoryFile);
  for (const std::string& line : state.mergedList) {
    if (!keepHistoryLine(line, today)) continue;
    consoleWriteLine(line);
    writeLine(file, line);
  }
  closeFile(file);
  printSeparator();
  writeTrace("PRC Printed");
}

}  // namespace dw
