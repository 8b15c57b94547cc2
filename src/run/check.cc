/*
 * Looks over a station's configuration, directories and files and says in plain lines what would
 * stop or mislead a pass. checkStation reads the configuration and runs the checks over one
 * Checker, which collects every problem found instead of ending at the first. The directory checks
 * come first because they fill in the incoming directory and the usable flags that the file, lock
 * and room checks read. The wording sits in small text functions apart from the checks. runCheck
 * prints the result and turns it into the exit status, in which warnings do not count.
 */
#include "run/check.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/platform.h"
#include "run/config.h"
#include "run/options.h"
#include "run/run_state.h"
#include "run/station_names.h"

namespace dw {

namespace {

constexpr std::string_view kMeanings[] = {
    "lists directory",
    "incoming directory",
    "FidoNet mail directory",
    "directory for other files",
    "Usenet bag directory",
    "Rime bundle directory",
    "weather, news and sport directory",
    "log directory",
    "report directory",
    "exclude directory",
    "move excluded files",
    "copy mode",
    "expect Usenet bags",
    "expect Rime bundles",
    "expect weather files",
    "expect USA Today files",
    "expect sport files",
};
// A configuration line added without its meaning stops the build here; otherwise configLineMeaning
// would read past the table.
static_assert(std::size(kMeanings) == kConfigLineCount - kFirstDirectoryLine + 1);

std::string quoted(std::string_view text) {
  std::string q(1, '"');
  q += text;
  return q += '"';
}

// The state of one check, handed from step to step. Problems stay in the order they were found,
// which is the order they are printed.
struct Checker {
  ConfigLines config;  // as read
  ConfigLines pass;    // as the pass uses them, normalised
  // Lines the file really has, capped at kConfigLineCount.
  int lineCount = 0;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;                 // shown, not counted
  std::string incoming;                              // line 6 when it names a directory
  bool logUsable = false, reportUsable = false;      // lines 12 and 13 name directories
  bool listsUsable = false;                          // line 5 names a directory the pass can read
  // A list searched with sameFile and not a map by name, since two lines may spell the same
  // directory differently.
  std::vector<std::pair<std::string, bool>> probed;  // directory, folds case

