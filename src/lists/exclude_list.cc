/*
 * Loads the exclude file's prefixes into the run state, up to a fixed capacity, and tests names
 * against such a list, case-sensitively.
 */
#include "lists/exclude_list.h"

#include "lists/list_capacity.h"
#include "platform/platform.h"
#include "run/station_names.h"

namespace dw {

void loadExcludeList(RunState& state) {
  // Reset before the early return, so a missing file leaves an empty list and a zero count.
  state.excludeList.clear();
  state.counters.excludeCount = 0;
  if (!fileExists(kExcludeFile)) return;
  TextFile file = openInput(kExcludeFile);
  int ignored = 0;
  while (!atEnd(file)) {
    std::string line = readLine(file);
    // A blank entry would match every name, so it is no entry at all.
    if (line.empty()) continue;
    if (state.excludeList.size() < kExcludeCapacity)
      state.excludeList.push_back(std::move(line));
    else
      ++ignored;
  }
  closeFile(file);
  state.counters.excludeCount = static_cast<int>(state.excludeList.size());
  if (ignored > 0)
    consoleWarnLine(composeIgnoredLinesLine(ignored, kExcludeFile,
                                            "the exclude list holds at most 64 entries."));
}

// A text shorter than the entry cannot match: entry "TVLIST" takes "TVLIST.TXT" but not "TVL".
bool matchesExcludeList(const std::vector<std::string>& list, std::string_view text) {
  for (const std::string& entry : list)
    if (!entry.empty() && text.substr(0, entry.size()) == entry) return true;
  return false;
}

}  // namespace dw
