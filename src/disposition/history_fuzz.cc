// Fuzzes the history: any bytes as DWARD.PRC, read as a plain reference reads them (a Ctrl-Z
// costs only its line), every line fitted to 64 characters, the order found as it is read, only
// lines out of order set aside, and the three-day rule agreeing with a plain reference, also
// through the merge and rewrite of the file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scratch_dir.h"
#include "disposition/history.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The three-day rule written out plainly. The day field is characters 52-54; blanks are
// skipped and the digits before any other character give its number.
bool referenceKeep(const std::string& line, int today) {
  std::string digits;
  for (int k = 51; k <= 53; ++k) {
    char c = line[k];
    if (c == ' ') continue;
    if (c < '0' || c > '9') break;
    digits += c;
  }
  if (today <= 999) return (digits.empty() ? 0 : std::stoi(digits)) > today - 3;
  if (digits.empty()) return false;
  // After 1999 the field holds the last three digits: today, yesterday or the day before.
  int field = std::stoi(digits);
  for (int back = 0; back <= 2; ++back)
    if (field == (today - back) % 1000) return true;
  return false;
}

// The history's lines read plainly: a byte-order mark at the start skipped; lines end at CR LF,
// CR or LF; a Ctrl-Z ends a line's text and a line that begins with one is no line; each line
// cut or filled with blanks to 64 characters.
std::vector<std::string> referenceLines(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(std::string("\r\n", 2), at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end;
    if (at < text.size()) at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
    if (!line.empty() && line[0] == '\x1A') continue;
    line = line.substr(0, line.find('\x1A'));
    line.resize(64, ' ');
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dwtest::enterScratchDirectory("dw-fuzz-history");
  static std::string console;
  if (FILE* f = std::fopen("DWARD.PRC", "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  dw::captureConsole(&console);
  console.clear();
  dw::RunState state;
  std::vector<std::string> history = referenceLines(data, size);  // every line, fitted
  try {
    dw::readProcessedHistory(state);
    check(state.historyFound);
  } catch (const dw::RunStop& stop) {
    check(stop.exitStatus == 255);
    return 0;
  }
  check(state.historyLineCount == history.size());
  check(state.historyInOrder == std::is_sorted(history.begin(), history.end()));
  // Only lines out of order are set aside: the rest, in file order, stand in order.
  check(state.historyAside.size() == state.historyAsideAt.size());
  check(std::is_sorted(state.historyAside.begin(), state.historyAside.end()));
  std::vector<std::string> rest;
  for (std::size_t i = 0, k = 0; i < history.size(); ++i) {
    if (k < state.historyAsideAt.size() && state.historyAsideAt[k] == i) {
      ++k;
      continue;
    }
    rest.push_back(history[i]);
  }
  check(rest.size() + state.historyAside.size() == history.size());
  check(std::is_sorted(rest.begin(), rest.end()));
  if (state.historyInOrder) check(state.historyAside.empty());
  for (const std::string& line : history) {
    check(line.size() == 64);
    check(line.find_first_of(std::string("\r\n", 2)) == std::string::npos);
  }

  // Days around the limits of the rule, and one taken from the input.
  int fromInput = size >= 2 ? (data[0] << 8 | data[1]) % 12000 : 0;
  const int days[] = {1, 2, 3, 110, 998, 999, 1000, 1001, 1002, 11679, fromInput};
  for (int today : days)
    for (const std::string& line : history)
      check(dw::keepHistoryLine(line, today) == referenceKeep(line, today));

  // The rewrite keeps exactly the lines the rule keeps, in byte order, each shown first.
  int today = days[sizeof days / sizeof days[0] - 1 - (size % 3)];
  std::vector<std::string> expected;
  for (const std::string& line : history)
    if (referenceKeep(line, today)) expected.push_back(line);
  std::sort(expected.begin(), expected.end());
  state.dayNumberText = std::to_string(today);
  try {
    dw::openHistoryRewrite(state);
    dw::writeProcessedHistory(state);
  } catch (const dw::RunStop&) {
    std::abort();
  }
  std::string file;
  for (const std::string& line : expected) file += line + "\r\n";
  check(dwtest::readFile("DWARD.PRC") == file);
  // Shown with their control characters as "?".
  for (const std::string& line : expected)
    check(console.find(dw::shownText(line) + "\n") != std::string::npos);
  return 0;
}
