/*
 * Pins the exact wording of the check's problem lines, the limits that sort a file system into
 * full, nearly full or neither, and the guess that a switch line was meant to be on. The tests
 * call the text builders directly with literal paths, line numbers and refusal texts, so the paths
 * need not exist. Expected strings are compared whole, so a changed word, plural or separator in a
 * builder fails here. The room test feeds one table first to the classifier and then, by row
 * number, to the message builders.
 */
#include "run/check.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(Check, ProblemLinesNameTheLineItsMeaningAndThePath) {
  static const struct {
    // Owns the built text: lineProblem returns a temporary string, and a view of it would dangle
    // by the time the loop reads the row.
    std::string line;
    const char* expected;
  } cases[] = {
      {lineProblem(5, missingDirectoryText("/bbs/lists")),
       "DWARD.CFG line 5 (lists directory): /bbs/lists does not exist"},
      {lineProblem(6, emptyDirectoryText(6)),
       "DWARD.CFG line 6 (incoming directory): empty, so the pass would take the files of / as "
       "incoming files"},
      {lineProblem(8, emptyDirectoryText(8)),
       "DWARD.CFG line 8 (directory for other files): empty, so the pass would move files into /"},
      {lineProblem(7, unreachableText("/bbs/fido")),
       "DWARD.CFG line 7 (FidoNet mail directory): /bbs/fido cannot be reached (a directory on "
       "the way is closed)"},
      {lineProblem(9, notDirectoryText("/bbs/usenet")),
       "DWARD.CFG line 9 (Usenet bag directory): /bbs/usenet is not a directory"},
      {lineProblem(6, cannotReadText("/bbs/in")),
       "DWARD.CFG line 6 (incoming directory): the pass cannot read /bbs/in"},
      {lineProblem(10, cannotWriteText("/bbs/rime")),
       "DWARD.CFG line 10 (Rime bundle directory): the pass cannot write in /bbs/rime"},
      {lineProblem(6, programDirectoryText("/bbs/dward")),
       "DWARD.CFG line 6 (incoming directory): /bbs/dward is the program directory; the pass "
       "would move its own files"},
      {lineProblem(11, incomingDirectoryText("/bbs/in")),
       "DWARD.CFG line 11 (weather, news and sport directory): /bbs/in is the incoming "
       "directory"},
      {lineProblem(14, otherFileSystemText("/mnt/x")),
       "DWARD.CFG line 14 (exclude directory): /mnt/x is on another file system than the "
       "incoming directory; with line 16 not Y every move there stops the pass"},
      {lineProblem(12, foldsCaseText("/mnt/vfat")),
       "DWARD.CFG line 12 (log directory): /mnt/vfat folds the case of names; two received "
       "names that differ only in case would replace each other"},
      {lineProblem(13, cannotWriteText("/")),
       "DWARD.CFG line 13 (report directory): the pass cannot write in /"},
      {lineProblem(15, switchOffText("y")),
       "DWARD.CFG line 15 (move excluded files): \"y\" is off; a switch is on only when its line "
       "is exactly Y"},
      {lineProblem(16, switchOffText(" Y")),
       "DWARD.CFG line 16 (copy mode): \" Y\" is off; a switch is on only when its line is "
       "exactly Y"},
      {lineProblem(17, switchOffText("Yes")),
       "DWARD.CFG line 17 (expect Usenet bags): \"Yes\" is off; a switch is on only when its "
       "line is exactly Y"},
      {lineProblem(18, ""), "DWARD.CFG line 18 (expect Rime bundles): "},
      {lineProblem(19, ""), "DWARD.CFG line 19 (expect weather files): "},
      {lineProblem(20, ""), "DWARD.CFG line 20 (expect USA Today files): "},
      {lineProblem(21, ""), "DWARD.CFG line 21 (expect sport files): "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.line);
}

TEST(Check, FileProblemsAndTheSummary) {
  EXPECT_EQ("DWARD.CFG is not in the current directory", configMissingProblem());
  EXPECT_EQ("DWARD.CFG cannot be read", configUnreadableProblem());
  // Only a count of 1 takes the singular; 0 is worded as a plural, like 20 and 22.
  EXPECT_EQ("DWARD.CFG has 20 lines; it must have exactly 21", lineCountProblem(20));
  EXPECT_EQ("DWARD.CFG has 1 line; it must have exactly 21", lineCountProblem(1));
  EXPECT_EQ("DWARD.CFG has 0 lines; it must have exactly 21", lineCountProblem(0));
  EXPECT_EQ("DWARD.CFG has 22 lines; it must have exactly 21", lineCountProblem(22));
  EXPECT_EQ(
      "Upload list /bbs/lists/UPLD.LST is not there; the pass would end without moving a "
      "file",
      uploadListMissingProblem("/bbs/lists/UPLD.LST"));
  // Without a failure argument the sentence ends at "read", with no dangling colon.
  EXPECT_EQ("Exclude list DWARD.EXC cannot be read",
            unreadableFileProblem("Exclude list", "DWARD.EXC"));
  EXPECT_EQ("The pass cannot write in the program directory (DWARD.DBG, DWARD.PRC)",
            programDirectoryUnwritableProblem());
  EXPECT_EQ("Check done: no problem found.", checkSummaryLine(0));
  EXPECT_EQ("Check done: 1 problem found.", checkSummaryLine(1));
  EXPECT_EQ("Check done: 12 problems found.", checkSummaryLine(12));
}

