// The names of the station's own files: each is spelt here once, every path to one is built
// here, and a received file's name is told from them here.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// In the program directory (the current directory).
inline constexpr std::string_view kConfigFile = "DWARD.CFG";
inline constexpr std::string_view kExcludeFile = "DWARD.EXC";
inline constexpr std::string_view kHistoryFile = "DWARD.PRC";
inline constexpr std::string_view kTraceFile = "DWARD.DBG";
inline constexpr std::string_view kLockFile = "DWARD.LCK";
// What the pass is about to do, line by line, until the history records it.
inline constexpr std::string_view kJournalFile = "DWARD.JRN";
// In the lists directory (configuration line 5).
inline constexpr std::string_view kUploadList = "UPLD.LST";
inline constexpr std::string_view kSecureList = "SECURE.LST";
// In the log directory (line 12).
inline constexpr std::string_view kRunLogFile = "DWARD.LOG";
// In the report directory (line 13), beside the day pass files.
inline constexpr std::string_view kPassReportFile = "DWARD.NOT";
inline constexpr std::string_view kPassRecordFile = "DWARD.CSV";

// What every name of the program's own in its directories begins with ("DWARD.").
inline constexpr std::string_view kStationNameStem = "DWARD.";

// A list's path: the lists directory as line 5 names it, "\", the list's name.
std::string listFileName(std::string_view listsDir, std::string_view list);
// The run log's path: the log directory (line 12, ending in "\") and "DWARD.LOG".
std::string runLogFileName(std::string_view logDir);
// The pass report's path: the report directory (line 13, ending in "\") and "DWARD.NOT".
std::string passReportFileName(std::string_view reportDir);
// The pass records' path: the report directory (ending in "\") and "DWARD.CSV".
std::string passRecordFileName(std::string_view reportDir);
// The day pass file of a day: the report directory (ending in "\"), "DWARD.", the day's digits.
std::string dayPassFileName(std::string_view reportDir, std::string_view dayNumberText);

// True when `name` (a display name, blanks after it allowed) is one the station's own files
// take in the program, lists, log or report directory, in any case: DWARD.<anything> (every
// name above and the day pass files), UPLD.LST, SECURE.LST.
bool isStationFileName(std::string_view name);

}  // namespace dw
