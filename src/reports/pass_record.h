// The pass records: one line per pass in DWARD.CSV, and the figures the metrics file shows.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

// How one pass ended and what it counted, as far as it got.
struct PassSummary {
  std::string date;  // YYYY-MM-DD of the start
  std::string time;  // HH:MM:SS of the start
  int day = 0;       // the day number of the start date
  std::string end;   // normal, no-files, no-incoming, no-upload-list or stopped-<DOS code>
  int exitStatus = 0;
  RunCounters counters;  // filesExcluded as the statistics block shows it
  int moved = 0, duplicates = 0, excluded = 0, kept = 0;
  bool statisticsReached = false;
  int incomingLeft = -1;      // files left in incoming after the pass; -1 unknown
  int receptionPercent = 0;   // 0 when the pass ended before its statistics
  double receptionRatio = 0;  // 0 to 1; 0 when the pass ended before its statistics
  double elapsedSeconds = 0;
};

// The end word of a pass that ended with `stop` (exit status 0 and no word: "normal").
std::string passEndWord(const RunStop& stop);

// The summary of the pass in `state` that ended with `stop` after `elapsedSeconds`. Files whose
// move failed or was refused, and the file a stop in routing left in place, count as kept.
PassSummary summarisePass(const RunState& state, const RunStop& stop, double elapsedSeconds);

// One column of DWARD.CSV: its name in the header line and its value in a record.
struct PassRecordColumn {
  std::string_view name;
  std::string (*value)(const PassSummary& summary);
};

// The 31 columns of DWARD.CSV, in file order.
std::span<const PassRecordColumn> passRecordColumns();

// DWARD.CSV's header line without its line end: the column names, comma-separated.
std::string passRecordHeader();

// One record of DWARD.CSV without its line end: a value per column, full-width numbers.
std::string passRecordLine(const PassSummary& summary);

// Appends the record to DWARD.CSV in the report directory with one write (the header first when
// the file is new). A failure prints one warning line; the pass keeps its exit status.
void appendPassRecord(const RunState& state, const PassSummary& summary);

}  // namespace dw
