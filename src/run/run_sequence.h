// The run from start to exit: every phase once, in order, each followed by its trace line.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace dw {

// Start-up: start date and time, counters, banner lines, their trace lines, the start timer.
void startUp(RunState& state);

// Runs the whole sequence on `state`; ends by returning or by throwing RunStop.
void runSequence(RunState& state);

// The console line a dry run shows after the banner.
inline constexpr std::string_view kDryRunNote = "Dry run: nothing in the station is changed.";

// Runs a whole pass in the current directory and returns the exit status (0 or 255). A dry
// run works the pass out and shows it, and changes nothing in the station.
int runDishward(bool dryRun = false);

}  // namespace dw
