#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>

#include "catalogue/day_number.h"
#include "catalogue/file_routines.h"
#include "platform/platform.h"
#include "run/config.h"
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
  std::string f = fitLeft(entryName, kLineFields.name.width);
  std::size_t dot = f.substr(0, kNamePartField.width + 1).find('.');
  std::string namePart, extension;
  if (dot != std::string::npos) {
    namePart = f.substr(0, dot);
    extension = f.substr(dot + 1, kExtensionField.width);
  } else {
    namePart = f.substr(0, kNamePartField.width);
  }
  std::string field(kLineFields.name.width, ' ');
  field.replace(kNamePartField.at, kNamePartField.width, fitLeft(namePart, kNamePartField.width));
  field.replace(kExtensionField.at, kExtensionField.width,
                fitLeft(extension, kExtensionField.width));
  return field;
}

std::string formatFileSize(std::int64_t size) {
  std::string text = std::to_string(size);
  // Sizes too wide for the field are shown in whole KiB, then whole MiB.
  if (text.size() > kLineFields.size.width) text = std::to_string(size / 1024) + "K";
  if (text.size() > kLineFields.size.width) text = std::to_string(size / (1024 * 1024)) + "M";
  std::size_t width = kLineFields.size.width;
  return std::string(width - std::min(width, text.size()), ' ') + text;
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
  std::string line(kCatalogueLineLength, ' ');
  auto put = [&](LineField field, std::string_view text) {
    line.replace(field.at, field.width, fitLeft(text, field.width));
  };
  put(kLineFields.name, r.name);
  put(kLineFields.size, r.size);
  put(kLineFields.date, r.date);
  put(kLineFields.time, r.time);
  put(kLineFields.crc, r.crc);
  put(kLineFields.day, r.day);
  put(kLineFields.stamp, r.stamp);
  line[kLineFields.action.at] = r.action;
  return line;
}

namespace {

// The size, date, time and identity fields of entry `i`'s record.
void describeRecord(RunState& state, int i) {
  const DirEntry& e = state.entries[i];
  CatalogueRecord& r = state.records[i];
  r.size = formatFileSize(e.size);
  r.date = formatFileDate(e.date);
  r.time = formatFileTime(e.time);
  r.identity = e.identity;
}

void formatRecords(RunState& state) {
  state.records.assign(static_cast<std::size_t>(state.totalFiles), CatalogueRecord{});
  for (int i = 0; i < state.totalFiles; ++i) {
    state.records[i].name = splitFileName(state.entries[i].name);
    if (state.entries[i].described) describeRecord(state, i);
  }
}

std::string incomingPath(const RunState& state, int i);

// An entry the search named alone takes its size, time and identity from the file as opened
// for its CRC-32 (`opened`), else from what is at its name now; with nothing there they stay
// blank, as its CRC does.
void describeFromFile(RunState& state, int i, const ByteFile* opened) {
  DirEntry& e = state.entries[i];
  if (e.described) return;
  FileIdentity id;
  if (opened) id = identityOf(*opened);
  if (!opened && !plainFileIdentity(incomingPath(state, i), id)) return;
  e.size = id.size;
  packDosDateTime(id.mtimeSec, e.date, e.time);
  e.identity = id;
  e.described = true;
  describeRecord(state, i);
}

// Files opened ahead of the one being checksummed, in catalogue order, so that the kernel reads
// several at once while the pass reads one after another: at most kAheadFiles of them (fewer
// when the descriptor budget is smaller), with at most kAheadBytes asked for in all and
// kAheadFileBytes of any one file. A file asked for whole is never waited for in its middle; in
// a longer one the kernel's own read-ahead takes over where the hint ends. Only once a file was
// found not in memory: a warm pass opens nothing ahead.
constexpr std::size_t kAheadFiles = 64;
constexpr std::int64_t kAheadBytes = 8 << 20;
constexpr std::int64_t kAheadFileBytes = 4 << 20;

struct AheadFile {
  ByteFile file;
  int openCode = 0;
  std::int64_t asked = 0;
};

std::string incomingPath(const RunState& state, int i) {
  return state.config[kIncomingLine] + "\\" + state.entries[i].name;
}

void computeCrcs(RunState& state) {
  std::deque<AheadFile> window;  // files `first` to `opened` - 1
  int opened = 0;
  std::int64_t asked = 0;
  // The window never takes the descriptors the rest of the pass needs; one that runs out of
  // descriptors all the same stops growing there.
  std::size_t aheadFiles = std::min<std::size_t>(kAheadFiles, descriptorBudget());
  bool cold = false;  // a file read without a hint had to wait for the disk
  for (int i = 0; i < state.totalFiles; ++i) {
    while (opened < state.totalFiles &&
           (opened == i || (cold && window.size() < aheadFiles && asked < kAheadBytes))) {
      AheadFile& a = window.emplace_back();
      std::string path = incomingPath(state, opened++);
      // A name holding a NUL is left to fileCrc32, which cuts it there.
      a.openCode = path.find('\0') == std::string::npos ? openByteInput(path, a.file) : -1;
      if (a.openCode == kTooManyOpenFiles) aheadFiles = std::max<std::size_t>(window.size(), 1) - 1;
      if (a.openCode != 0) continue;
      if (!cold) continue;
      a.asked = std::min(a.file.size, kAheadFileBytes);
      readAhead(a.file, a.asked);
      asked += a.asked;
    }
    AheadFile current = std::move(window.front());
    window.pop_front();
    asked -= current.asked;
    std::string path = incomingPath(state, i);
    consoleWriteLine("Checking the CRC-32 value of " + displayPath(path));
    // A file that would not open ahead is tried again now, as it always was; if descriptors ran
    // out, after the window has given back its own.
    describeFromFile(state, i, current.openCode == 0 ? &current.file : nullptr);
    CrcResult crc = current.openCode == 0 ? openFileCrc32(current.file) : fileCrc32(path);
    if (crc.error == kTooManyOpenFiles && current.openCode != 0 && !window.empty()) {
      for (AheadFile& a : window) {
        closeByteFile(a.file);
        a.openCode = kTooManyOpenFiles;
        a.asked = 0;
      }
      asked = 0;
      aheadFiles = 0;
      crc = fileCrc32(path);
    }
    // A file read ahead is found in memory because of the hint: only the others tell.
    if (current.asked == 0) cold = cold || crc.waited;
    // A CRC that could not be read is no value: the field stays blank, and routing keeps the file.
    state.records[i].crcError = crc.error;
    state.records[i].changedWhileRead = crc.changed;
    state.records[i].crc = crc.error == 0 ? formatCrc(crc.crc) : std::string();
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
    r.name = lineField(line, kLineFields.name);
    r.size = lineField(line, kLineFields.size);
    r.date = lineField(line, kLineFields.date);
    r.time = lineField(line, kLineFields.time);
    r.crc = lineField(line, kLineFields.crc);
    r.day = lineField(line, kLineFields.day);
    r.stamp = lineField(line, kLineFields.stamp);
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
