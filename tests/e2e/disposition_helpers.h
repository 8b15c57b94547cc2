// Helpers for the routing and history runs: expected catalogue lines and the console sections
// that routing and the history write print.
#pragma once

#include <string>
#include <vector>

#include "station.h"

namespace dwtest {

// The 64-character line of a file as the run catalogues it: base name and extension fields,
// size, DOS date and time, CRC-32, day field, stamp and flag.
inline std::string catalogueLine(const std::string& base, const std::string& ext,
                                 const std::string& content, const std::string& day,
                                 const std::string& stamp, char flag,
                                 const std::string& dateTime = "04/20/1995 21:30:04") {
  auto left = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  std::string size = std::to_string(content.size());
  std::string line = left(base, 8) + " " + left(ext, 3) + " " + std::string(8 - size.size(), ' ') +
                     size + " " + dateTime + " " + crcText(crcOf(content)) + " " + left(day, 3) +
                     " " + stamp + " " + flag;
  return left(line, 64);
}

// The routing section: the lines after the separator before routing, up to and including the
// separator that closes it (followed by the run log title or the history's empty lines).
inline std::string routingSection(const std::string& console) {
  const std::string sep = kSeparatorLine + "\n";
  std::size_t end = std::string::npos;
  for (std::size_t p = console.find(sep); p != std::string::npos; p = console.find(sep, p + 1)) {
    std::string after = console.substr(p + sep.size(), 40);
    if (after.rfind("Dishward v 1.01 Log File for", 0) == 0 ||
        after.rfind("\n\nPlease wait", 0) == 0) {
      end = p;
      break;
    }
  }
  if (end == std::string::npos || end == 0) return "<no routing section>";
  std::size_t start = console.rfind(sep, end - 1);
  if (start == std::string::npos) return "<no routing section>";
  start += sep.size();
  return console.substr(start, end + sep.size() - start);
}

// The history write's console section: the two empty lines, the message, the lines kept and
// the separator.
inline std::string historySection(const std::string& console) {
  // A pass's heading, or a dry run's.
  std::size_t start = console.find("\n\nPlease wait while I generate a new 'PROCESSED' file\n");
  if (start == std::string::npos)
    start = console.find(
        "\n\nPlease wait while I work out the new 'PROCESSED' file I would "
        "generate\n");
  if (start == std::string::npos) return "<no history section>";
  std::size_t end = console.find(kSeparatorLine + "\n", start);
  if (end == std::string::npos) return "<no history section>";
  return console.substr(start, end + kSeparatorLine.size() + 1 - start);
}

// Console text of routing or history lines followed by the separator.
inline std::string sectionText(std::vector<std::string> lines) {
  lines.push_back(kSeparatorLine);
  return lf(lines);
}

inline std::string historyText(const std::vector<std::string>& kept) {
  std::vector<std::string> lines = {"", "", "Please wait while I generate a new 'PROCESSED' file"};
  lines.insert(lines.end(), kept.begin(), kept.end());
  return sectionText(lines);
}

inline std::string moved(const std::string& name) {
  return "Moved   ... This is a new file coming in  :  " + name;
}
inline std::string duplicate(const std::string& name) {
  return "Deleted ... This file is a duplicate      :  " + name;
}

}  // namespace dwtest
