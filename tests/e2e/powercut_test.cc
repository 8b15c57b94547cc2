// A power cut during a pass, or just after it, loses nothing: every file's content is still
// whole under its name in incoming or a destination, the history is the old one or a whole new
// one, and one more pass leaves each file once, whole, at its destination.
//
// The station lies on small ext4 images on loop devices. The cut is the shutdown request that
// file-system test suites use, without a journal flush: every write not yet durable is gone,
// data and directory operations alike. Then the pass is killed, the file systems are unmounted
// and mounted again (the journal is replayed), and the checks run. Needs root, loop devices,
// losetup and mkfs.ext4; skips otherwise.
//
// DW_POWERCUT_TRIALS and DW_POWERCUT_SEED override the trial count and the seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 30;  // per layout; every other one cut right after the pass ends
constexpr unsigned kSeed = 19950423;
constexpr int kMinFiles = 150;
constexpr int kMaxFiles = 250;
constexpr std::uint64_t kImageBytes = 128u << 20;

// The shutdown request ext4 and xfs take (_IOR('X', 125, __u32)) and its flag that leaves the
// journal unflushed: what a power cut leaves.
const unsigned long kShutdownRequest = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kShutdownNoLogFlush = 2;

struct Layout {
  char id;
  const char* title;
  bool copyMode;
  bool incomingApart;      // incoming on the second file system
  bool destinationsApart;  // the destinations on the second file system
};

const Layout kRenameOne{'a', "rename mode, one file system", false, false, false};
const Layout kRenameSplit{'b', "rename mode, the program directory on its own file system", false,
                          true, true};
const Layout kCopySplit{'c', "copy mode, incoming and the destinations on two file systems", true,
                        false, true};

int envNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// Runs a tool found on PATH; its output (stdout and stderr) goes to `output`. Returns its exit
// status, 127 when it cannot be started.
int runTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int out[2];
  if (::pipe(out) != 0) return 127;
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = waitPass(pid);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (output) *output = text;
  return status;
}

// Why the power-cut trials cannot run here, or "" when they can.
std::string whyNoPowerCut() {
  if (::geteuid() != 0) return "needs root (loop devices, mount)";
  if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices (/dev/loop-control)";
  if (!haveTool("losetup")) return "losetup missing (util-linux)";
  if (!haveTool("mkfs.ext4")) return "mkfs.ext4 missing (e2fsprogs)";
  return "";
}

// A small ext4 file system in an image file on a loop device, mounted at `mountPoint`.
struct Ext4Image {
  std::string image;
  std::string mountPoint;
  std::string device;
  bool mounted = false;

  Ext4Image() = default;
  Ext4Image(const Ext4Image&) = delete;
  Ext4Image& operator=(const Ext4Image&) = delete;

  // Makes the image, attaches it and mounts it; "" or what failed.
  std::string create(const std::string& dir, const std::string& name) {
    image = dir + "/" + name + ".img";
    mountPoint = dir + "/" + name;
    fs::create_directories(mountPoint);
    {
      std::ofstream out(image, std::ios::binary);
      if (!out) return "cannot create " + image;
    }
    fs::resize_file(image, kImageBytes);
    std::string out;
    if (runTool({"losetup", "--find", "--show", image}, &out) != 0) return "losetup: " + out;
    device = out;
    if (runTool({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", device},
                &out) != 0)
      return "mkfs.ext4: " + out;
    return mount();
  }

  std::string mount() {
    if (::mount(device.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) != 0)
      return "mounting " + device + ": " + std::strerror(errno);
    mounted = true;
    return "";
  }

  std::string unmount() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::umount2(mountPoint.c_str(), 0) == 0) {
        mounted = false;
        return "";
      }
      if (errno != EBUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "unmounting " + mountPoint + ": " + std::strerror(errno);
  }

  std::string root() const { return mountPoint + "/st"; }

  // The power goes: writes not yet durable are dropped, the journal is not flushed.
  std::string shutdown() const {
    int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return "opening " + mountPoint + ": " + std::strerror(errno);
    std::uint32_t flags = kShutdownNoLogFlush;
    int rc = ::ioctl(fd, kShutdownRequest, &flags);
    int err = errno;
    ::close(fd);
    return rc == 0 ? "" : "shutdown of " + mountPoint + ": " + std::strerror(err);
  }

  // Everything written so far is durable.
  void syncAll() const {
    int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
  }

  ~Ext4Image() {
    if (mounted && !unmount().empty()) ::umount2(mountPoint.c_str(), MNT_DETACH);
    if (!device.empty()) runTool({"losetup", "--detach", device});
    std::error_code ignored;
    if (!image.empty()) fs::remove(image, ignored);
  }
};

