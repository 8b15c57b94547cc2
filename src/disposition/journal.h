// The intent journal DWARD.JRN: what routing is about to do, one line per act, written before
// the act, so that a pass killed before its history is rewritten loses no record of its work.
//
// Calling sequence:
//   recoverIntentJournal   at the start of every pass, under the station's lock and before the
//                          history is read: the entries of a pass that never rewrote the history
//                          are checked against the disk, and those done go into DWARD.PRC;
//   openIntentJournal      before routing: the journal is begun afresh, naming the history it
//                          belongs to (DWARD.PRC as it stands, by device, inode, size and time);
//   journalAct             by routing, before each move, set-aside or deletion;
//   syncIntentJournal      before the acts are made durable (the copy batch's commit, the flush
//                          of the moves): the journal reaches the disk no later than they do;
//   closeIntentJournal     once the new history is in place: the journal is emptied.
//
// Error handling: a journal that cannot be opened or written stops the run (fatalStop), before
// the act it was to announce; one that cannot be flushed does not (the flushes of the acts
// follow, and a failure there stops the run before the history). A damaged journal costs only its
// damaged lines: an entry that does not parse, or whose act the disk does not show, is dropped; the
// file it names stays in incoming, where the next pass routes it again. A journal written for
// another DWARD.PRC than the one in place (its pass rewrote the history, which then holds its
// lines) is passed over.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"

namespace dw {

// What shows that an act was done: the file the scan saw is at the target (a rename), a copy
// of it is (a copy: its size and CRC-32), or the file is no longer at its source (a deletion).
enum class ActCheck : char { renamed = 'T', copied = 'C', deleted = 'G' };

// One act: the history line it earns, how to see that it was done, the file the scan saw and
// the path to look at (DOS form).
struct JournalEntry {
  std::string line;  // 64 characters, with the act's flag
  ActCheck check = ActCheck::renamed;
  FileIdentity file{};
  std::string path;
};

// The journal's first line: the history it belongs to, or none when there was no DWARD.PRC.
std::string journalHeader(const std::optional<FileIdentity>& history);
// The journal line of an entry, and back; nullopt for a line that is not a whole entry (torn by
// a crash, damaged).
std::string journalEntryText(const JournalEntry& entry);
std::optional<JournalEntry> parseJournalEntry(std::string_view text);

// The console line of a recovery that took `count` files into the history (in a dry run: would
// take).
std::string recoveredLine(std::size_t count, bool dryRun);

// Phase: takes into the history the acts an interrupted pass's journal shows done (each
// entry's last line, where the disk shows its act), then empties the journal. The source of a
// copy done is deleted when it still holds the copy's bytes, as its pass would have deleted it.
// A dry run rewrites nothing and keeps the lines in `recoveredLines`.
void recoverIntentJournal(RunState& state);
// Before routing: begins the journal for this pass.
void openIntentJournal(RunState& state);
// Writes the entry for record `index`'s act (its line as it stands now) before it is carried out.
void journalAct(RunState& state, std::size_t index, ActCheck check, const std::string& path);
// Flushes the journal's new lines to disk (a failure is left to the acts' own flushes, which
// follow).
void syncIntentJournal(RunState& state);
// Once the history holds this pass's lines: empties the journal (where it cannot be emptied, it
// names a history no longer in place, and adds nothing).
void closeIntentJournal(RunState& state);

}  // namespace dw
