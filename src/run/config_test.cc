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
  c[6] = "  blanks in front are kept  ";
  normaliseConfigLines(c);
  EXPECT_EQ("ABCDEFGHIJKL", c[1]);
  EXPECT_EQ("DOS         ", c[2]);
  EXPECT_EQ(std::string(24, ' '), c[3]);
  EXPECT_EQ("A city and state that ru", c[4]);
  EXPECT_EQ("D:\\LOGS\\", c[12]);
  EXPECT_EQ("\\", c[13]);
  EXPECT_EQ("  blanks in front are kept", c[6]);
  c[12] = "D:\\LOGS\\";
  normaliseConfigLines(c);
  EXPECT_EQ("D:\\LOGS\\\\", c[12]);
}

TEST(Config, TrailingBlanksAreNoPartOfADirectoryLine) {
  ConfigLines c;
  for (int n = 5; n <= 21; ++n) c[n] = "../dir" + std::to_string(n) + "  ";
  c[16] = "Y ";
  normaliseConfigLines(c);
  for (int n = 5; n <= 14; ++n) {
    std::string path = "../dir" + std::to_string(n);
    // Lines 12 and 13 get their backslash after the blanks are gone.
    if (n == 12 || n == 13) path += "\\";
    EXPECT_EQ(path, c[n]) << "line " << n;
  }
  for (int n = 17; n <= 21; ++n)
    EXPECT_EQ("../dir" + std::to_string(n) + "  ", c[n]) << "line " << n;
  EXPECT_EQ("Y ", c[16]);  // a switch stays as read: "Y " is off
  c[6] = "   ";
  normaliseConfigLines(c);
  EXPECT_EQ("", c[6]);
}

TEST(Config, SwitchIsOnOnlyForCapitalY) {
  EXPECT_TRUE(isSwitchOn("Y"));
  for (const char* off : {"y", "Y ", " Y", "", "YES", "N"}) EXPECT_FALSE(isSwitchOn(off)) << off;
}

}  // namespace
}  // namespace dw
