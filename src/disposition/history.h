// The processed-files history DWARD.PRC: the files handled in the last three days.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

inline constexpr std::string_view kHistoryFile = "DWARD.PRC";
inline constexpr std::string_view kNoHistoryMessage =
    "There was not a DWARD.PRC file to process....generating one now ...";
inline constexpr std::string_view kGeneratingHistory =
    "Please wait while I generate a new 'PROCESSED' file";

// A line of the history file as a 64-character line: cut, or filled with blanks.
std::string fitHistoryLine(std::string_view text);

// The number in the day field (characters 52-54): its digits with blanks skipped, up to the
// first other character. Empty when the field holds no digit.
std::optional<int> dayFieldValue(std::string_view line);

// The three-day rule: true when a line is kept by a run of day number `today`. Up to day 999 a
// line is kept when its day number (0 without a digit) is above today - 3; from day 1000 on,
// the field holds the last three digits, and the line is kept when (today - field) mod 1000 is
// 0, 1 or 2.
bool keepHistoryLine(std::string_view line, int today);

// This run's lines as the run log rebuilt them (the ones marked keepOutOfHistory left out), then
// the old history lines, in that order. The old lines are moved out: the history list is left
// empty.
std::vector<std::string> mergeHistory(RunState& state);

// Sorts merged lines into ascending byte order (unsigned character codes).
void sortMergedList(std::vector<std::string>& merged);

// Reads DWARD.PRC into the history list. Returns true when there was no such file (the history
// is then one blank line, and the caller writes the "Processed Files Read" trace line).
bool readProcessedHistory(RunState& state);

// Merges this run's lines into the history, sorts, and rewrites DWARD.PRC atomically with the
// lines of the last three days, each shown on the console first; writes its three trace lines.
void writeProcessedHistory(RunState& state);

}  // namespace dw
