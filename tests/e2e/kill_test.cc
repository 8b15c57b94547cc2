// A pass killed at a random moment, and a pass killed at each of its system calls in turn,
// loses nothing: every file's content is still in the incoming directory or a destination, the
// history is the old one or the new one whole, and the next passes leave the state, history
// included, a clean pass would have left.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "common/snapshot.h"
#include "disposition_helpers.h"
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
  st.write("prog/DWARD.PRC", crlf({"OLDFILE  ZIP      100 04/19/1995 20:00:00 0A1B2C3D " +
                                   todayField() + " 20:00 M  "}));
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
  std::cout << "kill trials: " << kTrials << ", seed " << kSeed << ", " << kFiles << " files each"
            << std::endl;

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

// A kill at every system call: a small station with every route is laid out afresh for each
// call number K of an uninterrupted pass, and the pass is killed (SIGKILL) at the entry of its
// call K by the tests' ptrace driver (tests/tools/kill_at_call.cc), faketime between the two.
// After the kill every file must be whole somewhere, no name may hold other bytes than its file
// or the older copy that file replaces, and the history must be the old one or a whole new one;
// a dry run and a check must change nothing. Two normal passes must then exit 0 and leave what
// the uninterrupted pass left: every file once where it belongs, nothing set aside or
// temporary, and a history holding each line's duplicate key as often as the clean one does.
//
// The trials run in worker processes. DW_KILL_STRIDE tries every n-th call only, DW_KILL_WORKERS
// sets the number of workers.

constexpr const char* kKillClock = "1995-04-20 21:45:10";

#if defined(__SANITIZE_ADDRESS__)
constexpr long kDefaultStride = 4;  // the sanitized build makes each trial several times slower
#else
constexpr long kDefaultStride = 1;
#endif

struct KillMode {
  const char* id;
  const char* title;
  bool copyMode;
  bool setAside;  // excluded files set aside, else deleted
  bool split;     // incoming and the program directory on a tmpfs, destinations elsewhere
};

const KillMode kKillModes[] = {
    {"Rename", "rename mode", false, true, false},
    {"RenameDeletingExcluded", "rename mode, excluded deleted", false, false, false},
    {"Copy", "copy mode", true, true, false},
    {"CopyFromTmpfs", "copy mode, tmpfs onto another file system", true, true, true},
};

// A received file and the directory a pass sends it to ("" when it is deleted).
struct SentFile {
  std::string name, bytes, destination;
};

struct SmallStation {
  std::vector<SentFile> files;
  std::map<std::string, std::string> olderCopies;  // "dir/NAME" -> bytes
  std::string history;
};

std::string historyLineOf(const std::string& name, const std::string& bytes) {
  std::size_t dot = name.find('.');
  return catalogueLine(name.substr(0, dot), dot == std::string::npos ? "" : name.substr(dot + 1),
                       bytes, "109", "20:15", 'M');
}

// Every destination, a file of 1 MiB and more, an empty one, a name without an extension, older
// copies at targets, duplicates, a name the history holds with another CRC-32, excluded files.
SmallStation smallStation(const KillMode& mode) {
  std::mt19937 rng(19950421);
  auto bytes = [&rng](std::size_t size) { return randomBytes(rng, size); };
  const std::string excluded = mode.setAside ? "exclude" : "";
  SmallStation s;
  s.files = {
      {"0000FFFF.PKT", bytes(300), "fido"},
      {"PCUSENET.001", bytes(2000), "usenet"},
      {"PCUSENET.002", bytes(700), "usenet"},
      {"05042001.ZIP", bytes(900), "rime"},
      {"WEATHMAP.GIF", bytes(5000), "secure"},
      {"SPORT001.ZIP", bytes((1u << 20) + 4321), "secure"},
      {"README.TXT", bytes(120), "other"},
      {"EMPTY.DAT", "", "other"},
      {"NOEXT", bytes(64), "other"},
      {"NEWS.TXT", bytes(400), "other"},
      {"CHANGED.ZIP", bytes(333), "other"},
      {"OLD.ZIP", bytes(11), ""},
      {"SEEN.TXT", bytes(222), ""},
      {"TVLIST.TXT", bytes(150), excluded},
      {"ROSE.TXT", bytes(180), excluded},
  };
  s.olderCopies = {{"usenet/PCUSENET.002", bytes(500)},
                   {"other/NEWS.TXT", bytes(250)},
                   {"exclude/ROSE.TXT", bytes(90)}};
  auto bytesOf = [&s](const std::string& name) {
    for (const SentFile& f : s.files)
      if (f.name == name) return f.bytes;
    return std::string();
  };
  s.history =
      crlf({historyLineOf("CHANGED.ZIP", bytes(333)), historyLineOf("OLD.ZIP", bytesOf("OLD.ZIP")),
            historyLineOf("SEEN.TXT", bytesOf("SEEN.TXT"))});
  return s;
}

