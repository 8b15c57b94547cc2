#include "disposition/journal.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "catalogue/catalogue.h"
#include "catalogue/file_routines.h"
#include "disposition/copy_batch.h"
#include "disposition/history.h"
#include "disposition/routing_rules.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"

namespace dw {

namespace {

constexpr std::string_view kHeaderTag = "DWARD.JRN 1 ";
constexpr std::size_t kJournalLineLimit = 16 * 1024;

std::string identityText(const FileIdentity& id) {
  return std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
         std::to_string(id.size) + " " + std::to_string(id.mtimeSec) + " " +
         std::to_string(id.mtimeNsec);
}

// Reads one decimal number and the character `end` after it from the front of `text`.
template <typename T>
bool takeNumber(std::string_view& text, T& value, char end) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr == text.data() + text.size() || *ptr != end) return false;
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + 1);
  return true;
}

// DWARD.PRC as it stands: the history a journal begun now belongs to.
std::optional<FileIdentity> historyIdentity() {
  FileIdentity id;
  if (!plainFileIdentity(kHistoryFile, id)) return std::nullopt;
  return id;
}

// True when the disk shows the entry's act done.
bool actDone(const JournalEntry& e) {
  switch (e.check) {
    case ActCheck::renamed: return holdsFileSeen(e.path, e.file);
    case ActCheck::deleted: return !holdsFileSeen(e.path, e.file);
    case ActCheck::copied: {
      FileIdentity at;
      if (!plainFileIdentity(e.path, at) || at.size != e.file.size) return false;
      CrcResult crc = fileCrc32(e.path);
      return crc.error == 0 && !crc.changed &&
             formatCrc(crc.crc) == lineField(e.line, kLineFields.crc);
    }
  }
  return false;
}

// A copy the killed pass named whose source it had not deleted yet: the source goes now, as the
// pass would have deleted it, once it is found to hold the bytes the copy holds (its CRC-32 read
// again); so the file is recorded once, as the pass would have recorded it. One that no longer
// holds them is a new version: it stays, for this pass to handle.
void finishCopy(const RunState& state, const JournalEntry& e) {
  const std::string source = state.config[kIncomingLine] + "\\" + displayName(e.line);
  FileIdentity now;
  if (!holdsFileSeen(source, e.file) || !plainFileIdentity(source, now)) return;
  deleteIfCatalogued(source, now, std::string(lineField(e.line, kLineFields.crc)), false);
}

// Empties the journal: nothing in it is waiting for the history any more.
void emptyJournal() {
  TextFile file = openOutput(kJournalFile);
  closeFile(file);
}

}  // namespace

std::string journalHeader(const std::optional<FileIdentity>& history) {
  return std::string(kHeaderTag) + (history ? identityText(*history) : "none");
}

std::string journalEntryText(const JournalEntry& e) {
  return e.line + " " + static_cast<char>(e.check) + " " + identityText(e.file) + " " +
         std::to_string(e.path.size()) + ":" + e.path + "|";
}

std::optional<JournalEntry> parseJournalEntry(std::string_view text) {
  JournalEntry e;
  if (text.size() < kCatalogueLineLength + 3 || text[kCatalogueLineLength] != ' ') return {};
  e.line = std::string(text.substr(0, kCatalogueLineLength));
  text.remove_prefix(kCatalogueLineLength + 1);
  char kind = text[0];
  if (kind != 'T' && kind != 'C' && kind != 'G') return {};
  e.check = static_cast<ActCheck>(kind);
  if (text[1] != ' ') return {};
  text.remove_prefix(2);
  std::size_t length = 0;
  if (!takeNumber(text, e.file.device, ' ') || !takeNumber(text, e.file.inode, ' ') ||
      !takeNumber(text, e.file.size, ' ') || !takeNumber(text, e.file.mtimeSec, ' ') ||
      !takeNumber(text, e.file.mtimeNsec, ' ') || !takeNumber(text, length, ':'))
    return {};
  if (text.size() != length + 1 || text.back() != '|') return {};
  e.path = std::string(text.substr(0, length));
  return e;
}

std::string recoveredLine(std::size_t count, bool dryRun) {
  return "An interrupted pass had handled " + std::to_string(count) + " file" +
         (count == 1 ? "" : "s") + " that " + std::string(kHistoryFile) +
         " did not hold: " + (dryRun ? "a pass would add them to it." : "they are in it now.");
}

void recoverIntentJournal(RunState& state) {
  state.recoveredLines.clear();
  FileIdentity journal;
  if (!plainFileIdentity(kJournalFile, journal) || journal.size == 0) return;
  std::map<std::string, JournalEntry> last;  // by name: the last act of each file counts
  {
    TextFile file = openInput(kJournalFile);
    std::string text;
    // A journal of another history than this one: its pass rewrote the history with its lines.
    if (readOwnLine(file, text, kJournalLineLimit) && text == journalHeader(historyIdentity())) {
      while (readOwnLine(file, text, kJournalLineLimit))
        if (std::optional<JournalEntry> e = parseJournalEntry(text))
          last[std::string(lineField(e->line, kLineFields.name))] = std::move(*e);
    }
    closeFile(file);
  }
  std::vector<std::string> done;
  for (const auto& [name, e] : last) {
    if (!actDone(e)) continue;
    if (e.check == ActCheck::copied) finishCopy(state, e);
    done.push_back(e.line);
  }
  if (!done.empty()) {
    std::sort(done.begin(), done.end());
    consoleWarnLine(recoveredLine(done.size(), isDryRun()));
    // A dry run rewrites nothing: the history's reader and writer take the lines from here.
    if (isDryRun())
      state.recoveredLines = std::move(done);
    else
      mergeIntoHistory(done);
  }
  emptyJournal();
}

void openIntentJournal(RunState& state) {
  state.journalNew = whatHoldsName(kJournalFile) == NameHolder::nothing;
  state.journalOut = openOutput(kJournalFile);
  writeLineNow(state.journalOut, journalHeader(historyIdentity()));
  state.journalUnsynced = false;
}

void journalAct(RunState& state, std::size_t index, ActCheck check, const std::string& path) {
  // Routing driven alone (a test) has no journal.
  if (state.journalOut.fd < 0) return;
  const CatalogueRecord& r = state.records[index];
  writeLineNow(state.journalOut,
               journalEntryText({composeCatalogueLine(r), check, r.identity, path}));
  state.journalUnsynced = true;
}

void syncIntentJournal(RunState& state) {
  if (!state.journalUnsynced) return;
  // A failed flush stops nothing: the acts' own flushes follow, and the history written after
  // them records the acts; the journal only stands in for it until then. A journal made by this
  // pass is found after a crash only once its name is on disk too.
  if (syncTextFile(state.journalOut) == 0 && state.journalNew && syncDirectory(".") == 0)
    state.journalNew = false;
  state.journalUnsynced = false;
}

void closeIntentJournal(RunState& state) {
  // A journal left whole is harmless: it names the history this pass has just replaced, so the
  // next pass passes over it. Some FUSE file systems refuse the cut of an open file.
  [[maybe_unused]] int code = emptyAndClose(state.journalOut);
}

}  // namespace dw
