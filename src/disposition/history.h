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

// This run's lines as the run log rebuilt them (the ones marked keepOutOfHistory left out), in
// ascending byte order.
std::vector<std::string> passHistoryLines(const RunState& state);

// Sorts merged lines into ascending byte order (unsigned character codes).
void sortMergedList(std::vector<std::string>& merged);

// Reads DWARD.PRC once, each line fitted to 64 characters: keeps in the history list the lines
// whose duplicate key is one of this pass's (one per key), and notes whether the lines stand in
// ascending order. Returns true when there was no such file (the history is then one blank
// line, and the caller writes the "Processed Files Read" trace line).
bool readProcessedHistory(RunState& state);

// Rewrites DWARD.PRC atomically with the lines of the last three days: the old history, read
// again line by line, merged with this run's sorted lines (an old history out of order is
// sorted whole in memory first), each kept line shown on the console first; writes its three
// trace lines.
void writeProcessedHistory(RunState& state);

}  // namespace dw
