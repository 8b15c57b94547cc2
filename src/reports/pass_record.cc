/*
 * Turns the state a pass leaves behind into a PassSummary and writes that as one comma-separated
 * line. summarisePass gathers the date, end word, counters and file fates, and computes reception
 * only if the statistics were reached. The header and the record both walk kColumns, so names and
 * values stay in step. appendPassRecord adds the line ends and hands both lines to the platform
 * layer.
 */
#include "reports/pass_record.h"

#include <cstdio>
#include <iterator>

#include "catalogue/day_number.h"
#include "reports/statistics.h"
#include "run/config.h"
#include "run/station_names.h"

namespace dw {

namespace {

// "MM-DD-YYYY" as "YYYY-MM-DD".
std::string isoDate(std::string_view dateText) {
  // Text of another length comes back unchanged, which also keeps the fixed positions below within
  // the string. "04-20-1995" becomes "1995-04-20".
  if (dateText.size() != 10) return std::string(dateText);
  return std::string(dateText.substr(6, 4)) + "-" + std::string(dateText.substr(0, 2)) + "-" +
         std::string(dateText.substr(3, 2));
}

// Moved, duplicates, excluded and kept files among those routing came to. The file in hand
// when routing stopped stayed where it was, so it counts as kept, as does every file routing
// left out of the history (one whose CRC-32 could not be read among them).
void countDispositions(const RunState& state, PassSummary& s) {
  // Records from routedRecords on were not reached and count nowhere, not even as kept.
  for (std::size_t i = 0; i < state.records.size() && i < state.routedRecords; ++i) {
    // Kept is decided before the action is looked at, so a file flagged 'M' that stayed in place
    // is not counted as moved too. An empty stoppedRecord equals no index, and keepOutOfHistory
    // may be shorter than the records, hence the size test before the lookup.
    if (state.stoppedRecord == i ||
        (i < state.keepOutOfHistory.size() && state.keepOutOfHistory[i])) {
      ++s.kept;
      continue;
    }
    char action = state.records[i].action;
    // Both 'M' and 'K' count as moved. Actions M K D E M E with the last two kept out give 2
    // moved, 1 duplicate, 1 excluded and 2 kept.
    if (action == 'M' || action == 'K') ++s.moved;
    if (action == 'D') ++s.duplicates;
    if (action == 'E') ++s.excluded;
  }
}

}  // namespace

std::string passEndWord(const RunStop& stop) {
  // The exit status outranks any word in `stop.end`: status 255 with DOS code 5 gives "stopped-5".
  if (stop.exitStatus != 0) return "stopped-" + std::to_string(stop.dosCode);
  return stop.end.empty() ? "normal" : std::string(stop.end);
}

// Leaves incomingLeft at -1, unknown, since the state is not asked for it here.
PassSummary summarisePass(const RunState& state, const RunStop& stop, double elapsedSeconds) {
  PassSummary s;
  s.date = isoDate(state.start.dateText);
  s.time = state.start.timeText;
  s.day = computeDayNumber(makeDateKey(state.start.dateText));
  s.end = passEndWord(stop);
  // No files because the incoming directory could not be searched is no empty feed.
  if (s.end == "no-files" && state.incomingSearchFailed) s.end = "no-incoming";
  s.exitStatus = stop.exitStatus;
  s.counters = state.counters;
  // Must follow the copy of the counters, which would otherwise overwrite it. With filesExcluded
  // 99 and missedExcluded 10 the record shows 10.
  s.counters.filesExcluded = state.counters.missedExcluded;
  countDispositions(state, s);
  // An empty percentText is the sign that the pass ended before its statistics; both reception
  // figures then keep their 0.
  s.statisticsReached = !state.percentText.empty();
  if (s.statisticsReached) {
    const RunCounters& c = state.counters;
    s.receptionPercent = receptionPercentage(c.filesReceived, c.missedExcluded, c.filesSent);
    // Nothing announced counts as full reception and avoids dividing by zero. The casts keep the
    // fraction: 3 received and 0 excluded of 8 give 0.375, where whole numbers would give 0.
    s.receptionRatio = c.filesSent == 0 ? 1.0
                                        : static_cast<double>(c.missedExcluded + c.filesReceived) /
                                              static_cast<double>(c.filesSent);
  }
  s.elapsedSeconds = elapsedSeconds;
  return s;
}

namespace {

// The field is a template argument, so each instance is a plain function that fits the pointer in
// PassRecordColumn.
template <int RunCounters::*field>
std::string counter(const PassSummary& s) {
  return std::to_string(s.counters.*field);
}

template <int PassSummary::*field>
std::string figure(const PassSummary& s) {
  return std::to_string(s.*field);
}

std::string elapsedText(const PassSummary& s) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", s.elapsedSeconds);
  return elapsed;
}

// The order here is the column order of the file. Files already written hold the old header, so
// renaming, moving or inserting an entry would put later records out of line with it.
constexpr PassRecordColumn kColumns[] = {
    {"date", [](const PassSummary& s) { return s.date; }},
    {"time", [](const PassSummary& s) { return s.time; }},
    {"day", figure<&PassSummary::day>},
    {"end", [](const PassSummary& s) { return s.end; }},
    {"files_sent", counter<&RunCounters::filesSent>},
    {"fidonet_mail", counter<&RunCounters::fidoMail>},
    {"fidonet_found", counter<&RunCounters::fidoFound>},
    {"files_received", counter<&RunCounters::filesReceived>},
    {"secure_list", counter<&RunCounters::secureList>},
    {"secure_found", counter<&RunCounters::secureFound>},
    {"files_missed", counter<&RunCounters::filesMissed>},
    {"weather_files", counter<&RunCounters::weatherFiles>},
    {"weather_found", counter<&RunCounters::weatherFound>},
    {"files_excluded", counter<&RunCounters::filesExcluded>},
    {"usa_today_list", counter<&RunCounters::usaTodayList>},
    {"usa_today_found", counter<&RunCounters::usaTodayFound>},
    {"exclude_list", counter<&RunCounters::excludeCount>},
    {"sport_files", counter<&RunCounters::sportFiles>},
    {"sports_found", counter<&RunCounters::sportsFound>},
    {"flag_files", counter<&RunCounters::flagFiles>},
    {"usenet_bags", counter<&RunCounters::usenetBags>},
    {"usenet_found", counter<&RunCounters::usenetFound>},
    {"extra_files", counter<&RunCounters::extraFiles>},
    {"rime_bundles", counter<&RunCounters::rimeBundles>},
    {"rime_found", counter<&RunCounters::rimeFound>},
    {"moved", figure<&PassSummary::moved>},
    {"duplicates", figure<&PassSummary::duplicates>},
    {"excluded", figure<&PassSummary::excluded>},
    {"kept", figure<&PassSummary::kept>},
    {"reception_percent", figure<&PassSummary::receptionPercent>},
    {"elapsed_seconds", elapsedText},
};

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const PassRecordColumn> passRecordColumns() { return kColumns; }

std::string passRecordHeader() {
  std::string line;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (i != 0) line += ',';
    line += kColumns[i].name;
  }
  return line;
}

// Values are joined as they are, without quotes, so none may contain a comma.
std::string passRecordLine(const PassSummary& s) {
  std::string line;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (i != 0) line += ',';
    line += kColumns[i].value(s);
  }
  return line;
}

// Needs the configuration to be read already, since the path comes from its report line.
void appendPassRecord(const RunState& state, const PassSummary& summary) {
  std::string path = passRecordFileName(state.config[kReportLine]);
  // The header and the record are passed separately, each with its own CR LF, because the
  // functions that build them leave line ends out.
  int code = appendWhole(path, passRecordHeader() + "\r\n", passRecordLine(summary) + "\r\n");
  if (code != 0)
    consoleWarnLine("Pass record not written: " + errorText(code) + " appending " +
                    displayPath(path));
}

}  // namespace dw
