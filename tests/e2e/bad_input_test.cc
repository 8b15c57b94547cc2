// Bad input, end to end: damaged text files, odd incoming names, empty and huge files. Every
// case ends with a sound result or a clear message, never a crash, and loses no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "disposition_helpers.h"

namespace dwtest {
namespace {

namespace fs = std::filesystem;

// The incoming files of every case: none matches the exclude list or the history, so no
// result of a sound run deletes one.
const std::map<std::string, std::string> kIncoming = {
    {"PCUSENET.001", "bag\n"}, {"A.TXT", "aaa\n"}, {"SPORTS.ZIP", "sport\n"}};

// The lines of each text file a pass reads, as a clean station holds them.
std::vector<std::string> cleanLines(const Station& st, const std::string& file) {
  if (file == "prog/DWARD.CFG") return {st.config.begin() + 1, st.config.end()};
  if (file == "prog/DWARD.EXC") return {"TVLIST", "GONE"};
  if (file == "lists/UPLD.LST") return {"PCUSENET.001", "A.TXT", "GONE.ZIP", "MISSED.ZIP"};
  if (file == "lists/SECURE.LST") return {"PCUSENET.002", "SPORTS.ZIP", "README.TXT"};
  return {catalogueLine("OLD", "TXT", "old\n", "110", "20:00", 'M'),
          catalogueLine("OLDER", "ZIP", "older\n", "109", "08:00", 'D')};
}

std::string joined(const std::vector<std::string>& lines, const std::vector<std::string>& ends) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + ends[i % ends.size()];
  return text;
}

struct Damage {
  const char* what;
  bool readsAsClean;  // the program must read it exactly as the clean file
  std::string (*make)(std::vector<std::string> lines);
};

const Damage kDamage[] = {
    {"binary bytes", false, [](std::vector<std::string>) { return randomBytes(4096, 7); }},
    {"NUL bytes", false,
     [](std::vector<std::string> lines) {
       for (std::string& l : lines) l += std::string("\0", 1);
       lines.insert(lines.begin() + 1, std::string(70, '\0'));
       return joined(lines, {"\r\n"});
     }},
    {"a line of several megabytes", false,
     [](std::vector<std::string> lines) {
       lines[0] += std::string(5 << 20, 'X');
       return joined(lines, {"\r\n"});
     }},
    {"CR-only line ends", true,
     [](std::vector<std::string> lines) { return joined(lines, {"\r"}); }},
    {"mixed line ends", true,
     [](std::vector<std::string> lines) {
       return joined(lines, {"\r\n", "\n", "\r"});
     }},
    {"a Ctrl-Z in the middle", false,
     [](std::vector<std::string> lines) {
       lines[lines.size() / 2].insert(lines[lines.size() / 2].begin(), '\x1A');
       return joined(lines, {"\r\n"});
     }},
    {"no final line end", true,
     [](std::vector<std::string> lines) {
       std::string text = joined(lines, {"\r\n"});
       return text.substr(0, text.size() - 2);
     }},
    {"non-ASCII bytes", false,
     [](std::vector<std::string> lines) {
       for (std::string& l : lines) l += "\x8E\x99\x9A\xE1\xFF";
       lines.push_back("\xC3\x89T\xC3\x89.TXT");
       return joined(lines, {"\r\n"});
     }},
};

// A station with three incoming files and every text file, `file` holding `content`.
void stock(Station& st, const std::string& file, const std::string* content) {
  for (const auto& [name, bytes] : kIncoming) st.addIncoming(name, bytes);
  for (const char* f :
       {"prog/DWARD.CFG", "prog/DWARD.EXC", "lists/UPLD.LST", "lists/SECURE.LST", "prog/DWARD.PRC"})
    st.write(f, crlf(cleanLines(st, f)));
  if (content) st.write(file, *content);
}

// Everything a pass leaves behind: the files it writes and where every file now is.
std::map<std::string, std::string> outcome(const Station& st) {
  std::map<std::string, std::string> files;
  for (const char* f : {"prog/DWARD.DBG", "prog/DWARD.PRC", "log/DWARD.LOG", "report/DWARD.NOT",
                        "report/DWARD.110"})
    files[f] = maskElapsed(st.read(f));
  for (const char* dir : kFileDirectories)
    for (const std::string& name : st.list(dir))
      files[std::string(dir) + "/" + name] = st.read(std::string(dir) + "/" + name);
  return files;
}

void expectSoundEnd(const Station& st, const RunResult& r, const std::string& what) {
  EXPECT_TRUE(r.status == 0 || r.status == 255) << what << ": status " << r.status;
  EXPECT_EQ("", r.errors) << what;
  if (r.status == 255) {
    EXPECT_EQ("Run stopped: ", lastLine(r.console).substr(0, 13)) << what << "\n"
                                                                  << lastLine(r.console);
  }
  std::string trace = st.read("prog/DWARD.DBG");
  EXPECT_EQ(0u, trace.rfind("Dishward v 1.01 : Debug Code = ", 0)) << what;
  EXPECT_EQ(trace.size() - 2, trace.find("\r\n")) << what;
  // Every incoming file is still somewhere, whole.
  for (const auto& [name, bytes] : kIncoming) {
    int found = 0;
    for (const char* dir : kFileDirectories)
      found += st.read(std::string(dir) + "/" + name) == bytes;
    EXPECT_EQ(1, found) << what << ": " << name;
  }
}

void walkDamage(const std::string& file) {
  Station clean;
  stock(clean, file, nullptr);
  RunResult cleanRun = clean.run();
  ASSERT_EQ(0, cleanRun.status) << cleanRun.console;
  for (const Damage& d : kDamage) {
    std::string what = file + " holding " + d.what;
    Station st;
    std::string content = d.make(cleanLines(st, file));
    stock(st, file, &content);
    const std::string history = st.read("prog/DWARD.PRC");
    RunResult r = st.run();
    expectSoundEnd(st, r, what);
    if (d.readsAsClean) {
      EXPECT_EQ(maskElapsed(cleanRun.console), maskElapsed(r.console)) << what;
      std::map<std::string, std::string> got = outcome(st), want = outcome(clean);
      EXPECT_EQ(want, got) << what;
    }
    // The history is the old file, or a whole new one of 64-character lines.
    std::string now = st.read("prog/DWARD.PRC");
    if (now != history) {
      EXPECT_EQ("", historyFault(now)) << what;
    }
  }
}

TEST(BadInput, DamagedConfigurationFile) { walkDamage("prog/DWARD.CFG"); }
TEST(BadInput, DamagedExcludeList) { walkDamage("prog/DWARD.EXC"); }
TEST(BadInput, DamagedUploadList) { walkDamage("lists/UPLD.LST"); }
TEST(BadInput, DamagedSecureList) { walkDamage("lists/SECURE.LST"); }
TEST(BadInput, DamagedHistory) { walkDamage("prog/DWARD.PRC"); }

// A NUL in a directory line must not cut the path short: "../fresh" and a NUL once moved the
// first file onto a plain file "../fresh" and deleted it as an older copy for the second.
TEST(BadInput, DirectoryLineWithANulNamesNoDirectory) {
  for (const char* copyMode : {"", "Y"}) {
    SCOPED_TRACE(std::string("line 16 \"") + copyMode + "\"");
    Station st;
    st.setConfig({{8, std::string("../fresh\0", 9)}, {16, copyMode}});
    st.addIncoming("A.TXT", "aaa\n");
    st.addIncoming("B.TXT", "bbb\n");
    st.writeUploadList({"A.TXT", "B.TXT"});
    RunResult r = st.run();
    EXPECT_FALSE(st.exists("fresh"));
    EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("in"));
    EXPECT_EQ("aaa\n", st.read("in/A.TXT"));
    EXPECT_EQ("bbb\n", st.read("in/B.TXT"));
    if (*copyMode) {
      EXPECT_EQ(0, r.status) << r.console;
      EXPECT_EQ(sectionText(
                    {moved("A.TXT"), "Kept    ... Copy failed: Path not found (error 3) :  A.TXT",
                     moved("B.TXT"), "Kept    ... Copy failed: Path not found (error 3) :  B.TXT"}),
                routingSection(r.console));
      EXPECT_EQ("", st.read("prog/DWARD.PRC"));
    } else {
      EXPECT_EQ(255, r.status) << r.console;
      // The console shows the path the system got: the NUL as "?".
      std::string stop =
          "Run stopped: File not found (error 2: No such file or directory) renaming ../in/A.TXT "
          "to ../fresh?/A.TXT\n";
      EXPECT_EQ(stop, tailOf(r.console, stop.size()));
      EXPECT_FALSE(st.exists("prog/DWARD.PRC"));
    }
  }
}

