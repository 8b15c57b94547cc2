#include "disposition/history.h"

#include <algorithm>
#include <deque>
#include <unordered_set>
#include <utility>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/station_names.h"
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

std::vector<std::string> routedLines(const RunState& state) {
  std::vector<std::string> lines;
  lines.reserve(state.records.size());
  for (const CatalogueRecord& record : state.records) lines.push_back(composeCatalogueLine(record));
  return lines;
}

std::vector<std::string> passHistoryLines(const RunState& state) {
  std::vector<std::string> lines = routedLines(state);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool keptOut = i < state.keepOutOfHistory.size() && state.keepOutOfHistory[i];
    if (keptOut) continue;
    if (kept != i) lines[kept] = std::move(lines[i]);
    ++kept;
  }
  lines.resize(kept);
  sortMergedList(lines);
  return lines;
}

void sortMergedList(std::vector<std::string>& merged) {
  // std::string compares as unsigned bytes, the order the file is kept in.
  std::sort(merged.begin(), merged.end());
}

namespace {

std::string_view duplicateKey(std::string_view line) { return line.substr(0, kDuplicateKeyLength); }

// The next line of the history file, fitted to 64 characters; false when none is left. The
// file is the program's own: a damaged line costs that line, never the lines after it.
bool readHistoryLine(TextFile& file, std::string& line) {
  if (!readOwnLine(file, line, kCatalogueLineLength)) return false;
  line.resize(kCatalogueLineLength, ' ');
  return true;
}

// How many lines ahead the choice of the lines out of order looks.
constexpr std::size_t kOrderWindow = 128;

// Picks, as the history is read, the lines that stand out of order, so that the rest can be
// streamed as they stand. A line below the last one kept in order is out of order; so is one
// above most of the lines that follow it within the window (a line damaged into a high value),
// which would otherwise put every later line out of order.
struct OrderSplit {
  std::vector<std::string> ring = std::vector<std::string>(kOrderWindow + 1);
  std::size_t begin = 0, end = 0;  // line numbers of the window's lines: [begin, end)
  std::deque<std::size_t> minima;  // the window's running minima, by line number
  std::string last;                // the last line kept in order
  bool haveLast = false;
  std::vector<std::string> aside;
  std::vector<std::size_t> asideAt;

  const std::string& at(std::size_t number) const { return ring[number % ring.size()]; }

  // True when the window's first line keeps the order.
  bool frontInOrder() const {
    const std::string& f = at(begin);
    if (haveLast && f < last) return false;
    if (minima.empty() || f <= at(minima.front())) return true;
    std::size_t below = 0, above = 0;
    for (std::size_t n = begin + 1; n < end; ++n) {
      const std::string& y = at(n);
      if (!(y < f)) {
        ++above;
      } else if (!haveLast || !(y < last)) {
        ++below;
      }
    }
    return below <= above;
  }

  void decideFront() {
    if (!minima.empty() && minima.front() == begin) minima.pop_front();
    if (frontInOrder()) {
      last.assign(at(begin));
      haveLast = true;
    } else {
      aside.push_back(at(begin));
      asideAt.push_back(begin);
    }
    ++begin;
  }

  void push(const std::string& line) {
    ring[end % ring.size()].assign(line);
    while (!minima.empty() && line < at(minima.back())) minima.pop_back();
    minima.push_back(end++);
    if (end - begin > kOrderWindow) decideFront();
  }

  void finish() {
    while (begin < end) decideFront();
  }
};

}  // namespace

void readProcessedHistory(RunState& state) {
  state.historyList.clear();
  state.historyLineCount = 0;
  state.historyInOrder = true;
  state.historyAside.clear();
  state.historyAsideAt.clear();
  state.historyFound = fileExists(kHistoryFile);
  state.historyRewrittenAt = -1;
  if (!state.historyFound) {
    consoleWriteLine(isDryRun() ? kNoHistoryDryRun : kNoHistoryMessage);
    printSeparator();
    return;
  }
  state.historyRewrittenAt = modifiedAt(kHistoryFile);
  // The history may be far longer than the pass: only lines that match a key of this pass's
  // files are kept, the first one of each key.
  std::unordered_set<std::string_view> wanted(state.lines.size() * 2);
  for (const std::string& line : state.lines) wanted.insert(duplicateKey(line));
  TextFile file = openInput(kHistoryFile);
  OrderSplit split;
  std::string line, previous;
  bool first = true;
  while (readHistoryLine(file, line)) {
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
    split.push(line);
    previous.swap(line);
  }
  split.finish();
  closeFile(file);
  for (const std::string& recovered : state.recoveredLines) {
    auto hit = wanted.find(duplicateKey(recovered));
    if (hit == wanted.end()) continue;
    wanted.erase(hit);
    state.historyList.push_back(recovered);
  }
  sortMergedList(split.aside);
  state.historyAside = std::move(split.aside);
  state.historyAsideAt = std::move(split.asideAt);
}

