// The processed-files history DWARD.PRC: the files handled in the last three days.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

inline constexpr std::string_view kNoHistoryMessage =
    "There was not a DWARD.PRC file to process....generating one now ...";
inline constexpr std::string_view kGeneratingHistory =
    "Please wait while I generate a new 'PROCESSED' file";
// The same two lines in a dry run, which generates nothing.
inline constexpr std::string_view kNoHistoryDryRun =
    "There was not a DWARD.PRC file to process....I would generate one now ...";
inline constexpr std::string_view kGeneratingHistoryDryRun =
    "Please wait while I work out the new 'PROCESSED' file I would generate";
inline constexpr std::string_view kClockBehindHistory =
    "The clock is earlier than the last rewrite of DWARD.PRC: this pass drops no line from the "
    "history.";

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

// This pass's catalogue lines as routing left them: each record's line with its action flag, in
// catalogue order. The run log and the history both write these.
std::vector<std::string> routedLines(const RunState& state);

// This run's routed lines (the ones marked keepOutOfHistory left out), in ascending byte order.
std::vector<std::string> passHistoryLines(const RunState& state);

// Sorts merged lines into ascending byte order (unsigned character codes).
void sortMergedList(std::vector<std::string>& merged);

// Reads DWARD.PRC once, each line fitted to 64 characters (a Ctrl-Z or an overlong line costs
// only its own line): keeps in the history list the lines whose duplicate key is one of this
// pass's (one per key), notes whether the lines stand in ascending order, sets aside the few
// that stand out of order, and notes the file's modification time. Without the file (then the
// history is one blank line, and the run writes the "Processed Files Read" trace line),
// historyFound is false. The lines of `recoveredLines` count as lines of the file.
void readProcessedHistory(RunState& state);

// Before routing: creates the history's temporary file with room for every line this pass and
// the old history could give. A temporary that cannot be made, or finds no room, stops the run.
void openHistoryRewrite(RunState& state);

// Rewrites DWARD.PRC atomically and durably with `lines` (sorted) merged into its lines, every
// old line kept as it stands; the file keeps the later of its time and the clock's. A failure
// stops the run and leaves the old history.
void mergeIntoHistory(const std::vector<std::string>& lines);

// Rewrites DWARD.PRC atomically with the lines of the last three days: the old history, read
// again line by line, merged with the lines set aside and this run's sorted lines, each kept
// line shown on the console first, into the temporary openHistoryRewrite made; writes its three
// trace lines. A pass whose clock is earlier
// than the old file's modification time keeps every line, with one line saying so. The new file
// takes the later of the pass's start and that time.
void writeProcessedHistory(RunState& state);

}  // namespace dw