// ---- Incoming names. ----

TEST(BadInput, NamesWithHighBytesAreRoutedAndOddEntriesStayUntouched) {
  // DOS names may hold bytes of 128 and above (code page 437 letters, UTF-8). The history keeps
  // them as they are; the console and the run log show a UTF-8 name as it is, and as "?" a
  // C1 control: a lone byte 0x80-0x9F (0x9B starts an escape sequence on a terminal in an
  // 8-bit character set) or one encoded in UTF-8 (C2 9B).
  const struct {
    const char* file;
    const char* base;
    const char* ext;
    const char* shown;    // on a routing line
    const char* logName;  // the first columns of its run log line, to the end of the extension
  } routed[] = {
      {"\x8E\x99.TXT", "\x8E\x99", "TXT", "??.TXT", "??       TXT"},
      {"CAF\x82.ZIP", "CAF\x82", "ZIP", "CAF?.ZIP", "CAF?     ZIP"},
      {"\xE1\xFF", "\xE1\xFF", "", "\xE1\xFF.   ", "\xE1\xFF          "},
      {"CAF\xC3\x89.TXT", "CAF\xC3\x89", "TXT", "CAF\xC3\x89.TXT", "CAF\xC3\x89    TXT"},
      {"CAF\xC3\x89\xC2\x9B.TXT", "CAF\xC3\x89\xC2\x9B", "TXT", "CAF\xC3\x89?.TXT",
       "CAF\xC3\x89?  TXT"},
      {"\xC3\x89T\xC3\x89.\xC3\x89", "\xC3\x89T\xC3\x89", "\xC3\x89", "\xC3\x89T\xC3\x89.\xC3\x89 ",
       "\xC3\x89T\xC3\x89    \xC3\x89 "},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80", "",
       "\xE2\x82\xAC\xF0\x9F\x98\x80.   ", "\xE2\x82\xAC\xF0\x9F\x98\x80     "},
      {"A\x9BJ.TXT", "A\x9BJ", "TXT", "A?J.TXT", "A?J      TXT"},
      {"\xC2\x9Bm", "\xC2\x9Bm", "", "?m.   ", "?m         "},
  };
  // Entries the search passes over: each regular one gets a line, and all stay as they are.
  const struct {
    const char* name;
    const char* shown;  // nullptr: no line
  } passed[] = {{"LONGNAMEFILE.TXT", "LONGNAMEFILE.TXT"},
                {"A\\B.TXT", "A\\B.TXT"},
                {"A..B", "A..B"},
                {"X.Y.Z", "X.Y.Z"},
                {"\x1B]0;PWNED\x07", "?]0;PWNED?"},
                {"CAF\xC3\x89 \xC2\x9B.TXT", "CAF\xC3\x89 ?.TXT"},
                {"..X", nullptr},
                {"...", nullptr}};
  auto layOut = [&](Station& st) {
    for (const auto& r : routed) st.addIncoming(r.file, std::string("content of ") + r.file);
    for (const auto& p : passed) st.addIncoming(p.name, std::string("odd ") + p.name);
    fs::create_symlink("../prog/DWARD.CFG", st.path("in/LINK.TXT"));
    fs::create_directory_symlink("../other", st.path("in/DIRLINK"));
    st.writeUploadList({});
  };
  Station st, dry;
  layOut(st);
  layOut(dry);
  const std::string config = st.read("prog/DWARD.CFG");
  struct Expected {
    std::string history, logLine, routingLine, dryLine;
    bool operator<(const Expected& o) const { return history < o.history; }
  };
  std::vector<Expected> expected;
  for (const auto& x : routed) {
    std::string line =
        catalogueLine(x.base, x.ext, std::string("content of ") + x.file, "110", "21:45", 'M');
    std::string name = std::string(x.base).append(8 - std::string(x.base).size(), ' ') + " " +
                       std::string(x.ext).append(3 - std::string(x.ext).size(), ' ');
    expected.push_back({line, x.logName + line.substr(name.size()), moved(x.shown),
                        "Would move" + moved(x.shown).substr(8) + " to ../other"});
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> history, log = runLogHeader("04-20-1995", "21:45:10"), shownHistory,
                                    routing, dryRouting;
  for (const Expected& e : expected) {
    history.push_back(e.history);
    log.push_back(e.logLine);
    shownHistory.push_back(e.logLine);
    routing.push_back(e.routingLine);
    dryRouting.push_back(e.dryLine);
  }

  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  EXPECT_EQ("", r.errors);
  EXPECT_EQ(sectionText(routing), routingSection(r.console));
  EXPECT_EQ(crlf(history), st.read("prog/DWARD.PRC"));
  EXPECT_EQ(crlf(log), st.read("log/DWARD.LOG"));
  // The console shows the run log and the history as the run log holds them.
  EXPECT_NE(std::string::npos, r.console.find(lf(log) + kSeparatorLine + "\n")) << r.console;
  EXPECT_EQ(historyText(shownHistory), historySection(r.console));
  for (const auto& x : routed)
    EXPECT_EQ(std::string("content of ") + x.file, st.read(std::string("other/") + x.file))
        << x.file;
  auto expectPassedOver = [&passed](const std::string& console, const Station& at) {
    for (const auto& p : passed) {
      std::string line = std::string("Left in place, not a DOS file name: ../in/") +
                         (p.shown ? p.shown : p.name) + "\n";
      std::size_t found = console.find(line);
      EXPECT_EQ(p.shown != nullptr, found != std::string::npos) << p.name;
      if (found != std::string::npos) {
        EXPECT_EQ(found, console.rfind(line)) << p.name;
      }
      EXPECT_EQ(std::string("odd ") + p.name, at.read(std::string("in/") + p.name)) << p.name;
    }
  };
  expectPassedOver(r.console, st);
  EXPECT_TRUE(fs::is_symlink(st.path("in/LINK.TXT")));
  EXPECT_TRUE(fs::is_symlink(st.path("in/DIRLINK")));
  EXPECT_EQ(config, st.read("prog/DWARD.CFG"));
  EXPECT_EQ(routing.size(), st.list("other").size());

  // A dry run shows the same names the same way.
  RunResult d = expectDryRunAgrees(dry, r, "names with high bytes");
  EXPECT_EQ(sectionText(dryRouting), routingSection(d.console));
  EXPECT_NE(std::string::npos, d.console.find(lf(log) + kSeparatorLine + "\n")) << d.console;
  expectPassedOver(d.console, dry);
}

