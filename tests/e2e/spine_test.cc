// Start-up, configuration and the trace file, end to end.
#include <gtest/gtest.h>

#include "station.h"

namespace dwtest {
namespace {

TEST(Spine, MissingConfigurationEndsTheRunNormally) {
  Station st;
  st.remove("prog/DWARD.CFG");
  RunResult r = st.run();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(bannerText() +
                lf({"You have to have the DWARD.CFG file in the same directory with DWARD.EXE.",
                    "It is best to run all of the Dishward files from the same directory.",
                    "I recommend something like C:\\DWARD or similar."}),
            r.console);
  EXPECT_EQ(traceText("Set-Up Complete"), st.read("prog/DWARD.DBG"));
  EXPECT_EQ(std::vector<std::string>({"DWARD.DBG", "DWARD.LCK"}), st.list("prog"));
}

TEST(Spine, ShortConfigurationStopsWithStatus255) {
  Station st;
  st.config.pop_back();  // 20 lines
  st.writeConfig();
  RunResult r = st.run();
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.console.find("Input past end of file")) << r.console;
  EXPECT_EQ(traceText("Set-Up Complete"), st.read("prog/DWARD.DBG"));
}

}  // namespace
}  // namespace dwtest

namespace dwtest {
namespace {

TEST(Spine, NormalisedHeaderAndDirectoryLinesReachTheReports) {
  Station st;
  st.config[1] = "ABCDEFGHIJKLMNOP";  // 16 letters: the first 12 are kept
  st.config[2] = "DOS";               // padded to 12
  st.config[3] = "";                  // 24 blanks
  st.config[4] = "A city and state that runs on for too long";
  st.config[12] = "../log\\";  // already ends in a backslash: the log path gets two
  st.writeConfig();
  st.addIncoming("README.TXT", "hello");
  st.writeUploadList({});
  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::string report = st.read("report/DWARD.NOT");
  EXPECT_NE(std::string::npos,
            report.find("\r\n\r\nMotherboard: ABCDEFGHIJKL     Dish Type: " + std::string(24, ' ') +
                        "\r\nEnvironment: DOS" + std::string(9 + 5, ' ') +
                        "City / ST: A city and state that ru\r\n"))
      << report;
  // "../log\\" + "\\" + "DWARD.LOG" names ../log//DWARD.LOG, the same file.
  EXPECT_EQ(0u, st.read("log/DWARD.LOG").find("Dishward v 1.01 Log File for 04-20-1995"));
}

}  // namespace
}  // namespace dwtest
