// The trace file that names the last phase completed, and the console separator.
#pragma once

#include <string>
#include <string_view>

namespace dw {

// The program's name and version, as every title line and `dishward --version` show it.
inline constexpr std::string_view kProgramTitle = "Dishward v 1.01";
// The version alone, as the first line of `dishward --version` ends in it.
inline constexpr std::string_view kProgramVersion = "1.01";

inline constexpr std::string_view kSeparator =
    "******************************************************************************";

// The line of DWARD.DBG naming `phase`: the program title, " : Debug Code = ", the phase.
std::string traceLine(std::string_view phase);

// Rewrites DWARD.DBG with the one line naming `phase`; flushes the console.
void writeTrace(std::string_view phase);

// Writes the banner's row of 78 asterisks as one console line.
void printSeparator();

}  // namespace dw