// A trial's station, below `base` (the trials' tmpfs; TMPDIR when ""). In the split mode its
// destinations lie in a scratch directory on the file system of TMPDIR.
struct TrialStation {
  std::optional<ScratchDir> far;
  Station st;

  TrialStation(const KillMode& mode, const SmallStation& s, const std::string& base) : st(base) {
    if (mode.split) {
      far.emplace("dw-kill-far");
      for (const char* dir : {"fido", "other", "usenet", "rime", "secure", "exclude"})
        st.placeElsewhere(dir, far->path(dir));
    }
    st.setConfig({{15, mode.setAside ? "Y" : ""}, {16, mode.copyMode ? "Y" : ""}});
    st.write("prog/DWARD.EXC", crlf({"TVLIST", "ROSE"}));
    st.writeUploadList({});
    st.write("prog/DWARD.PRC", s.history);
    for (const auto& [where, bytes] : s.olderCopies) st.write(where, bytes);
    for (const SentFile& f : s.files) st.addIncoming(f.name, f.bytes);
  }
};

// The directories of a station a pass writes in or reads.
const char* const kStationDirectories[] = {"prog", "lists",  "in",  "fido",   "other",  "usenet",
                                           "rime", "secure", "log", "report", "exclude"};

// "dir/NAME" -> bytes of each plain file in incoming and the destinations, dot names apart.
std::map<std::string, std::string> placedFiles(const Station& st) {
  std::map<std::string, std::string> placed;
  for (const auto& [name, where] : st.receivedFiles())
    placed[where.first + "/" + name] = where.second;
  return placed;
}

// What a clean pass leaves: each file at its destination, older copies only where none replaced
// them.
std::map<std::string, std::string> cleanEnd(const SmallStation& s) {
  std::map<std::string, std::string> end = s.olderCopies;
  for (const SentFile& f : s.files)
    if (!f.destination.empty()) end[f.destination + "/" + f.name] = f.bytes;
  return end;
}

// Bytes at a name that are neither its file's nor the older copy its file replaces.
std::string damageAt(const SmallStation& s, const std::map<std::string, std::string>& placed) {
  for (const auto& [where, bytes] : placed) {
    std::string dir = where.substr(0, where.find('/')), name = where.substr(dir.size() + 1);
    bool fits = false;
    for (const SentFile& f : s.files)
      fits |= f.name == name && (dir == "in" || dir == f.destination) && f.bytes == bytes;
    auto older = s.olderCopies.find(where);
    fits |= older != s.olderCopies.end() && older->second == bytes;
    if (!fits)
      return "damaged: " + where + " holds " + std::to_string(bytes.size()) + " other bytes";
  }
  return "";
}

