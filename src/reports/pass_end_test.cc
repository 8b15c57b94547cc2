#include "reports/pass_end.h"

#include <algorithm>
#include <string>

#include "run/config.h"
#include "unit/scratch.h"

namespace dw {
namespace {

class PassEnd : public ScratchTest {};

// What a pass leaves depends on how far it got: the record needs the report directory, the
// metrics file only --metrics, and the files left in incoming are counted only once the
// configuration names the directory.
TEST_F(PassEnd, RecordAndMetricsFileFollowWhatThePassKnows) {
  static const struct {
    const char* name;
    bool configReady;
    const char* metricsFile;
    const char* station;
    bool record;
    const char* incomingSeries;  // the incoming-files sample, or "" for none
  } cases[] = {
      {"no configuration, no metrics", false, "", "", false, ""},
      {"no configuration, metrics", false, "m.prom", "", false, ""},
      {"configured, no metrics", true, "", "", true, ""},
      {"configured, metrics", true, "m.prom", "", true, "dishward_incoming_files 2\n"},
      {"configured, labelled metrics", true, "m.prom", "east", true,
       "dishward_incoming_files{station=\"east\"} 2\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "reports");
    std::filesystem::remove(dir / "m.prom");
    put("reports/.keep", "");
    put("in/A.ZIP", "a");
    put("in/B.ZIP", "b");
    RunState state;
    state.start.dateText = "04-20-1995";
    state.start.timeText = "21:45:10";
    state.config[kIncomingLine] = "in";
    state.config[kReportLine] = "reports\\";
    state.configReady = c.configReady;
    state.metricsFile = c.metricsFile;
    recordPassEnd(state, RunStop{0, 0, "no-files"}, 0.5, c.station);

    EXPECT_EQ(c.record, has("reports/DWARD.CSV")) << c.name;
    if (c.record) {
      EXPECT_EQ(2, std::ranges::count(get("reports/DWARD.CSV"), '\n')) << c.name;
    }
    EXPECT_EQ(*c.metricsFile != '\0', has("m.prom")) << c.name;
    if (has("m.prom")) {
      std::string metrics = get("m.prom");
      std::size_t at =
          metrics.find(*c.incomingSeries ? c.incomingSeries : "dishward_incoming_files");
      EXPECT_EQ(*c.incomingSeries != '\0', at != std::string::npos) << c.name << "\n" << metrics;
    }
    EXPECT_EQ("", console) << c.name;
  }
}

}  // namespace
}  // namespace dw
