// The pass report DWARD.NOT, the day pass file, and the missed files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

inline constexpr std::string_view kFirstPassText = "1st Pass Today";
inline constexpr std::string_view kNotFirstPassText = "Not the 1st pass";

// "Dishward v 1.01 Pass Analysis * MM-DD-YYYY @ HH:MM:SS * " from the start date and time.
std::string composePassTitleText(std::string_view dateText, std::string_view timeText);

// True when a start time "HH:MM:SS" is later than 06:00:00, the earliest a day's first pass
// may start.
bool startsAfterSixHundred(std::string_view timeText);

// "Motherboard: " + line 1 + "     Dish Type: " + line 3 (65 characters once normalised).
std::string composeFirstHeaderLine(const ConfigLines& config);
// "Environment: " + line 2 + "     City / ST: " + line 4 (65 characters once normalised).
std::string composeSecondHeaderLine(const ConfigLines& config);

// The report's first five lines: title and pass text, blank, the two header lines, blank.
std::vector<std::string> composeReportHeader(const RunState& state);

// The line naming an expected file that did not arrive, its 12-character name included whole.
std::string composeMissedLine(std::string_view expectedName);

// Builds the pass title from the run's start.
void composePassTitle(RunState& state);

// Decides whether this is the first pass of the day; notes whether today's day pass file was
// there (without it the run writes the "1st Pass Analysis" trace line).
void detectFirstPass(RunState& state);

// Writes the header lines and every missed file to the console, the pass report and, on a
// first pass, the day pass file; sets missedExcluded and filesMissed. A report file that
// cannot be written stops the run.
void writePassReport(RunState& state);

}  // namespace dw
