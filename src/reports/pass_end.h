// What a pass leaves behind when it ends, whatever the end: its DWARD.CSV record and the metrics
// file.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

// Records the pass in `state` that ended with `end` after `elapsedSeconds`: its DWARD.CSV record
// once the configuration is read (the report directory is known only then), and the metrics
// file when `state.metricsFile` names one, with the files left in incoming and every series
// labelled `station` when it is not empty. What cannot be written prints one warning line; the
// pass keeps its exit status.
void recordPassEnd(const RunState& state, const RunStop& end, double elapsedSeconds,
                   std::string_view station);

}  // namespace dw
