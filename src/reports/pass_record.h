// The pass records: one line per pass in DWARD.CSV, and the figures the metrics file shows.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

inline constexpr std::string_view kPassRecordFile = "DWARD.CSV";
inline constexpr std::string_view kPassRecordHeader =
    "date,time,day,end,files_sent,fidonet_mail,fidonet_found,files_received,secure_list,"
    "secure_found,files_missed,weather_files,weather_found,files_excluded,usa_today_list,"
    "usa_today_found,exclude_list,sport_files,sports_found,flag_files,usenet_bags,usenet_found,"
    "extra_files,rime_bundles,rime_found,moved,duplicates,excluded,kept,reception_percent,"
    "elapsed_seconds";

// How one pass ended and what it counted, as far as it got.
struct PassSummary {
  std::string date;  // YYYY-MM-DD of the start
  std::string time;  // HH:MM:SS of the start
  int day = 0;       // the day number of the start date
  std::string end;   // normal, no-files, no-upload-list or stopped-<DOS code>
  int exitStatus = 0;
  RunCounters counters;  // filesExcluded as the statistics block shows it
  int moved = 0, duplicates = 0, excluded = 0, kept = 0;
  bool statisticsReached = false;
  bool incomingSearchFailed = false;  // no files because the incoming directory was unreadable
  int incomingLeft = -1;              // files left in incoming after the pass; -1 unknown
  int receptionPercent = 0;   // 0 when the pass ended before its statistics
  double receptionRatio = 0;  // 0 to 1; 0 when the pass ended before its statistics
  double elapsedSeconds = 0;
};

// The end word of a pass that ended with `stop` (exit status 0 and no word: "normal").
std::string passEndWord(const RunStop& stop);

// The summary of the pass in `state` that ended with `stop` after `elapsedSeconds`. Files whose
// move failed or was refused, and the file a stop in routing left in place, count as kept.
PassSummary summarisePass(const RunState& state, const RunStop& stop, double elapsedSeconds);

// One record of DWARD.CSV without its line end: the header's 31 columns, full-width numbers.
std::string passRecordLine(const PassSummary& summary);

// Appends the record to DWARD.CSV in the report directory with one write (the header first when
// the file is new). A failure prints one warning line; the pass keeps its exit status.
void appendPassRecord(const RunState& state, const PassSummary& summary);

}  // namespace dw
