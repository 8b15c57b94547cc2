#include "reports/metrics.h"

#include <cstdio>
#include <limits>

#include "platform/platform.h"

namespace dw {

namespace {

constexpr std::string_view kLastSuccess = "dishward_last_success_timestamp_seconds";
constexpr std::size_t kMetricsReadLimit = 64 * 1024;

std::string decimals(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void gauge(std::string& out, std::string_view name, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" gauge\n");
}

void sample(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(" ").append(value).append("\n");
}

}  // namespace

std::int64_t lastSuccessIn(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (line.substr(0, kLastSuccess.size() + 1) != std::string(kLastSuccess) + " ") continue;
    std::int64_t value = 0;
    std::string_view digits = line.substr(kLastSuccess.size() + 1);
    if (digits.empty()) return 0;
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    for (char c : digits) {
      if (c < '0' || c > '9') return 0;
      // A figure too large for the count is no time of a pass: the file holds none.
      if (value > (kMost - (c - '0')) / 10) return 0;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return 0;
}

std::string metricsText(const PassSummary& s, std::int64_t now, std::int64_t lastSuccess) {
  std::string out;
  gauge(out, "dishward_last_run_timestamp_seconds",
        "When the last pass ended, seconds since the epoch.");
  sample(out, "dishward_last_run_timestamp_seconds", std::to_string(now));
  gauge(out, kLastSuccess, "When the last pass with exit status 0 ended, seconds since the epoch.");
  sample(out, kLastSuccess, std::to_string(lastSuccess));
  gauge(out, "dishward_last_exit_status", "Exit status of the last pass.");
  sample(out, "dishward_last_exit_status", std::to_string(s.exitStatus));
  gauge(out, "dishward_pass_duration_seconds", "How long the last pass took.");
  sample(out, "dishward_pass_duration_seconds", decimals(s.elapsedSeconds, "%.2f"));
  gauge(out, "dishward_files", "Files of the last pass by what became of them.");
  const struct {
    const char* kind;
    int value;
  } kinds[] = {{"received", s.counters.filesReceived}, {"missed", s.counters.filesMissed},
               {"excluded", s.excluded},               {"duplicate", s.duplicates},
               {"moved", s.moved},                     {"kept", s.kept}};
  for (const auto& k : kinds)
    sample(out, std::string("dishward_files{kind=\"") + k.kind + "\"}", std::to_string(k.value));
  gauge(out, "dishward_reception_ratio",
        "Share of the announced files the last pass received, 0 to 1.");
  sample(out, "dishward_reception_ratio", decimals(s.receptionRatio, "%.4f"));
  return out;
}

void writeMetricsFile(std::string_view path, const PassSummary& summary) {
  std::int64_t now = epochSeconds();
  std::int64_t lastSuccess = now;
  if (summary.exitStatus != 0) {
    std::string old;
    lastSuccess = readWhole(path, old, kMetricsReadLimit) == 0 ? lastSuccessIn(old) : 0;
  }
  int code = replaceWhole(path, metricsText(summary, now, lastSuccess));
  if (code != 0)
    consoleWarnLine("Metrics file not written: " + errorWords(code) + " (error " +
                    std::to_string(code) + ") replacing " + displayPath(path));
}

}  // namespace dw
