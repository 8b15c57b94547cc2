/*
 * Checks how configuration lines are normalised, how switches are judged, and that the separate
 * readers of DWARD.CFG agree. The first tests work on a ConfigLines in memory. The ConfigReaders
 * tests write a DWARD.CFG, then run readConfigLines, readConfigFile and incomingDirectoryNamed on
 * that same file and compare what each one saw. They also check the console text, since the last
 * two must report failure by an empty optional and print nothing.
 */
#include "run/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "unit/scratch.h"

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
  // Only trailing blanks are dropped; the two in front stay part of the path.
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
  // A line of blanks alone has no last non-blank character, which normalising treats as length 0.
  c[6] = "   ";
  normaliseConfigLines(c);
  EXPECT_EQ("", c[6]);
}

TEST(Config, SwitchIsOnOnlyForCapitalY) {
  EXPECT_TRUE(isSwitchOn("Y"));
  for (const char* off : {"y", "Y ", " Y", "", "YES", "N"}) EXPECT_FALSE(isSwitchOn(off)) << off;
}

// DWARD.CFG written every way an editor or a hostile hand writes it: the pass, --check and the
// lock (which names the incoming directory before the pass reads the file) see the same lines.
class ConfigReaders : public ScratchTest {};

TEST_F(ConfigReaders, SeeTheLinesThePassReads) {
  // Entry 0 is a placeholder, so that an index is the line number, as in ConfigLines.
  std::vector<std::string> lines = {""};
  for (int n = 1; n <= kConfigLineCount; ++n) lines.push_back("line " + std::to_string(n));
  // The trailing blanks tell the readers apart: the first two return the line as read, while
  // incomingDirectoryNamed trims it to "../in".
  lines[kIncomingLine] = "../in  ";
  // Starts at 1 to skip the placeholder and ends every line, the last included.
  auto joined = [](std::vector<std::string> l, std::string_view end) {
    std::string text;
    for (std::size_t n = 1; n < l.size(); ++n) text += l[n] + std::string(end);
    return text;
  };
  const std::string longLine(2 * 1024 * 1024, 'M');
  const struct Case {
    const char* what;
    std::function<std::string(std::vector<std::string>)> text;
    int lineCount;
  } cases[] = {
      {"CR LF", [&](auto l) { return joined(l, "\r\n"); }, 21},
      {"a byte-order mark", [&](auto l) { return "\xEF\xBB\xBF" + joined(l, "\r\n"); }, 21},
      {"LF", [&](auto l) { return joined(l, "\n"); }, 21},
      {"CR", [&](auto l) { return joined(l, "\r"); }, 21},
      {"no line end after the last line",
       [&](auto l) {
         std::string t = joined(l, "\r\n");
         return t.substr(0, t.size() - 2);
       },
       21},
      {"a Ctrl-Z after line 21, then more lines",
       [&](auto l) { return joined(l, "\r\n") + "\x1a" + "junk\r\nmore junk\r\n"; }, 21},
      {"a Ctrl-Z in line 21",
       [&](auto l) {
         l[kSportSwitch] = "Y\x1a and what follows";
         return joined(l, "\r\n");
       },
       21},
      {"two lines more", [&](auto l) { return joined(l, "\n") + "22\n23\n"; }, 23},
      {"a first line of 2 MiB",
       [&](auto l) {
         l[1] = longLine;
         return joined(l, "\r\n");
       },
       21},
      {"a byte-order mark and a 2 MiB switch line",
       [&](auto l) {
         l[kSportSwitch] = longLine;
         return "\xEF\xBB\xBF" + joined(l, "\n");
       },
       21},
  };
  for (const Case& c : cases) {
    put("DWARD.CFG", c.text(lines));
    RunState pass;
    readConfigLines(pass);
    std::optional<ConfigFile> checked = readConfigFile();
    ASSERT_TRUE(checked) << c.what;
    EXPECT_EQ(c.lineCount, checked->lineCount) << c.what;
    for (int n = 1; n <= kConfigLineCount; ++n)
      EXPECT_EQ(pass.config[n], checked->lines[n]) << c.what << ", line " << n;
    EXPECT_EQ(std::optional<std::string>("../in"), incomingDirectoryNamed()) << c.what;
  }
  EXPECT_EQ("", console);
}

TEST_F(ConfigReaders, AFileTooShortOrMissingIsNoLinesForTheCheckAndTheLock) {
  put("DWARD.CFG", "one\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(readConfigFile());
  EXPECT_EQ(3, readConfigFile()->lineCount);
  EXPECT_EQ(std::nullopt, incomingDirectoryNamed());
  RunState pass;
  EXPECT_EQ(255, stopStatusOf([&] { readConfigLines(pass); }));
  EXPECT_EQ("Run stopped: Input past end of file (error 38) reading DWARD.CFG\n", console);
  // Drops the pass's message, so that the last check sees only what the quiet readers print.
  console.clear();
  std::filesystem::remove(dir / "DWARD.CFG");
  // A directory under the file's name exists but cannot be read as text, which forces the failure
  // path.
  std::filesystem::create_directory(dir / "DWARD.CFG");
  EXPECT_EQ(std::nullopt, readConfigFile());
  EXPECT_EQ(std::nullopt, incomingDirectoryNamed());
  EXPECT_EQ("", console);  // neither says anything
}

}  // namespace
}  // namespace dw
