// Routing's rules and texts: where a file's name sends it, and every line routing shows, as
// pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

// The 45-character texts that open the report lines.
inline constexpr std::string_view kMovedExcluded = "Moved   ... This was in the Exlude List   :  ";
inline constexpr std::string_view kDeletedExcluded =
    "Deleted ... This was in the Exlude List   :  ";
inline constexpr std::string_view kDeletedDuplicate =
    "Deleted ... This file is a duplicate      :  ";
inline constexpr std::string_view kMovedNew = "Moved   ... This is a new file coming in  :  ";

// The overwrite warning's fifth line, as a pass and as a dry run shows it.
inline constexpr std::string_view kHadToDelete = "I had to DELETE the old copy that was left";
inline constexpr std::string_view kWouldDelete = "I would DELETE the old copy that was left";

// The file's name as shown: base name (characters 1-8) without trailing blanks, ".", and the
// extension (characters 10-12) as it stands, blanks included ("README.   ").
std::string displayName(std::string_view line);

// The leading decimal number of `text` after its trailing blanks are removed; 0 when the text
// does not begin with a digit.
int leadingNumber(std::string_view text);

// The bundle test of a line whose name begins with "05": 1, plus 1 for a month 1-12 in
// characters 3-4, plus 1 for a day 1-31 in characters 5-6. A count of 3 is a bundle.
int bundleTestCount(std::string_view line);

// The destination configuration line (7 to 11) that the line's name prefix selects; adds 1 to
// the found counters of the matching row.
int chooseDestination(std::string_view line, RunCounters& counters);

// One report line: a 45-character text above, then the display name.
std::string reportLine(std::string_view text, std::string_view name);

// A routing console line as a dry run shows it: "Moved   " or "Deleted " at its start becomes
// "Would move" or "Would delete", "Removed " and "Put back " "Would remove " and "Would put
// back ", the warning's kHadToDelete line kWouldDelete; any other line
// is returned as it stands.
std::string dryRunWording(std::string_view line);
// What a dry run's move line ends with: " to " and the directory the file would go to, as the
// system names it.
std::string wouldGoTo(std::string_view directory);

// The seven lines shown before an older copy at `targetPath` is deleted; the exclude form
// names an excluded file, the other an incoming one.
std::vector<std::string> overwriteWarningLines(bool excludeForm, std::string_view targetPath);

// Shown after the report line of a file whose copy failed with `code`; the file stays.
std::string copyFailedLine(std::string_view name, int code);

// Shown after the report line of a file whose target is the file itself; it stays.
std::string leftInPlaceLine(std::string_view name);

// Shown when the flush that must precede deleting a copied file's source failed with `code`;
// the source stays.
std::string flushFailedLine(std::string_view name, int code);

// Shown after the report line of a file whose target name holds something that is not a plain
// file (a directory, a FIFO, a dangling symlink); the file stays.
std::string nonFileTargetLine(std::string_view name, std::string_view targetPath);

// Shown for a file whose CRC-32 could not be read (the open or read failed with `code`); it stays
// for the next pass.
std::string unreadCrcLine(std::string_view name, int code);

// Shown after the report line of a file whose target is one of the station's own files; it
// stays.
std::string stationFileTargetLine(std::string_view name, std::string_view targetPath);

// Shown after the report line of a file whose target name a file system that folds case finds
// taken by `otherPath`, a name that differs from it in case only; the file stays.
std::string otherCaseTargetLine(std::string_view name, std::string_view otherPath);

// Shown for a file that is no longer the version catalogued, instead of deleting it; it stays
// for the next pass.
std::string changedFileLine(std::string_view name);

// Shown after that line for what a move carried to the destination in place of the file when
// its incoming name was taken again before it could go back: left at `path` in incoming
// (`inIncoming`, under a claim name) or, where it could not move, at the destination.
std::string swappedInLeftLine(bool inIncoming, std::string_view path);

// Shown for a file that was gone from incoming when routing came to it; the pass goes on.
std::string vanishedFileLine(std::string_view name);
// Shown for a file that a killed pass had set aside for deleting, put back under its name.
std::string putBackLine(std::string_view name);
// Shown for such a file whose name another file holds: it stays set aside at `path`.
std::string claimLeftLine(std::string_view path);

// Shown for each temporary file of an interrupted pass that routing removes first.
std::string staleTemporaryLine(std::string_view path);

}  // namespace dw
