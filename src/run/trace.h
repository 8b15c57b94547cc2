// The trace file that names the last phase completed, and the console separator.
#pragma once

#include <string_view>

namespace dw {

inline constexpr std::string_view kTraceFile = "DWARD.DBG";
inline constexpr std::string_view kTracePrefix = "Dishward v 1.01 : Debug Code = ";
inline constexpr std::string_view kSeparator =
    "******************************************************************************";

// Rewrites DWARD.DBG with the one line naming `phase`; flushes the console.
void writeTrace(std::string_view phase);

// Writes the banner's row of 78 asterisks as one console line.
void printSeparator();

}  // namespace dw
