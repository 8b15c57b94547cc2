/*
 * Tests the path from list lines to counters: cutting names to 12 characters, choosing a category
 * by switch and prefix, loading both list files, and counting arrivals. The first tests and the
 * last call the functions on values built in memory. The fixture tests write UPLD.LST and
 * SECURE.LST into a scratch directory, load them in that order, and compare the expected list, the
 * counters and the console.
 */
#include "lists/expected_lists.h"

#include <algorithm>

#include "unit/scratch.h"

namespace dw {
namespace {

TEST(ExpectedLists, NamesKeepTwelveCharactersBlankFilled) {
  // A long line is cut after the name, a short or empty one is filled with blanks, and case is
  // kept.
  static const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"PCUSENET.001    123456 04-20-95", "PCUSENET.001"},
      {"TVLIST.Z", "TVLIST.Z    "},
      {"", "            "},
      {"pcusenet.001", "pcusenet.001"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, toExpectedName(c.line)) << c.line;
  EXPECT_TRUE(isFidoMail("0000FFFF.PKT"));
  EXPECT_TRUE(isFidoMail("0000FFFF    "));
  // The comparison is exact in case, and the next name fails because it has only seven characters
  // before its end.
  EXPECT_FALSE(isFidoMail("0000fffF.PKT"));
  EXPECT_FALSE(isFidoMail("0000FFF"));
}

TEST(ExpectedLists, SecureLineSelectionFollowsSwitchesAndFirstRow) {
  using Counter = int RunCounters::*;
  static const struct {
    const char* line;
    const char* switches;  // lines 17..21, "1" on ("Y"), "0" off ("y")
    Counter counter;
  } cases[] = {
      {"PCUSENET.001", "11111", &RunCounters::usenetBags},
      {"PCUSENET.001", "01111", nullptr},
      {"05123456.ZIP", "11111", &RunCounters::rimeBundles},
      {"05", "11111", &RunCounters::rimeBundles},
      {"05", "10111", nullptr},
      {"0", "11111", nullptr},
      {"WEATHMAP.GIF", "11111", &RunCounters::weatherFiles},
      {"SATELITE.GIF", "11111", &RunCounters::weatherFiles},
      {"RADAR1.GIF", "11111", &RunCounters::weatherFiles},
      {"SHOWCASE.TXT", "11111", &RunCounters::weatherFiles},
      {"SHOWCASE.TXT", "11011", nullptr},
      {"USATODAY.TXT", "11111", &RunCounters::usaTodayList},
      {"USATODAY.TXT", "11101", nullptr},
      {"SPORTS.TXT", "11111", &RunCounters::sportFiles},
      {"SPORTS.TXT", "11110", nullptr},
      {"sports.txt", "11111", nullptr},
      {"RADA", "11111", nullptr},
      {"README.TXT", "11111", nullptr},
      // The whole line is tested, not only its first 12 characters.
      {"            SPORT", "11111", nullptr},
  };
  for (const auto& c : cases) {
    ConfigLines config;
    // Off is written as a lower-case "y", so each off case also shows that the switch is exact in
    // case.
    for (int n = 17; n <= 21; ++n) config[n].assign(1, c.switches[n - 17] == '1' ? 'Y' : 'y');
    EXPECT_EQ(c.counter, selectSecureCategory(config, c.line)) << c.line << " " << c.switches;
  }
  ConfigLines config;
  // Near misses of "Y": a blank before or after it, or more letters, leave the switch off.
  for (const char* off : {"y", "Y ", " Y", "", "YES"}) {
    for (int n = 17; n <= 21; ++n) config[n] = off;
    EXPECT_EQ(nullptr, selectSecureCategory(config, "PCUSENET.001")) << "'" << off << "'";
  }
}

// Gives each test a state whose lists directory is "lists" below the scratch directory and whose
// five category switches are on.
class ExpectedListFiles : public ScratchTest {
 protected:
  RunState state;
  void SetUp() override {
    // Must come first, because it sets the dir used below.
    ScratchTest::SetUp();
    state.config[5] = "lists";
    for (int n = 17; n <= 21; ++n) state.config[n] = "Y";
    std::filesystem::create_directories(dir / "lists");
  }
  // Keeps the order the loaders need: the upload loader empties the list that the secure loader
  // extends.
  void loadBoth() {
    loadUploadList(state);
    loadSecureList(state);
  }
};

TEST_F(ExpectedListFiles, MissingUploadListEndsTheRunWithItsLine) {
  // The secure list is present, so the stop can come only from the missing upload list.
  put("lists/SECURE.LST", "PCUSENET.001\r\n");
  EXPECT_EQ(0, stopStatusOf([&] { loadUploadList(state); }));
  EXPECT_EQ("I could not find the UPLD.LST.  Please check the DWARD.CFG file for help.\n", console);
}

TEST_F(ExpectedListFiles, BuildsTheExpectedListAndItsCounters) {
  // Six upload lines: the empty one is stored as twelve blanks, and the last counts without a line
  // end. Two begin with "0000FFFF" in upper case, hence fidoMail 2.
  put("lists/UPLD.LST",
      "PCUSENET.001    12345\r\n0000FFFF.PKT\r\nTVLIST\r\n\r\n0000ffff.pkt\r\n0000FFFFA");
  put("lists/SECURE.LST",
      "PCUSENET.002\r\nREADME.TXT\r\nSHOWCASE.GIF\r\n05\r\nTVLIST\r\nSPORTS.TXT\r\nUSATODAY.1\r\n");
  // The added blank turns the weather switch off, so SHOWCASE.GIF is not selected. README.TXT and
  // TVLIST fit no row, which leaves four of seven secure lines, and 6 + 4 gives filesSent 10.
  state.config[19] = "Y ";
  loadBoth();
  EXPECT_EQ(std::vector<std::string>(
                {"PCUSENET.001", "0000FFFF.PKT", "TVLIST      ", "            ", "0000ffff.pkt",
                 "0000FFFFA   ", "PCUSENET.002", "05          ", "SPORTS.TXT  ", "USATODAY.1  "}),
            state.expectedList);
  const RunCounters& c = state.counters;
  EXPECT_EQ(10, c.filesSent);
  EXPECT_EQ(2, c.fidoMail);
  EXPECT_EQ(7, c.secureList);
  EXPECT_EQ(1, c.usenetBags);
  EXPECT_EQ(1, c.rimeBundles);
  EXPECT_EQ(0, c.weatherFiles);
  EXPECT_EQ(1, c.usaTodayList);
  EXPECT_EQ(1, c.sportFiles);
  EXPECT_EQ("", console);
}

TEST_F(ExpectedListFiles, MissingSecureListIsReportedAndTheRunGoesOn) {
  // An empty file is a valid upload list with no names, unlike a missing one, which would end the
  // run.
  put("lists/UPLD.LST", "");
  loadBoth();
  EXPECT_EQ("I could not find the SECURE.LST.  Please check the DWARD.CFG file for help.\n",
            console);
  EXPECT_EQ(0, state.counters.filesSent);
  EXPECT_EQ(0, state.counters.secureList);
  EXPECT_TRUE(state.expectedList.empty());
}

TEST_F(ExpectedListFiles, NamesPastTheCapacityAreIgnoredWithOneLinePerFile) {
  // The capacity is shared. With 510 upload names two places are left, so 5 secure names leave 3
  // ignored; with 514 upload names none are left and all 3 secure names are ignored.
  static const struct {
    int upload, secure;  // secure: selected lines; each list also has one unselected line
    const char* console;
  } cases[] = {
      {512, 0, ""},
      {510, 2, ""},
      {513, 0, "1 line of UPLD.LST was ignored: the expected list holds at most 512 names.\n"},
      {510, 5, "3 lines of SECURE.LST were ignored: the expected list holds at most 512 names.\n"},
      {514, 3,
       "2 lines of UPLD.LST were ignored: the expected list holds at most 512 names.\n"
       "3 lines of SECURE.LST were ignored: the expected list holds at most 512 names.\n"},
  };
  for (const auto& c : cases) {
    // This line fits no row, so it raises secureList by one but never appears among the ignored
    // lines.
    std::string upload, secure = "README.TXT\r\n";
    for (int i = 0; i < c.upload; ++i) upload += "0000FFFF." + std::to_string(i % 1000) + "\r\n";
    for (int i = 0; i < c.secure; ++i) secure += "SPORT" + std::to_string(i) + ".TXT\r\n";
    put("lists/UPLD.LST", upload);
    put("lists/SECURE.LST", secure);
    // The loaders add to fidoMail and the category counters, so each case needs a fresh state.
    // That also clears the configuration, which is why the directory and the sport switch are set
    // again.
    state = RunState{};
    state.config[5] = "lists";
    state.config[21] = "Y";
    console.clear();
    loadBoth();
    const std::string label = std::to_string(c.upload) + "+" + std::to_string(c.secure);
    EXPECT_EQ(c.console, console) << label;
    EXPECT_EQ(std::min(c.upload + c.secure, 512), state.counters.filesSent) << label;
    EXPECT_EQ(state.counters.filesSent, static_cast<int>(state.expectedList.size())) << label;
    EXPECT_EQ(std::min(c.upload, 512), state.counters.fidoMail) << label;
    EXPECT_EQ(c.secure + 1, state.counters.secureList) << label;
    // Every stored name is either mail or sport, so the sport count must be what the mail leaves:
    // 512 - 510 = 2 in the fourth case.
    EXPECT_EQ(state.counters.filesSent - state.counters.fidoMail, state.counters.sportFiles)
        << label;
  }
}

TEST(ExpectedLists, ReceivedCountsEachIncomingFileOnce) {
  RunState state;
  for (const char* name :
       {"PCUSENET.001", "A.TXT", "B.TXT", "TVLIST", "C", "D", "E", "F", "G", "pcusenet.002"})
    state.entries.push_back(incoming(name));
  state.totalFiles = state.countedFiles = 10;
  // PCUSENET.001 is listed twice but arrives once, and PCUSENET.002 differs in case from the
  // incoming name. PCUSENET.001, TVLIST and A.TXT remain, so 3 are received and 10 - 3 = 7 are
  // extra.
  state.expectedList = {toExpectedName("PCUSENET.001"), toExpectedName("TVLIST"),
                        toExpectedName("PCUSENET.001"), toExpectedName("PCUSENET.002"),
                        toExpectedName("MISSING.ZIP"),  toExpectedName("A.TXT")};
  state.counters.filesSent = 6;
  countReceivedFiles(state);
  EXPECT_EQ(3, state.counters.filesReceived);
  EXPECT_EQ(7, state.counters.extraFiles);

  // Only the first filesSent entries and totalFiles entries take part; the extra files come
  // from the counting pass.
  state.counters.filesSent = 2;
  // TVLIST is expected but stands fourth among the entries, outside these three. One name is
  // received, and 12 - 1 = 11 are extra.
  state.totalFiles = 3;
  state.countedFiles = 12;
  countReceivedFiles(state);
  EXPECT_EQ(1, state.counters.filesReceived);
  EXPECT_EQ(11, state.counters.extraFiles);
}

}  // namespace
}  // namespace dw
