// The statistics block, the reception percentage and the elapsed time.
#pragma once

#include "run/run_state.h"

namespace dw {

// Sets the percentage text from filesReceived, missedExcluded and filesSent.
void computeReceptionPercentage(RunState& state);

// Sets filesExcluded and builds the block: empty line, seven statistic lines, empty line,
// percentage line.
void buildStatisticLines(RunState& state);

// Writes the block to the console, the pass report and, on a first pass, the day pass file.
void writeStatisticsBlock(RunState& state);

// Reads the end timer and forms the elapsed-time line.
void composeElapsedLine(RunState& state);

// Appends the elapsed-time line to the pass report and the day pass file, then the console.
void writeElapsedLine(RunState& state);

}  // namespace dw
