// The run from start to exit: every phase once, in order, each followed by its trace line.
#pragma once

#include "run/options.h"
#include "run/run_state.h"

namespace dw {

// Start-up: start date and time, counters, banner lines, their trace lines, the start timer.
void startUp(RunState& state);

// Runs the whole sequence on `state`; ends by returning or by throwing RunStop.
void runSequence(RunState& state);

// Runs a whole pass in the current directory, then appends its record to DWARD.CSV (once the
// report directory is known) and writes the metrics file when asked; returns the exit status.
int runPass(const Options& options);

// Does what the command line asks: the usage text, the version, the check or a pass. Returns
// the exit status.
int runDishward(const Options& options);

}  // namespace dw
