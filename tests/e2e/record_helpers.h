// Helpers for the pass records: DWARD.CSV read back, with the one field that depends on the
// machine (the elapsed seconds) checked for its form and masked.
#pragma once

#include <string>
#include <vector>

#include "station.h"

namespace dwtest {

inline const std::string kCsvHeader =
    "date,time,day,end,files_sent,fidonet_mail,fidonet_found,files_received,secure_list,"
    "secure_found,files_missed,weather_files,weather_found,files_excluded,usa_today_list,"
    "usa_today_found,exclude_list,sport_files,sports_found,flag_files,usenet_bags,usenet_found,"
    "extra_files,rime_bundles,rime_found,moved,duplicates,excluded,kept,reception_percent,"
    "elapsed_seconds";

// True when `text` is seconds with two decimals ("0.03", "12.50").
inline bool isTwoDecimals(const std::string& text) {
  std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || text.size() != dot + 3) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  return true;
}

// The records of a DWARD.CSV text after its header, each with its elapsed seconds replaced by
// "E" (or "<bad elapsed ...>" when they are not seconds with two decimals). A text without the
// header or with a line not ended by CR LF gives one "<...>" entry naming the fault.
inline std::vector<std::string> passRecords(const std::string& csv) {
  if (csv.rfind(kCsvHeader + "\r\n", 0) != 0) return {"<no header: " + csv + ">"};
  std::vector<std::string> records;
  std::size_t at = kCsvHeader.size() + 2;
  while (at < csv.size()) {
    std::size_t end = csv.find("\r\n", at);
    if (end == std::string::npos) return {"<unended line: " + csv.substr(at) + ">"};
    std::string line = csv.substr(at, end - at);
    at = end + 2;
    std::size_t comma = line.rfind(',');
    std::string elapsed = line.substr(comma + 1);
    line.resize(comma + 1);
    records.push_back(line + (isTwoDecimals(elapsed) ? "E" : "<bad elapsed " + elapsed + ">"));
  }
  return records;
}

inline std::vector<std::string> passRecords(const Station& st) {
  return passRecords(st.read("report/DWARD.CSV"));
}

// A record of a pass at 21:45:10 on 20 April 1995 (day 110) with `end`, then the 26 counts as
// one comma-separated text, then the masked elapsed seconds.
inline std::string record(const std::string& end, const std::string& counts,
                          const std::string& when = "1995-04-20,21:45:10,110") {
  return when + "," + end + "," + counts + ",E";
}

// A record's end and its moved, duplicates, excluded and kept columns: "normal 2,0,0,1".
inline std::string endAndDispositions(const std::string& record) {
  std::vector<std::string> fields;
  for (std::size_t at = 0, comma = 0; comma != std::string::npos; at = comma + 1) {
    comma = record.find(',', at);
    fields.push_back(record.substr(at, comma == std::string::npos ? comma : comma - at));
  }
  if (fields.size() < 29) return "<short record: " + record + ">";
  return fields[3] + " " + fields[25] + "," + fields[26] + "," + fields[27] + "," + fields[28];
}

// The 26 counts of a pass that ended before it counted anything: all 0 but the flag file.
inline const std::string kNothingCounted = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0";

}  // namespace dwtest
