/*
 * Builds the text of a metrics file from one pass's summary and swaps it in for the file left by
 * the pass before. The old text is the only memory between passes: writeMetricsFile reads it
 * first, metricsText looks up the last success time and the counters in it through sampleIn, and
 * the new text then replaces it. A lookup works only because the same seriesName result is used to
 * write a sample and to find it again, so a change to a name, a label or the label order makes the
 * carried values start from 0.
 */
#include "reports/metrics.h"

#include <cstdio>
#include <limits>

#include "platform/platform.h"

namespace dw {

namespace {

// These names are used both to write a sample and to find it in the replaced file.
constexpr std::string_view kLastSuccess = "dishward_last_success_timestamp_seconds";
constexpr std::string_view kPassesTotal = "dishward_passes_total";
constexpr std::string_view kFilesTotal = "dishward_files_total";
constexpr std::size_t kMetricsReadLimit = 64 * 1024;

// The format must take one double: "%.2f" turns 1.5 into "1.50". snprintf cuts longer text to fit
// the 64 bytes, end mark included.
std::string decimals(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Goes before the samples of the same name, which must follow as one group in this format.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, std::string_view series, std::string_view value) {
  out.append(series).append(" ").append(value).append("\n");
}

// A whole number of decimal digits; 0 for anything else or one too large to hold.
std::int64_t wholeNumber(std::string_view digits) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  if (digits.empty()) return 0;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    // Tests before multiplying, since signed overflow is undefined. With 922337203685477580 held,
    // a next digit 7 gives the limit 922337203685477580 and passes, while 8 gives
    // 922337203685477579 and returns 0.
    if (value > (kMost - (c - '0')) / 10) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// `old` plus `add`; a count that would not fit starts again from `add` (a counter reset).
std::int64_t carried(std::int64_t old, std::int64_t add) {
  // Comparing with the maximum less `add` keeps the test itself from overflowing, which holds as
  // long as `add` is not negative.
  return old > std::numeric_limits<std::int64_t>::max() - add ? add : old + add;
}

// Escaping the line feed keeps a sample on one line, which sampleIn needs to find it again.
void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
}

}  // namespace

std::string_view passEndKind(const PassSummary& s) {
  // The exit status decides before the word does, because a stop's word carries a code, such as
  // "stopped-5", and so matches no entry of kPassEnds.
  if (s.exitStatus != 0) return "stopped";
  for (std::string_view end : kPassEnds)
    if (s.end == end) return end;
  // A word outside the list, the empty one included, counts as normal when the exit status is 0.
  return "normal";
}

bool passSucceeded(const PassSummary& s) {
  std::string_view end = passEndKind(s);
  return end == "normal" || end == "no-files";
}

std::int64_t sampleIn(std::string_view text, std::string_view series) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line feed is taken to the end of the text, so its sample is still
    // read.
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    // The space after the series must match too, or "name" would also find "name_x 7" or
    // "name{...} 7". The size test comes first so that the index stays inside the line. The first
    // match decides, even when its value reads as 0.
    if (line.size() > series.size() && line.substr(0, series.size()) == series &&
        line[series.size()] == ' ')
      return wholeNumber(line.substr(series.size() + 1));
  }
  return 0;
}

std::string seriesName(std::string_view name, std::string_view station, std::string_view label,
                       std::string_view value) {
  std::string out(name);
  // A series without labels is the bare name, with no empty braces.
  if (station.empty() && label.empty()) return out;
  out += "{";
  if (!station.empty()) {
    out += "station=\"";
    appendEscaped(out, station);
    out += "\"";
    if (!label.empty()) out += ",";
  }
  if (!label.empty()) {
    out.append(label).append("=\"");
    appendEscaped(out, value);
    out += "\"";
  }
  return out + "}";
}

