// Routing: every incoming file set aside, deleted as a duplicate, or moved to its destination.
#pragma once

#include "run/run_state.h"

namespace dw {

// Handles every catalogue line in order, setting each record's action flag.
void routeIncomingFiles(RunState& state);

}  // namespace dw
