/*
 * Checks the station's file names from two sides: which display names count as the station's own,
 * and how a directory and a name join into a path. Each test walks a table or list and reports
 * every mismatch, since EXPECT does not stop the loop.
 */
#include "run/station_names.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(StationNames, StationFileNamesInAnyCase) {
  // Blanks at the end are dropped before the stem is judged: "DWARD.ZI " still has "ZI" after the
  // dot, while "DWARD.   " has nothing left there and is refused.
  static const struct {
    const char* name;
    bool station;
  } cases[] = {
      {"DWARD.PRC", true},   {"DWARD.CFG", true},   {"dward.exc", true},  {"DWARD.LOG", true},
      {"DWARD.NOT", true},   {"DWARD.CSV", true},   {"DWARD.110", true},  {"DWARD.LCK", true},
      {"DWARD.DBG", true},   {"UPLD.LST", true},    {"Secure.Lst", true}, {"DWARD.ZI ", true},
      {"DWARD.   ", false},  {"DWARDX.PRC", false}, {"UPLD.LS ", false},  {"README.TXT", false},
      {"XDWARD.PRC", false}, {"", false},           {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.station, isStationFileName(c.name)) << c.name;
}

// Every name spelt here, and every day pass file, is one that routing never moves a received
// file over: a new station file whose name the test misses would be overwritten.
TEST(StationNames, EveryNameOfTheStationIsAStationFileName) {
  for (std::string_view name :
       {kConfigFile, kExcludeFile, kHistoryFile, kTraceFile, kLockFile, kUploadList, kSecureList,
        kRunLogFile, kPassReportFile, kPassRecordFile})
    EXPECT_TRUE(isStationFileName(name)) << name;
  // With an empty directory the builder returns the bare name, such as "DWARD.110", the form
  // isStationFileName takes.
  for (std::string_view day : {"1", "110", "999", "100"})
    EXPECT_TRUE(isStationFileName(dayPassFileName("", day))) << day;
}

TEST(StationNames, PathsInTheirDirectories) {
  // Only listFileName adds the backslash, even after an empty directory; the others expect it
  // already there. Day digits are neither padded nor cut.
  static const struct {
    std::string built, expected;
  } cases[] = {
      {listFileName("..\\lists", kUploadList), "..\\lists\\UPLD.LST"},
      {listFileName("", kSecureList), "\\SECURE.LST"},
      {runLogFileName("..\\log\\"), "..\\log\\DWARD.LOG"},
      {passReportFileName("report\\"), "report\\DWARD.NOT"},
      {passRecordFileName("\\"), "\\DWARD.CSV"},
      {dayPassFileName("report\\", "7"), "report\\DWARD.7"},
      {dayPassFileName("report\\", "11679"), "report\\DWARD.11679"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.built);
}

}  // namespace
}  // namespace dw
