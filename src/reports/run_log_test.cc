/*
 * Checks the run log against one worked example, first as lines in memory, then as the bytes of
 * the file and the text on the console. routedRun gives the state and kExampleLog the log expected
 * from it, and the fixture points the log directory at a scratch place. The last test takes that
 * directory away and expects the run to stop.
 */
#include "reports/run_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/catalogue.h"
#include "disposition/history.h"
#include "platform/platform.h"
#include "run/station_names.h"
#include "run/trace.h"

#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

CatalogueRecord record(const char* name, const char* size, const char* time, const char* crc,
                       char action) {
  return {name, size, "04/20/1995", time, crc, "110", "21:45", action};
}

// The run of 04-20-1995 at 21:45:10 with two files, as routing left them.
RunState routedRun() {
  RunState state;
  state.start.dateText = "04-20-1995";
  state.start.timeText = "21:45:10";
  state.records = {record("README   TXT", "    1234", "21:30:04", "0A1B2C3D", 'M'),
                   record("TVLIST   TXT", "       0", "21:40:00", "00000000", 'D')};
  state.totalFiles = 2;
  // The lines are composed with a blank action while the records keep M and D, so the flags in the
  // expected log can only come from routedLines.
  for (CatalogueRecord r : state.records) {
    r.action = ' ';
    state.lines.push_back(composeCatalogueLine(r));
  }
  return state;
}

const std::vector<std::string> kExampleLog = [] {
  std::vector<std::string> log = dwtest::runLogHeader("04-20-1995", "21:45:10");
  log.push_back("README   TXT     1234 04/20/1995 21:30:04 0A1B2C3D 110 21:45 M  ");
  log.push_back("TVLIST   TXT        0 04/20/1995 21:40:00 00000000 110 21:45 D  ");
  return log;
}();

struct RunLogFixture : ScratchTest {
  RunState state = routedRun();

  void SetUp() override {
    ScratchTest::SetUp();
    // The trailing backslash is needed because the file name is put straight after this text:
    // "..\log\" gives "..\log\DWARD.LOG".
    state.config[12] = dir.string() + "\\";
  }
  std::string readLog() { return get("DWARD.LOG"); }
};

TEST(RunLog, TitleHeaderAndLinesInOrder) {
  RunState state = routedRun();
  state.config[12] = "..\\log\\";
  EXPECT_EQ("..\\log\\DWARD.LOG", runLogFileName(state.config[12]));
  // The first four entries are title, empty line, column header and dash line; the catalogue lines
  // start at index 4.
  std::vector<std::string> lines(kExampleLog.begin() + 4, kExampleLog.end());
  EXPECT_EQ(kExampleLog, runLogLines(state.start, lines));
  EXPECT_EQ(std::vector<std::string>(kExampleLog.begin(), kExampleLog.begin() + 4),
            runLogLines(state.start, {}));
}

TEST_F(RunLogFixture, RebuildsTheLinesWithFlagsAndReplacesTheLog) {
  std::ofstream(dir / "DWARD.LOG", std::ios::binary) << "an older and much longer log\r\n\r\n";
  openRunLog(state);
  writeRunLog(state);
  std::vector<std::string> fileLines(kExampleLog.begin() + 4, kExampleLog.end());
  EXPECT_EQ(fileLines, routedLines(state));
  std::string file, shown;
  for (const std::string& line : kExampleLog) {
    file += line + "\r\n";
    shown += line + "\n";
  }
  EXPECT_EQ(file, readLog());
  // The separator goes to the console only, and lines end there in LF, not CR LF.
  EXPECT_EQ(shown + kSeparatorLine + "\n", console);
}

TEST_F(RunLogFixture, MissingLogDirectoryStopsTheRunBeforeAnyLine) {
  state.config[12] = (dir / "gone").string() + "\\";
  EXPECT_EQ(255, stopStatusOf([&] {
              openRunLog(state);
              writeRunLog(state);
            }));
  // openRunLog fails before writeRunLog prints anything, so not even the title may be on the
  // console.
  EXPECT_EQ(std::string::npos, console.find("Log File for")) << console;
}

}  // namespace
}  // namespace dw
