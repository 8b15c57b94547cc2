#include "disposition/journal.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/station_names.h"
#include "unit/scratch.h"

namespace dw {
namespace {

// A 64-character history line for `name` (name field as the catalogue writes it) with `crc`
// and action `flag`.
std::string lineFor(std::string_view name, std::string_view crc, char flag) {
  std::string line(kCatalogueLineLength, ' ');
  line.replace(0, name.size(), name);
  line.replace(kLineFields.crc.at, crc.size(), crc);
  line[kLineFields.action.at] = flag;
  return line;
}

TEST(JournalEntry, ReadsBackWhatWasWrittenAndNoPartOfIt) {
  JournalEntry e{
      .line = lineFor("A        TXT", "A87C53A4", 'M'),
      .check = ActCheck::copied,
      .file = {.device = 65024, .inode = 11, .size = 3, .mtimeSec = 798413404, .mtimeNsec = 5},
      .path = "../my dir|x\\A.TXT"};
  std::string text = journalEntryText(e);
  std::optional<JournalEntry> back = parseJournalEntry(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(e.line, back->line);
  EXPECT_EQ(e.check, back->check);
  EXPECT_EQ(e.file, back->file);
  EXPECT_EQ(e.path, back->path);
  // A line torn anywhere by a crash is no entry.
  for (std::size_t n = 0; n < text.size(); ++n)
    EXPECT_FALSE(parseJournalEntry(text.substr(0, n))) << text.substr(0, n);
  EXPECT_FALSE(parseJournalEntry(text + "|"));
  std::string otherKind = text;
  otherKind[kCatalogueLineLength + 1] = 'X';
  EXPECT_FALSE(parseJournalEntry(otherKind));
}

class JournalRecovery : public ScratchTest {
 protected:
  RunState state;

  FileIdentity identity(const std::string& path) {
    FileIdentity id;
    EXPECT_TRUE(plainFileIdentity(path, id)) << path;
    return id;
  }
  void writeJournal(const std::vector<JournalEntry>& entries, bool ownHistory = true) {
    std::optional<FileIdentity> history;
    if (ownHistory && fileExists(kHistoryFile)) history = identity(std::string(kHistoryFile));
    std::string text = journalHeader(history) + "\r\n";
    for (const JournalEntry& e : entries) text += journalEntryText(e) + "\r\n";
    put(std::string(kJournalFile), text);
  }
  std::string read(const std::string& relative) {
    std::string text;
    EXPECT_EQ(0, readWhole(relative, text, 1 << 20)) << relative;
    return text;
  }
};

// Each entry counts only where the disk shows its act done, and only a file's last entry counts;
// a copy done whose source is still there is finished.
TEST_F(JournalRecovery, TakesIntoTheHistoryTheActsTheDiskShowsDone) {
  std::filesystem::create_directories("in");
  std::filesystem::create_directories("out");
  const std::string old = lineFor("OLD      TXT", "0A1B2C3D", 'M');
  put("DWARD.PRC", old + "\r\n");
  put("out/MOVED.TXT", "m\n");    // renamed: at its target
  put("in/STAYED.TXT", "s\n");    // announced, never renamed
  put("in/KEPT.TXT", "k\n");      // announced as deleted, still there
  put("out/COPY.TXT", "copy\n");  // a whole copy, its source not deleted yet
  put("in/COPY.TXT", "copy\n");
  put("out/HALF.TXT", "co");  // a copy cut short
  put("in/HALF.TXT", "copy\n");
  put("out/NEWER.TXT", "copy\n");  // a whole copy, its source written again since
  put("in/NEWER.TXT", "copx\n");
  put("out/LAST.TXT", "l\n");  // first announced as M, then as K
  FileIdentity gone = identity("in/KEPT.TXT");
  gone.inode += 1;  // the deleted file: no longer at its name
  state.config[kIncomingLine] = "in";
  std::string copyCrc = formatCrc(0x312C5E24);  // CRC-32 of "copy\n"
  writeJournal({
      {lineFor("MOVED    TXT", "11111111", 'M'), ActCheck::renamed, identity("out/MOVED.TXT"),
       "out\\MOVED.TXT"},
      {lineFor("STAYED   TXT", "22222222", 'M'), ActCheck::renamed, identity("in/STAYED.TXT"),
       "out\\STAYED.TXT"},
      {lineFor("KEPT     TXT", "33333333", 'D'), ActCheck::deleted, identity("in/KEPT.TXT"),
       "in\\KEPT.TXT"},
      {lineFor("GONE     TXT", "44444444", 'D'), ActCheck::deleted, gone, "in\\GONE.TXT"},
      {lineFor("COPY     TXT", copyCrc, 'M'), ActCheck::copied, identity("in/COPY.TXT"),
       "out\\COPY.TXT"},
      {lineFor("HALF     TXT", copyCrc, 'M'), ActCheck::copied, identity("in/HALF.TXT"),
       "out\\HALF.TXT"},
      {lineFor("NEWER    TXT", copyCrc, 'M'), ActCheck::copied, identity("in/NEWER.TXT"),
       "out\\NEWER.TXT"},
      {lineFor("LAST     TXT", "55555555", 'M'), ActCheck::renamed, FileIdentity{},
       "out\\LAST.TXT"},
      {lineFor("LAST     TXT", "55555555", 'K'), ActCheck::renamed, identity("out/LAST.TXT"),
       "out\\LAST.TXT"},
  });
  recoverIntentJournal(state);
  EXPECT_EQ(lineFor("COPY     TXT", copyCrc, 'M') + "\r\n" +
                lineFor("GONE     TXT", "44444444", 'D') + "\r\n" +
                lineFor("LAST     TXT", "55555555", 'K') + "\r\n" +
                lineFor("MOVED    TXT", "11111111", 'M') + "\r\n" +
                lineFor("NEWER    TXT", copyCrc, 'M') + "\r\n" + old + "\r\n",
            read("DWARD.PRC"));
  EXPECT_EQ(recoveredLine(5, false) + "\n", console);
  // The source of a whole copy went as its pass would have deleted it; a new version stays.
  EXPECT_FALSE(has("in/COPY.TXT"));
  EXPECT_TRUE(has("in/HALF.TXT"));
  EXPECT_EQ("copx\n", get("in/NEWER.TXT"));
  EXPECT_EQ("", read("DWARD.JRN"));
  EXPECT_TRUE(state.recoveredLines.empty());
}

// A journal written for another history than the one in place (its pass rewrote the history,
// which holds its lines) adds nothing; a dry run changes nothing and hands the lines to the
// history's reader.
TEST_F(JournalRecovery, AddsNothingForAnotherHistoryAndNothingOnDiskInADryRun) {
  put("MOVED.TXT", "m\n");
  const std::string line = lineFor("MOVED    TXT", "11111111", 'M');
  const JournalEntry moved{line, ActCheck::renamed, identity("MOVED.TXT"), "MOVED.TXT"};
  put("DWARD.PRC", "");
  writeJournal({moved}, false);
  recoverIntentJournal(state);
  EXPECT_EQ("", read("DWARD.PRC"));
  EXPECT_EQ("", console);
  EXPECT_EQ("", read("DWARD.JRN"));

  writeJournal({moved});
  std::string journal = read("DWARD.JRN");
  setDryRun(true);
  recoverIntentJournal(state);
  setDryRun(false);
  EXPECT_EQ(std::vector<std::string>{line}, state.recoveredLines);
  EXPECT_EQ(recoveredLine(1, true) + "\n", console);
  EXPECT_EQ("", read("DWARD.PRC"));
  EXPECT_EQ(journal, read("DWARD.JRN"));
}

}  // namespace
}  // namespace dw
