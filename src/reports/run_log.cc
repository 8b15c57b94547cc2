/*
 * Builds the lines of the run log and writes them in two steps that share the open file in the run
 * state. openRunLog opens the file and sets room aside while the lines are still unrouted;
 * writeRunLog takes the file over, fills it and closes it, so it must come second. The size and
 * the text both get their header from runLogLines, which keeps the two in step.
 */
#include "reports/run_log.h"

#include <utility>

#include "catalogue/catalogue.h"
#include "disposition/history.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"
#include "run/trace.h"

namespace dw {

namespace {

constexpr std::string_view kColumnHeader =
    "Filename Ext Filesize  Filedate  Filetime  CRC-32  DWard-Log A";
constexpr std::string_view kDashLine =
    "-------- --- -------- ---------- -------- -------- --------- -";

}  // namespace

std::string runLogTitle(const RunStart& start) {
  return std::string(kProgramTitle) + " Log File for " + start.dateText + " @ " + start.timeText;
}

std::vector<std::string> runLogLines(const RunStart& start, const std::vector<std::string>& lines) {
  std::vector<std::string> log{runLogTitle(start), "", std::string(kColumnHeader),
                               std::string(kDashLine)};
  log.insert(log.end(), lines.begin(), lines.end());
  return log;
}

std::int64_t runLogSize(const RunState& state) {
  std::int64_t size = 0;
  // The header is measured by building a log without lines; the 2 is CR LF. Two catalogue lines
  // add 2 * (64 + 2) = 132 bytes.
  for (const std::string& line : runLogLines(state.start, {})) size += line.size() + 2;
  return size + static_cast<std::int64_t>(state.lines.size() * (kCatalogueLineLength + 2));
}

void openRunLog(RunState& state) {
  state.runLogOut = openRewrite(runLogFileName(state.config[kLogLine]));
  reserveSpace(state.runLogOut, runLogSize(state));
}

void writeRunLog(RunState& state) {
  // Leaves an empty TextFile in the state, so the open file belongs to this call alone.
  TextFile log = std::exchange(state.runLogOut, TextFile{});
  for (const std::string& line : runLogLines(state.start, routedLines(state))) {
    consoleWriteLine(line);
    // A report read on a terminal: control characters of a name as "?", as on the console.
    writeLine(log, shownText(line));
  }
  closeFile(log);
  printSeparator();
}

}  // namespace dw
