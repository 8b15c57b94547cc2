// The pass report DWARD.NOT, the day pass file, and the missed files.
#pragma once

#include "run/run_state.h"

namespace dw {

// Builds the pass title from the run's start.
void composePassTitle(RunState& state);

// Decides whether this is the first pass of the day. Returns true when today's day pass file
// did not exist (the caller then writes the "1st Pass Analysis" trace line).
bool detectFirstPass(RunState& state);

// Writes the header lines and every missed file to the console, the pass report and, on a
// first pass, the day pass file; sets missedExcluded and filesMissed.
void writePassReport(RunState& state);

}  // namespace dw
