#include "run/config.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(Config, NormalisesHeaderAndDirectoryLines) {
  ConfigLines c;
  c[1] = "ABCDEFGHIJKLMNOP";  // 16 letters
  c[2] = "DOS";
  c[3] = "";
  c[4] = "A city and state that runs on for too long";
  c[12] = "D:\\LOGS";
  c[13] = "";
  c[6] = "  keep as read  ";
  normaliseConfigLines(c);
  EXPECT_EQ("ABCDEFGHIJKL", c[1]);
  EXPECT_EQ("DOS         ", c[2]);
  EXPECT_EQ(std::string(24, ' '), c[3]);
  EXPECT_EQ("A city and state that ru", c[4]);
  EXPECT_EQ("D:\\LOGS\\", c[12]);
  EXPECT_EQ("\\", c[13]);
  EXPECT_EQ("  keep as read  ", c[6]);
  c[12] = "D:\\LOGS\\";
  normaliseConfigLines(c);
  EXPECT_EQ("D:\\LOGS\\\\", c[12]);
}

TEST(Config, SwitchIsOnOnlyForCapitalY) {
  EXPECT_TRUE(isSwitchOn("Y"));
  for (const char* off : {"y", "Y ", " Y", "", "YES", "N"}) EXPECT_FALSE(isSwitchOn(off)) << off;
}

}  // namespace
}  // namespace dw
