#include "disposition/routing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "catalogue/catalogue.h"
#include "disposition/routing_rules.h"
#include "lists/exclude_list.h"
#include "platform/platform.h"

#include "common/station_files.h"
#include "unit/scratch.h"

namespace dw {
namespace {

// A catalogue line for a file name, the fields after the name as a routing test needs them.
std::string lineFor(std::string_view fileName) {
  return composeCatalogueLine(
      {splitFileName(fileName), "      12", "04/20/1995", "21:30:04", "0A1B2C3D", "110", "21:45"});
}

// A station for routing in-process: the shared station's directories, named by absolute paths
// in the state's configuration lines (no DWARD.CFG is read).
struct RoutingStation {
  dwtest::StationFiles files;
  const std::filesystem::path root = files.root;
  RunState state;
  std::string console;

  RoutingStation() {
    for (const auto& [dir, line] : dwtest::kDirectoryLines)
      state.config[static_cast<std::size_t>(line)] = files.path(dir);
    captureConsole(&console);
  }
  ~RoutingStation() { captureConsole(nullptr); }
  void addIncoming(const std::string& name) {
    std::ofstream(root / "in" / name) << name;
    state.records.push_back({splitFileName(name), "", "", "", "", "", ""});
    // The version the scan would have seen, checked before a deletion.
    FindHandle search;
    FoundFile found;
    if (findFirstFile((root / "in").string() + "\\" + name, search, found) == 0)
      state.records.back().identity = found.identity;
    state.lines.push_back(lineFor(name));
  }
  bool has(const std::string& rel) const { return std::filesystem::exists(root / rel); }
};

// Needs the exclude matcher; skipped while it answers no to everything.
TEST(RoutingRules, ExcludedFilesBeatDuplicatesAndFollowLine15) {
  for (const char* line15 : {"Y", ""}) {
    SCOPED_TRACE(std::string("line 15 \"") + line15 + "\"");
    RoutingStation st;
    RunState& state = st.state;
    state.config[15] = line15;
    state.excludeList = {"TVLIST"};
    st.addIncoming("A.TXT");
    st.addIncoming("TVLIST.TXT");
    state.historyList = {lineFor("TVLIST.TXT"), lineFor("A.TXT")};
    routeIncomingFiles(state);
    EXPECT_EQ('D', state.records[0].action);
    EXPECT_EQ('E', state.records[1].action);
    std::string excluded = std::string(*line15 ? kMovedExcluded : kDeletedExcluded) + "TVLIST.TXT";
    EXPECT_EQ(std::string(kDeletedDuplicate) + "A.TXT\n" + excluded + "\n" + kSeparatorLine + "\n",
              st.console);
    EXPECT_FALSE(st.has("in/TVLIST.TXT"));
    EXPECT_EQ(*line15 != 0, st.has("exclude/TVLIST.TXT"));
  }
}

TEST(RoutingRules, EmptyHistoryMarksNoDuplicate) {
  RoutingStation st;
  RunState& state = st.state;
  st.addIncoming("0000FFFF.PKT");
  st.addIncoming("X.TXT");
  routeIncomingFiles(state);
  EXPECT_EQ('M', state.records[0].action);
  EXPECT_EQ('M', state.records[1].action);
  EXPECT_TRUE(st.has("fido/0000FFFF.PKT"));
  EXPECT_TRUE(st.has("other/X.TXT"));
  EXPECT_EQ(1, state.counters.fidoFound);
  EXPECT_EQ(std::vector<bool>({false, false}), state.keepOutOfHistory);
}

}  // namespace
}  // namespace dw
