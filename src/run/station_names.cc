/*
 * Joins paths as plain text without checking the directory, and recognises the station's own names
 * after trimming blanks and upper-casing ASCII letters.
 */
#include "run/station_names.h"

namespace dw {

std::string listFileName(std::string_view listsDir, std::string_view list) {
  return std::string(listsDir) + "\\" + std::string(list);
}

std::string runLogFileName(std::string_view logDir) {
  return std::string(logDir) + std::string(kRunLogFile);
}

std::string passReportFileName(std::string_view reportDir) {
  return std::string(reportDir) + std::string(kPassReportFile);
}

std::string passRecordFileName(std::string_view reportDir) {
  return std::string(reportDir) + std::string(kPassRecordFile);
}

std::string dayPassFileName(std::string_view reportDir, std::string_view dayNumberText) {
  return std::string(reportDir) + std::string(kStationNameStem) + std::string(dayNumberText);
}

bool isStationFileName(std::string_view name) {
  // For an empty or all-blank name the search gives npos, and npos + 1 wraps to 0, leaving an
  // empty name.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (upper == kUploadList || upper == kSecureList) return true;
  // Must be longer than the stem: "DWARD.   " trims to the bare six characters and is refused.
  return upper.size() > kStationNameStem.size() && upper.starts_with(kStationNameStem);
}

}  // namespace dw
