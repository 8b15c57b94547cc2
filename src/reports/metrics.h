// The metrics file: the last pass's figures in node_exporter's textfile format, with counters
// carried from the file it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reports/pass_record.h"

namespace dw {

// Every way a pass can end, as the metrics file names them; each gets a series of its own.
inline constexpr std::string_view kPassEnds[] = {"normal",         "no-files",  "no-incoming",
                                                 "no-upload-list", "no-config", "stopped"};

// How the pass ended, one of kPassEnds: "stopped" for every stop, else the pass record's word
// ("no-incoming" when it found no file because the incoming directory could not be searched).
std::string_view passEndKind(const PassSummary& summary);

// True when the pass did its work: it ended normally, or found the incoming directory empty.
// A pass that did nothing because something is missing is no success.
bool passSucceeded(const PassSummary& summary);

// The value of the sample `series` (its name and labels as this program writes them) in a
// metrics text; 0 when the text holds none, or no whole number that fits.
std::int64_t sampleIn(std::string_view metricsText, std::string_view series);

// The name of a series with its labels: `station` first when not empty, then `label`="`value`"
// when `label` is not empty; label values escaped as the format wants.
std::string seriesName(std::string_view name, std::string_view station, std::string_view label = {},
                       std::string_view value = {});

// The whole file: # HELP and # TYPE lines and the samples, LF line ends. `now` is the pass's
// end (seconds since the epoch); `previous` the text of the file it replaces ("" for none),
// whose last success time a pass that did not succeed keeps and whose counters every pass
// carries on. `station` labels every series when not empty.
std::string metricsText(const PassSummary& summary, std::int64_t now, std::string_view previous,
                        std::string_view station);

// Replaces the file at `path` with the figures of this pass, at once (temporary beside it, then
// a rename). A failure prints one warning line; the pass keeps its exit status.
void writeMetricsFile(std::string_view path, const PassSummary& summary, std::string_view station);

}  // namespace dw
