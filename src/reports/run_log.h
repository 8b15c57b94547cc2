// The run log DWARD.LOG: every catalogue line of the run with its action flag.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace dw {

// The log's path: the log directory (configuration line 12, ending in "\") and "DWARD.LOG".
std::string runLogPath(const ConfigLines& config);

// The title line: "Dishward v 1.01 Log File for " + start date + " @ " + start time.
std::string runLogTitle(const RunStart& start);

// The whole log: title, empty line, column header, dash line, then `lines` in order.
std::vector<std::string> runLogLines(const RunStart& start,
                                     const std::vector<std::string>& lines);

// Rebuilds the catalogue lines from the records (so they carry the action flags) and writes
// the log, each line to the console and then to the file, which is replaced; then prints the
// separator. A log that cannot be created or written stops the run (status 255).
void writeRunLog(RunState& state);

}  // namespace dw
