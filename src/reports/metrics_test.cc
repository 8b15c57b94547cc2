/*
 * Checks the metrics text as a string, without touching a file. The tests build a summary with
 * stockSummary, turn it into text with metricsText and read single samples back with sampleIn.
 * Passing one text as the `previous` of the next call stands for two passes in a row, which is how
 * the carried counters and the last success time are tested. One test compares the whole text
 * literally, so a change of wording, order or number format shows there first.
 */
#include "reports/metrics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dw {
namespace {

constexpr std::int64_t kNow = 1766550000;

// `end` stays empty, which passEndKind takes as normal. The ratio is set by hand and not worked
// out from the counters, so the tests here cover only how it is printed.
PassSummary stockSummary() {
  PassSummary p;
  p.exitStatus = 0;
  p.elapsedSeconds = 1.5;
  p.counters.filesSent = 40;
  p.counters.filesReceived = 36, p.counters.filesMissed = 2;
  p.excluded = 3, p.duplicates = 4, p.moved = 1234, p.kept = 1;
  p.statisticsReached = true;
  p.receptionRatio = 0.95;
  p.incomingLeft = 1;
  return p;
}

// With no previous text the counters equal this pass's own figures, and received and missed appear
// under dishward_files but not under dishward_files_total.
TEST(Metrics, TextOfAFirstPass) {
  EXPECT_EQ(
      "# HELP dishward_last_run_timestamp_seconds When the last pass ended, seconds since the "
      "epoch.\n"
      "# TYPE dishward_last_run_timestamp_seconds gauge\n"
      "dishward_last_run_timestamp_seconds 1766550000\n"
      "# HELP dishward_last_success_timestamp_seconds When the last pass that did its work (end "
      "normal or no-files) ended, seconds since the epoch; 0 for none.\n"
      "# TYPE dishward_last_success_timestamp_seconds gauge\n"
      "dishward_last_success_timestamp_seconds 1766550000\n"
      "# HELP dishward_last_exit_status Exit status of the last pass.\n"
      "# TYPE dishward_last_exit_status gauge\n"
      "dishward_last_exit_status 0\n"
      "# HELP dishward_last_pass_end How the last pass ended: 1 for its end, 0 for the others.\n"
      "# TYPE dishward_last_pass_end gauge\n"
      "dishward_last_pass_end{end=\"normal\"} 1\n"
      "dishward_last_pass_end{end=\"no-files\"} 0\n"
      "dishward_last_pass_end{end=\"no-incoming\"} 0\n"
      "dishward_last_pass_end{end=\"no-upload-list\"} 0\n"
      "dishward_last_pass_end{end=\"no-config\"} 0\n"
      "dishward_last_pass_end{end=\"stopped\"} 0\n"
      "# HELP dishward_pass_duration_seconds How long the last pass took.\n"
      "# TYPE dishward_pass_duration_seconds gauge\n"
      "dishward_pass_duration_seconds 1.50\n"
      "# HELP dishward_files Files of the last pass by what became of them.\n"
      "# TYPE dishward_files gauge\n"
      "dishward_files{kind=\"received\"} 36\n"
      "dishward_files{kind=\"missed\"} 2\n"
      "dishward_files{kind=\"excluded\"} 3\n"
      "dishward_files{kind=\"duplicate\"} 4\n"
      "dishward_files{kind=\"moved\"} 1234\n"
      "dishward_files{kind=\"kept\"} 1\n"
      "# HELP dishward_incoming_files Files left in the incoming directory after the last pass.\n"
      "# TYPE dishward_incoming_files gauge\n"
      "dishward_incoming_files 1\n"
      "# HELP dishward_reception_ratio Share of the announced files the last pass received, 0 to "
      "1.\n"
      "# TYPE dishward_reception_ratio gauge\n"
      "dishward_reception_ratio 0.9500\n"
      "# HELP dishward_passes_total Passes by how they ended.\n"
      "# TYPE dishward_passes_total counter\n"
      "dishward_passes_total{end=\"normal\"} 1\n"
      "dishward_passes_total{end=\"no-files\"} 0\n"
      "dishward_passes_total{end=\"no-incoming\"} 0\n"
      "dishward_passes_total{end=\"no-upload-list\"} 0\n"
      "dishward_passes_total{end=\"no-config\"} 0\n"
      "dishward_passes_total{end=\"stopped\"} 0\n"
      "# HELP dishward_files_total Files by what became of them, over every pass (kept: once for "
      "each pass that left one).\n"
      "# TYPE dishward_files_total counter\n"
      "dishward_files_total{kind=\"excluded\"} 3\n"
      "dishward_files_total{kind=\"duplicate\"} 4\n"
      "dishward_files_total{kind=\"moved\"} 1234\n"
      "dishward_files_total{kind=\"kept\"} 1\n",
      metricsText(stockSummary(), kNow, "", ""));
}

// Each end: its series, whether it counts as a success (the last success time then is now,
// else the one of the file replaced), and the passes counter carried on.
TEST(Metrics, EachEndHasItsSeriesAndOnlyWorkDoneIsASuccess) {
  // The two stops carry different codes in their words yet must share the one series "stopped".
  static const struct {
    int status;
    const char* word;
    const char* end;
    bool success;
  } cases[] = {
      {0, "normal", "normal", true},
      {0, "no-files", "no-files", true},
      {0, "no-incoming", "no-incoming", false},
      {0, "no-upload-list", "no-upload-list", false},
      {0, "no-config", "no-config", false},
      {255, "stopped-5", "stopped", false},
      {255, "stopped-3", "stopped", false},
  };
  // Ends at 1000, well apart from kNow, so a last success time carried over can be told from a new
  // one.
  const std::string previous = metricsText(stockSummary(), 1000, "", "");
  for (const auto& c : cases) {
    PassSummary p = stockSummary();
    p.exitStatus = c.status, p.end = c.word;
    EXPECT_EQ(c.end, passEndKind(p)) << c.word;
    EXPECT_EQ(c.success, passSucceeded(p)) << c.word;
    std::string text = metricsText(p, kNow, previous, "");
    EXPECT_EQ(c.success ? kNow : 1000, sampleIn(text, "dishward_last_success_timestamp_seconds"))
        << c.word;
    for (std::string_view kind : kPassEnds) {
      // Compares contents, not pointers, since `kind` is a string_view.
      bool mine = kind == c.end;
      std::string label = "{end=\"" + std::string(kind) + "\"}";
      // Reading 0 back does not prove the sample is there, since sampleIn also gives 0 for a
      // missing one; the literal text in the first test covers that.
      EXPECT_EQ(mine ? 1 : 0, sampleIn(text, "dishward_last_pass_end" + label)) << c.word << kind;
      // The previous file counted one normal pass.
      EXPECT_EQ((mine ? 1 : 0) + (kind == "normal" ? 1 : 0),
                sampleIn(text, "dishward_passes_total" + label))
          << c.word << " " << kind;
    }
  }
}

// The first text is written at 1000 and fed into the second call with the same summary, so each
// total doubles: 1234 moved files become 2468.
TEST(Metrics, CountersOnlyGrowFromTheFileReplaced) {
  PassSummary p = stockSummary();
  std::string once = metricsText(p, 1000, "", "");
  std::string twice = metricsText(p, kNow, once, "");
  EXPECT_EQ(2468, sampleIn(twice, "dishward_files_total{kind=\"moved\"}"));
  EXPECT_EQ(2, sampleIn(twice, "dishward_files_total{kind=\"kept\"}"));
  EXPECT_EQ(2, sampleIn(twice, "dishward_passes_total{end=\"normal\"}"));
  // The figures of the last pass are its own.
  EXPECT_EQ(1234, sampleIn(twice, "dishward_files{kind=\"moved\"}"));
  // A count too large to go on starts again (a counter reset), never wraps below.
  std::string full = "dishward_files_total{kind=\"moved\"} 9223372036854775807\n";
  // The old count is the largest an int64 holds, so adding 1234 would not fit and the total
  // restarts at 1234.
  EXPECT_EQ(1234, sampleIn(metricsText(p, kNow, full, ""), "dishward_files_total{kind=\"moved\"}"));
  // Another station's series are not this one's.
  std::string other = metricsText(p, kNow, once, "bbs2");
  // The old text has this counter only without a station label, so the lookup finds nothing and
  // the count is 0 + 1.
  EXPECT_EQ(1, sampleIn(other, "dishward_passes_total{station=\"bbs2\",end=\"normal\"}"));
  EXPECT_EQ(0, sampleIn(other, "dishward_passes_total{end=\"normal\"}"));
}

TEST(Metrics, SeriesWithoutAFigureToGiveAreLeftOut) {
  // The ratio needs both the statistics and at least one announced file, and the rows fail these
  // conditions separately and together. A count of -1 left in incoming means unknown, while 0
  // would still be a figure to show.
  static const struct {
    const char* name;
    bool reached;
    int sent, left;
    bool ratio, incoming;
  } cases[] = {
      {"a whole pass", true, 40, 1, true, true},
      {"nothing announced", true, 0, 0, false, true},
      {"ended before the statistics", false, 40, 3, false, true},
      {"incoming unknown", false, 0, -1, false, false},
  };
  for (const auto& c : cases) {
    PassSummary p = stockSummary();
    p.statisticsReached = c.reached, p.counters.filesSent = c.sent, p.incomingLeft = c.left;
    std::string text = metricsText(p, kNow, "", "");
    // A series left out takes its HELP and TYPE lines with it.
    for (const char* line : {"# HELP dishward_reception_ratio ", "# TYPE dishward_reception_ratio ",
                             "\ndishward_reception_ratio "})
      EXPECT_EQ(c.ratio, text.find(line) != std::string::npos) << c.name << line;
    for (const char* line : {"# HELP dishward_incoming_files ", "# TYPE dishward_incoming_files ",
                             "\ndishward_incoming_files "})
      EXPECT_EQ(c.incoming, text.find(line) != std::string::npos) << c.name << line;
  }
}

TEST(Metrics, StationLabelsEverySeriesEscaped) {
  // The last row holds a quote, a backslash and a line feed, each of which must come out as a
  // backslash and one character.
  static const struct {
    const char* station;
    const char* label;
    const char* value;
    const char* series;
  } cases[] = {
      {"", "", "", "dishward_x"},
      {"bbs1", "", "", "dishward_x{station=\"bbs1\"}"},
      {"", "end", "normal", "dishward_x{end=\"normal\"}"},
      {"bbs1", "end", "normal", "dishward_x{station=\"bbs1\",end=\"normal\"}"},
      {"a\"b\\c\nd", "", "", "dishward_x{station=\"a\\\"b\\\\c\\nd\"}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.series, seriesName("dishward_x", c.station, c.label, c.value)) << c.series;
  std::string text = metricsText(stockSummary(), kNow, "", "bbs1");
  std::size_t lines = 0, labelled = 0;
  // Steps from line to line and relies on metricsText ending each one with a line feed: without
  // the last one, find would give npos, and npos + 1 is 0, back at the start.
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text[at] == '#') continue;
    ++lines;
    const std::string tag = "{station=\"bbs1\"";
    // The first brace or space after `at` ends the metric name. A labelled sample has the station
    // tag right there; an unlabelled one has a space, so the comparison fails and adds 0.
    labelled += text.compare(text.find_first_of("{ ", at), tag.size(), tag) == 0;
  }
  // Equal counts mean no sample line lacks the station as its first label.
  EXPECT_EQ(lines, labelled);
  EXPECT_EQ(kNow, sampleIn(text, "dishward_last_success_timestamp_seconds{station=\"bbs1\"}"));
}

TEST(Metrics, SampleReadBackFromAnEarlierFile) {
  const std::string name = "dishward_last_success_timestamp_seconds";
  // The round trip: what metricsText writes, sampleIn must find under the same name.
  EXPECT_EQ(kNow, sampleIn(metricsText(stockSummary(), kNow, "", ""), name));
  // The rows fail at different points. A HELP line does not begin with the name, "_x" and "{"
  // stand where the space must be, and "-5" and "1.5e9" hold characters that are not digits.
  // Leading zeros do no harm, because the limit is on the value and not on the number of digits.
  // For 9223372036854775810 the value before the last digit is 922337203685477581, above the limit
  // of 922337203685477580 for a final 0, so the result is 0.
  static const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"# HELP dishward_last_success_timestamp_seconds 5\n", 0},
      {"dishward_last_success_timestamp_seconds garbage\n", 0},
      {"dishward_last_success_timestamp_seconds_x 7\n", 0},
      {"dishward_last_success_timestamp_seconds{station=\"a\"} 7\n", 0},
      {"other 1\ndishward_last_success_timestamp_seconds 42", 42},
      {"dishward_last_success_timestamp_seconds \n", 0},
      {"dishward_last_success_timestamp_seconds -5\n", 0},
      {"dishward_last_success_timestamp_seconds 1.5e9\n", 0},
      // The largest figure the count holds, and every one above it: none.
      {"dishward_last_success_timestamp_seconds 9223372036854775807\n", INT64_MAX},
      {"dishward_last_success_timestamp_seconds 9223372036854775808\n", 0},
      {"dishward_last_success_timestamp_seconds 9223372036854775810\n", 0},
      {"dishward_last_success_timestamp_seconds 18446744073709551617\n", 0},
      {"dishward_last_success_timestamp_seconds 99999999999999999999999999999999\n", 0},
      {"dishward_last_success_timestamp_seconds 0000000000000000000001766500000\n", 1766500000},
  };
  // Rows that expect 0 cannot tell a missing sample from an unreadable one; sampleIn gives both
  // the same answer.
  for (const auto& c : cases) EXPECT_EQ(c.value, sampleIn(c.text, name)) << c.text;
}

}  // namespace
}  // namespace dw
