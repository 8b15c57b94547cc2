// The statistics block, the reception percentage and the elapsed time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

// A counter as its 3-character field: sign position and digits, the last three characters
// kept, blanks in front (7 gives "  7", -5 gives " -5"); 1,000 and more are written with every
// digit and no blank ("1234").
std::string counterField(int value);

// One 63-character statistic line: three 16-character labels, each followed by its counter's
// field, the fields separated by three blanks.
std::string statisticLine(std::string_view label1, int value1, std::string_view label2, int value2,
                          std::string_view label3, int value3);

// The seven statistic lines of the counters, in the order of the block.
std::vector<std::string> statisticLines(const RunCounters& counters);

// The reception percentage, (missedExcluded + filesReceived) / filesSent * 100, taken to the
// nearest whole number (a half to the even one) in the x87 extended format. 100 when
// nothing was sent.
int receptionPercentage(int filesReceived, int missedExcluded, int filesSent);

// "100%" for 100, otherwise the sign position, the digits and "%" (" 95%").
std::string percentageText(int percent);

// The last line of the block: the percentage text after its fixed words.
std::string percentageLine(std::string_view percentText);

// The whole block: empty line, the seven statistic lines, empty line, percentage line.
std::vector<std::string> statisticsBlock(const RunCounters& counters, std::string_view percentText);

// Seconds from the start timer to the end timer; a run that crossed midnight (a negative
// difference) gets one day added.
float elapsedSeconds(float startTimer, float endTimer);

// Whole seconds of `seconds` written the way reals are written (7 significant digits, no "0"
// before the point), cut before the point and blank-filled in front to 5 characters; a longer
// text is kept whole. 12.9 gives "   12", 0.5 five blanks, 0 "    0".
std::string elapsedSecondsText(float seconds);

// The elapsed-time line around a 5-character seconds text.
std::string elapsedTimeLine(std::string_view secondsText);

// Sets the percentage text from filesReceived, missedExcluded and filesSent.
void computeReceptionPercentage(RunState& state);

// Sets filesExcluded from missedExcluded and builds the block into statisticLines: empty
// line, seven statistic lines, empty line, percentage line.
void buildStatisticLines(RunState& state);

// Writes the block to the console, appends it to the pass report and, on a first pass, to the
// day pass file, at the paths the pass report phase set (passReportPath, dayPassFile). A file
// that cannot be opened or written stops the run (status 255).
void writeStatisticsBlock(RunState& state);

// Reads the end timer and forms the elapsed-time line.
void composeElapsedLine(RunState& state);

// Appends the elapsed-time line to the pass report and, on a first pass, the day pass file,
// then prints it. A file that cannot be opened or written stops the run (status 255).
void writeElapsedLine(RunState& state);

}  // namespace dw