// Files below incoming a pass has set aside there (a claim name, or a name below a directory of
// its own), each by the name that ends its leaf, with its bytes.
std::multimap<std::string, std::string> setAsideInIncoming(const Station& st) {
  namespace fs = std::filesystem;
  std::multimap<std::string, std::string> found;
  std::error_code ignored;
  std::string in = st.path("in");
  for (auto it = fs::recursive_directory_iterator(in, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    std::string rel = fs::relative(it->path(), in).string();
    if (rel.rfind(".dw", 0) != 0 || !it->is_regular_file(ignored)) continue;
    found.emplace(it->path().filename().string(), readFile(it->path().string()));
  }
  return found;
}

// A file whose content is nowhere whole: not under its name in incoming or at its destination,
// nor set aside in incoming. Files a pass deletes are not asked for.
std::string lossOf(const Station& st, const SmallStation& s,
                   const std::map<std::string, std::string>& placed) {
  std::multimap<std::string, std::string> aside = setAsideInIncoming(st);
  for (const SentFile& f : s.files) {
    if (f.destination.empty()) continue;
    auto at = [&](const std::string& where) {
      auto it = placed.find(where);
      return it != placed.end() && it->second == f.bytes;
    };
    bool whole = at("in/" + f.name) || at(f.destination + "/" + f.name);
    for (const auto& [leaf, bytes] : aside)
      whole |= leaf.size() >= f.name.size() &&
               leaf.compare(leaf.size() - f.name.size(), f.name.size(), f.name) == 0 &&
               bytes == f.bytes;
    if (!whole) return "lost: " + f.name;
  }
  return "";
}

// Temporaries and claim names (".dw...") left in a station's directories.
std::string leftovers(const Station& st) {
  std::string found;
  for (const char* dir : kStationDirectories)
    for (const std::string& name : st.list(dir))
      if (name.rfind(".dw", 0) == 0) found.append(" ").append(dir).append("/").append(name);
  return found.empty() ? "" : "left behind:" + found;
}

// How often the history holds each duplicate key (a line's first 50 characters).
std::map<std::string, int> historyKeys(const std::string& history) {
  std::map<std::string, int> keys;
  for (std::size_t at = 0; at + 50 <= history.size(); at += 66) ++keys[history.substr(at, 50)];
  return keys;
}

std::string keyDifference(const std::map<std::string, int>& want,
                          const std::map<std::string, int>& got) {
  std::string text;
  std::map<std::string, int> all = want;
  for (const auto& [key, count] : got) all.emplace(key, 0);
  for (const auto& [key, ignored] : all) {
    auto w = want.find(key), g = got.find(key);
    int a = w == want.end() ? 0 : w->second, b = g == got.end() ? 0 : g->second;
    if (a != b)
      text += " " + key.substr(0, 12) + " " + std::to_string(b) + "x (clean " + std::to_string(a) +
              "x)";
  }
  return text;
}

std::map<std::string, std::map<std::string, std::string>> stationSnapshot(const Station& st,
                                                                          bool directoryTimes) {
  std::map<std::string, std::map<std::string, std::string>> all;
  for (const char* dir : kStationDirectories) all[dir] = snapshot(st.path(dir), directoryTimes);
  return all;
}

// One trial's outcome: the first fault of lost, damaged, unrecovered, history gap ("" none),
// and separately whether a dry run or check after the kill changed something or failed.
struct TrialResult {
  long call = 0;
  bool killed = false;
  std::string fault, rehearsal;
};

RunResult killedPass(const Station& st, long call) {
  return st.run({.when = kKillClock,
                 .input = nullptr,
                 .prefix = {KILL_AT_CALL_BINARY, "--exe", DISHWARD_BINARY, "--at",
                            std::to_string(call), "--report", st.path("calls"), "--alone", "--"}});
}

// What the driver reports of a traced pass.
struct CallReport {
  long calls = -1;  // the calls it entered
  bool killed = false;
  bool alone = false;  // in a PID namespace of its own (root), so its calls are the same each time
};

CallReport callReport(const Station& st) {
  std::istringstream in(st.read("calls"));
  CallReport report;
  int killed = 0, alone = 0;
  in >> report.calls >> killed >> alone;
  report.killed = killed == 1;
  report.alone = alone == 1;
  return report;
}

TrialResult killTrial(const KillMode& mode, const SmallStation& s, const std::string& base,
                      const std::map<std::string, int>& cleanKeys, long call) {
  TrialResult t;
  t.call = call;
  TrialStation trial(mode, s, base);
  const Station& st = trial.st;
  killedPass(st, call);
  t.killed = callReport(st).killed;

  std::map<std::string, std::string> placed = placedFiles(st);
  std::string history = st.read("prog/DWARD.PRC");
  std::string fault = lossOf(st, s, placed);
  if (fault.empty()) fault = damageAt(s, placed);
  if (fault.empty() && history != s.history && !historyFault(history).empty())
    fault = "damaged: DWARD.PRC " + historyFault(history);

  // A dry run and a check on what the kill left change nothing; the dry run ends as the pass.
  auto before = stationSnapshot(st, true);
  RunResult dry = st.run({.when = kKillClock, .input = nullptr, .args = {"--dry-run"}});
  if (dry.status != 0)
    t.rehearsal = "dry run exited " + std::to_string(dry.status) + " " + stopLineOf(dry.console);
  else if (before != stationSnapshot(st, true))
    t.rehearsal = "dry run changed the station";
  before = stationSnapshot(st, false);
  RunResult check = st.run({.when = kKillClock, .input = nullptr, .args = {"--check"}});
  if (t.rehearsal.empty() && check.status != 0 && check.status != 78)
    t.rehearsal = "check exited " + std::to_string(check.status);
  else if (t.rehearsal.empty() && before != stationSnapshot(st, false))
    t.rehearsal = "check changed the station";

  for (int pass = 1; pass <= 2; ++pass) {
    RunResult r = st.run({.when = kKillClock, .input = nullptr});
    if (fault.empty() && r.status != 0)
      fault = "unrecovered: pass " + std::to_string(pass) + " after the kill exited " +
              std::to_string(r.status) + " " + stopLineOf(r.console);
  }
  placed = placedFiles(st);
  if (fault.empty()) fault = lossOf(st, s, placed);
  if (fault.empty()) fault = damageAt(s, placed);
  for (const std::string& r : passRecords(st))
    if (fault.empty() && r.find('<') != std::string::npos) fault = "damaged: pass record " + r;
  if (fault.empty() && placed != cleanEnd(s)) {
    fault = "unrecovered:";
    std::map<std::string, std::string> want = cleanEnd(s);
    for (const auto& [where, bytes] : placed)
      if (!want.count(where) || want[where] != bytes) fault += " " + where;
    for (const auto& [where, bytes] : want)
      if (!placed.count(where)) fault += " no " + where;
  }
  if (fault.empty()) fault = leftovers(st).empty() ? "" : "unrecovered: " + leftovers(st);
  history = st.read("prog/DWARD.PRC");
  if (fault.empty() && historyKeys(history) != cleanKeys)
    fault = "history gap:" + keyDifference(cleanKeys, historyKeys(history));
  t.fault = fault;
  return t;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

long envValue(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::max(1L, std::atol(text)) : fallback;
}

// True when `dir` is `path` or a directory above it.
bool holds(const std::string& dir, const std::string& path) {
  return dir == "/" || path == dir || path.rfind(dir + "/", 0) == 0;
}

// Moves this process into a mount namespace of its own that keeps only the mounts the passes
// need: the root, /proc, /dev, /sys and those the temporary directory, the build and the
// current directory lie on. A copy of another test's mount would keep its file system alive
// after that test unmounts it (a power-cut test mounts its image again and must meet the file
// system it cut, not the copy). False when it cannot (not root).
bool ownMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing done here reaches the rest of the machine; unmounts there still reach here.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return false;
  std::vector<std::string> needed = {std::filesystem::temp_directory_path().string(),
                                     DISHWARD_BINARY, KILL_AT_CALL_BINARY,
                                     std::filesystem::current_path().string()};
  std::istringstream table(readFile("/proc/self/mountinfo"));
  std::vector<std::string> others;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, escaped, point;
    fields >> id >> parent >> device >> root >> escaped;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    bool keep =
        point == "/" || holds("/proc", point) || holds("/dev", point) || holds("/sys", point);
    for (const std::string& path : needed) keep |= holds(point, path);
    if (!keep) others.push_back(point);
  }
  for (auto it = others.rbegin(); it != others.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  return true;
}

// What is wrong with the uninterrupted pass and the two after it, "" when nothing is.
std::string cleanPassFault(const TrialStation& clean, const SmallStation& s,
                           const RunResult& traced, const CallReport& report) {
  const Station& st = clean.st;
  if (traced.status != 0 || report.killed)
    return "the traced pass exited " + std::to_string(traced.status) + "\n" + traced.console;
  for (int pass = 1; pass <= 2; ++pass) {
    RunResult r = st.run({.when = kKillClock, .input = nullptr});
    if (r.status != 0) return "pass " + std::to_string(pass) + " after it exited " + r.console;
  }
  if (placedFiles(st) != cleanEnd(s)) return "its files are not where they belong";
  if (!leftovers(st).empty()) return leftovers(st);
  std::map<std::string, int> keys = historyKeys(st.read("prog/DWARD.PRC"));
  for (const SentFile& f : s.files) {
    bool excluded = f.name == "TVLIST.TXT" || f.name == "ROSE.TXT";
    int want = f.destination.empty() && !excluded ? 2 : 1;  // a duplicate's old line and its own
    if (keys[historyLineOf(f.name, f.bytes).substr(0, 50)] != want)
      return "the history does not hold " + f.name + " " + std::to_string(want) + "x";
  }
  return "";
}

// Runs `worker` for worker numbers 0 .. workers - 1, each in a process of its own; 0 when
// every one ended with 0.
int inWorkers(int workers, const std::function<void(int)>& worker) {
  std::vector<pid_t> pids;
  for (int w = 0; w < workers; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int failed = 0;
      try {
        worker(w);
      } catch (const std::exception& e) {
        std::cerr << "kill trials: " << e.what() << std::endl;
        failed = 1;
      }
      _exit(failed);
    }
    pids.push_back(pid);
  }
  int code = 0;
  for (pid_t pid : pids) code |= waitPass(pid) != 0;
  return code;
}

