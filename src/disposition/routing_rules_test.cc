/*
 * Checks the routing rules as plain function calls, without touching any files. Three tests turn a
 * file name into a catalogue line with lineFor and pass it to a rule that reads the name columns;
 * the fourth gives finished console lines to dryRunWording. Each runs through a table of cases
 * with non-fatal checks that print the input concerned, so one bad row does not hide the others.
 * The widths of the opening texts are checked when the file is compiled.
 */
#include "disposition/routing_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"

namespace dw {
namespace {

// A catalogue line for a file name, the fields after the name as a routing test needs them.
std::string lineFor(std::string_view fileName) {
  // Only the name varies between cases; the rules tested here read nothing past the extension, so
  // the other fields can stay fixed.
  return composeCatalogueLine(
      {splitFileName(fileName), "      12", "04/20/1995", "21:30:04", "0A1B2C3D", "110", "21:45"});
}

TEST(RoutingRules, DisplayNameKeepsTheExtensionFieldAsItStands) {
  // The base name loses its trailing blanks but the extension keeps its own, so README ends in a
  // dot and three blanks.
  static const struct {
    const char* file;
    const char* shown;
  } cases[] = {
      {"PCUSENET.001", "PCUSENET.001"},
      {"A.ZI", "A.ZI "},
      {"README", "README.   "},
      {"X.Y", "X.Y  "},
      {"AB.ZIP", "AB.ZIP"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, displayName(lineFor(c.file))) << c.file;
}

TEST(RoutingRules, BundleTestCountsMonthAndDay) {
  // The rows probe the edges of both ranges: months 00 and 13 fail, as do days 00 and 32, while
  // day 31 passes. 05123 passes with a one-digit day and 05129A with the 9 before the letter;
  // 05X112 loses only the month.
  static const struct {
    const char* file;
    int count;
  } cases[] = {
      {"051231AB.ZIP", 3}, {"050101.ZIP", 3}, {"051331AB.ZIP", 2}, {"051232.ZIP", 2},
      {"0500.ZIP", 1},     {"05.ZIP", 1},     {"0512.ZIP", 2},     {"05123.ZIP", 3},
      {"0512X1.ZIP", 2},   {"05X112.ZIP", 2}, {"051200.ZIP", 2},   {"05129A.ZIP", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.count, bundleTestCount(lineFor(c.file))) << c.file;
}

TEST(RoutingRules, DestinationAndFoundCounters) {
  // Counters in the order fido, weather, usaToday, sports, usenet, rime, secure.
  using Found = std::array<int, 7>;
  static const struct {
    const char* file;
    int destination;
    Found found;
  } cases[] = {
      {"0000FFFF.PKT", 7, {1, 0, 0, 0, 0, 0, 0}},  {"0000FFF.PKT", 8, {0, 0, 0, 0, 0, 0, 0}},
      {"WEATHMAP.GIF", 11, {0, 1, 0, 0, 0, 0, 1}}, {"SATELITE.GIF", 11, {0, 1, 0, 0, 0, 0, 1}},
      {"RADAR01.GIF", 11, {0, 1, 0, 0, 0, 0, 1}},  {"RADA.GIF", 8, {0, 0, 0, 0, 0, 0, 0}},
      {"SHOWTIME.TXT", 11, {0, 1, 0, 0, 0, 0, 1}}, {"USATODAY.TXT", 11, {0, 0, 1, 0, 0, 0, 1}},
      {"SPORTS.ZIP", 11, {0, 0, 0, 1, 0, 0, 1}},   {"TVLIST.TXT", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"CRS0421.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},  {"ROSE1.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"PCUSENET.001", 9, {0, 0, 0, 0, 1, 0, 1}},  {"pcusenet.001", 8, {0, 0, 0, 0, 0, 0, 0}},
      {"MAJORNET.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}}, {"INTELEC.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"LEDGE.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},    {"GLOBALNK.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"WGAMAIL.001", 11, {0, 0, 0, 0, 0, 0, 0}},  {"WGAMAIL1.001", 8, {0, 0, 0, 0, 0, 0, 0}},
      {"FRENCH.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},   {"HCNMAIL.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"CONNECT.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},  {"ILINK.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"FMLYNET.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},  {"FISHNET.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"WILDNET.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},  {"SAFMAIL.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"SOM.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},      {"WLA.ZIP", 11, {0, 0, 0, 0, 0, 0, 0}},
      {"051231AB.ZIP", 10, {0, 0, 0, 0, 0, 1, 1}}, {"051331AB.ZIP", 8, {0, 0, 0, 0, 0, 0, 0}},
      {"05.ZIP", 8, {0, 0, 0, 0, 0, 0, 0}},        {"README", 8, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Each case needs its own counters, because chooseDestination adds to whatever it is given.
    RunCounters n;
    EXPECT_EQ(c.destination, chooseDestination(lineFor(c.file), n)) << c.file;
    Found found = {n.fidoFound,   n.weatherFound, n.usaTodayFound, n.sportsFound,
                   n.usenetFound, n.rimeFound,    n.secureFound};
    // Comparing all seven also catches a counter that was raised when it should have stayed at 0.
    EXPECT_EQ(c.found, found) << c.file;
  }
}

// The report texts are 45 characters, so every name starts in one column.
static_assert(kMovedExcluded.size() == 45 && kDeletedExcluded.size() == 45 &&
              kDeletedDuplicate.size() == 45 && kMovedNew.size() == 45);

TEST(RoutingRules, DryRunWordsEachActionAsWhatItWouldDo) {
  // The names do not keep their column in a dry run: "Would move" is two characters longer than
  // the "Moved   " it replaces, and "Would delete" four longer than "Deleted ".
  static const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {reportLine(kMovedNew, "README.TXT"),
       "Would move... This is a new file coming in  :  README.TXT"},
      {reportLine(kMovedExcluded, "TVLIST.TXT"),
       "Would move... This was in the Exlude List   :  TVLIST.TXT"},
      {reportLine(kDeletedExcluded, "ROSE.TXT"),
       "Would delete... This was in the Exlude List   :  ROSE.TXT"},
      {reportLine(kDeletedDuplicate, "README.   "),
       "Would delete... This file is a duplicate      :  README.   "},
      {"I had to DELETE the old copy that was left", "I would DELETE the old copy that was left"},
      {staleTemporaryLine("../other/.dw7-0.tmp"),
       "Would remove a temporary file an interrupted pass left: ../other/.dw7-0.tmp"},
      // Every other line stands as it is.
      {"Moved", "Moved"},
      {"Deleted", "Deleted"},
      {"Moved  x", "Moved  x"},
      {" Moved   ... This is a new file coming in  :  A",
       " Moved   ... This is a new file coming in  :  A"},
      {"moved   ... x", "moved   ... x"},
      {"I had to DELETE the old copy that was left ",
       "I had to DELETE the old copy that was left "},
      {copyFailedLine("A.ZIP", 5), copyFailedLine("A.ZIP", 5)},
      {leftInPlaceLine("A.ZIP"), leftInPlaceLine("A.ZIP")},
      {"", ""},
  };
  // The brackets make leading and trailing blanks visible in a failure message, as some cases
  // differ by a single blank.
  for (const auto& c : cases) EXPECT_EQ(c.out, dryRunWording(c.in)) << "[" << c.in << "]";
  std::vector<std::string> warning = overwriteWarningLines(false, "../other\\README.TXT");
  std::vector<std::string> worded;
  for (const std::string& line : warning) worded.push_back(dryRunWording(line));
  // Index 4 is the only line of the warning that may change. The check fails if the text in
  // overwriteWarningLines and kHadToDelete drift apart, since the line would then come back
  // unworded.
  warning[4] = "I would DELETE the old copy that was left";
  EXPECT_EQ(warning, worded);
}

}  // namespace
}  // namespace dw
