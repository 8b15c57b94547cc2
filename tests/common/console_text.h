// The program's fixed console texts as the tests expect them, spelled once for unit and
// end-to-end tests alike, and the ways tests cut a console apart.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace dwtest {

// The line of 78 stars that closes each section of the console.
inline const std::string kSeparatorLine(78, '*');

// The lines after the search's error line when incoming holds no file to catalogue.
inline std::vector<std::string> noFilesLines(const std::string& errorLine) {
  return {errorLine,
          "There were 'NO' files to be found!  Please check line #6 of the configuration",
          "file (DWARD.CFG) to verfiy you have the correct directory specified.  You",
          "might also want to check that the ACONFIG.SKY file is sending the incoming",
          "data to the correct directory (Same directory as line #6 in DWARD.CFG)."};
}

// The warning before an older copy at `path` is deleted: `kind` is "incoming" for a new file,
// "exclude" for an excluded one.
inline std::vector<std::string> overwriteWarningLines(const std::string& kind,
                                                      const std::string& path) {
  return {"",
          " * * * W A R N I N G   M E S S A G E * * * ",
          "Check your batch files to insure you are",
          "processing all of your files each run.",
          "I had to DELETE the old copy that was left",
          "before I could MOVE this new " + kind + " file.",
          path};
}

// The header lines of the default station (motherboard ASUS P5A, MS-DOS 6.22, a Primestar
// 36 inch dish in Springfield, IL), 65 characters each.
constexpr std::string_view kStationHeader1 =
    "Motherboard: ASUS P5A         Dish Type: Primestar 36 inch       ";
constexpr std::string_view kStationHeader2 =
    "Environment: MS-DOS 6.22      City / ST: Springfield, IL         ";
static_assert(kStationHeader1.size() == 65 && kStationHeader2.size() == 65);

// The pass report's first lines: title, an empty line, the default station's header lines and
// an empty line. `passText` is "1st Pass Today" or "Not the 1st pass".
inline std::vector<std::string> passReportHeader(const std::string& date, const std::string& time,
                                                 const std::string& passText) {
  return {"Dishward v 1.01 Pass Analysis * " + date + " @ " + time + " * " + passText, "",
          std::string(kStationHeader1), std::string(kStationHeader2), ""};
}

// The run log's first lines, before one line per catalogued file: title, an empty line and
// the column heads.
inline std::vector<std::string> runLogHeader(const std::string& date, const std::string& time) {
  return {"Dishward v 1.01 Log File for " + date + " @ " + time, "",
          "Filename Ext Filesize  Filedate  Filetime  CRC-32  DWard-Log A",
          "-------- --- -------- ---------- -------- -------- --------- -"};
}

// The last line of a text with its line end ("" for an empty text).
inline std::string lastLine(const std::string& text) {
  if (text.size() < 2) return text;
  std::size_t before = text.rfind('\n', text.size() - 2);
  return before == std::string::npos ? text : text.substr(before + 1);
}

// The last `size` characters of a text, or all of it when it is shorter.
inline std::string tailOf(const std::string& text, std::size_t size) {
  return text.substr(text.size() - std::min(text.size(), size));
}

}  // namespace dwtest
