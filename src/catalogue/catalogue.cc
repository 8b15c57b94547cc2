#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "catalogue/crc32.h"
#include "catalogue/day_number.h"
#include "catalogue/file_routines.h"
#include "platform/platform.h"
#include "run/trace.h"

namespace dw {

namespace {

std::string fitLeft(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

std::string twoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value);
  return text;
}

}  // namespace

std::string splitFileName(std::string_view entryName) {
  std::string f = fitLeft(entryName, 12);
  std::size_t dot = f.substr(0, 9).find('.');
  std::string namePart, extension;
  if (dot != std::string::npos) {
    namePart = f.substr(0, dot);
    extension = f.substr(dot + 1, 3);
  } else {
    namePart = f.substr(0, 8);
  }
  return fitLeft(namePart, 8) + " " + fitLeft(extension, 3);
}

std::string formatFileSize(std::int64_t size) {
  std::string text = std::to_string(size);
  // Sizes too wide for the field are shown in whole KiB, then whole MiB.
  if (text.size() > 8) text = std::to_string(size / 1024) + "K";
  if (text.size() > 8) text = std::to_string(size / (1024 * 1024)) + "M";
  return std::string(8 - std::min<std::size_t>(8, text.size()), ' ') + text;
}

std::string formatFileDate(std::uint16_t date) {
  unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980u + (date >> 9);
  return twoDigits(month) + "/" + twoDigits(day) + "/" + std::to_string(year);
}

std::string formatFileTime(std::uint16_t time) {
  unsigned seconds = 2u * (time & 0x1F), minutes = (time >> 5) & 0x3F, hours = time >> 11;
  return twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(seconds);
}

std::string formatCrc(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

std::string composeCatalogueLine(const CatalogueRecord& r) {
  std::string line;
  line.reserve(kCatalogueLineLength);
  line += fitLeft(r.name, 12);
  line += ' ';
  line += fitLeft(r.size, 8);
  line += ' ';
  line += fitLeft(r.date, 10);
  line += ' ';
  line += fitLeft(r.time, 8);
  line += ' ';
  line += fitLeft(r.crc, 8);
  line += ' ';
  line += fitLeft(r.day, 3);
  line += ' ';
  line += fitLeft(r.stamp, 5);
  line += ' ';
  line += r.action;
  line.resize(kCatalogueLineLength, ' ');
  return line;
}

namespace {

void formatRecords(RunState& state) {
  state.records.assign(static_cast<std::size_t>(state.totalFiles), CatalogueRecord{});
  for (int i = 0; i < state.totalFiles; ++i) {
    const DirEntry& e = state.entries[i];
    CatalogueRecord& r = state.records[i];
    r.name = splitFileName(e.name);
    r.size = formatFileSize(e.size);
    r.date = formatFileDate(e.date);
    r.time = formatFileTime(e.time);
    r.identity = e.identity;
  }
}

// Files opened ahead of the one being checksummed, in catalogue order, so that the kernel reads
// several at once while the pass reads one after another: at most kAheadFiles of them, with at
// most kAheadBytes asked for in all and kAheadFileBytes of any one file (the kernel's own
// read-ahead takes over in a longer file).
constexpr std::size_t kAheadFiles = 64;
constexpr std::int64_t kAheadBytes = 8 << 20;
constexpr std::int64_t kAheadFileBytes = 1 << 20;

struct AheadFile {
  ByteFile file;
  int openCode = 0;
  std::int64_t asked = 0;
};

std::string incomingPath(const RunState& state, int i) {
  return state.config[6] + "\\" + state.entries[i].name;
}

void computeCrcs(RunState& state) {
  std::deque<AheadFile> window;  // files `first` to `opened` - 1
  int opened = 0;
  std::int64_t asked = 0;
  for (int i = 0; i < state.totalFiles; ++i) {
    while (opened < state.totalFiles &&
           (opened == i || (window.size() < kAheadFiles && asked < kAheadBytes))) {
      AheadFile& a = window.emplace_back();
      std::string path = incomingPath(state, opened++);
      // A name holding a NUL is left to fileCrc32, which cuts it there.
      a.openCode = path.find('\0') == std::string::npos ? openByteInput(path, a.file) : -1;
      if (a.openCode != 0) continue;
      a.asked = std::min(a.file.size, kAheadFileBytes);
      readAhead(a.file, a.asked);
      asked += a.asked;
    }
    AheadFile current = window.front();
    window.pop_front();
    asked -= current.asked;
    std::string path = incomingPath(state, i);
    consoleWriteLine("Checking the CRC-32 value of " + displayPath(path));
    // A file that would not open ahead is tried again now, as it always was.
    CrcResult crc = current.openCode == 0 ? crcOfOpenFile(current.file) : fileCrc32(path);
    state.records[i].crc = formatCrc(crc.crc);
  }
  printSeparator();
}

void stampAndBuild(RunState& state) {
  stampRunDay(state);
  std::string day = dayField(state.dayNumberText);
  state.lines.clear();
  for (CatalogueRecord& r : state.records) {
    r.day = day;
    r.stamp = state.clockStamp;
    state.lines.push_back(composeCatalogueLine(r));
  }
}

// Sorts the lines, the records following their lines.
void sortLines(RunState& state) {
  std::vector<std::size_t> order(state.lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return state.lines[a] < state.lines[b]; });
  std::vector<std::string> lines;
  std::vector<CatalogueRecord> records;
  lines.reserve(order.size());
  records.reserve(order.size());
  for (std::size_t i : order) {
    lines.push_back(std::move(state.lines[i]));
    records.push_back(std::move(state.records[i]));
  }
  state.lines = std::move(lines);
  state.records = std::move(records);
}

void splitBack(RunState& state) {
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    const std::string& line = state.lines[i];
    CatalogueRecord& r = state.records[i];
    r.name = line.substr(0, 12);
    r.size = line.substr(13, 8);
    r.date = line.substr(22, 10);
    r.time = line.substr(33, 8);
    r.crc = line.substr(42, 8);
    r.day = line.substr(51, 3);
    r.stamp = line.substr(55, 5);
    r.action = ' ';
  }
}

}  // namespace

void buildCatalogue(RunState& state) {
  formatRecords(state);
  writeTrace("Data Formatted");
  computeCrcs(state);
  writeTrace("CRC-32 Complete");
  stampAndBuild(state);
  writeTrace("Julian Calculated");
  // Names within one directory differ, so any sort gives the one byte order.
  sortLines(state);
  writeTrace("Data Sorted");
  splitBack(state);
  writeTrace("Data Complete");
}

}  // namespace dw
