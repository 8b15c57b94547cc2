/*
 * Pins the exact text of the trace line, including the trailing space an empty phase leaves.
 */
#include "run/trace.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(Trace, LineNamesTheProgramAndThePhase) {
  EXPECT_EQ("Dishward v 1.01 : Debug Code = Files Moved", traceLine("Files Moved"));
  EXPECT_EQ("Dishward v 1.01 : Debug Code = ", traceLine(""));
}

}  // namespace
}  // namespace dw
