// The 21-line configuration file DWARD.CFG.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace dw {

inline constexpr int kConfigLineCount = 21;
inline constexpr std::string_view kIncomingIsProgramDirectory =
    "Run stopped: line 6 of DWARD.CFG names this program's own directory as the incoming "
    "directory; nothing was moved";

// Reads the 21 lines of DWARD.CFG into the configuration. A missing file prints the three-line
// message and ends the run; fewer than 21 lines stops it ("Input past end of file").
void readConfigLines(RunState& state);

// Cuts or pads lines 1 and 2 to 12 characters and lines 3 and 4 to 24; drops trailing blanks
// from the directory lines 5 to 14; appends "\" to 12 and 13.
void normaliseConfigLines(ConfigLines& config);
// The same on the run's configuration; an incoming directory (line 6) that is the current
// directory stops the run (status 255).
void normaliseConfigLines(RunState& state);

// True when a switch line is on: exactly "Y".
bool isSwitchOn(std::string_view line);

}  // namespace dw
