#include "run/trace.h"

#include <string>

#include "platform/platform.h"

namespace dw {

void writeTrace(std::string_view phase) {
  if (isDryRun()) return consoleFlush();
  TextFile trace = openOutput(kTraceFile);
  writeLine(trace, std::string(kTracePrefix) + std::string(phase));
  closeFile(trace);
  consoleFlush();
}

void printSeparator() { consoleWriteLine(kSeparator); }

}  // namespace dw