  // Keeps a line the file lacks from being judged as an empty one; the wrong line count is
  // reported once instead.
  bool has(int line) const { return line <= lineCount; }
  // A switch whose line is missing counts as off.
  bool on(int line) const { return has(line) && isSwitchOn(config[line]); }
  void add(std::string problem) { problems.push_back(std::move(problem)); }
  void add(int line, std::string text) { problems.push_back(lineProblem(line, text)); }
};

bool isMoveTarget(int line) {
  return std::find(std::begin(kMoveTargetLines), std::end(kMoveTargetLines), line) !=
         std::end(kMoveTargetLines);
}

// The directory a line names as the pass uses it: trailing blanks are not part of it, and an
// empty lists, log or report line names the root.
std::string lineDirectory(const Checker& c, int line) {
  std::string dir = c.config[line];
  // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  dir.erase(dir.find_last_not_of(' ') + 1);
  if (dir.empty() && (line == kListsLine || line == kLogLine || line == kReportLine))
    dir.push_back('\\');
  return dir;
}

// Whether a directory folds the case of names; each directory is probed once.
bool foldsCase(Checker& c, const std::string& dir) {
  for (const auto& p : c.probed)
    if (sameFile(p.first, dir)) return p.second;
  bool folds = false;
  // A probe that fails counts as "does not fold", and that answer is kept too, so the directory is
  // not probed again.
  if (probeFoldsCase(dir, folds) != 0) folds = false;
  c.probed.emplace_back(dir, folds);
  return folds;
}

// The checks of a move target that need the incoming directory: not the incoming directory
// itself, on its file system in rename mode, and names kept apart by case.
void checkMoveTarget(Checker& c, int line, const std::string& dir, bool writable) {
  std::string shown = displayPath(dir);
  if (!c.incoming.empty() && sameFile(dir, c.incoming)) {
    c.add(line, incomingDirectoryText(shown));
    // One problem is enough here; the checks below would only add others about the same wrong
    // line.
    return;
  }
  // 0 is no configuration line and stands for the program directory, ".". The table order decides
  // which name is reported when one directory serves several uses.
  static constexpr std::pair<int, std::string_view> kStationDirectories[] = {
      {0, "program"}, {kListsLine, "lists"}, {kLogLine, "log"}, {kReportLine, "report"}};
  for (const auto& [own, which] : kStationDirectories)
    if (sameFile(dir, own == 0 ? "." : lineDirectory(c, own))) {
      c.add(line, stationDirectoryText(shown, which));
      break;
    }
  // Matters only in rename mode, because a rename cannot cross file systems while a copy can.
  // Without a usable incoming directory there is nothing to compare.
  if (!c.incoming.empty() && !c.on(kCopyModeSwitch) && !onOneMount(c.incoming, dir))
    c.add(line, otherFileSystemText(shown));
  // A directory that cannot be written has had its own problem already and is not probed.
  if (writable && foldsCase(c, dir)) c.add(line, foldsCaseText(shown));
}

// Checks one directory line from the outside in: present, not empty, a directory, then access,
// then its special uses. A line that fails before the access checks ends there and leaves its
// usable flag false, so later steps skip the files in it.
void checkDirectoryLine(Checker& c, int line) {
  // The exclude directory is used only when excluded files are moved; with that switch off its
  // line may hold anything.
  if (!c.has(line) || (line == kExcludeLine && !c.on(kMoveExcludedSwitch))) return;
  std::string dir = lineDirectory(c, line);
  // Lists, log and report lines never get here empty, as lineDirectory turns them into the root.
  // That leaves incoming and the directories files are moved to.
  if (dir.empty()) return c.add(line, emptyDirectoryText(line));
  std::string shown = displayPath(dir);
  switch (pathKind(dir)) {
    case PathKind::directory: break;
    case PathKind::missing: return c.add(line, missingDirectoryText(shown));
    case PathKind::unreachable: return c.add(line, unreachableText(shown));
    default: return c.add(line, notDirectoryText(shown));
  }
  bool reads = line == kListsLine || line == kIncomingLine;
  // Listing a directory needs read, reaching the files in it needs search, so both are asked for.
  // A code of 0 means access is granted.
  int readCode = reads ? accessCode(dir, kMayRead | kMaySearch) : 0;
  bool readable = readCode == 0;
  if (!readable) c.add(line, cannotReadText(shown, failureText(readCode)));
  // The lists directory is only read, so a write-protected one is no problem.
  int writeCode = line == kListsLine ? 0 : accessCode(dir, kMayWrite | kMaySearch);
  bool writable = writeCode == 0;
  if (!writable) c.add(line, cannotWriteText(shown, failureText(writeCode)));
  if (line == kListsLine) c.listsUsable = readable;
  // Set even when the directory cannot be written, so that checkOutputs still looks at the log
  // file itself.
  if (line == kLogLine) c.logUsable = true;
  if (line == kReportLine) c.reportUsable = true;
  if (line == kIncomingLine) {
    // The move targets are compared with this, so the incoming line must be checked before them.
    // checkStation does so by going up through the line numbers.
    c.incoming = dir;
    if (sameFile(dir, ".")) c.add(line, programDirectoryText(shown));
  }
  if (isMoveTarget(line)) checkMoveTarget(c, line, dir, writable);
}

void checkSwitchLine(Checker& c, int line) {
  // Reports only lines that look like a yes but do not count as one: "y" or "Yes" is reported, "N"
  // or an empty line is taken as meant off.
  if (c.has(line) && !isSwitchOn(c.config[line]) && looksMeantOn(c.config[line]))
    c.add(line, switchOffText(c.config[line]));
}

// A file the pass reads when it is there: one that is there must be readable.
void checkReadable(Checker& c, std::string_view what, const std::string& path) {
  // A missing file is no problem here; where the pass cannot do without one, the caller reports
  // that itself.
  if (pathKind(path) != PathKind::file) return;
  if (int code = accessCode(path, kMayRead))
    c.add(unreadableFileProblem(what, displayPath(path), failureText(code)));
}

// A file the pass writes: what stands at its name must not stop the writing.
void checkWritable(Checker& c, std::string_view what, const std::string& path, WriteKind kind) {
  std::string why;
  // Fills `why` when it can say what stands at the name; refusedOutputProblem then prefers it to
  // the failure text.
  if (int code = refusalAtName(path, kind, why))
    c.add(refusedOutputProblem(what, displayPath(path), failureText(code), why));
}

// Covers the files a pass writes under fixed names. Log and report files are looked at only when
// their directory exists, since otherwise the directory's problem already says it.
void checkOutputs(Checker& c) {
  checkWritable(c, "Lock file", std::string(kLockFile), WriteKind::lock);
  checkWritable(c, "Trace file", std::string(kTraceFile), WriteKind::inPlace);
  checkWritable(c, "Journal", std::string(kJournalFile), WriteKind::inPlace);
  // The history is read before it is replaced: a name that holds no plain file stops the read.
  if (whatHoldsName(kHistoryFile) == NameHolder::nonFile)
    c.add(refusedOutputProblem("History", displayPath(kHistoryFile), errorText(kAccessDenied),
                               "not a plain file (a symlink, directory, FIFO or device is in its "
                               "place)"));
  else
    checkWritable(c, "History", std::string(kHistoryFile), WriteKind::replaced);
  if (c.logUsable)
    checkWritable(c, "Run log", runLogFileName(c.pass[kLogLine]), WriteKind::inPlace);
  if (c.reportUsable) {
    checkWritable(c, "Pass report", passReportFileName(c.pass[kReportLine]), WriteKind::inPlace);
    checkWritable(c, "Pass record", passRecordFileName(c.pass[kReportLine]), WriteKind::inPlace);
  }
}

void checkStationFiles(Checker& c) {
  if (int code = accessCode(".", kMayWrite | kMaySearch))
    c.add(programDirectoryUnwritableProblem(failureText(code)));
  if (c.listsUsable) {
    std::string upload = listFileName(c.pass[kListsLine], kUploadList);
    // Of the lists only this one is required. When it is missing, checkReadable below returns at
    // once, so it is not reported twice.
    if (pathKind(upload) != PathKind::file) c.add(uploadListMissingProblem(displayPath(upload)));
    checkReadable(c, "Upload list", upload);
    checkReadable(c, "Secure list", listFileName(c.pass[kListsLine], kSecureList));
  }
  checkReadable(c, "Exclude list", std::string(kExcludeFile));
  checkReadable(c, "History", std::string(kHistoryFile));
  // A clock set back: a pass would keep every old line of the history.
  if (modifiedAt(kHistoryFile) > epochSeconds()) c.add(clockBehindHistoryProblem());
  checkOutputs(c);
}

// The directories the station lock hangs on: the program directory (DWARD.LCK) and the incoming
// directory, whose lock every station naming it takes on this machine only, in a place the
// pass may refuse.
void checkLockReach(Checker& c) {
  // Without a usable incoming directory the type stays empty and no problem is added.
  std::string_view type = c.incoming.empty() ? "" : lockBlindFileSystem(c.incoming);
  if (!type.empty()) c.add(kIncomingLine, lockBlindText(displayPath(c.incoming), type));
  type = lockBlindFileSystem(".");
  if (!type.empty()) c.add(lockBlindProgramDirectoryProblem(type));
  if (!c.incoming.empty())
    if (std::string refusal = incomingLockRefusal(); !refusal.empty())
      c.add(incomingLockRefusedProblem(refusal));
  bool keeps = true;
  // The order counts: the probe runs only where the directory may be written, and `keeps` is
  // looked at only when the probe succeeded. A failed probe adds no problem.
  if (mayAccess(".", kMayWrite | kMaySearch) && probeKeepsBits(".", keeps) == 0 && !keeps)
    c.add(fixedBitsLockProblem());
}

// The file systems the pass writes: the program directory's, the log and report directories',
// each destination's; a full one is a problem, a nearly full one a warning. Each once.
void checkRoom(Checker& c) {
  std::vector<std::string> dirs = {"."};
  for (int line : {kLogLine, kReportLine}) dirs.push_back(lineDirectory(c, line));
  for (int line : kMoveTargetLines)
    if (c.has(line) && (line != kExcludeLine || c.on(kMoveExcludedSwitch)))
      dirs.push_back(lineDirectory(c, line));
  std::vector<std::int64_t> seen;
  for (const std::string& dir : dirs) {
    if (dir.empty() || pathKind(dir) != PathKind::directory) continue;
    std::int64_t fs = fileSystemOf(dir + "\\.");
    // Directories on one file system share its room, so only the first in the list is reported.
    // The program directory leads the list and gives its name to a file system it shares.
    if (std::find(seen.begin(), seen.end(), fs) != seen.end()) continue;
    seen.push_back(fs);
    SpaceLeft left;
    // When the room cannot be found out, nothing is said about it.
    if (spaceLeft(dir, left) != 0) continue;
    std::string_view how = fullness(left);
    if (how == "full") c.add(fullFileSystemProblem(displayPath(dir), left));
    if (how == "nearly") c.warnings.push_back(nearlyFullWarning(displayPath(dir), left));
  }
}

// ": " and the failure, when there is one.
std::string withFailure(std::string text, std::string_view failure) {
  if (!failure.empty()) text += ": " + std::string(failure);
  return text;
}

// Cuts to whole units: 1536 bytes give "1 KiB", 1048575 bytes "1023 KiB", and from 1048576 bytes
// on the text is in MiB.
std::string sizeText(std::uint64_t bytes) {
  if (bytes < (std::uint64_t{1} << 20)) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

std::string_view fullness(const SpaceLeft& left) {
  // A file system can be full with bytes to spare when its inodes run out. A total of 0 means
  // there is no inode count to judge by, so 0 free is not taken as full then.
  if (left.bytesFree < kFullBytes || (left.inodesTotal > 0 && left.inodesFree == 0)) return "full";
  auto nearly = [](std::uint64_t free, std::uint64_t total) {
    // Compares products to stay in whole numbers; a division would cut the fraction. The test on
    // the total keeps out file systems that give no figure.
    return total > 0 && free * 100 < total * kNearlyFullPercent;
  };
  if (nearly(left.bytesFree, left.bytesTotal) || nearly(left.inodesFree, left.inodesTotal))
    return "nearly";
  return "";
}

std::string fullFileSystemProblem(std::string_view path, const SpaceLeft& left) {
  // Names the inodes first when both have run out, as a size would then mislead.
  std::string room = left.inodesTotal > 0 && left.inodesFree == 0
                         ? "no inode free"
                         : sizeText(left.bytesFree) + " free";
  return "The file system of " + std::string(path) + " is full (" + room +
         "); the pass would stop writing there";
}

std::string nearlyFullWarning(std::string_view path, const SpaceLeft& left) {
  // Relies on fullness having answered "nearly": if the bytes are not the cause, the inodes must
  // be.
  bool bytes = left.bytesFree * 100 < left.bytesTotal * kNearlyFullPercent;
  std::string room = bytes ? sizeText(left.bytesFree) : std::to_string(left.inodesFree) + " inodes";
  return "Warning: the file system of " + std::string(path) + " is nearly full (" + room + " free)";
}

std::string_view configLineMeaning(int line) {
  // A line outside the table gets an empty meaning, so no caller can index past either end.
  if (line < kFirstDirectoryLine || line > kConfigLineCount) return "";
  return kMeanings[line - kFirstDirectoryLine];
}

std::string lineProblem(int line, std::string_view text) {
  return std::string(kConfigFile) + " line " + std::to_string(line) + " (" +
         std::string(configLineMeaning(line)) + "): " + std::string(text);
}

std::string emptyDirectoryText(int line) {
  // Incoming is the place files are taken from, the other lines that can be empty are places they
  // go to, so the harm differs.
  return line == kIncomingLine ? "empty, so the pass would take the files of / as incoming files"
                               : "empty, so the pass would move files into /";
}

std::string missingDirectoryText(std::string_view path) {
  return std::string(path) + " does not exist";
}

std::string unreachableText(std::string_view path) {
  return std::string(path) + " cannot be reached (a directory on the way is closed)";
}

std::string notDirectoryText(std::string_view path) {
  return std::string(path) + " is not a directory";
}

std::string cannotReadText(std::string_view path, std::string_view failure) {
  return withFailure("the pass cannot read " + std::string(path), failure);
}

std::string cannotWriteText(std::string_view path, std::string_view failure) {
  return withFailure("the pass cannot write in " + std::string(path), failure);
}

std::string programDirectoryText(std::string_view path) {
  return std::string(path) + " is the program directory; the pass would move its own files";
}

std::string incomingDirectoryText(std::string_view path) {
  return std::string(path) + " is the incoming directory";
}

std::string stationDirectoryText(std::string_view path, std::string_view which) {
  return std::string(path) + " is the " + std::string(which) +
         " directory; a received file named like one of the station's own files there stays "
         "in incoming";
}

std::string otherFileSystemText(std::string_view path) {
  return std::string(path) +
         " is on another file system than the incoming directory; with line 16 not Y every "
         "move there stops the pass";
}

std::string foldsCaseText(std::string_view path) {
  return std::string(path) +
         " folds the case of names; two received names that differ only in case would replace "
         "each other";
}

std::string switchOffText(std::string_view switchLine) {
  return quoted(switchLine) + " is off; a switch is on only when its line is exactly Y";
}

std::string configMissingProblem() {
  return std::string(kConfigFile) + " is not in the current directory";
}

std::string configUnreadableProblem(std::string_view failure) {
  // The failure may be empty, when access was granted but the read still failed; withFailure then
  // leaves the colon off.
  return withFailure(std::string(kConfigFile) + " cannot be read", failure);
}

std::string lineCountProblem(int lines) {
  return std::string(kConfigFile) + " has " + std::to_string(lines) +
         (lines == 1 ? " line" : " lines") + "; it must have exactly " +
         std::to_string(kConfigLineCount);
}

std::string uploadListMissingProblem(std::string_view path) {
  return "Upload list " + std::string(path) +
         " is not there; the pass would end without moving a file";
}

std::string unreadableFileProblem(std::string_view what, std::string_view path,
                                  std::string_view failure) {
  return withFailure(std::string(what) + " " + std::string(path) + " cannot be read", failure);
}

std::string programDirectoryUnwritableProblem(std::string_view failure) {
  return withFailure("The pass cannot write in the program directory (" + std::string(kTraceFile) +
                         ", " + std::string(kHistoryFile) + ")",
                     failure);
}

std::string clockBehindHistoryProblem() {
  return "The clock is earlier than the last rewrite of " + std::string(kHistoryFile) +
         ": a pass drops no line from the history until the clock is right";
}

std::string refusedOutputProblem(std::string_view what, std::string_view path,
                                 std::string_view failure, std::string_view why) {
  std::string text = std::string(what) + " " + std::string(path);
  // A known reason replaces the failure text and does not join it, so the line says what to clear
  // away and not just that access was refused.
  if (!why.empty()) return text + " is " + std::string(why) + "; the pass would stop";
  return text + " cannot be written: " + std::string(failure) + "; the pass would stop";
}

std::string otherUserNote(std::string_view runner, std::string_view owner) {
  return "Note: checked as " + std::string(runner) + ", who may do what the station's owner " +
         std::string(owner) +
         " may not: access is judged for the user who runs the check; run it as the user the "
         "pass runs as";
}

std::string userText(long uid) {
  std::string name = userName(uid);
  // A user without a name, such as one deleted from the system, is shown by number: "user 1000".
  return name.empty() ? "user " + std::to_string(uid)
                      : name + " (user " + std::to_string(uid) + ")";
}

std::string lockBlindText(std::string_view path, std::string_view type) {
  return std::string(path) + " is on a " + std::string(type) +
         " file system, whose locks do not reach other machines: a pass on another machine "
         "that uses it is not kept out";
}

std::string lockBlindProgramDirectoryProblem(std::string_view type) {
  return "The program directory is on a " + std::string(type) +
         " file system, whose locks do not reach other machines: a pass on another machine in "
         "it is not kept out (" +
         std::string(kLockFile) + ")";
}

std::string incomingLockRefusedProblem(std::string_view refusal) {
  return "The incoming directory's lock cannot be taken: " + std::string(refusal) +
         "; the pass would stop";
}

std::string fixedBitsLockProblem() {
  return "Lock file " + std::string(kLockFile) +
         " is on a file system whose permission bits are fixed: the pass takes it as the file "
         "system gives it, and any user who may open it there may hold it and keep every pass out";
}

std::string checkSummaryLine(int problems) {
  if (problems == 0) return "Check done: no problem found.";
  return "Check done: " + std::to_string(problems) + (problems == 1 ? " problem" : " problems") +
         " found.";
}

bool looksMeantOn(std::string_view switchLine) {
  std::size_t first = switchLine.find_first_not_of(" \t");
  // Only the first character after blanks and tabs counts, so " yes" looks meant on while an empty
  // or blank line does not.
  return first != std::string_view::npos && (switchLine[first] == 'Y' || switchLine[first] == 'y');
}

// Returns the problems in the order found and fills `warnings` when the caller passes a place for
// them. A configuration that is missing or cannot be read is returned as the only problem, and
// `warnings` is then left untouched, since no other check can run without the lines.
std::vector<std::string> checkStation(std::vector<std::string>* warnings) {
  Checker c;
  if (pathKind(kConfigFile) != PathKind::file) return {configMissingProblem()};
  std::optional<ConfigFile> file;
  if (int code = accessCode(kConfigFile, kMayRead))
    return {configUnreadableProblem(failureText(code))};
  if (!(file = readConfigFile())) return {configUnreadableProblem()};
  // A wrong count is reported but does not end the check; the lines that are there are still
  // judged.
  if (file->lineCount != kConfigLineCount) c.add(lineCountProblem(file->lineCount));
  // The cap keeps has() from accepting line numbers beyond the configuration when the file is too
  // long.
  c.lineCount = std::min(file->lineCount, kConfigLineCount);
  // Two copies: `config` keeps the lines as written, so that messages can quote them and switches
  // are judged exactly; `pass` is normalised to give the file names the pass will use.
  c.config = c.pass = file->lines;
  normaliseConfigLines(c.pass);
  for (int n = kFirstDirectoryLine; n <= kLastDirectoryLine; ++n) checkDirectoryLine(c, n);
  for (int n = kFirstSwitchLine; n <= kConfigLineCount; ++n) checkSwitchLine(c, n);
  // Needs the usable flags and the incoming directory from the loop above, as the two checks after
  // it do; run earlier they would skip most of their work in silence.
  checkStationFiles(c);
  checkLockReach(c);
  checkRoom(c);
  if (warnings) *warnings = c.warnings;
  return c.problems;
}

std::string runningUserNote() {
  // Only the superuser may pass by every permission; another user is judged as itself.
  long runner = runningUser(), owner = ownerOf(".");
  // An owner below 0 is not known, and a superuser who owns the directory differs from nobody;
  // neither gets a note.
  if (runner != 0 || owner < 0 || owner == runner) return "";
  return otherUserNote(userText(runner), userText(owner));
}

// Prints problems, then warnings, then the note about the user, and the summary last. The summary
// and the exit status count problems only, so a nearly full file system alone still returns 0.
int runCheck() {
  std::vector<std::string> warnings;
  std::vector<std::string> problems = checkStation(&warnings);
  for (const std::string& line : problems) consoleWriteLine(line, Priority::warning);
  for (const std::string& line : warnings) consoleWriteLine(line, Priority::warning);
  if (std::string note = runningUserNote(); !note.empty()) consoleWriteLine(note);
  consoleWriteLine(checkSummaryLine(static_cast<int>(problems.size())));
  consoleFlush();
  return problems.empty() ? 0 : kExitCheckProblem;
}

}  // namespace dw