// The trials of one mode, in a mount namespace of this process's own, on a tmpfs (root) where
// the passes' flushes wait for no disk: the uninterrupted pass, whose report and faults go to
// the file "reference", then the trials for calls 1, 1 + stride, ... in `workers` processes,
// each writing a line per trial to a file of its own.
void runMode(const KillMode& mode, const SmallStation& s, const ScratchDir& results, long stride,
             int workers) {
  bool isolated = ownMountNamespace();
  ScratchDir mountPoint("dw-kill-tmpfs");
  SmallTmpfs tmpfs(mountPoint.dir.string(), "512m");
  const std::string base = tmpfs.mounted ? tmpfs.path : "";
  std::ofstream reference(results.path("reference"));
  if (mode.split && base.empty()) {
    reference << "no tmpfs\n";
    return;
  }
  std::map<std::string, int> cleanKeys;
  long calls = 0;
  {
    TrialStation clean(mode, s, base);
    RunResult traced = killedPass(clean.st, 0);
    CallReport report = callReport(clean.st);
    std::string fault = traced.status == 125 || report.calls <= 0
                            ? "untraced"
                            : cleanPassFault(clean, s, traced, report);
    reference << report.calls << ' ' << (report.alone && isolated) << '\n'
              << oneLine(fault) << '\n'
              << std::flush;
    if (!fault.empty()) return;
    cleanKeys = historyKeys(clean.st.read("prog/DWARD.PRC"));
    calls = report.calls;
  }
  if (inWorkers(workers, [&](int w) {
        std::ofstream out(results.path(std::to_string(w)));
        for (long call = 1 + w * stride; call <= calls; call += workers * stride) {
          TrialResult t = killTrial(mode, s, base, cleanKeys, call);
          out << t.call << '\t' << t.killed << '\t' << oneLine(t.fault) << '\t'
              << oneLine(t.rehearsal) << '\n'
              << std::flush;
        }
      }) != 0)
    throw std::runtime_error("a trial worker failed");
}

