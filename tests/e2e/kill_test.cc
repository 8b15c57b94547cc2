// A pass killed at a random moment loses nothing: every file's content is still in the
// incoming directory or a destination, the history is the old one or the new one whole, and
// one more pass leaves the state a clean pass would have left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "record_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

constexpr int kTrials = 100;
constexpr unsigned kSeed = 19950420;
constexpr int kFiles = 300;

// Name -> CRC of every visible file in the incoming directory and the destinations.
std::multimap<std::string, std::uint32_t> filesNow(const Station& st) {
  std::multimap<std::string, std::uint32_t> found;
  for (const auto& [name, where] : st.receivedFiles()) found.emplace(name, crcOf(where.second));
  return found;
}

// Lays out a pass: files for several destinations, an empty upload list, an old history.
std::map<std::string, std::uint32_t> layOut(Station& st, std::mt19937& rng, bool copyMode) {
  st.setConfig({{16, copyMode ? "Y" : ""}});
  st.writeUploadList({});
  st.write("prog/DWARD.PRC",
           crlf({"OLDFILE  ZIP      100 04/19/1995 20:00:00 0A1B2C3D " + todayField() +
                 " 20:00 M  "}));
  std::map<std::string, std::uint32_t> sent;
  std::uniform_int_distribution<int> size(0, 48 * 1024);
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    if (i < 60)
      std::snprintf(name, sizeof name, "PCUSENET.%03d", i);
    else if (i < 120)
      std::snprintf(name, sizeof name, "SPORT%03d.ZIP", i);
    else
      std::snprintf(name, sizeof name, "F%07d.DAT", i);
    std::string content = randomBytes(rng, static_cast<std::size_t>(size(rng)));
    st.addIncoming(name, content);
    sent[name] = crcOf(content);
  }
  return sent;
}

TEST(Kill, NothingIsLostWhenAPassIsKilledAtARandomMoment) {
  std::mt19937 rng(kSeed);
  std::cout << "kill trials: " << kTrials << ", seed " << kSeed << ", " << kFiles
            << " files each" << std::endl;

  // How long a clean pass takes in each mode, to spread the kills over the whole run.
  double cleanSeconds[2];
  for (int mode = 0; mode < 2; ++mode) {
    Station st;
    layOut(st, rng, mode == 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, waitPass(startPass(st.path("prog"))));
    cleanSeconds[mode] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  int killedMidRun = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    bool copyMode = trial % 2 == 1;
    Station st;
    std::map<std::string, std::uint32_t> sent = layOut(st, rng, copyMode);
    std::string oldHistory = st.read("prog/DWARD.PRC");
    std::uniform_real_distribution<double> delay(0, cleanSeconds[copyMode] * 1.1);
    double wait = delay(rng);

    pid_t pid = startPass(st.path("prog"));
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    ::kill(pid, SIGKILL);
    if (waitPass(pid) != 0) ++killedMidRun;
    SCOPED_TRACE("trial " + std::to_string(trial) + (copyMode ? " copy" : " rename") +
                 " mode, killed after " + std::to_string(wait) + " s");

    // Every file's content is still somewhere.
    std::multimap<std::string, std::uint32_t> now = filesNow(st);
    for (const auto& [name, crc] : sent) {
      bool present = false;
      for (auto [it, end] = now.equal_range(name); it != end; ++it) present |= it->second == crc;
      EXPECT_TRUE(present) << name << " lost";
    }
    // The history is the old one or a whole new one.
    std::string history = st.read("prog/DWARD.PRC");
    if (history != oldHistory) {
      EXPECT_EQ(static_cast<std::size_t>(kFiles + 1) * 66, history.size());
      EXPECT_EQ("", historyFault(history));
    }

    // One more pass, uninterrupted, finishes the job: each file once, at its destination.
    EXPECT_EQ(0, waitPass(startPass(st.path("prog"), std::string(4 * kFiles, 'x'))));
    std::multimap<std::string, std::uint32_t> after = filesNow(st);
    EXPECT_EQ(sent.size(), after.size());
    for (const auto& [name, crc] : sent) {
      ASSERT_EQ(1u, after.count(name)) << name;
      EXPECT_EQ(crc, after.find(name)->second) << name;
      const char* where = name.rfind("PCUSENET", 0) == 0 ? "usenet"
                          : name.rfind("SPORT", 0) == 0  ? "secure"
                                                         : "other";
      EXPECT_TRUE(st.exists(std::string(where) + "/" + name)) << name;
    }
    // The pass records are whole lines: the killed pass's, if it got that far, and this one's.
    std::vector<std::string> records = passRecords(st);
    EXPECT_LE(records.size(), 2u);
    for (const std::string& r : records) EXPECT_EQ(std::string::npos, r.find('<')) << r;
    if (HasFailure()) break;
  }
  std::cout << "kill trials done: " << killedMidRun << " of " << kTrials
            << " passes were killed before they finished" << std::endl;
}

}  // namespace
}  // namespace dwtest
