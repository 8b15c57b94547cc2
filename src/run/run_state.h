// The run state: everything one phase hands to a later one, for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dw {

// Start date and time texts, and the timer value the elapsed time counts from.
struct RunStart {
  std::string dateText;            // "MM-DD-YYYY"
  std::string timeText;            // "HH:MM:SS"
  float timerValue = 0;            // seconds since midnight, taken after the banner
  std::int64_t epochSeconds = -1;  // the same start in seconds since the epoch; -1 until taken
};

// Configuration lines 1 to 21 (index 0 unused).
using ConfigLines = std::array<std::string, 22>;

// One plain file of the incoming directory, as the search returned it.
struct DirEntry {
  std::string name;  // 12 characters, left-aligned, blank-filled
  std::int64_t size = 0;
  std::uint16_t date = 0;   // packed DOS date
  std::uint16_t time = 0;   // packed DOS time
  FileIdentity identity{};  // the version the scan saw
  // False when the scan had the name alone: the catalogue takes the rest from the file itself.
  bool described = true;
};

// The fixed-width fields of one incoming file.
struct CatalogueRecord {
  std::string name;         // 12: name part (8), blank, extension (3)
  std::string size;         // 8, right-aligned
  std::string date;         // 10, MM/DD/YYYY
  std::string time;         // 8, HH:MM:SS
  std::string crc;          // 8 upper-case hexadecimal digits; blank when it could not be read
  std::string day;          // 3, left-aligned day number text
  std::string stamp;        // 5, HH:MM
  char action = ' ';        // E, D, M or K once routed; blank for a file left in incoming
  FileIdentity identity{};  // the version the scan saw, checked before the file is deleted
  int crcError = 0;  // 0, or the DOS code of the open or read that kept the CRC from being read
  bool changedWhileRead = false;  // cut short, grown or rewritten while its CRC was read
};

// The counters of the statistics block, and the working count behind "Files Excluded".
struct RunCounters {
  int filesSent = 0, fidoMail = 0, fidoFound = 0;
  int filesReceived = 0, secureList = 0, secureFound = 0;
  int filesMissed = 0, weatherFiles = 0, weatherFound = 0;
  int filesExcluded = 0, usaTodayList = 0, usaTodayFound = 0;
  int excludeCount = 0, sportFiles = 0, sportsFound = 0;
  int flagFiles = 1, usenetBags = 0, usenetFound = 0;
  int extraFiles = 0, rimeBundles = 0, rimeFound = 0;
  int missedExcluded = 0;
};

struct RunState {
  RunStart start;
  std::array<std::string, 4> bannerLines;
  ConfigLines config;
  std::string metricsFile;   // --metrics: its directory is swept of left temporaries too
  bool configReady = false;  // the lines are read and normalised: the report directory is known

  // Scan.
  int countedFiles = 0;
  bool incomingSearchFailed = false;  // the incoming directory could not be searched at all
  int totalFiles = 0;
  std::vector<DirEntry> entries;

  // Catalogue: records and their 64-character lines, the same order after sorting.
  std::vector<CatalogueRecord> records;
  std::vector<std::string> lines;
  std::int32_t dateKey = 0;
  std::int32_t dayNumber = 0;
  std::string dayNumberText;
  std::string clockStamp;

  // Expected files and the pass report.
  std::vector<std::string> excludeList;
  std::vector<std::string> expectedList;  // 12-character names
  std::string passTitle;
  std::string passText;
  bool dayPassFound = false;  // today's day pass file was there before this pass
  bool firstPassToday = false;
  std::string passReportPath;
  std::string dayPassFile;

  // History and routing. `historyList` holds the history lines whose duplicate key is one of
  // this pass's; `historyFound` tells whether DWARD.PRC was there, `historyInOrder` whether its
  // lines, fitted to 64 characters, stood in ascending order. `keepOutOfHistory[i]` marks
  // record i whose move failed or was refused.
  std::vector<std::string> historyList;
  bool historyFound = false;
  bool historyInOrder = true;
  std::size_t historyLineCount = 0;  // lines of DWARD.PRC as read
  // The few lines that stand out of order (damage, an edit), sorted, and their line numbers
  // (ascending): the rewrite streams the others as they stand and merges these back.
  std::vector<std::string> historyAside;
  std::vector<std::size_t> historyAsideAt;
  std::int64_t historyRewrittenAt = -1;  // DWARD.PRC's modification time; -1 when unknown
  std::vector<bool> keepOutOfHistory;
  // Opened before routing, so that a pass that could not record its moves makes none: the
  // history's temporary file and the run log, with their room set aside.
  TextFile historyOut;
  TextFile runLogOut;
  // The intent journal (DWARD.JRN): every act of routing, written before the act, until the
  // history records it. `journalUnsynced`: lines written since its last flush; `journalNew`:
  // this pass made the file, so its directory entry is flushed with the moves.
  TextFile journalOut;
  bool journalUnsynced = false;
  bool journalNew = false;
  // History lines an interrupted pass's journal proved done that DWARD.PRC does not hold yet (a
  // dry run, which rewrites nothing): the history reader and writer take them as its own.
  std::vector<std::string> recoveredLines;
  // --log-file: the audit trail, a line appended after each act routing carries out.
  std::string auditFile;
  TextFile auditOut;
  bool routingDone = false;  // every record routed; a stop before leaves its file in place
  // The records routing came to, in catalogue order; after a stop the rest were not reached.
  std::size_t routedRecords = 0;
  // A stop met while routing after files had moved: the history records them, then it stops.
  std::optional<RunStop> routingStop;
  // The record whose file was in hand when a stop came while routing: set where the stop was
  // met (routing for the record it routes, the copy batch for the source it deletes). That file
  // stayed where it was. Empty when no stop came there, or none came with a file in hand.
  std::optional<std::size_t> stoppedRecord;

  // Reports.
  RunCounters counters;
  std::string percentText;
  std::vector<std::string> statisticLines;  // the block, as written
  std::string elapsedLine;
};

}  // namespace dw