// ---- Empty and huge files. ----

std::uint32_t crcOfZeros(std::int64_t size) {
  const std::string block(1 << 20, '\0');
  uLong one =
      ::crc32(0L, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (std::int64_t done = 0; done < size; done += block.size())
    crc = ::crc32_combine64(crc, one, static_cast<z_off64_t>(block.size()));
  return static_cast<std::uint32_t>(crc);
}

TEST(BadInput, EmptyAndMultiGigabyteFilesAreCataloguedAndMoved) {
  // Holes read fast only from memory: the incoming and destination directories go to /dev/shm.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  Station st;
  ScratchDir shm("dw-huge", "/dev/shm");
  st.placeElsewhere("in", shm.path("in"));
  st.placeElsewhere("other", shm.path("other"));
  const std::string dir = shm.dir.string();
  const std::int64_t huge = std::int64_t{5} << 30;
  {
    int fd = ::open((dir + "/in/HUGE.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, ::ftruncate(fd, huge));
    ::close(fd);
    ASSERT_TRUE(setMtime(dir + "/in/HUGE.DAT", kDefaultMtime));
  }
  st.addIncoming("EMPTY.DAT", "");
  st.writeUploadList({"EMPTY.DAT", "HUGE.DAT"});

  RunResult r = st.run();
  ASSERT_EQ(0, r.status) << r.console;
  std::string empty = catalogueLine("EMPTY", "DAT", "", "110", "21:45", 'M');
  std::string big = catalogueLine("HUGE", "DAT", "", "110", "21:45", 'M');
  big.replace(13, 8, "5242880K").replace(42, 8, crcText(crcOfZeros(huge)));
  EXPECT_EQ(sectionText({moved("EMPTY.DAT"), moved("HUGE.DAT")}), routingSection(r.console));
  EXPECT_EQ(crlf({empty, big}), st.read("prog/DWARD.PRC"));
  EXPECT_NE(std::string::npos, st.read("log/DWARD.LOG").find(crlf({empty, big})));
  // The empty file's size, date, time and CRC as the log shows them.
  EXPECT_NE(
      std::string::npos,
      st.read("log/DWARD.LOG").find("\r\nEMPTY    DAT        0 04/20/1995 21:30:04 00000000 "));
  struct stat at;
  ASSERT_EQ(0, ::stat((dir + "/other/HUGE.DAT").c_str(), &at));
  EXPECT_EQ(huge, at.st_size);
  EXPECT_TRUE(fs::is_regular_file(dir + "/other/EMPTY.DAT"));
  EXPECT_TRUE(fs::is_empty(dir + "/in"));
}

}  // namespace
}  // namespace dwtest
