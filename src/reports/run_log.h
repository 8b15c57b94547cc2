// The run log DWARD.LOG: every catalogue line of the run with its action flag.
#pragma once

#include "run/run_state.h"

namespace dw {

// Rebuilds the catalogue lines from the records and writes them under the title and header.
void writeRunLog(RunState& state);

}  // namespace dw
