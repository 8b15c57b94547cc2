// The run from start to exit: every phase once, in order, each followed by its trace line.
#pragma once

#include "run/run_state.h"

namespace dw {

// Start-up: start date and time, counters, banner lines, their trace lines, the start timer.
void startUp(RunState& state);

// Runs the whole sequence on `state`; ends by returning or by throwing RunStop.
void runSequence(RunState& state);

// Runs a whole pass in the current directory and returns the exit status (0 or 255).
int runDishward();

}  // namespace dw