std::vector<TrialResult> trialResults(const ScratchDir& results, int workers) {
  std::vector<TrialResult> all;
  for (int w = 0; w < workers; ++w) {
    std::istringstream in(results.get(std::to_string(w)));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      TrialResult t;
      std::string field;
      std::getline(fields, field, '\t');
      t.call = std::atol(field.c_str());
      std::getline(fields, field, '\t');
      t.killed = field == "1";
      std::getline(fields, t.fault, '\t');
      std::getline(fields, t.rehearsal, '\t');
      all.push_back(t);
    }
  }
  std::sort(all.begin(), all.end(),
            [](const TrialResult& a, const TrialResult& b) { return a.call < b.call; });
  return all;
}

void PrintTo(const KillMode& mode, std::ostream* out) { *out << mode.title; }

class KillAtEveryCall : public ::testing::TestWithParam<KillMode> {};

TEST_P(KillAtEveryCall, EveryFileAndItsHistoryLineSurvive) {
  const KillMode& mode = GetParam();
  const SmallStation s = smallStation(mode);
  const long stride = envValue("DW_KILL_STRIDE", kDefaultStride);
  // The four modes run side by side under ctest -j: a quarter of the cores each.
  const int workers = static_cast<int>(
      envValue("DW_KILL_WORKERS", std::max(2u, std::thread::hardware_concurrency() / 4)));
  ScratchDir results("dw-kill-results");
  ASSERT_EQ(0, inWorkers(1, [&](int) { runMode(mode, s, results, stride, workers); }))
      << "the trials failed";

  std::istringstream reference(results.get("reference"));
  std::string head, fault;
  std::getline(reference, head);
  std::getline(reference, fault);
  if (head == "no tmpfs") GTEST_SKIP() << "needs root (a tmpfs mounted for the station)";
  if (fault == "untraced") GTEST_SKIP() << "the pass cannot be traced here (ptrace)";
  ASSERT_EQ("", fault) << "the uninterrupted pass";
  long calls = 0;
  int alone = 0;
  std::istringstream(head) >> calls >> alone;
  std::vector<TrialResult> trials = trialResults(results, workers);

  std::map<std::string, std::vector<const TrialResult*>> byFault;
  int killed = 0, rehearsalFaults = 0;
  for (const TrialResult& t : trials) {
    killed += t.killed;
    if (!t.fault.empty()) byFault[t.fault.substr(0, t.fault.find(':'))].push_back(&t);
    rehearsalFaults += !t.rehearsal.empty();
  }
  auto count = [&byFault](const char* kind) {
    auto it = byFault.find(kind);
    return it == byFault.end() ? 0 : it->second.size();
  };
  std::cout << "kill trials: " << mode.title << ", " << trials.size() << " kill points of " << calls
            << " calls (stride " << stride << (alone ? "" : ", not isolated") << "), " << killed
            << " killed: " << count("lost") << " lost, " << count("damaged") << " damaged, "
            << count("unrecovered") << " unrecovered, " << count("history gap") << " history gaps, "
            << rehearsalFaults << " dry-run or check faults" << std::endl;
  EXPECT_EQ(static_cast<std::size_t>((calls + stride - 1) / stride), trials.size());
  for (const auto& [kind, list] : byFault) {
    std::string some;
    for (std::size_t i = 0; i < list.size() && i < 5; ++i)
      some += "\n  call " + std::to_string(list[i]->call) + ": " + list[i]->fault;
    ADD_FAILURE() << list.size() << " trials: " << kind << some;
  }
  std::string some;
  int shown = 0;
  for (const TrialResult& t : trials)
    if (!t.rehearsal.empty() && shown++ < 5)
      some += "\n  call " + std::to_string(t.call) + ": " + t.rehearsal;
  EXPECT_EQ(0, rehearsalFaults) << some;
}

INSTANTIATE_TEST_SUITE_P(Modes, KillAtEveryCall, ::testing::ValuesIn(kKillModes),
                         [](const ::testing::TestParamInfo<KillMode>& info) {
                           return std::string(info.param.id);
                         });

}  // namespace
}  // namespace dwtest
