// The scan of the incoming directory: a counting pass and a collecting pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

// The incoming directory's search pattern: configuration line 6 followed by "\*.*".
std::string incomingPattern(const RunState& state);

// The console line for a search whose very first step failed: "Error -> ", the code with its
// sign position (a blank, or "-") and one blank after it.
std::string scanErrorLine(int code);

// The line after it that names the directory (DOS form) and why: "The incoming directory DIR
// cannot be searched: " and the failure (failureText).
std::string searchFailedLine(std::string_view dosDir, std::string_view failure);

// The warning for a regular file of directory `dosDir` (DOS form) that the scan passed over for
// its name: the directory as the console shows paths, "/", the name with control characters
// as "?".
std::string skippedNameLine(std::string_view dosDir, std::string_view name);

// Counts the plain files matching `pattern` ("dir\*.*"); when the very first step finds no
// directory it may read, prints "Error -> " and the code, then the line naming the directory
// and why, and sets `*searchFailed` when given. Any other failure of the search (no descriptor
// left, an I/O error) stops the run (fatalStop). Each regular file passed over for its name
// gets a warning line.
int countIncomingFiles(const std::string& pattern, bool* searchFailed = nullptr);

// The files a pass left in the directory of `pattern`: plain files, those passed over for their
// names included (dotfiles, the program's temporaries, are not). -1 when the directory cannot
// be searched. Prints nothing.
int countFilesLeft(const std::string& pattern);

// Stores at most `limit` entries; `count` receives the number stored. An entry whose directory
// entry told a plain file has its name alone (`described` false). A search that fails as
// countIncomingFiles would stop for stops the run.
void collectIncomingFiles(std::vector<DirEntry>& entries, int& count, int limit,
                          const std::string& pattern);

// The counting pass: sets countedFiles and totalFiles; none ends the run with the four-line
// message.
void countIncomingPhase(RunState& state);

// The collecting pass into the DirEntry list; none at all ends the run the same way.
void collectIncomingPhase(RunState& state);

}  // namespace dw
