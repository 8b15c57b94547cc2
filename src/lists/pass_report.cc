/*
 * Decides whether a run is the day's first pass and writes the report of expected files that did
 * not arrive. The title and the first-pass decision must be made before the report is written,
 * since it takes the title, pass text and day file name from the run state. Each expected name is
 * checked against the arrivals, then the exclude list, and what is left goes to the console and
 * the open report files.
 */
#include "lists/pass_report.h"

#include <unordered_set>

#include "lists/exclude_list.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"
#include "run/trace.h"

namespace dw {

namespace {

// Writes one Missed line, a warning, to the console, the pass report and, when open, the day
// pass file. The reports are read on a terminal too: an entry of the upload list is shown in
// them as on the console.
void writeReportLine(const std::string& line, TextFile& report, TextFile* dayPass) {
  consoleWriteLine(line, Priority::warning);
  std::string shown = shownText(line);
  writeLine(report, shown);
  if (dayPass) writeLine(*dayPass, shown);
}

}  // namespace

std::string composePassTitleText(std::string_view dateText, std::string_view timeText) {
  std::string title = std::string(kProgramTitle) + " Pass Analysis * ";
  title += dateText;
  title += " @ ";
  title += timeText;
  // Ends with a separator because the pass text is joined on when the header is composed.
  title += " * ";
  return title;
}

// Comparing as text gives time order because each part has two digits with leading zeros.
// "06:00:00" itself is not later.
bool startsAfterSixHundred(std::string_view timeText) { return timeText > "06:00:00"; }

std::string composeFirstHeaderLine(const ConfigLines& config) {
  return "Motherboard: " + config[kMotherboardLine] + "     Dish Type: " + config[kDishTypeLine];
}

std::string composeSecondHeaderLine(const ConfigLines& config) {
  return "Environment: " + config[kEnvironmentLine] + "     City / ST: " + config[kCityLine];
}

std::vector<std::string> composeReportHeader(const RunState& state) {
  return {state.passTitle + state.passText, "", composeFirstHeaderLine(state.config),
          composeSecondHeaderLine(state.config), ""};
}

std::string composeMissedLine(std::string_view expectedName) {
  return "Missed  ... This file was missed this run :  " + std::string(expectedName);
}

void composePassTitle(RunState& state) {
  state.passTitle = composePassTitleText(state.start.dateText, state.start.timeText);
}

void detectFirstPass(RunState& state) {
  std::string name = dayPassFileName(state.config[kReportLine], state.dayNumberText);
  // The values of a later pass are set first, so the early return below leaves a complete result.
  state.firstPassToday = false;
  state.dayPassFile.clear();
  state.passText = std::string(kNotFirstPassText);
  // Recorded before the time test, so it is right for an early start too.
  state.dayPassFound = fileExists(name);
  if (state.dayPassFound || !startsAfterSixHundred(state.start.timeText)) return;
  state.passText = std::string(kFirstPassText);
  state.firstPassToday = true;
  state.dayPassFile = name;
}

void writePassReport(RunState& state) {
  state.passReportPath = passReportFileName(state.config[kReportLine]);
  TextFile report = openOutput(state.passReportPath);
  TextFile dayPass;
  // The day file is opened on a first pass only; a later pass must leave the one already there as
  // it is.
  if (state.firstPassToday) dayPass = openOutput(state.dayPassFile);
  TextFile* dayPassOut = state.firstPassToday ? &dayPass : nullptr;

  std::vector<std::string> header = composeReportHeader(state);
  // The console gets the lines as composed. This must come before the next loop, which replaces
  // them with the form meant for the files.
  for (const std::string& line : header) consoleWriteLine(line);
  for (std::string& line : header) line = shownText(line);
  for (const std::string& line : header) writeLine(report, line);
  if (dayPassOut)
    for (const std::string& line : header) writeLine(dayPass, line);

  // Holds views of the entry names, so the entries must stay unchanged until the loop below is
  // done.
  std::unordered_set<std::string_view> arrived;
  for (int i = 0; i < state.totalFiles; ++i) arrived.insert(state.entries[i].name);
  state.counters.missedExcluded = 0;
  const auto sent = static_cast<std::size_t>(state.counters.filesSent);
  // Goes through the list itself, so a name expected twice and missing gets two lines and counts
  // twice.
  for (std::size_t k = 0; k < sent && k < state.expectedList.size(); ++k) {
    const std::string& name = state.expectedList[k];
    // Arrival is tested first, so an excluded file that did arrive is not counted in
    // missedExcluded.
    if (arrived.count(name) > 0) continue;
    if (matchesExcludeList(state.excludeList, name)) {
      ++state.counters.missedExcluded;
      continue;
    }
    writeReportLine(composeMissedLine(name), report, dayPassOut);
    ++state.counters.filesMissed;
  }
  closeFile(report);
  if (dayPassOut) closeFile(dayPass);
  printSeparator();
}

}  // namespace dw
