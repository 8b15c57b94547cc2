/*
 * Opens, writes and closes the trace file within each writeTrace call, so it is not held open
 * between phases, then flushes the console.
 */
#include "run/trace.h"

#include <string>

#include "platform/platform.h"
#include "run/station_names.h"

namespace dw {

std::string traceLine(std::string_view phase) {
  return std::string(kProgramTitle) + " : Debug Code = " + std::string(phase);
}

void writeTrace(std::string_view phase) {
  TextFile trace = openOutput(kTraceFile);
  writeLine(trace, traceLine(phase));
  closeFile(trace);
  consoleFlush();
}

void printSeparator() { consoleWriteLine(kSeparator); }

}  // namespace dw
