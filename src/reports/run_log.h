// The run log DWARD.LOG: every catalogue line of the run with its action flag.
#pragma once

#include <string>
#include <vector>

#include "run/run_state.h"

namespace dw {

// The title line: "Dishward v 1.01 Log File for " + start date + " @ " + start time.
std::string runLogTitle(const RunStart& start);

// The whole log: title, empty line, column header, dash line, then `lines` in order.
std::vector<std::string> runLogLines(const RunStart& start, const std::vector<std::string>& lines);

// The log's size in bytes: its header and one 64-character line per catalogue line, CR LF each.
std::int64_t runLogSize(const RunState& state);

// Before routing: opens the log for its rewrite (the old log stays as it is until then; a missing
// one is created) with room for it set aside. A log that cannot be opened, is not a plain file or
// finds no room stops the run.
void openRunLog(RunState& state);

// Writes the log openRunLog opened: its header and the routed lines (routedLines), each to the
// console and then to the file, which is replaced; then prints the separator. A log that cannot
// be written stops the run (status 255).
void writeRunLog(RunState& state);

}  // namespace dw