// Names, at most `limit` of them, then how many more.
std::string someNames(const std::vector<std::string>& names, std::size_t limit = 6) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > limit) text += " and " + std::to_string(names.size() - limit) + " more";
  return text;
}

struct SentFile {
  std::string name;
  std::string content;
  std::uint32_t crc = 0;
  std::string destination;
};

// A station spread over the file systems of a layout: the program directory, lists, log and
// report directory always on the first.
struct CutStation {
  const Layout& layout;
  std::vector<Ext4Image*> images;  // the file systems the layout uses
  std::optional<Station> st;
  std::vector<SentFile> sent;
  std::string oldLine;
  std::string oldHistory;

  CutStation(const Layout& l, Ext4Image& first, Ext4Image& second) : layout(l) {
    images.push_back(&first);
    if (l.incomingApart || l.destinationsApart) images.push_back(&second);
  }

  // True when `dir` lies on the second file system.
  bool apart(const std::string& dir) const {
    return dir == "in" ? layout.incomingApart
           : dir == "prog" || dir == "lists" || dir == "log" || dir == "report"
               ? false
               : layout.destinationsApart;
  }
  std::string dirPath(const std::string& dir) const { return st->path(dir); }

  // A new pass's files in incoming, an empty upload list and an old history, all durable.
  // Directories beside the program directory are named by a relative path, the others by
  // their full path.
  void layOut(std::mt19937& rng) {
    st.reset();
    for (Ext4Image* image : images) fs::create_directories(image->root());
    st.emplace(images[0]->root());
    for (const auto& [dir, line] : kDirectoryLines)
      if (apart(dir)) st->placeElsewhere(dir, images[1]->root() + "/" + dir);
    st->setConfig({{16, layout.copyMode ? "Y" : ""}});
    st->writeUploadList({});
    oldLine = "OLDFILE  ZIP      100 04/19/1995 20:00:00 0A1B2C3D " + todayField() + " 20:00 M  ";
    oldHistory = crlf({oldLine});
    st->write("prog/DWARD.PRC", oldHistory);

    sent.clear();
    int count = kMinFiles + static_cast<int>(rng() % (kMaxFiles - kMinFiles + 1));
    for (int i = 0; i < count; ++i) {
      char name[16];
      SentFile f;
      if (i % 5 == 0) {
        std::snprintf(name, sizeof name, "PCUSENET.%03d", i);
        f.destination = "usenet";
      } else if (i % 5 == 1) {
        std::snprintf(name, sizeof name, "SPORT%03d.ZIP", i);
        f.destination = "secure";
      } else {
        std::snprintf(name, sizeof name, "F%07d.DAT", i);
        f.destination = "other";
      }
      f.name = name;
      // Sizes spread evenly over the powers of two from 256 bytes to 256 KiB; a few empty.
      double exponent = 8 + 10.0 * (rng() / 4294967296.0);
      std::size_t size = i % 23 == 7 ? 0 : static_cast<std::size_t>(std::exp2(exponent));
      f.content = randomBytes(rng, size);
      f.crc = crcOf(f.content);
      st->addIncoming(f.name, f.content);
      sent.push_back(std::move(f));
    }
    for (Ext4Image* image : images) image->syncAll();
  }

  // Name -> (directory, content) of every file in incoming and the destinations; dot names
  // (the program's temporaries) do not count.
  std::multimap<std::string, std::pair<std::string, std::string>> visibleFiles() const {
    return st->receivedFiles();
  }

  // Temporaries left in incoming, the destinations and the program directory.
  int temporaries() const {
    int count = 0;
    std::vector<std::string> dirs(std::begin(kFileDirectories), std::end(kFileDirectories));
    dirs.push_back("prog");
    for (const std::string& dir : dirs)
      for (const std::string& name : st->list(dir))
        if (name.rfind(".dw", 0) == 0 || name.ends_with(".tmp")) ++count;
    return count;
  }

  // Files with no whole copy under their name in incoming or a destination; `damaged` counts
  // the copies under a file's name that are not whole.
  std::vector<std::string> lostFiles(std::size_t* damaged = nullptr) const {
    auto found = visibleFiles();
    std::vector<std::string> lost;
    for (const SentFile& f : sent) {
      bool whole = false;
      for (auto [it, end] = found.equal_range(f.name); it != end; ++it) {
        whole |= it->second.second == f.content;
        if (damaged && it->second.second != f.content) ++*damaged;
      }
      if (!whole) lost.push_back(f.name);
    }
    return lost;
  }

