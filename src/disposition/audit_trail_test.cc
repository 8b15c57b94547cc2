/*
 * Checks the exact text of audit lines and the reason cut out of a Kept line. The tests call the
 * formatting functions directly with a fixed date and time, so they need no trail file and no
 * clock.
 */
#include "disposition/audit_trail.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(AuditTrail, LineOfEachAct) {
  // Each row pairs an act and its fields with the full expected line, newline included. The first
  // row's padded size must come out as "123", while "0" and "00000000" are real values and must
  // not turn into dashes.
  static const struct {
    AuditAct act;
    const char *size, *crc, *path, *why, *line;
  } cases[] = {
      {AuditAct::moved, "     123", "1A2B3C4D", "/bbs/usenet/PCUSENET.001", "",
       "2027-01-04 05:38:01 moved PCUSENET.001 123 1A2B3C4D /bbs/usenet/PCUSENET.001\n"},
      {AuditAct::copied, "0", "00000000", "../files/PCUSENET.001", "",
       "2027-01-04 05:38:01 copied PCUSENET.001 0 00000000 ../files/PCUSENET.001\n"},
      {AuditAct::excludedSetAside, "7", "ABCDEF01", "x/PCUSENET.001", "",
       "2027-01-04 05:38:01 excluded-set-aside PCUSENET.001 7 ABCDEF01 x/PCUSENET.001\n"},
      {AuditAct::excludedDeleted, "7", "ABCDEF01", "in/PCUSENET.001", "",
       "2027-01-04 05:38:01 excluded-deleted PCUSENET.001 7 ABCDEF01 in/PCUSENET.001\n"},
      {AuditAct::duplicateDeleted, "7", "ABCDEF01", "in/PCUSENET.001", "",
       "2027-01-04 05:38:01 duplicate-deleted PCUSENET.001 7 ABCDEF01 in/PCUSENET.001\n"},
      // A file whose CRC-32 could not be read, nor its size: a dash each.
      {AuditAct::kept, "        ", "        ", "in dir/PCUSENET.001",
       "CRC-32 could not be read: Access denied (error 5)",
       "2027-01-04 05:38:01 kept PCUSENET.001 - - in dir/PCUSENET.001 (CRC-32 could not be read: "
       "Access denied (error 5))\n"},
  };
  // The date goes in as "01-04-2027" and must come out as "2027-01-04" in every row.
  for (const auto& c : cases)
    EXPECT_EQ(c.line, auditLine("01-04-2027", "05:38:01", c.act, "PCUSENET.001", c.size, c.crc,
                                c.path, c.why));
}

TEST(AuditTrail, KeptReasonIsTheLineBetweenItsWordAndTheName) {
  // The reason itself contains "A.TXT", so only the closing " :  A.TXT" may be removed.
  EXPECT_EQ("Target is not a plain file: ../other/A.TXT",
            keptReason("Kept    ... Target is not a plain file: ../other/A.TXT :  A.TXT", "A.TXT"));
  EXPECT_EQ("File changed during the pass",
            keptReason("Kept    ... File changed during the pass :  A.TXT", "A.TXT"));
  // A name the line does not end with leaves the rest as it is.
  EXPECT_EQ("Source and target are one file :  B.TXT",
            keptReason("Kept    ... Source and target are one file :  B.TXT", "A.TXT"));
}

}  // namespace
}  // namespace dw
