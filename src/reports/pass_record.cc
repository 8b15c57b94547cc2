#include "reports/pass_record.h"

#include <cstdio>

#include "catalogue/day_number.h"
#include "reports/statistics.h"
#include "run/config.h"

namespace dw {

namespace {

// "MM-DD-YYYY" as "YYYY-MM-DD".
std::string isoDate(std::string_view dateText) {
  if (dateText.size() != 10) return std::string(dateText);
  return std::string(dateText.substr(6, 4)) + "-" + std::string(dateText.substr(0, 2)) + "-" +
         std::string(dateText.substr(3, 2));
}

// Moved, duplicates, excluded and kept files. A stop inside routing came at the last record
// with a flag: that file stayed where it was, so it counts as kept, as does every file routing
// left out of the history.
void countDispositions(const RunState& state, bool stopped, PassSummary& s) {
  std::size_t stoppedAt = state.records.size();
  if (stopped && !state.routingDone)
    for (std::size_t i = 0; i < state.records.size(); ++i)
      if (state.records[i].action != ' ') stoppedAt = i;
  for (std::size_t i = 0; i < state.records.size(); ++i) {
    if (state.records[i].action == ' ') continue;  // not reached: no disposition
    if (i == stoppedAt || (i < state.keepOutOfHistory.size() && state.keepOutOfHistory[i])) {
      ++s.kept;
      continue;
    }
    char action = state.records[i].action;
    if (action == 'M' || action == 'K') ++s.moved;
    if (action == 'D') ++s.duplicates;
    if (action == 'E') ++s.excluded;
  }
}

}  // namespace

std::string passEndWord(const RunStop& stop) {
  if (stop.exitStatus != 0) return "stopped-" + std::to_string(stop.dosCode);
  return stop.end.empty() ? "normal" : std::string(stop.end);
}

PassSummary summarisePass(const RunState& state, const RunStop& stop, double elapsedSeconds) {
  PassSummary s;
  s.date = isoDate(state.start.dateText);
  s.time = state.start.timeText;
  s.day = computeDayNumber(makeDateKey(state.start.dateText));
  s.end = passEndWord(stop);
  s.exitStatus = stop.exitStatus;
  s.counters = state.counters;
  s.counters.filesExcluded = state.counters.missedExcluded;
  countDispositions(state, stop.exitStatus != 0, s);
  s.statisticsReached = !state.percentText.empty();
  s.incomingSearchFailed = state.incomingSearchFailed;
  if (s.statisticsReached) {
    const RunCounters& c = state.counters;
    s.receptionPercent = receptionPercentage(c.filesReceived, c.missedExcluded, c.filesSent);
    s.receptionRatio = c.filesSent == 0 ? 1.0
                                        : static_cast<double>(c.missedExcluded + c.filesReceived) /
                                              static_cast<double>(c.filesSent);
  }
  s.elapsedSeconds = elapsedSeconds;
  return s;
}

std::string passRecordLine(const PassSummary& s) {
  const RunCounters& c = s.counters;
  std::string line = s.date + "," + s.time + "," + std::to_string(s.day) + "," + s.end;
  for (int value : {c.filesSent,     c.fidoMail,     c.fidoFound,     c.filesReceived,
                    c.secureList,    c.secureFound,  c.filesMissed,   c.weatherFiles,
                    c.weatherFound,  c.filesExcluded, c.usaTodayList, c.usaTodayFound,
                    c.excludeCount,  c.sportFiles,   c.sportsFound,   c.flagFiles,
                    c.usenetBags,    c.usenetFound,  c.extraFiles,    c.rimeBundles,
                    c.rimeFound,     s.moved,        s.duplicates,    s.excluded,
                    s.kept,          s.receptionPercent})
    line += "," + std::to_string(value);
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", s.elapsedSeconds);
  return line + "," + elapsed;
}

void appendPassRecord(const RunState& state, const PassSummary& summary) {
  std::string path = state.config[kReportLine] + std::string(kPassRecordFile);
  int code = appendWhole(path, std::string(kPassRecordHeader) + "\r\n",
                         passRecordLine(summary) + "\r\n");
  if (code != 0)
    consoleWarnLine("Pass record not written: " + errorWords(code) + " (error " +
                    std::to_string(code) + ") appending " + displayPath(path));
}

}  // namespace dw