std::string metricsText(const PassSummary& s, std::int64_t now, std::string_view previous,
                        std::string_view station) {
  // Binds the station, so that samples written and samples looked up carry the same labels.
  auto series = [&](std::string_view name, std::string_view label = {},
                    std::string_view value = {}) {
    return seriesName(name, station, label, value);
  };
  std::string out;
  family(out, "dishward_last_run_timestamp_seconds", "gauge",
         "When the last pass ended, seconds since the epoch.");
  sample(out, series("dishward_last_run_timestamp_seconds"), std::to_string(now));
  family(out, kLastSuccess, "gauge",
         "When the last pass that did its work (end normal or no-files) ended, seconds since the "
         "epoch; 0 for none.");
  // A pass without success must write the old time again, because the file that held it is about
  // to be replaced.
  std::int64_t lastSuccess = passSucceeded(s) ? now : sampleIn(previous, series(kLastSuccess));
  sample(out, series(kLastSuccess), std::to_string(lastSuccess));
  family(out, "dishward_last_exit_status", "gauge", "Exit status of the last pass.");
  sample(out, series("dishward_last_exit_status"), std::to_string(s.exitStatus));
  family(out, "dishward_last_pass_end", "gauge",
         "How the last pass ended: 1 for its end, 0 for the others.");
  std::string_view end = passEndKind(s);
  // The ends that did not happen are written as 0, so the 1 left by an earlier pass does not
  // linger under another end.
  for (std::string_view kind : kPassEnds)
    sample(out, series("dishward_last_pass_end", "end", kind), kind == end ? "1" : "0");
  family(out, "dishward_pass_duration_seconds", "gauge", "How long the last pass took.");
  sample(out, series("dishward_pass_duration_seconds"), decimals(s.elapsedSeconds, "%.2f"));
  family(out, "dishward_files", "gauge", "Files of the last pass by what became of them.");
  // The counted kinds are each file's fate; received and missed files are the upload list's,
  // which later passes count again.
  const struct {
    std::string_view kind;
    int value;
    bool counted;
  } kinds[] = {{"received", s.counters.filesReceived, false},
               {"missed", s.counters.filesMissed, false},
               {"excluded", s.excluded, true},
               {"duplicate", s.duplicates, true},
               {"moved", s.moved, true},
               {"kept", s.kept, true}};
  for (const auto& k : kinds)
    sample(out, series("dishward_files", "kind", k.kind), std::to_string(k.value));
  // A negative number means the count is unknown, and the whole family is left out rather than
  // shown as 0.
  if (s.incomingLeft >= 0) {
    family(out, "dishward_incoming_files", "gauge",
           "Files left in the incoming directory after the last pass.");
    sample(out, series("dishward_incoming_files"), std::to_string(s.incomingLeft));
  }
  // Nothing announced, or no statistics: there is no share to give.
  if (s.statisticsReached && s.counters.filesSent > 0) {
    family(out, "dishward_reception_ratio", "gauge",
           "Share of the announced files the last pass received, 0 to 1.");
    sample(out, series("dishward_reception_ratio"), decimals(s.receptionRatio, "%.4f"));
  }
  family(out, kPassesTotal, "counter", "Passes by how they ended.");
  // Ends other than this pass's are carried with 0 added; skipping them would lose their counts
  // along with the old file.
  for (std::string_view kind : kPassEnds) {
    std::string name = series(kPassesTotal, "end", kind);
    sample(out, name, std::to_string(carried(sampleIn(previous, name), kind == end ? 1 : 0)));
  }
  family(out, kFilesTotal, "counter",
         "Files by what became of them, over every pass (kept: once for each pass that left "
         "one).");
  for (const auto& k : kinds) {
    if (!k.counted) continue;
    // The full name, station included, is the key into the old text. With 1234 moved files there
    // and 1234 now, the new sample is 2468; under a changed station nothing is found and the count
    // begins at 1234.
    std::string name = series(kFilesTotal, "kind", k.kind);
    sample(out, name, std::to_string(carried(sampleIn(previous, name), k.value)));
  }
  return out;
}

void writeMetricsFile(std::string_view path, const PassSummary& summary, std::string_view station) {
  std::string previous;
  // When the read fails, as on a first pass with no file yet, the text is emptied so that the
  // counters start from this pass alone.
  if (readWhole(path, previous, kMetricsReadLimit) != 0) previous.clear();
  // Read by the collector, which runs as a user of its own.
  int code = replaceWhole(path, metricsText(summary, epochSeconds(), previous, station),
                          Promise::atomic, TempAccess::readByAll);
  if (code != 0)
    consoleWarnLine("Metrics file not written: " + errorText(code) + " replacing " +
                    displayPath(path));
}

}  // namespace dw