  // "old", "new", or what is wrong with the history.
  std::string historyState() const {
    std::string history = st->read("prog/DWARD.PRC");
    if (history == oldHistory) return "old";
    std::size_t lines = sent.size() + 1;
    if (history.size() != lines * 66)
      return "damaged: " + std::to_string(history.size()) + " bytes, not " + std::to_string(lines) +
             " lines of 66";
    if (std::string fault = historyFault(history); !fault.empty()) return "damaged: " + fault;
    std::map<std::string, std::string> crcs;
    bool oldKept = false;
    for (std::size_t at = 0; at < history.size(); at += 66) {
      std::string line = history.substr(at, 64);
      oldKept |= line == oldLine;
      auto trimmed = [](std::string s) { return s.substr(0, s.find_last_not_of(' ') + 1); };
      std::string base = trimmed(line.substr(0, 8)), ext = trimmed(line.substr(9, 3));
      crcs[ext.empty() ? base : base + "." + ext] = line.substr(42, 8);
    }
    if (!oldKept) return "damaged: the old line is missing";
    for (const SentFile& f : sent)
      if (crcs[f.name] != crcText(f.crc))
        return "damaged: no line for " + f.name + " with CRC " + crcText(f.crc);
    return "new";
  }

  // What the last pass left wrong: files not once, whole, at their destination; extra files.
  std::vector<std::string> finalProblems() const {
    auto found = visibleFiles();
    std::vector<std::string> lost, doubled, misplaced, damaged, extra;
    std::map<std::string, const SentFile*> byName;
    for (const SentFile& f : sent) byName[f.name] = &f;
    for (const SentFile& f : sent) {
      auto [it, end] = found.equal_range(f.name);
      std::size_t copies = static_cast<std::size_t>(std::distance(it, end));
      if (copies == 0) lost.push_back(f.name);
      if (copies > 1) doubled.push_back(f.name);
      if (copies != 1) continue;
      if (it->second.first != f.destination)
        misplaced.push_back(f.name + " in " + it->second.first);
      else if (it->second.second != f.content)
        damaged.push_back(f.name + " (" + std::to_string(it->second.second.size()) + " of " +
                          std::to_string(f.content.size()) + " bytes)");
    }
    for (const auto& [name, where] : found)
      if (!byName.count(name)) extra.push_back(where.first + "/" + name);
    std::vector<std::string> problems;
    auto note = [&](const std::vector<std::string>& names, const std::string& what) {
      if (!names.empty())
        problems.push_back(std::to_string(names.size()) + " " + what + ": " + someNames(names));
    };
    note(lost, "lost (nowhere)");
    note(doubled, "in more than one place");
    note(misplaced, "not at their destination");
    note(damaged, "damaged at their destination");
    note(extra, "files nobody sent");
    return problems;
  }

  std::string cutPower() {
    for (Ext4Image* image : images)
      if (std::string error = image->shutdown(); !error.empty()) return error;
    return "";
  }

  std::string remount() {
    for (Ext4Image* image : images)
      if (std::string error = image->unmount(); !error.empty()) return error;
    for (Ext4Image* image : images)
      if (std::string error = image->mount(); !error.empty()) return error;
    return "";
  }
};

struct Tally {
  int passed = 0;
  int failed = 0;
  int cutMidPass = 0;
  std::size_t lostAtCut = 0;
  std::size_t lostAfterRecovery = 0;
  std::size_t damagedAtCut = 0;
  int temporariesLeft = 0;
};

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = whyNoPowerCut(); !why.empty()) return skip(why);
    scratch_.emplace("dw-powercut");
    if (std::string error = first_.create(scratch_->dir.string(), "fs1"); !error.empty())
      return skip(error);
    if (std::string error = second_.create(scratch_->dir.string(), "fs2"); !error.empty())
      return skip(error);
  }

  void skip(const std::string& why) {
    std::cout << "powercut: skipped: " << why << std::endl;
    GTEST_SKIP() << why;
  }

  void runLayout(const Layout& layout);

  // Removed last, once both file systems are unmounted and detached.
  std::optional<ScratchDir> scratch_;
  Ext4Image first_;
  Ext4Image second_;
};

