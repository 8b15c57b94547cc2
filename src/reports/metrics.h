// The metrics file: the last pass's figures in node_exporter's textfile format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reports/pass_record.h"

namespace dw {

// The value of dishward_last_success_timestamp_seconds in an earlier metrics file's text; 0 when
// it holds none.
std::int64_t lastSuccessIn(std::string_view metricsText);

// The whole file: # HELP and # TYPE lines and one sample per figure, LF line ends. `now` is the
// pass's end (seconds since the epoch); `lastSuccess` the end of the last pass with status 0.
std::string metricsText(const PassSummary& summary, std::int64_t now, std::int64_t lastSuccess);

// Replaces the file at `path` with the figures of this pass, at once (temporary beside it, then
// a rename). A pass that failed keeps the last success time of the file it replaces. A failure
// prints one warning line; the pass keeps its exit status.
void writeMetricsFile(std::string_view path, const PassSummary& summary);

}  // namespace dw
