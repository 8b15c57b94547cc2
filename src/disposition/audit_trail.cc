/*
 * Builds the text of audit trail lines and appends them to an open trail. A caller opens the trail
 * once through the run state, then reports each finished act; recordAct turns the path into the
 * system's form, takes the name from it and has auditLine lay out the fields with the current
 * clock. Only opening and recording touch files or the clock, so the formatting depends on its
 * arguments alone.
 */
#include "disposition/audit_trail.h"

namespace dw {

namespace {

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // For "     123", first is 5 and the last non-space is 7, so 7 + 1 - 5 keeps three characters.
  return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

std::string orDash(std::string_view text) {
  std::string_view t = trimmed(text);
  return t.empty() ? "-" : std::string(t);
}

}  // namespace

std::string_view auditActWord(AuditAct act) {
  switch (act) {
    case AuditAct::moved: return "moved";
    case AuditAct::copied: return "copied";
    case AuditAct::excludedSetAside: return "excluded-set-aside";
    case AuditAct::excludedDeleted: return "excluded-deleted";
    case AuditAct::duplicateDeleted: return "duplicate-deleted";
    case AuditAct::kept: return "kept";
  }
  return "";
}

// A date that is not ten characters long goes in unchanged; "01-04-2027" gives "2027" + "-" +
// "01-04".
std::string auditLine(std::string_view date, std::string_view time, AuditAct act,
                      std::string_view name, std::string_view size, std::string_view crc,
                      std::string_view path, std::string_view why) {
  // The clock's MM-DD-YYYY, written as YYYY-MM-DD, which sorts.
  std::string when = date.size() == 10
                         ? std::string(date.substr(6, 4)) + "-" + std::string(date.substr(0, 5))
                         : std::string(date);
  std::string line = when + " " + std::string(time) + " " + std::string(auditActWord(act)) + " " +
                     std::string(name) + " " + orDash(size) + " " + orDash(crc) + " " +
                     std::string(path);
  if (!why.empty()) line += " (" + std::string(why) + ")";
  return line + "\n";
}

// Each end is stripped only if it matches, so a line in another form comes back whole or partly
// cut.
std::string keptReason(std::string_view keptLine, std::string_view name) {
  constexpr std::string_view kKept = "Kept    ... ";
  std::string_view why = keptLine;
  if (why.starts_with(kKept)) why.remove_prefix(kKept.size());
  std::string tail = " :  " + std::string(name);
  if (why.ends_with(tail)) why.remove_suffix(tail.size());
  return std::string(why);
}

void openAuditTrail(RunState& state) {
  if (!state.auditFile.empty()) state.auditOut = openAppend(state.auditFile);
}

void recordAct(TextFile& trail, AuditAct act, std::string_view path, std::string_view size,
               std::string_view crc, std::string_view why) {
  if (trail.fd < 0) return;
  std::string system = osPath(path);
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
  std::string name = system.substr(system.rfind('/') + 1);
  writeRecord(trail, auditLine(currentDate(), currentTime(), act, name, size, crc, system, why));
}

}  // namespace dw
