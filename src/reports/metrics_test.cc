#include "reports/metrics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dw {
namespace {

TEST(Metrics, TextOfAPass) {
  PassSummary p;
  p.exitStatus = 0;
  p.elapsedSeconds = 1.5;
  p.counters.filesReceived = 36, p.counters.filesMissed = 2;
  p.excluded = 3, p.duplicates = 4, p.moved = 1234, p.kept = 1;
  p.receptionRatio = 0.95;
  EXPECT_EQ(
      "# HELP dishward_last_run_timestamp_seconds When the last pass ended, seconds since the "
      "epoch.\n"
      "# TYPE dishward_last_run_timestamp_seconds gauge\n"
      "dishward_last_run_timestamp_seconds 1766550000\n"
      "# HELP dishward_last_success_timestamp_seconds When the last pass with exit status 0 "
      "ended, seconds since the epoch.\n"
      "# TYPE dishward_last_success_timestamp_seconds gauge\n"
      "dishward_last_success_timestamp_seconds 1766500000\n"
      "# HELP dishward_last_exit_status Exit status of the last pass.\n"
      "# TYPE dishward_last_exit_status gauge\n"
      "dishward_last_exit_status 0\n"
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
      "# HELP dishward_reception_ratio Share of the announced files the last pass received, 0 to "
      "1.\n"
      "# TYPE dishward_reception_ratio gauge\n"
      "dishward_reception_ratio 0.9500\n",
      metricsText(p, 1766550000, 1766500000));
}

TEST(Metrics, LastSuccessReadBackFromAnEarlierFile) {
  PassSummary p;
  EXPECT_EQ(1766500000, lastSuccessIn(metricsText(p, 1766550000, 1766500000)));
  static const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"# HELP dishward_last_success_timestamp_seconds 5\n", 0},
      {"dishward_last_success_timestamp_seconds garbage\n", 0},
      {"dishward_last_success_timestamp_seconds_x 7\n", 0},
      {"other 1\ndishward_last_success_timestamp_seconds 42", 42},
      {"dishward_last_success_timestamp_seconds \n", 0},
      // The largest figure the count holds, and every one above it: none.
      {"dishward_last_success_timestamp_seconds 9223372036854775807\n", INT64_MAX},
      {"dishward_last_success_timestamp_seconds 9223372036854775808\n", 0},
      {"dishward_last_success_timestamp_seconds 9223372036854775810\n", 0},
      {"dishward_last_success_timestamp_seconds 18446744073709551617\n", 0},
      {"dishward_last_success_timestamp_seconds 99999999999999999999999999999999\n", 0},
      {"dishward_last_success_timestamp_seconds 0000000000000000000001766500000\n", 1766500000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, lastSuccessIn(c.text)) << c.text;
}

}  // namespace
}  // namespace dw