namespace {

// The day number this run's day number text reads as.
int todayNumber(const RunState& state) {
  int today = 0;
  for (char c : state.dayNumberText)
    if (c >= '0' && c <= '9') today = today * 10 + (c - '0');
  return today;
}

// The old history lines in ascending order, one at a time: the lines in order streamed from
// the file as they stand, merged with the few set aside when it was read.
struct OldLines {
  TextFile file;
  bool fromFile = false;  // `streamed` holds the file's next line in order
  std::string streamed;
  std::size_t lineNumber = 0;
  std::vector<std::size_t> asideAt;
  std::size_t skipped = 0;  // of asideAt
  std::vector<std::string> aside;
  std::size_t nextAside = 0;
  std::string line;  // the current line
};

// Reads the next line of the file that was not set aside.
void readStreamed(OldLines& old) {
  while ((old.fromFile = readHistoryLine(old.file, old.streamed))) {
    std::size_t number = old.lineNumber++;
    if (old.skipped < old.asideAt.size() && old.asideAt[old.skipped] == number) {
      ++old.skipped;
      continue;
    }
    return;
  }
}

OldLines openOldLines(RunState& state) {
  OldLines old;
  if (!state.historyFound) {
    // A missing history counts as one blank line, merged like any other.
    old.aside.push_back(std::string(kCatalogueLineLength, ' '));
    return old;
  }
  old.aside = std::move(state.historyAside);
  old.asideAt = std::move(state.historyAsideAt);
  old.file = openInput(kHistoryFile);
  readStreamed(old);
  return old;
}

// Moves to the next old line; false when there is none.
bool nextOldLine(OldLines& old) {
  bool asideLeft = old.nextAside < old.aside.size();
  if (old.fromFile && (!asideLeft || !(old.aside[old.nextAside] < old.streamed))) {
    old.line.swap(old.streamed);
    readStreamed(old);
    return true;
  }
  if (!asideLeft) return false;
  old.line.swap(old.aside[old.nextAside++]);
  return true;
}

}  // namespace

void openHistoryRewrite(RunState& state) {
  state.historyOut = openOutputAtomic(kHistoryFile, Promise::durable);
  reserveSpace(state.historyOut,
               static_cast<std::int64_t>((state.lines.size() + state.historyLineCount + 1) *
                                         (kCatalogueLineLength + 2)));
}

void writeProcessedHistory(RunState& state) {
  consoleWriteLine("");
  consoleWriteLine("");
  consoleWriteLine(isDryRun() ? kGeneratingHistoryDryRun : kGeneratingHistory);
  std::vector<std::string> fresh = passHistoryLines(state);
  if (!state.recoveredLines.empty()) {
    fresh.insert(fresh.end(), state.recoveredLines.begin(), state.recoveredLines.end());
    sortMergedList(fresh);
  }
  state.historyList.clear();
  state.historyList.shrink_to_fit();
  writeTrace("New Processed File Ready");
  OldLines old = openOldLines(state);
  writeTrace("PRC Sorted");
  int today = todayNumber(state);
  // A clock set back (a board without its clock battery) would drop every old line: the pass
  // whose clock is earlier than the history's last rewrite keeps them all.
  bool clockBehind = state.historyFound && state.start.epochSeconds >= 0 &&
                     state.historyRewrittenAt > state.start.epochSeconds;
  if (clockBehind) consoleWarnLine(kClockBehindHistory);
  // Written beside the old file and renamed over it, so a stop leaves the old history whole; the
  // temporary file was made before routing.
  TextFile file = std::exchange(state.historyOut, TextFile{});
  std::size_t k = 0;
  bool oldLeft = nextOldLine(old);
  while (oldLeft || k < fresh.size()) {
    bool takeOld = oldLeft && (k == fresh.size() || old.line < fresh[k]);
    const std::string& line = takeOld ? old.line : fresh[k];
    if (clockBehind || keepHistoryLine(line, today)) {
      consoleWriteLine(line);
      writeLine(file, line);
    }
    if (takeOld) {
      oldLeft = nextOldLine(old);
    } else {
      ++k;
    }
  }
  // The time of the rewrite is the latest clock a pass has seen, so that a pass whose clock is
  // set back again still finds it later than its own.
  if (state.start.epochSeconds >= 0)
    file.stampSeconds = std::max(state.start.epochSeconds, state.historyRewrittenAt);
  closeFile(file);
  closeFile(old.file);
  printSeparator();
  writeTrace("PRC Printed");
}

void mergeIntoHistory(const std::vector<std::string>& lines) {
  std::int64_t oldTime = modifiedAt(kHistoryFile);
  TextFile out = openOutputAtomic(kHistoryFile, Promise::durable);
  std::size_t k = 0;
  if (fileExists(kHistoryFile)) {
    TextFile in = openInput(kHistoryFile);
    std::string line;
    while (readHistoryLine(in, line)) {
      for (; k < lines.size() && lines[k] < line; ++k) writeLine(out, lines[k]);
      writeLine(out, line);
    }
    closeFile(in);
  }
  for (; k < lines.size(); ++k) writeLine(out, lines[k]);
  out.stampSeconds = std::max(epochSeconds(), oldTime);
  closeFile(out);
}

}  // namespace dw
