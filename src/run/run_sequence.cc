#include "run/run_sequence.h"

#include <optional>

#include "catalogue/catalogue.h"
#include "catalogue/scan.h"
#include "disposition/audit_trail.h"
#include "disposition/copy_batch.h"
#include "disposition/history.h"
#include "disposition/journal.h"
#include "disposition/routing.h"
#include "lists/exclude_list.h"
#include "lists/expected_lists.h"
#include "lists/pass_report.h"
#include "platform/platform.h"
#include "reports/pass_end.h"
#include "reports/run_log.h"
#include "reports/statistics.h"
#include "run/check.h"
#include "run/config.h"
#include "run/station_names.h"
#include "run/trace.h"

namespace dw {

namespace {

constexpr std::string_view kNoticeLine =
    "* Sorts the feed's incoming files, keeps a three-day history, reports misses *";

// The run log, then the history. Once files have moved, the history is rewritten even when
// routing stopped or the log fails; the run then stops with routing's error, else the log's.
void writeLogAndHistory(RunState& state) {
  std::optional<RunStop> logStop;
  try {
    StopLineHold hold;
    writeRunLog(state);
  } catch (const RunStop& stop) {
    logStop = stop;
  }
  if (!logStop) writeTrace("Log File Created");
  writeProcessedHistory(state);
  closeIntentJournal(state);
  if (state.routingStop) {
    if (logStop) consoleWarnLine(logStop->line, Priority::error);
    logStop = state.routingStop;
  }
  if (logStop) stopRun(logStop->line, logStop->exitStatus, logStop->dosCode);
}

}  // namespace

std::string bannerTitleLine() {
  // Centred between the asterisks, the odd blank on the right.
  std::size_t inside = kSeparator.size() - 2, left = (inside - kProgramTitle.size()) / 2;
  std::string line = "*" + std::string(left, ' ') + std::string(kProgramTitle);
  line.resize(kSeparator.size() - 1, ' ');
  return line + "*";
}

std::string lockHeldLine(long holder, std::string_view lock) {
  std::string who = holder > 0 ? "process " + std::to_string(holder) : "another process";
  return "Another pass is running (" + who + " holds " +
         std::string(lock.empty() ? kLockFile : lock) + "): nothing was touched.";
}

std::string incomingLockName(std::string_view dir) { return "the lock of " + displayPath(dir); }

namespace {

void lockIncoming(std::string_view dir) {
  long holder = 0;
  if (!lockIncomingDirectory(dir, holder))
    stopRun(lockHeldLine(holder, incomingLockName(dir)), kExitLocked);
}

}  // namespace

void takeStationLock() {
  long holder = 0;
  if (!lockForProcess(kLockFile, holder)) stopRun(lockHeldLine(holder), kExitLocked);
  if (std::optional<std::string> incoming = incomingDirectoryNamed()) lockIncoming(*incoming);
}

void lockIncomingPhase(RunState& state) {
  lockIncoming(incomingDirectoryOf(state.config[kIncomingLine]));
}

void prepareRecords(RunState& state) {
  openHistoryRewrite(state);
  openRunLog(state);
  openAuditTrail(state);
  // A dry run holds a stand-in descriptor for each lock the pass holds, so it stops where the
  // pass would. The journal's descriptor is counted before it is opened.
  if (!haveFreeDescriptors(routingDescriptors(state) + 1))
    fatalStop(kTooManyOpenFiles, "before moving any file: no descriptor is left for the moves");
  openIntentJournal(state);
}

void startUp(RunState& state) {
  state.start.dateText = currentDate();
  state.start.timeText = currentTime();
  state.start.epochSeconds = epochSeconds();
  state.counters = RunCounters{};
  state.bannerLines = {std::string(kSeparator), std::string(kNoticeLine), bannerTitleLine(),
                       std::string(kSeparator)};
  writeTrace("Initialization Complete");
  clearScreen();
  for (const std::string& line : state.bannerLines) consoleWriteLine(line);
  if (isDryRun()) consoleWriteLine(kDryRunNote);
  writeTrace("Set-Up Complete");
  state.start.timerValue = secondsSinceMidnight();
}

namespace {

// Routes every record; routingDone tells whether it got through them all.
void routeAll(RunState& state) {
  routeIncomingFiles(state);
  state.routingDone = !state.routingStop;
}

// startUp writes "Initialization Complete" and "Set-Up Complete", buildCatalogue its five
// lines, writeLogAndHistory "Log File Created" (when the log was written) and the history's
// three.
constexpr RunPhase kRunPhases[] = {
    {startUp, ""},
    {readConfigLines, "Read The Config File"},
    {normaliseConfigLines, "Config Conversion"},
    {lockIncomingPhase, ""},
    {removeLeftTemporaries, ""},
    {putBackClaimedFiles, ""},
    {recoverIntentJournal, ""},
    {countIncomingPhase, "Files Counted"},
    {collectIncomingPhase, "Data Collected"},
    {buildCatalogue, ""},
    {loadExcludeList, "Exclude List"},
    {composePassTitle, ""},
    {loadUploadList, "Upload List"},
    {loadSecureList, "Secure List"},
    {detectFirstPass, "1st Pass Analysis", [](const RunState& s) { return !s.dayPassFound; }},
    {writePassReport, "NOT File"},
    {readProcessedHistory, "Processed Files Read",
     [](const RunState& s) { return !s.historyFound; }},
    {countReceivedFiles, "True File Count Done"},
    {prepareRecords, ""},
    {routeAll, "Files Moved", [](const RunState& s) { return s.routingDone; }},
    {writeLogAndHistory, ""},
    {computeReceptionPercentage, "Percentages Finished"},
    {buildStatisticLines, "Output Converted"},
    {writeStatisticsBlock, ""},
    {composeElapsedLine, "Timer Finished"},
    {writeElapsedLine, "Normal Exit"},
};

}  // namespace

std::span<const RunPhase> runPhases() { return kRunPhases; }

void runPhase(const RunPhase& phase, RunState& state) {
  phase.run(state);
  if (!phase.trace.empty() && (!phase.traced || phase.traced(state))) writeTrace(phase.trace);
}

void runSequence(RunState& state) {
  for (const RunPhase& phase : runPhases()) runPhase(phase, state);
}

int runPass(const Options& options) {
  setConsoleQuiet(options.quiet);
  float startTimer = secondsSinceMidnight();
  setDryRun(options.dryRun);
  RunState state;
  state.metricsFile = options.metricsFile;
  state.auditFile = options.logFile;
  RunStop end{0};
  try {
    takeStationLock();
    runSequence(state);
  } catch (const RunStop& stop) {
    end = stop;
  }
  // A pass the lock refused was never this station's pass: it leaves no record.
  // A dry run writes no record either.
  if (end.exitStatus != kExitLocked && !options.dryRun)
    recordPassEnd(state, end, elapsedSeconds(startTimer, secondsSinceMidnight()),
                  options.metricsStation);
  // A pass that stops leaves none of its temporary files behind.
  if (end.exitStatus != 0) removeOwnTemporaries();
  releaseIncomingLocks();
  consoleFlush();
  return end.exitStatus;
}

std::string stationNotEnteredLine(std::string_view dir, int code) {
  return "dishward: cannot enter the station directory '" + displayPath(dir) +
         "': " + failureText(code);
}

bool enterStation(const Options& options) {
  for (const std::string& dir : options.stationDirs) {
    if (int code = changeDirectory(dir)) {
      errorWriteLine(stationNotEnteredLine(dir, code));
      return false;
    }
  }
  return true;
}

int runDishward(const Options& options) {
  switch (options.action) {
    case Action::usageError:
      for (const std::string& line : usageErrorLines(options)) errorWriteLine(line);
      return kExitUsage;
    case Action::help:
      for (const std::string& line : usageLines()) consoleWriteLine(line);
      consoleFlush();
      return 0;
    case Action::version:
      for (const std::string& line : versionLines()) consoleWriteLine(line);
      consoleFlush();
      return 0;
    case Action::check:
    case Action::pass: break;
  }
  if (!enterStation(options)) return kExitUsage;
  return options.action == Action::check ? runCheck() : runPass(options);
}

}  // namespace dw
