// The audit trail (--log-file): one appended line for each act routing has carried out, with
// the time, the act, the file's name, size and CRC-32, and where it went.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "run/run_state.h"

namespace dw {

enum class AuditAct {
  moved,             // a new file renamed to its destination
  copied,            // a new file copied to its destination, its source deleted
  excludedSetAside,  // an excluded file moved (or copied) to the exclude directory
  excludedDeleted,   // an excluded file deleted
  duplicateDeleted,  // a file the history holds, deleted
  kept,              // left in incoming, with the reason
};

// The act's word in the line: "moved", "copied", "excluded-set-aside", "excluded-deleted",
// "duplicate-deleted", "kept".
std::string_view auditActWord(AuditAct act);

// One line of the trail, LF-ended: "YYYY-MM-DD HH:MM:SS ACT NAME SIZE CRC PATH", and for a kept
// file " (WHY)" after the path. `date` is "MM-DD-YYYY" as the clock gives it; a blank size or
// CRC-32 is "-". PATH is where the file is now (where it went, or for a deletion where it was),
// in the system's form, as are NAME and the reason: the bytes as the system has them.
std::string auditLine(std::string_view date, std::string_view time, AuditAct act,
                      std::string_view name, std::string_view size, std::string_view crc,
                      std::string_view path, std::string_view why = {});

// The reason of a Kept line ("Kept    ... WHY :  NAME"): WHY.
std::string keptReason(std::string_view keptLine, std::string_view name);

// Opens `state.auditFile` for appending when the command line names one (no symlink, no hard
// link, as every output); a refusal stops the pass before anything moves. A dry run opens it as
// the pass would and writes nothing to it.
void openAuditTrail(RunState& state);

// Appends the line of an act that has happened to the open trail, with one write (nothing when
// none is open). `path` is in DOS form (dir\NAME). A failed write stops the run.
void recordAct(TextFile& trail, AuditAct act, std::string_view path, std::string_view size,
               std::string_view crc, std::string_view why = {});

}  // namespace dw
