/*
 * Builds the list of expected names from two list files and later counts how many of them arrived.
 * The upload list must be loaded first, because its loader clears the expected list, while the
 * secure loader appends to it and then sets filesSent to the total. Both share one capacity. The
 * received count relies on filesSent and on the incoming entries in the run state.
 */
#include "lists/expected_lists.h"

#include <unordered_set>

#include "lists/list_capacity.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"

namespace dw {

namespace {

constexpr std::string_view kExpectedHolds = "the expected list holds at most 512 names.";

struct SecureRow {
  int configLine;
  std::string_view prefix;
  int RunCounters::*counter;
};

// Rows are tried from the top and the first fit wins. No prefix here begins another, so a line can
// fit one row at most.
constexpr SecureRow kSecureRows[] = {
    {kUsenetSwitch, "PCUSENET", &RunCounters::usenetBags},
    {kRimeSwitch, "05", &RunCounters::rimeBundles},
    {kWeatherSwitch, "WEATHMAP", &RunCounters::weatherFiles},
    {kWeatherSwitch, "SATELITE", &RunCounters::weatherFiles},
    {kWeatherSwitch, "RADAR", &RunCounters::weatherFiles},
    {kWeatherSwitch, "SHOW", &RunCounters::weatherFiles},
    {kUsaTodaySwitch, "USATODAY", &RunCounters::usaTodayList},
    {kSportSwitch, "SPORT", &RunCounters::sportFiles},
};

void couldNotFind(std::string_view name) {
  consoleWarnLine("I could not find the " + std::string(name) + ".  Please check the " +
                  std::string(kConfigFile) + " file for help.");
}

void reportIgnored(int ignored, std::string_view name) {
  if (ignored > 0) consoleWarnLine(composeIgnoredLinesLine(ignored, name, kExpectedHolds));
}

}  // namespace

std::string toExpectedName(std::string_view line) {
  // A line shorter than 12 characters gives what it has, and resize fills the rest: "TVLIST" gains
  // six blanks, an empty line becomes twelve.
  std::string name(line.substr(0, kExpectedNameLength));
  name.resize(kExpectedNameLength, ' ');
  return name;
}

bool isFidoMail(std::string_view name) { return name.substr(0, 8) == "0000FFFF"; }

int RunCounters::*selectSecureCategory(const ConfigLines& config, std::string_view line) {
  // substr stops at the end of a short line, so "RADA" simply differs from "RADAR".
  for (const SecureRow& row : kSecureRows)
    if (isSwitchOn(config[row.configLine]) && line.substr(0, row.prefix.size()) == row.prefix)
      return row.counter;
  return nullptr;
}

void loadUploadList(RunState& state) {
  std::string path = listFileName(state.config[kListsLine], kUploadList);
  if (!fileExists(path)) {
    couldNotFind(kUploadList);
    endRun("no-upload-list");
  }
  // Names from an earlier load go here, and so would secure names if that list were loaded first.
  state.expectedList.clear();
  TextFile file = openInput(path);
  int ignored = 0;
  while (!atEnd(file)) {
    std::string line = readLine(file);
    // Reading goes on after the list is full so that every surplus line is counted: 514 lines
    // store 512 and report 2.
    if (state.expectedList.size() < kExpectedCapacity)
      state.expectedList.push_back(toExpectedName(line));
    else
      ++ignored;
  }
  closeFile(file);
  // Counts the stored names, so ignored lines add nothing to fidoMail.
  for (const std::string& name : state.expectedList)
    if (isFidoMail(name)) ++state.counters.fidoMail;
  reportIgnored(ignored, kUploadList);
}

void loadSecureList(RunState& state) {
  std::string path = listFileName(state.config[kListsLine], kSecureList);
  if (!fileExists(path)) {
    couldNotFind(kSecureList);
  } else {
    TextFile file = openInput(path);
    int ignored = 0;
    while (!atEnd(file)) {
      std::string line = readLine(file);
      ++state.counters.secureList;
      int RunCounters::*counter = selectSecureCategory(state.config, line);
      // A line no row selects is not reported as ignored, even when the list is full.
      if (!counter) continue;
      // A selected line that finds the list full is neither stored nor counted as selected.
      if (state.expectedList.size() >= kExpectedCapacity) {
        ++ignored;
        continue;
      }
      ++(state.counters.*counter);
      state.expectedList.push_back(toExpectedName(line));
    }
    closeFile(file);
    reportIgnored(ignored, kSecureList);
  }
  // Set for a missing secure list too, since the upload names are still expected.
  state.counters.filesSent = static_cast<int>(state.expectedList.size());
}

void countReceivedFiles(RunState& state) {
  // The views point into the strings of expectedList, which must not change while the set is in
  // use. Names listed twice become one.
  std::unordered_set<std::string_view> expected;
  const auto sent = static_cast<std::size_t>(state.counters.filesSent);
  for (std::size_t k = 0; k < sent && k < state.expectedList.size(); ++k)
    expected.insert(state.expectedList[k]);
  int received = 0;
  // Walks the incoming files rather than the expected names, so a repeated expected name cannot
  // raise the count. Names compare in their 12-character form.
  for (int i = 0; i < state.totalFiles; ++i)
    if (expected.count(state.entries[i].name) > 0) ++received;
  state.counters.filesReceived = received;
  state.counters.extraFiles = state.countedFiles - received;
}

}  // namespace dw
