// The 21-line configuration file DWARD.CFG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/run_state.h"

namespace dw {

inline constexpr int kConfigLineCount = 21;

// The lines of DWARD.CFG, by number: four station texts, ten directories, seven switches.
inline constexpr int kMotherboardLine = 1;
inline constexpr int kEnvironmentLine = 2;
inline constexpr int kDishTypeLine = 3;
inline constexpr int kCityLine = 4;
inline constexpr int kListsLine = 5;
inline constexpr int kIncomingLine = 6;
inline constexpr int kFidoMailLine = 7;
inline constexpr int kOtherFilesLine = 8;
inline constexpr int kUsenetLine = 9;
inline constexpr int kRimeLine = 10;
inline constexpr int kSecureLine = 11;
inline constexpr int kLogLine = 12;
inline constexpr int kReportLine = 13;
inline constexpr int kExcludeLine = 14;
inline constexpr int kMoveExcludedSwitch = 15;
inline constexpr int kCopyModeSwitch = 16;
inline constexpr int kUsenetSwitch = 17;
inline constexpr int kRimeSwitch = 18;
inline constexpr int kWeatherSwitch = 19;
inline constexpr int kUsaTodaySwitch = 20;
inline constexpr int kSportSwitch = 21;
inline constexpr int kFirstDirectoryLine = kListsLine, kLastDirectoryLine = kExcludeLine;
inline constexpr int kFirstSwitchLine = kMoveExcludedSwitch;
// The directories files are moved into.
inline constexpr int kMoveTargetLines[] = {kFidoMailLine, kOtherFilesLine, kUsenetLine,
                                           kRimeLine,     kSecureLine,     kExcludeLine};
inline constexpr std::string_view kIncomingIsProgramDirectory =
    "Run stopped: line 6 of DWARD.CFG names this program's own directory as the incoming "
    "directory; nothing was moved";

// Reads the 21 lines of DWARD.CFG into the configuration. A missing file prints the three-line
// message and ends the run; fewer than 21 lines stops it ("Input past end of file").
void readConfigLines(RunState& state);

// DWARD.CFG as the pass reads it: lines 1 to 21 (as read, not normalised) and how many lines
// the file has.
struct ConfigFile {
  ConfigLines lines;
  int lineCount = 0;
};
// Reads the whole of DWARD.CFG with the pass's own reader, so that --check sees the lines the
// pass would: a UTF-8 byte-order mark is skipped, CR LF, CR or LF end a line, Ctrl-Z ends the
// file, a line may be of any length. Nothing (and no message or stop) when it cannot be read.
std::optional<ConfigFile> readConfigFile();

// The incoming directory (line 6, without trailing blanks; "\\" for an empty line) as DWARD.CFG
// names it now, read without a message or a stop: nothing when the file cannot be read or is
// shorter. The lock takes it before the pass starts.
std::optional<std::string> incomingDirectoryNamed();
// The incoming directory of a line 6 as the pass searches it: an empty line is the root.
std::string incomingDirectoryOf(const std::string& line);

// Cuts or pads lines 1 and 2 to 12 characters and lines 3 and 4 to 24; drops trailing blanks
// from the directory lines 5 to 14; appends "\" to 12 and 13.
void normaliseConfigLines(ConfigLines& config);
// The same on the run's configuration; an incoming directory (line 6) that is the current
// directory stops the run (status 255).
void normaliseConfigLines(RunState& state);

// True when a switch line is on: exactly "Y".
bool isSwitchOn(std::string_view line);

}  // namespace dw
