/*
 * Turns a pass's end state into one summary, shared by its CSV record and its metrics file.
 */
#include "reports/pass_end.h"

#include "catalogue/scan.h"
#include "reports/metrics.h"
#include "reports/pass_record.h"

namespace dw {

void recordPassEnd(const RunState& state, const RunStop& end, double elapsedSeconds,
                   std::string_view station) {
  PassSummary summary = summarisePass(state, end, elapsedSeconds);
  if (state.configReady) appendPassRecord(state, summary);
  if (state.metricsFile.empty()) return;
  // Without a configuration incomingLeft stays -1 and the metrics are still written.
  if (state.configReady) summary.incomingLeft = countFilesLeft(incomingPattern(state));
  writeMetricsFile(state.metricsFile, summary, station);
}

}  // namespace dw
