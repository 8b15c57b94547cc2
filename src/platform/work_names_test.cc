#include "platform/work_names.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

// The sweep removes only what creation names: a name built here that the parser refused would
// leave a dead pass's temporaries behind for good.
TEST(WorkNames, EveryTemporaryNameAPassBuildsIsOneTheSweepKnows) {
  static const struct {
    std::uint64_t pid, n;
    const char* name;
  } cases[] = {{1, 0, ".dw1-0.tmp"},
               {123, 20, ".dw123-20.tmp"},
               {4194304, 4294967295ULL, ".dw4194304-4294967295.tmp"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, passTemporaryName(c.pid, c.n)) << c.name;
    EXPECT_TRUE(isPassTemporaryName(passTemporaryName(c.pid, c.n))) << c.name;
  }
  // Beyond what a process id or the counter can be, the parser refuses what the builder spells.
  EXPECT_FALSE(isPassTemporaryName(passTemporaryName(4194305, 1)));
  EXPECT_FALSE(isPassTemporaryName(passTemporaryName(12, 4294967296ULL)));
  EXPECT_FALSE(isPassTemporaryName(passTemporaryName(0, 1)));
}

// A claim a dead pass left is put back under the name it was built from.
TEST(WorkNames, EveryClaimNameStandsForTheFileItWasMadeFor) {
  for (std::string_view name : {"A.TXT", "PCUSENET.001", "A-B.TXT", "README"})
    EXPECT_EQ(name, claimedName(claimName(4194304, 4294967295ULL, name))) << name;
  EXPECT_EQ(".dwclaim-12-0-A.TXT", claimName(12, 0, "A.TXT"));
}

TEST(WorkNames, IncomingLockFileName) {
  EXPECT_EQ("incoming-2049-131074.lck", incomingLockFileName(2049, 131074));
  EXPECT_EQ("incoming-0-18446744073709551615.lck", incomingLockFileName(0, UINT64_MAX));
}

}  // namespace
}  // namespace dw