// A problem the system reported carries its reason; a file system's room decides full, nearly
// full or neither.
TEST(Check, FailuresAndRoomInTheProblemTexts) {
  EXPECT_EQ(
      "the pass cannot write in /bbs/rime: Disk is write-protected (error 19: Read-only "
      "file system)",
      cannotWriteText("/bbs/rime", "Disk is write-protected (error 19: Read-only file system)"));
  EXPECT_EQ(
      "The pass cannot write in the program directory (DWARD.DBG, DWARD.PRC): Access denied "
      "(error 5: Permission denied)",
      programDirectoryUnwritableProblem("Access denied (error 5: Permission denied)"));
  // Here the refusal stands in the middle of the sentence, before the consequence. The empty last
  // argument selects this wording, for a refusal that came with an error code.
  EXPECT_EQ(
      "Lock file DWARD.LCK cannot be written: Access denied (error 5: Permission denied); the "
      "pass would stop",
      refusedOutputProblem("Lock file", "DWARD.LCK", "Access denied (error 5: Permission denied)",
                           ""));
  // Equal to kFullBytes, so the row with MiB - 1 free lies one byte under the limit for full.
  constexpr std::uint64_t MiB = 1 << 20;
  // Rows 0, 2, 4 and 5 are used again by index below the loop, so new rows belong at the end. The
  // limit for nearly full is strict: of 1000 MiB, 49 free is nearly full and 50, exactly 5
  // percent, is not; of 100 inodes, 4 is and 5 is not. Either resource alone is enough to decide.
  static const struct {
    // The rows name its fields in designated initialisers, which C++ accepts only in the order
    // SpaceLeft declares them.
    SpaceLeft left;
    const char* fullness;
  } cases[] = {
      {{.bytesFree = 0, .bytesTotal = 64 << 10, .inodesFree = 10, .inodesTotal = 20}, "full"},
      {{.bytesFree = MiB - 1, .bytesTotal = 1000 * MiB, .inodesFree = 10, .inodesTotal = 20},
       "full"},
      {{.bytesFree = 500 * MiB, .bytesTotal = 1000 * MiB, .inodesFree = 0, .inodesTotal = 20},
       "full"},
      // A file system that counts no inodes (btrfs) is judged by its bytes alone.
      {{.bytesFree = 500 * MiB, .bytesTotal = 1000 * MiB, .inodesFree = 0, .inodesTotal = 0}, ""},
      {{.bytesFree = 49 * MiB, .bytesTotal = 1000 * MiB, .inodesFree = 500, .inodesTotal = 1000},
       "nearly"},
      {{.bytesFree = 500 * MiB, .bytesTotal = 1000 * MiB, .inodesFree = 4, .inodesTotal = 100},
       "nearly"},
      {{.bytesFree = 50 * MiB, .bytesTotal = 1000 * MiB, .inodesFree = 5, .inodesTotal = 100}, ""},
      // Small but not nearly full: 2 MiB of 10.
      {{.bytesFree = 2 * MiB, .bytesTotal = 10 * MiB, .inodesFree = 5, .inodesTotal = 10}, ""},
  };
  // The free bytes and inodes are printed on a failure because they tell which row it was.
  for (const auto& c : cases)
    EXPECT_EQ(c.fullness, fullness(c.left)) << c.left.bytesFree << " " << c.left.inodesFree;
  EXPECT_EQ("The file system of ../log is full (0 KiB free); the pass would stop writing there",
            fullFileSystemProblem("../log", cases[0].left));
  // This row still has 500 MiB free, so the message has to name the inodes, the resource that ran
  // out.
  EXPECT_EQ("The file system of ../log is full (no inode free); the pass would stop writing there",
            fullFileSystemProblem("../log", cases[2].left));
  EXPECT_EQ("Warning: the file system of /bbs is nearly full (49 MiB free)",
            nearlyFullWarning("/bbs", cases[4].left));
  // Half the bytes are free but only 4 of 100 inodes, so the warning counts inodes instead of MiB.
  EXPECT_EQ("Warning: the file system of /bbs is nearly full (4 inodes free)",
            nearlyFullWarning("/bbs", cases[5].left));
}

TEST(Check, SwitchThatLooksMeantOn) {
  // isSwitchOn accepts none of these, since it wants exactly "Y"; even the trailing blank of "Y "
  // keeps the switch off.
  for (const char* on : {"y", "Yes", "yes", " Y", "Y ", "\tY", "YES", "y "})
    EXPECT_TRUE(looksMeantOn(on)) << '"' << on << '"';
  // Only the first character that is no blank or tab counts, so "NY" does not match despite its Y,
  // and an empty or blank line has nothing to match.
  for (const char* off : {"", " ", "N", "n", "no", "off", "X", "1", "NY"})
    EXPECT_FALSE(looksMeantOn(off)) << '"' << off << '"';
}

}  // namespace
}  // namespace dw
