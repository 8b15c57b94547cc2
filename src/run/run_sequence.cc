#include "run/run_sequence.h"

#include "catalogue/catalogue.h"
#include "catalogue/scan.h"
#include "disposition/history.h"
#include "disposition/routing.h"
#include "lists/exclude_list.h"
#include "lists/expected_lists.h"
#include "lists/pass_report.h"
#include "platform/platform.h"
#include "reports/run_log.h"
#include "reports/statistics.h"
#include "run/config.h"
#include "run/trace.h"

namespace dw {

namespace {

constexpr std::string_view kNoticeLine =
    "* Sorts the feed's incoming files, keeps a three-day history, reports misses *";
constexpr std::string_view kTitleLine =
    "*                              Dishward v 1.01                               *";

}  // namespace

void startUp(RunState& state) {
  state.start.dateText = currentDate();
  state.start.timeText = currentTime();
  state.counters = RunCounters{};
  state.bannerLines = {std::string(kSeparator), std::string(kNoticeLine), std::string(kTitleLine),
                       std::string(kSeparator)};
  writeTrace("Initialization Complete");
  clearScreen();
  for (const std::string& line : state.bannerLines) consoleWriteLine(line);
  if (isDryRun()) consoleWriteLine(kDryRunNote);
  writeTrace("Set-Up Complete");
  state.start.timerValue = secondsSinceMidnight();
}

void runSequence(RunState& state) {
  startUp(state);
  readConfigLines(state);
  writeTrace("Read The Config File");
  normaliseConfigLines(state);
  writeTrace("Config Conversion");
  countIncomingPhase(state);
  writeTrace("Files Counted");
  collectIncomingPhase(state);
  writeTrace("Data Collected");
  buildCatalogue(state);
  loadExcludeList(state);
  writeTrace("Exclude List");
  composePassTitle(state);
  loadUploadList(state);
  writeTrace("Upload List");
  loadSecureList(state);
  writeTrace("Secure List");
  if (detectFirstPass(state)) writeTrace("1st Pass Analysis");
  writePassReport(state);
  writeTrace("NOT File");
  if (readProcessedHistory(state)) writeTrace("Processed Files Read");
  countReceivedFiles(state);
  writeTrace("True File Count Done");
  routeIncomingFiles(state);
  writeTrace("Files Moved");
  writeRunLog(state);
  writeTrace("Log File Created");
  writeProcessedHistory(state);
  computeReceptionPercentage(state);
  writeTrace("Percentages Finished");
  buildStatisticLines(state);
  writeTrace("Output Converted");
  writeStatisticsBlock(state);
  composeElapsedLine(state);
  writeTrace("Timer Finished");
  writeElapsedLine(state);
  writeTrace("Normal Exit");
}

int runDishward(bool dryRun) {
  setDryRun(dryRun);
  RunState state;
  int status = 0;
  try {
    runSequence(state);
  } catch (const RunStop& stop) {
    status = stop.exitStatus;
  }
  consoleFlush();
  return status;
}

}  // namespace dw
