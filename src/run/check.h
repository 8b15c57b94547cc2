// `dishward --check`: every problem of DWARD.CFG and the station it names, one line each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace dw {

// The short meaning of configuration line `line` (5 to 21), shown in its problem lines.
std::string_view configLineMeaning(int line);

// "DWARD.CFG line 7 (FidoNet mail directory): " followed by `text`.
std::string lineProblem(int line, std::string_view text);

// The problem texts after "DWARD.CFG line N (...): ", each naming the path as the system sees it.
std::string emptyDirectoryText(int line);  // the pass would use "/"
std::string missingDirectoryText(std::string_view path);
std::string unreachableText(std::string_view path);
std::string notDirectoryText(std::string_view path);
// `failure`, when given, is the system's refusal (failureText), after ": ".
std::string cannotReadText(std::string_view path, std::string_view failure = {});
std::string cannotWriteText(std::string_view path, std::string_view failure = {});
std::string programDirectoryText(std::string_view path);
std::string incomingDirectoryText(std::string_view path);
// A destination that holds station files: `which` is "program", "lists", "log" or "report".
std::string stationDirectoryText(std::string_view path, std::string_view which);
std::string otherFileSystemText(std::string_view path);
std::string foldsCaseText(std::string_view path);
std::string switchOffText(std::string_view switchLine);

// Problems of files rather than lines.
std::string configMissingProblem();
std::string configUnreadableProblem(std::string_view failure = {});
std::string lineCountProblem(int lines);
std::string uploadListMissingProblem(std::string_view path);
std::string unreadableFileProblem(std::string_view what, std::string_view path,
                                  std::string_view failure = {});
std::string programDirectoryUnwritableProblem(std::string_view failure = {});
// A file system the pass writes (`path` one of its directories) with no room left: under
// kFullBytes free, or no inode; a problem. One nearly full (under kNearlyFullPercent free) gets
// a warning line, not counted as a problem.
inline constexpr std::uint64_t kFullBytes = std::uint64_t{1} << 20;
inline constexpr int kNearlyFullPercent = 5;
std::string fullFileSystemProblem(std::string_view path, const SpaceLeft& left);
std::string nearlyFullWarning(std::string_view path, const SpaceLeft& left);
// "full", "nearly" or "" for the room `left`.
std::string_view fullness(const SpaceLeft& left);
// The clock is earlier than DWARD.PRC's modification time.
std::string clockBehindHistoryProblem();
// A directory the station lock depends on, on a file system (`type`: "NFS", "FUSE" ...) whose
// locks do not reach other machines: a pass there is not kept out.
std::string lockBlindText(std::string_view path, std::string_view type);
std::string lockBlindProgramDirectoryProblem(std::string_view type);
// The place of the incoming directory's lock refused, with the words of the pass's stop.
std::string incomingLockRefusedProblem(std::string_view refusal);
// DWARD.LCK on a file system whose permission bits are fixed.
std::string fixedBitsLockProblem();

// A file the pass writes that what stands at its name would refuse: `why` the not-plain
// words, or "" for a refusal with code `code`.
std::string refusedOutputProblem(std::string_view what, std::string_view path,
                                 std::string_view failure, std::string_view why);

// The line before the summary when the check runs as root and the program directory belongs to
// another user: the user names as "name (user N)".
std::string otherUserNote(std::string_view runner, std::string_view owner);
// That line for this run, "" when it does not apply.
std::string runningUserNote();

// The last line: how many problems were found.
std::string checkSummaryLine(int problems);

// True when a switch line that is not exactly "Y" looks meant to be on: its first character
// other than a blank or tab is "Y" or "y" ("y", "Yes", " Y").
bool looksMeantOn(std::string_view switchLine);

// Reads DWARD.CFG and the station it names and returns every problem line, in line order, then
// the list and station files; the warning lines, which are no problems, go to `warnings`.
// Writes nothing but the case probes, which it removes.
std::vector<std::string> checkStation(std::vector<std::string>* warnings = nullptr);

// Prints the problem lines and the summary; returns 0 when there is none, 78 otherwise.
int runCheck();

}  // namespace dw
