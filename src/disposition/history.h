// The processed-files history DWARD.PRC: the files handled in the last three days.
#pragma once

#include "run/run_state.h"

namespace dw {

// Reads DWARD.PRC into the history list. Returns true when there was no such file (the history
// is then one blank line, and the caller writes the "Processed Files Read" trace line).
bool readProcessedHistory(RunState& state);

// Merges this run's lines into the history, sorts, and rewrites DWARD.PRC with the lines of
// the last three days; writes its three trace lines.
void writeProcessedHistory(RunState& state);

}  // namespace dw