void PowerCut::runLayout(const Layout& layout) {
  if (IsSkipped()) return;
  const int trials = envNumber("DW_POWERCUT_TRIALS", kTrials);
  const unsigned seed =
      static_cast<unsigned>(envNumber("DW_POWERCUT_SEED", static_cast<int>(kSeed))) +
      static_cast<unsigned>(layout.id - 'a');
  std::mt19937 rng(seed);
  CutStation st(layout, first_, second_);
  const std::string label = std::string("powercut layout ") + layout.id;

  // Clean passes, to check the layout and to spread the cuts over a pass's whole run (the
  // middle time of three).
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    st.layOut(rng);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, waitPass(startPass(st.dirPath("prog"), "")));
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::vector<std::string> cleanProblems = st.finalProblems();
    ASSERT_TRUE(cleanProblems.empty()) << "clean pass: " << cleanProblems[0];
  }
  std::sort(times.begin(), times.end());
  double clean = times[1];
  std::printf("%s (%s): seed %u, %d trials, %d to %d files each, clean pass %.3f s\n",
              label.c_str(), layout.title, seed, trials, kMinFiles, kMaxFiles, clean);
  std::fflush(stdout);

  Tally tally;
  for (int trial = 0; trial < trials; ++trial) {
    bool atEnd = trial % 2 == 0;
    double delay = clean * 1.1 * (rng() / 4294967296.0);
    st.layOut(rng);
    std::string cut =
        atEnd ? std::string("cut right after the pass")
              : "cut " + std::to_string(static_cast<int>(delay * 1000)) + " ms into the pass";

    pid_t pid = startPass(st.dirPath("prog"), "");
    int status = -1;
    if (atEnd) {
      status = waitPass(pid);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      // The program stands still while the file systems go down one after the other, so they
      // all go at one moment of its run.
      ::kill(pid, SIGSTOP);
    }
    std::string error = st.cutPower();
    if (!atEnd) {
      ::kill(pid, SIGKILL);
      status = waitPass(pid);
    }
    if (error.empty()) error = st.remount();
    ASSERT_EQ("", error) << label << " trial " << trial;
    if (status != 0) ++tally.cutMidPass;

    std::vector<std::string> problems;
    std::vector<std::string> lostAtCut = st.lostFiles(&tally.damagedAtCut);
    std::string history = st.historyState();
    std::size_t inIncoming = 0, atDestinations = 0;
    for (const auto& [name, where] : st.visibleFiles())
      ++(where.first == "in" ? inIncoming : atDestinations);
    std::string afterCut = "after the cut: history " + history + ", " + std::to_string(inIncoming) +
                           " files in incoming, " + std::to_string(atDestinations) +
                           " at destinations";
    if (history == "new" && inIncoming > 0) afterCut += ", the history lists them as handled";
    if (!lostAtCut.empty())
      problems.push_back(std::to_string(lostAtCut.size()) + " of " +
                         std::to_string(st.sent.size()) +
                         " files lost by the cut: " + someNames(lostAtCut));
    if (history != "old" && history != "new") problems.push_back("history " + history);

    int recovery = waitPass(startPass(st.dirPath("prog"), std::string(4 * st.sent.size(), 'x')));
    if (recovery != 0) problems.push_back("the next pass exited " + std::to_string(recovery));
    std::vector<std::string> lostAfter = st.lostFiles();
    for (const std::string& problem : st.finalProblems())
      problems.push_back("after the next pass " + problem);

    tally.lostAtCut += lostAtCut.size();
    tally.lostAfterRecovery += lostAfter.size();
    tally.temporariesLeft += st.temporaries();
    if (problems.empty()) {
      ++tally.passed;
      continue;
    }
    ++tally.failed;
    std::string text = std::string("layout ") + layout.id + " trial " + std::to_string(trial) +
                       " (" + cut + ", pass status " + std::to_string(status) + "; " + afterCut +
                       "): ";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
    ADD_FAILURE() << text;
  }
  std::printf(
      "%s: %d passed, %d failed (%d cut before the pass ended; %zu files lost by the "
      "cuts, %zu after the next passes; %zu copies not whole after the cuts, %d "
      "temporaries after the next passes)\n",
      label.c_str(), tally.passed, tally.failed, tally.cutMidPass, tally.lostAtCut,
      tally.lostAfterRecovery, tally.damagedAtCut, tally.temporariesLeft);
  std::fflush(stdout);
  EXPECT_EQ(0, tally.failed) << tally.lostAfterRecovery << " files lost in layout " << layout.id
                             << " after the cuts and the next passes";
}

TEST_F(PowerCut, RenameModeOnOneFileSystemLosesNothing) { runLayout(kRenameOne); }

TEST_F(PowerCut, RenameModeWithTheProgramDirectoryApartLosesNothing) { runLayout(kRenameSplit); }

TEST_F(PowerCut, CopyModeAcrossTwoFileSystemsLosesNothing) { runLayout(kCopySplit); }

}  // namespace
}  // namespace dwtest
