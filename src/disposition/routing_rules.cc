/*
 * Maps the name in a catalogue line to a configuration line number, and builds the texts shown for
 * what happened to a file. chooseDestination compares the front of the line with a fixed table,
 * then tries the date test of bundleTestCount, and falls back to the line for other files; along
 * the way it adds to the caller's counters. The text builders return new strings and print
 * nothing, so the caller decides what is shown and when. dryRunWording recognises finished lines
 * by their opening words, so those words and its table must change together.
 */
#include "disposition/routing_rules.h"

#include <array>
#include <cstddef>
#include <utility>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/config.h"

namespace dw {

namespace {

// The result is a view into the caller's text and must not outlive it. Only blanks are stripped,
// and a text of blanks alone becomes empty.
std::string_view trimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view field(std::string_view line, std::size_t from, std::size_t length) {
  // substr throws when the start lies past the end, so a line that short yields an empty field
  // instead; a length that runs past the end is simply cut.
  if (from >= line.size()) return {};
  return line.substr(from, length);
}

using Counter = int RunCounters::*;

// With `width` equal to the prefix length a row is a plain prefix test; a larger width also
// demands that only blanks follow within it, which ends the base name there.
struct DestinationRow {
  std::string_view prefix;
  std::size_t width;  // characters of the line compared, trailing blanks removed
  int configLine;
  std::array<Counter, 2> counters;
};

// Fills an unused counter slot; chooseDestination must skip it, as a null member pointer cannot be
// followed.
constexpr Counter kNone = nullptr;

// Tried in order; the first row whose prefix equals the line's first `width` characters wins.
// The "05" bundle row is handled apart, before the last rows.
constexpr std::array<DestinationRow, 26> kDestinationRows = {{
    {"0000FFFF", 8, kFidoMailLine, {&RunCounters::fidoFound, kNone}},
    {"WEATHMAP", 8, kSecureLine, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"SATELITE", 8, kSecureLine, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"RADAR", 5, kSecureLine, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"SHOW", 4, kSecureLine, {&RunCounters::weatherFound, &RunCounters::secureFound}},
    {"USATODAY", 8, kSecureLine, {&RunCounters::usaTodayFound, &RunCounters::secureFound}},
    {"SPORT", 5, kSecureLine, {&RunCounters::sportsFound, &RunCounters::secureFound}},
    {"TVLIST", 6, kSecureLine, {kNone, kNone}},
    {"CRS", 3, kSecureLine, {kNone, kNone}},
    {"ROSE", 4, kSecureLine, {kNone, kNone}},
    {"PCUSENET", 8, kUsenetLine, {&RunCounters::usenetFound, &RunCounters::secureFound}},
    {"MAJORNET", 8, kSecureLine, {kNone, kNone}},
    {"INTELEC", 7, kSecureLine, {kNone, kNone}},
    {"LEDGE", 5, kSecureLine, {kNone, kNone}},
    {"GLOBALNK", 8, kSecureLine, {kNone, kNone}},
    {"WGAMAIL", 8, kSecureLine, {kNone, kNone}},  // 8 characters: the base name WGAMAIL only
    {"FRENCH", 6, kSecureLine, {kNone, kNone}},
    {"HCNMAIL", 7, kSecureLine, {kNone, kNone}},
    {"CONNECT", 7, kSecureLine, {kNone, kNone}},
    {"ILINK", 5, kSecureLine, {kNone, kNone}},
    {"FMLYNET", 7, kSecureLine, {kNone, kNone}},
    {"FISHNET", 7, kSecureLine, {kNone, kNone}},
    {"WILDNET", 7, kSecureLine, {kNone, kNone}},
    {"SAFMAIL", 7, kSecureLine, {kNone, kNone}},
    {"SOM", 3, kSecureLine, {kNone, kNone}},
    {"WLA", 3, kSecureLine, {kNone, kNone}},
}};

constexpr int kOtherLine = kOtherFilesLine;
constexpr int kBundleLine = kRimeLine;

}  // namespace

std::string displayName(std::string_view line) {
  std::string name(trimRight(lineField(line, kNamePartField)));
  name += '.';
  std::string extension(lineField(line, kExtensionField));
  // Pads a short extension to the full field, so "ZI" is shown as "ZI ".
  extension.resize(kExtensionField.width, ' ');
  return name + extension;
}

int leadingNumber(std::string_view text) {
  text = trimRight(text);
  int value = 0;
  for (char c : text) {
    // Whatever follows the digits is ignored: "9A" gives 9, and "X1" gives 0.
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

int bundleTestCount(std::string_view line) {
  int count = 1;
  int month = leadingNumber(field(line, 2, 2));
  // A month of 0 means either "00" or no leading digit; both fail here.
  if (month > 0 && month < 13) ++count;
  // One digit is enough: in 05123 the day field is "3 ", which reads as 3 and passes.
  int day = leadingNumber(field(line, 4, 2));
  if (day > 0 && day < 32) ++count;
  return count;
}

int chooseDestination(std::string_view line, RunCounters& counters) {
  for (const DestinationRow& row : kDestinationRows) {
    // The comparison respects case. RADAR01 cut to 5 characters equals RADAR, while WGAMAIL1 cut
    // to 8 differs from WGAMAIL.
    if (trimRight(field(line, 0, row.width)) != row.prefix) continue;
    // secureFound is not the number of files sent to kSecureLine: the PCUSENET row raises it but
    // names another line, and rows such as TVLIST name that line and count nothing.
    for (Counter c : row.counters)
      if (c) ++(counters.*c);
    return row.configLine;
  }
  // A count of 3 needs both month and day to pass, so 051231AB is a bundle and 051331AB goes on to
  // the other files. No table prefix begins with "05", so the table cannot claim a bundle first.
  if (field(line, 0, 2) == "05" && bundleTestCount(line) == 3) {
    ++counters.rimeFound;
    ++counters.secureFound;
    return kBundleLine;
  }
  return kOtherLine;
}

std::string reportLine(std::string_view text, std::string_view name) {
  return std::string(text) + std::string(name);
}

std::string dryRunWording(std::string_view line) {
  static constexpr std::pair<std::string_view, std::string_view> kWordings[] = {
      {"Moved   ", "Would move"},
      {"Deleted ", "Would delete"},
      {"Removed ", "Would remove "},
      {"Put back ", "Would put back "},
  };
  // Each opening includes its trailing blanks, and the cut removes them too: "Moved   ... This"
  // becomes "Would move... This".
  for (const auto& [done, would] : kWordings)
    if (line.substr(0, done.size()) == done)
      return std::string(would) + std::string(line.substr(done.size()));
  if (line == kHadToDelete) return std::string(kWouldDelete);
  return std::string(line);
}

std::string wouldGoTo(std::string_view directory) { return " to " + displayPath(directory); }

// The fifth line must equal kHadToDelete character for character, or dryRunWording returns it
// unchanged.
std::vector<std::string> overwriteWarningLines(bool excludeForm, std::string_view targetPath) {
  return {"",
          " * * * W A R N I N G   M E S S A G E * * * ",
          "Check your batch files to insure you are",
          "processing all of your files each run.",
          "I had to DELETE the old copy that was left",
          excludeForm ? "before I could MOVE this new exclude file."
                      : "before I could MOVE this new incoming file.",
          std::string(targetPath)};
}

std::string copyFailedLine(std::string_view name, int code) {
  return "Kept    ... Copy failed: " + errorText(code) + " :  " + std::string(name);
}

std::string leftInPlaceLine(std::string_view name) {
  return "Kept    ... Source and target are one file :  " + std::string(name);
}

std::string flushFailedLine(std::string_view name, int code) {
  return "Kept    ... Flush to disk failed: " + errorText(code) + " :  " + std::string(name);
}

std::string nonFileTargetLine(std::string_view name, std::string_view targetPath) {
  return "Kept    ... Target is not a plain file: " + std::string(targetPath) + " :  " +
         std::string(name);
}

std::string unreadCrcLine(std::string_view name, int code) {
  return "Kept    ... CRC-32 could not be read: " + errorText(code) + " :  " + std::string(name);
}

std::string stationFileTargetLine(std::string_view name, std::string_view targetPath) {
  return "Kept    ... Target is one of the station's own files: " + std::string(targetPath) +
         " :  " + std::string(name);
}

std::string otherCaseTargetLine(std::string_view name, std::string_view otherPath) {
  return "Kept    ... Target name is taken in another case: " + std::string(otherPath) + " :  " +
         std::string(name);
}

std::string changedFileLine(std::string_view name) {
  return "Kept    ... File changed during the pass :  " + std::string(name);
}

std::string swappedInLeftLine(bool inIncoming, std::string_view path) {
  // Both texts are literals, so the view stays valid; each ends in a blank because the path
  // follows directly.
  std::string_view where = inIncoming ? "in incoming, as another holds its name: "
                                      : "at its destination, as it cannot go back: ";
  return "Left what was swapped in for a file " + std::string(where) + std::string(path);
}

std::string vanishedFileLine(std::string_view name) {
  return "Kept    ... File vanished before its move :  " + std::string(name);
}

std::string putBackLine(std::string_view name) {
  return "Put back a file an interrupted pass set aside: " + std::string(name);
}

std::string claimLeftLine(std::string_view path) {
  return "Left a file an interrupted pass set aside, as another holds its name: " +
         std::string(path);
}

std::string staleTemporaryLine(std::string_view path) {
  return "Removed a temporary file an interrupted pass left: " + std::string(path);
}

}  // namespace dw
