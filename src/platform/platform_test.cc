#include "platform/platform.h"
#include "platform/internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

#include "common/holding_child.h"
#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

TEST(Platform, OsPathTurnsBackslashesAndDropsBlankTails) {
  static const struct {
    const char* dos;
    const char* os;
  } cases[] = {
      {"in\\README.TXT", "in/README.TXT"},
      {"in\\README.   ", "in/README"},
      {"in\\A.ZI ", "in/A.ZI"},
      {"in\\A.B         ", "in/A.B"},
      {"\\", "/"},
      {"..\\log\\\\DWARD.LOG", "../log//DWARD.LOG"},
      {"..", ".."},
      {"dir\\.", "dir/."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.os, osPath(c.dos)) << c.dos;
  // The OS would cut it at the NUL and reach another file: it names none.
  EXPECT_EQ("", osPath(std::string("..\\fresh\0\\A.TXT", 15)));
}

TEST(Platform, DosNameFilter) {
  static const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"README.TXT", true}, {"A.B", true},           {"ABCDEFGH.TXT", true}, {"README", true},
      {"x", true},          {"\xE9T\xC9.DOC", true}, {"readme.txt", true},   {"ABCDEFGHI", false},
      {"A.BCDE", false},    {"A.B.C", false},        {".profile", false},    {"..\\x", false},
      {"A\\B", false},      {"A B", false},          {"A.", false},          {"", false},
      {"A*B", false},       {"A?", false},           {"A\tB", false},        {"A|B", false},
      {"A+B", false},       {"A=B", false},          {"[A]", false},         {"A;B", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, isDosFileName(c.name)) << c.name;
}

// Every console line and every console path is shown by the one rule (shownText): a control
// as "?", a UTF-8 name as it is.
TEST(Platform, ControlCharactersAreShownAsQuestionMarks) {
  static const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"A\x9B"
       "2J.TXT",
       "A?2J.TXT"},
      {"\x1B[31mRED", "?[31mRED"},
      {"\x7F\x80\x9F\xA0\xFF", "???\xA0\xFF"},
      {"\xC3\x89T\xC3\xA9", "\xC3\x89T\xC3\xA9"},
      {"\xC2\x9Bm", "?m"},
      {"tab\there", "tab?here"},
      {"PCUSENET.001 CAF\xC3\x89.TXT\xC2\x85", "PCUSENET.001 CAF\xC3\x89.TXT?"},
  };
  std::string console;
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, shownText(c.text)) << c.text;
    EXPECT_EQ(std::string("in/") + c.shown, displayPath(std::string("in\\") + c.text)) << c.text;
    console.clear();
    captureConsole(&console);
    consoleWriteLine(c.text);
    consoleWarnLine(c.text);
    captureConsole(nullptr);
    EXPECT_EQ(std::string(c.shown) + "\n" + c.shown + "\n", console) << c.text;
  }
}

TEST(Platform, JournalStreamNamesOnlyItsOwnDeviceAndInode) {
  static const struct {
    const char* value;
    bool names;
  } cases[] = {
      {"2049:131090", true},
      {"2049:131091", false},
      {"2050:131090", false},
      {"131090:2049", false},
      {"2049", false},
      {"2049:", false},
      {":131090", false},
      {"", false},
      {"2049:131090x", false},
      {" 2049:131090", false},
      {"+2049:131090", false},
      {"2049:-131090", false},
      {"2049:131090:1", false},
      {"0x801:131090", false},
      {"2049:18446744073709551617", false},  // past 64 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.names, journalStreamNames(c.value, 2049, 131090)) << c.value;
}

// Standard output (and error) a file that JOURNAL_STREAM names, as journald's stream is under
// systemd: warnings and errors carry their priority prefix, info lines none; named by another
// file's identity, or unset, the same lines go out as they are.
TEST(Platform, ConsoleLinesCarryTheirPriorityOnlyToTheJournal) {
  ScratchDir d;
  d.put("journal", "");
  d.put("other", "");
  struct stat journal, other;
  ASSERT_EQ(0, ::stat(d.path("journal").c_str(), &journal));
  ASSERT_EQ(0, ::stat(d.path("other").c_str(), &other));
  auto id = [](const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  };
  const std::string plain = "info\nwarning\nerror\nmissed\nrefused\nstopped\nerror output\n";
  static const struct {
    const char* name;
    bool set;
    bool journal;
    const char* expected;
  } cases[] = {
      {"journal", true, true,
       "info\n<4>warning\n<3>error\n<4>missed\n<4>refused\n<3>stopped\n<3>error output\n"},
      {"another file's identity", true, false, nullptr},
      {"unset", false, false, nullptr},
  };
  const char* saved = std::getenv("JOURNAL_STREAM");
  std::string savedValue = saved ? saved : "";
  for (const auto& c : cases) {
    fs::resize_file(d.path("journal"), 0);
    if (c.set)
      ::setenv("JOURNAL_STREAM", id(c.journal ? journal : other).c_str(), 1);
    else
      ::unsetenv("JOURNAL_STREAM");
    consoleFlush();
    int out = ::dup(STDOUT_FILENO), err = ::dup(STDERR_FILENO);
    int file = ::open(d.path("journal").c_str(), O_WRONLY | O_APPEND);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    consoleWriteLine("info");
    consoleWarnLine("warning");
    consoleWarnLine("error", Priority::error);
    consoleWriteLine("missed", Priority::warning);
    // A refusal that touched nothing (the lock's 75) is a warning, a stop on a failure an error.
    try {
      stopRun("refused", 75);
    } catch (const RunStop&) {
    }
    try {
      stopRun("stopped");
    } catch (const RunStop&) {
    }
    errorWriteLine("error output");
    consoleFlush();
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
    EXPECT_EQ(c.expected ? c.expected : plain, d.get("journal")) << c.name;
  }
  // Captured lines are the tests' own, never the journal's.
  ::setenv("JOURNAL_STREAM", id(journal).c_str(), 1);
  std::string console;
  captureConsole(&console);
  consoleWarnLine("warning");
  captureConsole(nullptr);
  EXPECT_EQ("warning\n", console);
  if (saved)
    ::setenv("JOURNAL_STREAM", savedValue.c_str(), 1);
  else
    ::unsetenv("JOURNAL_STREAM");
}

TEST(Platform, SearchReturnsOnlyPlainVisibleDosFiles) {
  ScratchDir s;
  s.put("GOOD.TXT", "1");
  s.put("ALSO", "");
  s.put(".hidden", "x");
  s.put("A.B.C", "x");
  s.put("LONGNAME99.TXT", "x");
  fs::create_directory(s.dir / "SUBDIR");
  fs::create_symlink(s.dir / "GOOD.TXT", s.dir / "LINK.TXT");
  ::mkfifo((s.dir / "FIFO").c_str(), 0600);
  // The counting search (names only, from the directory entries' types) finds the same files.
  for (FindDetail detail : {FindDetail::full, FindDetail::namesOnly}) {
    std::string console;
    captureConsole(&console);
    FindHandle h;
    FoundFile f;
    std::vector<std::string> names;
    for (int code = findFirstFile(s.dir.string() + "\\*.*", h, f, detail); code == 0;
         code = findNextFile(h, f))
      names.push_back(f.name);
    captureConsole(nullptr);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::vector<std::string>({"ALSO", "GOOD.TXT"}), names);
    // The two regular files passed over for their names are handed back, nothing else; the
    // search itself prints nothing.
    std::sort(h.skipped.begin(), h.skipped.end());
    EXPECT_EQ(std::vector<std::string>({"A.B.C", "LONGNAME99.TXT"}), h.skipped);
    EXPECT_EQ("", console);
  }
}

TEST(Platform, SearchCodes) {
  ScratchDir s;
  FindHandle h;
  FoundFile f;
  EXPECT_EQ(kNoMoreFiles, findFirstFile(s.dir.string() + "\\*.*", h, f));
  EXPECT_EQ(kPathNotFound, findFirstFile(s.dir.string() + "\\nope\\*.*", h, f));
  // A directory cut short at a NUL is not searched, nor is the root in its place.
  EXPECT_EQ(kPathNotFound, findFirstFile(s.dir.string() + std::string("\0\\*.*", 5), h, f));
  s.put("ONE.TXT", "abc");
  ASSERT_EQ(0, findFirstFile(s.dir.string() + "\\ONE.TXT", h, f));
  EXPECT_EQ("ONE.TXT", f.name);
  EXPECT_EQ(3, f.size);
  EXPECT_EQ(kFileNotFound, findFirstFile(s.dir.string() + "\\TWO.TXT", h, f));
}

TEST(Platform, PacksModificationTimesTheDosWay) {
  setenv("TZ", "UTC", 1);
  tzset();
  static const struct {
    std::int64_t epoch;
    std::uint16_t date, time;
  } cases[] = {
      {798413405, (15 << 9) | (4 << 5) | 20, (21 << 11) | (30 << 5) | 2},  // seconds halved down
      {0, (0 << 9) | (1 << 5) | 1, 0},                                     // before 1980
      {315532800, (0 << 9) | (1 << 5) | 1, 0},                             // 1980-01-01
      {4354819199, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2107-12-31
      {4354819200 + 86400 * 400LL, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& c : cases) {
    std::uint16_t date, time;
    packDosDateTime(c.epoch, date, time);
    EXPECT_EQ(c.date, date) << c.epoch;
    EXPECT_EQ(c.time, time) << c.epoch;
  }
}

TEST(Platform, ReadLineAcceptsEveryLineEndAndStopsAtCtrlZ) {
  ScratchDir s;
  std::string path = s.put("T.TXT",
                           "one\r\ntwo\rthree\nfour\r\rsix\x1A"
                           "after");
  TextFile f = openInput(path);
  std::vector<std::string> lines;
  while (!atEnd(f)) lines.push_back(readLine(f));
  closeFile(f);
  EXPECT_EQ(std::vector<std::string>({"one", "two", "three", "four", "", "six"}), lines);
}

TEST(Platform, ReadLineWithoutFinalLineEndAndPastTheEnd) {
  ScratchDir s;
  TextFile f = openInput(s.put("T.TXT", "last"));
  EXPECT_EQ("last", readLine(f));
  EXPECT_TRUE(atEnd(f));
  std::string console;
  captureConsole(&console);
  EXPECT_EQ(255, stopStatusOf([&] { readLine(f); }));
  captureConsole(nullptr);
  EXPECT_NE(std::string::npos, console.find("Input past end of file")) << console;
}

TEST(Platform, WritesCrLfAndAtomicReplace) {
  ScratchDir s;
  std::string path = (s.dir / "OUT.TXT").string();
  TextFile f = openOutput(path);
  writeText(f, "a");
  writeLine(f, "b");
  writeLine(f, "");
  closeFile(f);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ("ab\r\n\r\n", text);

  TextFile a = openOutputAtomic(path, Promise::durable);
  writeLine(a, "new");
  EXPECT_EQ(6, fs::file_size(path));  // untouched until closed
  closeFile(a);
  EXPECT_EQ(5, fs::file_size(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The stop line of `action`, or "no stop".
template <typename Action>
std::string stopLineOf(Action action) {
  std::string console;
  captureConsole(&console);
  try {
    action();
  } catch (const RunStop& stop) {
    captureConsole(nullptr);
    EXPECT_EQ(255, stop.exitStatus);
    EXPECT_EQ(stop.line + "\n", console);
    return stop.line;
  }
  captureConsole(nullptr);
  return "no stop";
}

TEST(Platform, AtomicOutputUsesAUniqueTemporaryThatAStopRemoves) {
  ScratchDir s;
  std::string path = s.put("OUT.TXT", "old\r\n");
  TextFile a = openOutputAtomic(path, Promise::durable);
  TextFile b = openOutputAtomic(path, Promise::durable);
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(0u, fs::path(a.tempPath.path).filename().string().rfind(".dw" + pid + "-", 0))
      << a.tempPath.path;
  EXPECT_NE(a.tempPath.path, b.tempPath.path);
  writeLine(a, "new");
  closeFile(a);
  EXPECT_EQ("new\r\n", s.get("OUT.TXT"));
  // A stop now: the one still open goes, the renamed one is simply gone already.
  EXPECT_EQ(2u, namesIn(s.dir).size());
  removeOwnTemporaries();
  EXPECT_EQ(std::vector<std::string>{"OUT.TXT"}, namesIn(s.dir));
}

// True when `fd` is an open descriptor of this process.
bool isOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

TEST(Platform, AnAtomicOutputNeverClosedLeavesTheOldFileAndNoTemporary) {
  ScratchDir s;
  std::string path = s.put("OUT.TXT", "old\r\n");
  int fd = -1;
  {
    TextFile a = openOutputAtomic(path, Promise::durable);
    writeLine(a, "new, never finished");
    fd = a.fd;
    ASSERT_EQ(2u, namesIn(s.dir).size());
  }
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(std::vector<std::string>{"OUT.TXT"}, namesIn(s.dir));
  EXPECT_EQ("old\r\n", s.get("OUT.TXT"));
  // One that a stop interrupts on its way out goes the same way.
  EXPECT_NE("no stop", stopLineOf([&] {
              TextFile b = openOutputAtomic(path, Promise::durable);
              writeLine(b, "new");
              fatalStop(kDiskFull, "writing " + path);
            }));
  EXPECT_EQ(std::vector<std::string>{"OUT.TXT"}, namesIn(s.dir));
  EXPECT_EQ("old\r\n", s.get("OUT.TXT"));
}

TEST(Platform, AMovedFileBelongsToItsNewHolderOnly) {
  // As the run state hands the history's temporary to the phase that writes it.
  ScratchDir s;
  std::string path = s.put("OUT.TXT", "old\r\n");
  TextFile held = openOutputAtomic(path, Promise::durable);
  TextFile taken;
  {
    TextFile moved = std::exchange(held, TextFile{});
    EXPECT_EQ(-1, held.fd);
    EXPECT_EQ("", held.tempPath.path);
    taken = std::move(moved);
  }
  ASSERT_TRUE(isOpen(taken.fd));
  writeLine(taken, "new");
  closeFile(taken);
  EXPECT_EQ(std::vector<std::string>{"OUT.TXT"}, namesIn(s.dir));
  EXPECT_EQ("new\r\n", s.get("OUT.TXT"));
  // A file assigned over an open one closes it first, and removes its temporary.
  TextFile first = openOutputAtomic(path, Promise::durable);
  int firstFd = first.fd;
  first = openInput(path);
  EXPECT_FALSE(isOpen(firstFd) && firstFd != first.fd);
  EXPECT_EQ(std::vector<std::string>{"OUT.TXT"}, namesIn(s.dir));
  EXPECT_EQ("new", readLine(first));
}

TEST(Platform, ByteFilesAndSearchesCloseWhenTheyGo) {
  ScratchDir s;
  std::string path = s.put("ONE.TXT", "abc");
  int fd = -1;
  {
    ByteFile file;
    ASSERT_EQ(0, openByteInput(path, file));
    fd = file.fd;
    ByteFile other = std::move(file);
    EXPECT_EQ(-1, file.fd);
    EXPECT_EQ(3, other.size);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
  // The explicit close still reports, and leaves nothing for the destructor.
  ByteFile closed;
  ASSERT_EQ(0, openByteInput(path, closed));
  EXPECT_EQ(0, closeByteFile(closed));
  EXPECT_EQ(-1, closed.fd);

  auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  auto before = openDescriptors();
  {
    FindHandle search;
    FoundFile found;
    ASSERT_EQ(0, findFirstFile(s.dir.string() + "\\*.*", search, found));
    // A search started again on the same handle closes the first one's directory.
    ASSERT_EQ(0, findFirstFile(s.dir.string() + "\\*.*", search, found));
    EXPECT_EQ(before + 1, openDescriptors());
    FindHandle moved = std::move(search);
    EXPECT_EQ(kNoMoreFiles, findNextFile(search, found));
    EXPECT_EQ(kNoMoreFiles, findNextFile(moved, found));
  }
  EXPECT_EQ(before, openDescriptors());
}

TEST(Platform, RewriteKeepsTheOldTextUntilClosedAndCutsItThere) {
  ScratchDir s;
  std::string path = s.put("LOG.TXT", "a long old text\r\n");
  TextFile f = openRewrite(path);
  reserveSpace(f, 1 << 20);
  EXPECT_EQ("a long old text\r\n", s.get("LOG.TXT"));
  writeLine(f, "new");
  closeFile(f);
  EXPECT_EQ("new\r\n", s.get("LOG.TXT"));
  EXPECT_EQ(5u, fs::file_size(path));
}

TEST(Platform, OutputsRefuseASymlinkOrFifoAtTheirName) {
  ScratchDir s;
  std::string victim = s.put("VICTIM", "precious");
  fs::create_symlink(victim, s.dir / "LINK");
  ::mkfifo((s.dir / "FIFO").c_str(), 0600);
  std::string link = (s.dir / "LINK").string(), fifo = (s.dir / "FIFO").string();
  const std::string tail =
      ": not a plain file (a symlink, directory, FIFO or device is in its place)";
  EXPECT_EQ("Run stopped: Access denied (error 5) creating " + link + tail,
            stopLineOf([&] { openOutput(link); }));
  EXPECT_EQ("Run stopped: Access denied (error 5) opening " + link + tail,
            stopLineOf([&] { openAppend(link); }));
  EXPECT_EQ("Run stopped: Access denied (error 5) creating " + link + tail,
            stopLineOf([&] { openRewrite(link); }));
  EXPECT_EQ("Run stopped: Access denied (error 5) creating " + fifo + tail,
            stopLineOf([&] { openOutput(fifo); }));
  EXPECT_EQ("precious", s.get("VICTIM"));
  // A directory where the atomic output's rename would land.
  fs::create_directory(s.dir / "DIR");
  std::string dir = (s.dir / "DIR").string();
  EXPECT_EQ("Run stopped: Access denied (error 5) replacing " + dir + tail,
            stopLineOf([&] { openOutputAtomic(dir, Promise::durable); }));
}

// Where hard links are not protected, a name planted as a second link to another file would
// make every write reach that file: each output refuses it, in the dry run too, and the other
// file keeps every byte.
TEST(Platform, OutputsRefuseAHardLinkAtTheirName) {
  const std::string tail = ": not a plain file (a hard link: the file has another name as well)";
  static const struct {
    const char* what;
    const char* doing;
    bool dryRun;
    void (*open)(const std::string&);
  } cases[] = {
      {"output", "creating", false, [](const std::string& p) { openOutput(p); }},
      {"append", "opening", false, [](const std::string& p) { openAppend(p); }},
      {"rewrite", "creating", false, [](const std::string& p) { openRewrite(p); }},
      {"lock", "creating", false,
       [](const std::string& p) {
         long h;
         lockForProcess(p, h);
       }},
      {"output, dry run", "creating", true, [](const std::string& p) { openOutput(p); }},
      {"append, dry run", "opening", true, [](const std::string& p) { openAppend(p); }},
  };
  for (const auto& c : cases) {
    ScratchDir s;
    std::string victim = s.put("VICTIM", "precious");
    std::string link = (s.dir / "LINKED").string();
    ASSERT_EQ(0, ::link(victim.c_str(), link.c_str()));
    setDryRun(c.dryRun);
    std::string line = stopLineOf([&] { c.open(link); });
    setDryRun(false);
    EXPECT_EQ("Run stopped: Access denied (error 5) " + std::string(c.doing) + " " + link + tail,
              line)
        << c.what;
    EXPECT_EQ("precious", s.get("VICTIM")) << c.what;
  }
  // A whole record is refused with its code, and a file of one link is still written.
  ScratchDir s;
  std::string victim = s.put("VICTIM", "precious");
  std::string link = (s.dir / "DWARD.CSV").string();
  ASSERT_EQ(0, ::link(victim.c_str(), link.c_str()));
  EXPECT_EQ(kAccessDenied, appendWhole(link, "head\r\n", "record\r\n"));
  EXPECT_EQ("precious", s.get("VICTIM"));
  ASSERT_EQ(0, ::unlink(victim.c_str()));
  EXPECT_EQ(0, appendWhole(link, "head\r\n", "record\r\n"));
  EXPECT_EQ("preciousrecord\r\n", s.get("DWARD.CSV"));
  TextFile f = openOutput(link);
  writeLine(f, "new");
  closeFile(f);
  EXPECT_EQ("new\r\n", s.get("DWARD.CSV"));
}

// The program's own files: a Ctrl-Z costs only its line, and a long line is cut as it is read.
TEST(Platform, OwnLinesTakeCtrlZAsDamageAndKeepAtMostTheLimit) {
  static const struct {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"line ends of every kind", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"empty lines", "\r\n\n\r", {"", "", ""}},
      {"a Ctrl-Z ends the line's text",
       "ab\x1A"
       "cd\r\nef\r\n",
       {"ab", "ef"}},
      {"a line that begins with Ctrl-Z is passed over",
       "ab\r\n\x1A"
       "cd\r\nef",
       {"ab", "ef"}},
      {"a Ctrl-Z as the last byte", "ab\r\n\x1A", {"ab"}},
      {"Ctrl-Z bytes alone", "\x1A\x1A\x1A", {}},
      {"cut at the limit", "0123456789ABC\r\nxy\r\n", {"01234567", "xy"}},
      {"a Ctrl-Z beyond the limit",
       "0123456789\x1A"
       "Z\nxy",
       {"01234567", "xy"}},
      {"a byte-order mark at the start", "\xEF\xBB\xBFone\r\ntwo", {"one", "two"}},
      {"NUL bytes are text", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    ScratchDir s;
    TextFile f = openInput(s.put("OWN.TXT", c.text));
    std::vector<std::string> lines;
    std::string line = "left over";
    while (readOwnLine(f, line, 8)) lines.push_back(line);
    closeFile(f);
    EXPECT_EQ(c.lines, lines) << c.what;
  }
  // A line far longer than the read buffer: the rest is passed over in pieces.
  ScratchDir s;
  TextFile f = openInput(s.put("LONG.TXT", std::string(3 << 20, 'Q') + "\r\nnext\r\n"));
  std::string line;
  ASSERT_TRUE(readOwnLine(f, line, 64));
  EXPECT_EQ(std::string(64, 'Q'), line);
  EXPECT_LE(line.capacity(), 1024u);
  ASSERT_TRUE(readOwnLine(f, line, 64));
  EXPECT_EQ("next", line);
  EXPECT_FALSE(readOwnLine(f, line, 64));
  closeFile(f);
}

TEST(Platform, InputSkipsAByteOrderMarkAndNeverBlocksOnAFifo) {
  ScratchDir s;
  TextFile f = openInput(s.put("BOM.TXT", "\xEF\xBB\xBFone\r\n\xEF\xBB\xBFtwo\r\n"));
  EXPECT_EQ("one", readLine(f));
  EXPECT_EQ("\xEF\xBB\xBFtwo", readLine(f));  // only at the start of the file
  closeFile(f);
  TextFile g = openInput(s.put("SHORT.TXT", "\xEF\xBB"));
  EXPECT_EQ("\xEF\xBB", readLine(g));
  closeFile(g);

  std::string fifo = (s.dir / "FIFO").string();
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // Should the open block, a writer frees it after a while and the test fails instead of hanging.
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    for (int i = 0; i < 200 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  auto start = std::chrono::steady_clock::now();
  std::string line = stopLineOf([&] { openInput(fifo); });
  bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
  done = true;
  unblock.join();
  EXPECT_EQ("Run stopped: Access denied (error 5) opening " + fifo +
                ": not a plain file (a symlink, directory, FIFO or device is in its place)",
            line);
  EXPECT_TRUE(quick);
}

// What lockForProcess tells another process that tries the lock at `path`: 1 taken, 0 refused
// (with the holder it names), -1 any other end. That process first writes `text` over the
// file when it is given (a close in this process would drop this process's lock).
std::pair<int, long> lockFromAnotherProcess(const std::string& path, const char* text = nullptr,
                                            bool dryRun = false) {
  int result[2];
  if (::pipe(result) != 0) return {-1, 0};
  pid_t pid = ::fork();
  if (pid == 0) {
    long answer[2] = {-1, 0};
    if (text) std::ofstream(path, std::ios::binary) << text;
    setDryRun(dryRun);
    try {
      answer[0] = lockForProcess(path, answer[1]) ? 1 : 0;
    } catch (const RunStop&) {
    }
    ssize_t written = ::write(result[1], answer, sizeof answer);
    _exit(written == sizeof answer ? 0 : 1);
  }
  ::close(result[1]);
  long answer[2] = {-1, 0};
  if (::read(result[0], answer, sizeof answer) != sizeof answer) answer[0] = -1;
  ::close(result[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return {static_cast<int>(answer[0]), answer[1]};
}

TEST(Platform, LockIsHeldForTheProcessAndNamesItsRealHolder) {
  ScratchDir s;
  std::string path = (s.dir / "DWARD.LCK").string();
  long holder = -1;
  ASSERT_TRUE(lockForProcess(path, holder));
  EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(path).permissions()));
  auto [taken, named] = lockFromAnotherProcess(path);
  EXPECT_EQ(0, taken);
  EXPECT_EQ(::getpid(), named);
  // The holder is the one the kernel knows, not a process id someone wrote in the file.
  std::tie(taken, named) = lockFromAnotherProcess(path, "4242\r\n");
  EXPECT_EQ(0, taken);
  EXPECT_EQ(::getpid(), named);
  // Read last: a close of the file in this process drops its lock.
  EXPECT_EQ("4242\r\n", s.get("DWARD.LCK"));
  ASSERT_TRUE(lockForProcess(path, holder));
  EXPECT_EQ(std::to_string(::getpid()) + "\r\n", s.get("DWARD.LCK"));
  fs::create_symlink(path, s.dir / "LINK.LCK");
  std::string link = (s.dir / "LINK.LCK").string();
  EXPECT_EQ("Run stopped: Access denied (error 5) creating " + link +
                ": not a plain file (a symlink, directory, FIFO or device is in its place)",
            stopLineOf([&] { lockForProcess(link, holder); }));
}

// A holder of either kind of lock (a pass's fcntl lock, flock(1)'s exclusive or shared flock)
// keeps the pass out and is named; a dry run, which takes no lock, is kept out the same way.
TEST(Platform, LockMeetsAHolderOfEitherKindInAPassAndADryRun) {
  static const struct {
    const char* what;
    int flockMode;
  } cases[] = {{"fcntl", 0}, {"flock", LOCK_EX}, {"shared flock", LOCK_SH}};
  ScratchDir s;
  std::string path = s.put("DWARD.LCK", "4242\r\n");
  ::chmod(path.c_str(), 0600);
  for (const auto& c : cases) {
    for (bool dry : {false, true}) {
      std::pair<int, long> answer;
      pid_t holder;
      {
        dwtest::HoldingChild lock([&] {
          int fd = ::open(path.c_str(), O_RDWR);
          struct flock whole = {};
          whole.l_type = F_WRLCK;
          whole.l_whence = SEEK_SET;
          bool got = fd >= 0 &&
                     (c.flockMode ? ::flock(fd, c.flockMode) : ::fcntl(fd, F_SETLK, &whole)) == 0;
          return std::string(got ? "y" : "n");
        });
        ASSERT_EQ("y\n", lock.achieved) << c.what;
        holder = lock.pid;
        answer = lockFromAnotherProcess(path, nullptr, dry);
      }
      EXPECT_EQ(std::make_pair(0, static_cast<long>(holder)), answer) << c.what << " " << dry;
      EXPECT_EQ(1, lockFromAnotherProcess(path, nullptr, dry).first) << c.what << " " << dry;
    }
  }
}

// The soft descriptor limit is raised to the hard one; the budget leaves the reserve and the
// descriptors already open, shrinks with each one opened, and is 0 below the reserve.
TEST(Platform, DescriptorLimitIsRaisedAndTheBudgetLeavesTheReserve) {
  struct rlimit old;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &old));
  struct rlimit low = old;
  low.rlim_cur = 64;
  if (old.rlim_max < 200) GTEST_SKIP() << "hard descriptor limit too low";
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
  raiseDescriptorLimit();
  struct rlimit now;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &now));
  EXPECT_EQ(old.rlim_max, now.rlim_cur);

  static const rlim_t limits[] = {200, 120, kDescriptorReserve + 1, 20};
  for (rlim_t soft : limits) {
    low.rlim_cur = soft;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
    int before = descriptorBudget();
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int after = descriptorBudget();
    if (fd >= 0) ::close(fd);
    // At least the three standard descriptors are open.
    EXPECT_LE(before, std::max(0, static_cast<int>(soft) - 3 - kDescriptorReserve)) << soft;
    EXPECT_GE(before, 0) << soft;
    if (before > 0) {
      EXPECT_EQ(before - 1, after) << soft;
    }
    if (soft == 200) {
      EXPECT_GT(before, 0);
    }
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST(Platform, StopLineHoldEndsWithItsScope) {
  std::string console;
  captureConsole(&console);
  auto stopLine = [](bool printed) {
    try {
      fatalStop(kDiskFull, "writing LOG");
    } catch (const RunStop& stop) {
      return printed ? std::string() : stop.line;
    }
    return std::string("no stop");
  };
  // Left by a stop: the hold ends with the scope, and the next stop line prints.
  try {
    StopLineHold hold;
    fatalStop(kAccessDenied, "opening LOG");
  } catch (const RunStop& stop) {
    EXPECT_EQ("Run stopped: Access denied (error 5) opening LOG", stop.line);
  }
  EXPECT_EQ("", console);
  stopLine(true);
  EXPECT_EQ("Run stopped: Disk full (error 39) writing LOG\n", console);
  // Nested: the inner hold's end leaves the outer one in force.
  console.clear();
  {
    StopLineHold outer;
    { StopLineHold inner; }
    EXPECT_EQ("Run stopped: Disk full (error 39) writing LOG", stopLine(false));
  }
  EXPECT_EQ("", console);
  captureConsole(nullptr);
}

// A lock file others could have open is never the one locked: it is made again, and whoever
// holds the old one holds nothing. (A second name stops the pass, as for every output.)
TEST(Platform, ALockFileOthersCouldHoldIsMadeAgain) {
  static const struct {
    const char* what;
    unsigned mode;
    bool otherOwner;
  } cases[] = {
      {"readable by all (0644)", 0644, false},
      {"writable by all (0666)", 0666, false},
      {"readable by the group (0640)", 0640, false},
      {"another user's (0600)", 0600, true},
  };
  for (const auto& c : cases) {
    ScratchDir s;
    std::string path = (s.dir / "DWARD.LCK").string();
    s.put("DWARD.LCK", "4242\r\n");
    fs::permissions(path, static_cast<fs::perms>(c.mode));
    if (c.otherOwner && ::chown(path.c_str(), 65534, 65534) != 0) continue;  // not root
    // Held the way another user would, through a descriptor opened while the file allowed it.
    int old = ::open(path.c_str(), O_RDONLY);
    struct flock shared = {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    ASSERT_EQ(0, ::fcntl(old, F_SETLK, &shared)) << c.what;
    auto [taken, named] = lockFromAnotherProcess(path);
    EXPECT_EQ(1, taken) << c.what;
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << c.what;
    EXPECT_EQ(0600u, st.st_mode & 0777) << c.what;
    EXPECT_EQ(::geteuid(), st.st_uid) << c.what;
    ::close(old);
  }
}

TEST(Platform, FileSystemsWhoseLocksStayOnOneClientAreNamed) {
  static const struct {
    std::uint64_t magic;
    const char* name;
  } cases[] = {
      {0x6969, "NFS"},      {0x65735546, "FUSE"}, {0x517B, "SMB"},     {0xFF534D42, "CIFS"},
      {0xFE534D42, "SMB2"}, {0x01021997, "9P"},   {0x5346414F, "AFS"}, {0x73757245, "Coda"},
      {0xEF53, ""},         {0x01021994, ""},     {0x58465342, ""},    {0x9123683E, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, lockBlindFileSystemName(c.magic)) << c.magic;
  EXPECT_EQ("", lockBlindFileSystem("/proc"));
  EXPECT_EQ("", lockBlindFileSystem("no such directory"));
}

TEST(Platform, HeldStopLinesWaitForTheCaller) {
  std::string console;
  captureConsole(&console);
  holdStopLines(true);
  std::string held;
  try {
    fatalStop(kDiskFull, "writing LOG");
  } catch (const RunStop& stop) {
    held = stop.line;
  }
  holdStopLines(false);
  EXPECT_EQ("", console);
  EXPECT_EQ("Run stopped: Disk full (error 39) writing LOG", held);
  try {
    stopRun("Another line", 75);
  } catch (const RunStop& stop) {
    EXPECT_EQ(75, stop.exitStatus);
  }
  captureConsole(nullptr);
  EXPECT_EQ("Another line\n", console);
}

TEST(Platform, ErrnoMapping) {
  static const struct {
    int err;
    bool onDir;
    int code;
  } cases[] = {
      {ENOENT, false, 2}, {ENOENT, true, 3}, {ENOTDIR, false, 3}, {EMFILE, false, 4},
      {EACCES, false, 5}, {EPERM, false, 5}, {EBUSY, false, 32},  {ETXTBSY, false, 32},
      {EROFS, false, 19}, {EIO, false, 31},  {ENOSPC, false, 39}, {EDQUOT, false, 39},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, dosCodeFromErrno(c.err, c.onDir)) << c.err;
  EXPECT_EQ("File not found", errorWords(2));
  EXPECT_EQ("Path not found", errorWords(3));
  EXPECT_EQ("Access denied", errorWords(5));
  EXPECT_EQ("Disk full", errorWords(39));
}

TEST(Platform, ErrorTextGivesTheWordsAndTheCode) {
  static const struct {
    int code;
    const char* text;
  } cases[] = {
      {2, "File not found (error 2)"}, {5, "Access denied (error 5)"}, {39, "Disk full (error 39)"},
      {80, "File exists (error 80)"},  {99, "Error 99 (error 99)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, errorText(c.code)) << c.code;
}

// A failure the system reported gives its reason beside the DOS code, for the code it became
// only; a code the platform makes itself, or one named later for another failure, gives none.
// Under a unit a read-only file system says where the unit lets the pass write.
TEST(Platform, FailureTextGivesTheSystemsReason) {
  ::unsetenv("INVOCATION_ID");
  EXPECT_EQ(kWriteProtected, dosCodeFromErrno(EROFS));
  EXPECT_EQ("Disk is write-protected (error 19: Read-only file system)",
            failureText(kWriteProtected));
  EXPECT_EQ("Access denied (error 5)", failureText(kAccessDenied));
  EXPECT_EQ("Disk is write-protected (error 19)", errorText(kWriteProtected));
  ::setenv("INVOCATION_ID", "0123456789abcdef", 1);
  EXPECT_EQ(
      "Disk is write-protected (error 19: Read-only file system; the unit lets the pass "
      "write only where ReadWritePaths= allows)",
      failureText(kWriteProtected));
  EXPECT_EQ(kAccessDenied, dosCodeFromErrno(EACCES));
  EXPECT_EQ("Access denied (error 5: Permission denied)", failureText(kAccessDenied));
  ::unsetenv("INVOCATION_ID");
  EXPECT_EQ(kAccessDenied, internal::ownCode(kAccessDenied));
  EXPECT_EQ("Access denied (error 5)", failureText(kAccessDenied));
  EXPECT_EQ(kDiskFull, dosCodeOf(ENOSPC));
  EXPECT_EQ("Disk full (error 39)", failureText(kDiskFull));
}

TEST(Platform, FailedOperationsStopTheRunNamingTheFailure) {
  ScratchDir s;
  fs::create_directory(s.dir / "DIR");
  // A missing file; a directory of that name, which is refused and stays.
  static const struct {
    const char* name;
    const char* words;
  } cases[] = {{"nope", "File not found (error 2: No such file or directory) deleting "},
               {"DIR", "Access denied (error 5: Is a directory) deleting "}};
  for (const auto& c : cases) {
    std::string console;
    captureConsole(&console);
    int status = stopStatusOf([&] { deleteFile((s.dir / c.name).string()); });
    captureConsole(nullptr);
    EXPECT_EQ(255, status) << c.name;
    EXPECT_NE(std::string::npos, console.find(c.words)) << console;
  }
  EXPECT_TRUE(fs::is_directory(s.dir / "DIR"));
}

TEST(Platform, RenameRefusesAnExistingTarget) {
  ScratchDir s;
  std::string a = s.put("A", "a"), b = s.put("B", "b");
  std::string console;
  captureConsole(&console);
  EXPECT_THROW(renameFile(a, b), RunStop);
  captureConsole(nullptr);
  EXPECT_TRUE(fs::exists(a));
  renameFile(a, (s.dir / "C").string());
  EXPECT_TRUE(fs::exists(s.dir / "C"));
}

// Every entry below `root`, with its kind, not following symlinks.
std::vector<std::string> entriesBelow(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    found.push_back(fs::relative(it->path(), root).string() + (it->is_symlink()     ? " link"
                                                               : it->is_directory() ? " dir"
                                                                                    : ""));
  std::sort(found.begin(), found.end());
  return found;
}

// A directory answer kept for a routing stage can go stale when someone else changes the
// directory meanwhile: the act then meets the system's own check, refused with the code the
// check gives when nothing is kept, and changes nothing. Each act is done once before the
// change and once after it, on a layout with answers kept and on one without.
TEST(Platform, KeptDirectoryAnswersGoneStaleAreRefusedByTheActAsByTheCheck) {
  static const struct {
    const char* what;
    bool needsRoot;
    void (*change)(const fs::path& dir, const fs::path& elsewhere);
  } changes[] = {
      {"removed", false, [](const fs::path& d, const fs::path&) { fs::remove_all(d); }},
      {"a plain file in its place", false,
       [](const fs::path& d, const fs::path&) {
         fs::remove_all(d);
         std::ofstream(d) << "x";
       }},
      {"a symlink to another file system in its place", true,
       [](const fs::path& d, const fs::path& elsewhere) {
         fs::remove_all(d);
         fs::create_directory_symlink(elsewhere, d);
       }},
      {"mounted again, read-only", true,
       [](const fs::path& d, const fs::path&) {
         ASSERT_EQ(0, ::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr));
         ASSERT_EQ(0,
                   ::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
       }},
  };
  // `n` tells the file of the act before the change (1) from the one after it (2).
  static const struct {
    const char* what;
    int (*act)(const std::string& d, const std::string& src, const std::string& n);
  } acts[] = {
      {"rename into it",
       [](const std::string& d, const std::string& src, const std::string& n) {
         return tryRenameFile(src + "/F" + n, d + "/F" + n);
       }},
      {"rename out of it",
       [](const std::string& d, const std::string& src, const std::string& n) {
         return tryRenameFile(d + "/G" + n, src + "/G" + n);
       }},
      {"temporary made in it",
       [](const std::string& d, const std::string&, const std::string& n) {
         ByteFile file;
         std::string temp;
         int code = createTempBeside(d + "/T" + n, file, temp, TempAccess::ownerOnly);
         closeByteFile(file);
         if (code == 0) removeQuietly(temp);
         return code;
       }},
      {"delete in it", [](const std::string& d, const std::string&,
                          const std::string& n) { return tryDeleteFile(d + "/G" + n); }},
  };
  for (const auto& change : changes) {
    if (change.needsRoot && ::geteuid() != 0) continue;
    for (const auto& act : acts) {
      std::string what = std::string(act.what) + ", directory " + change.what;
      ScratchDir s;
      fs::create_directory(s.dir / "elsewhere");
      SmallTmpfs elsewhere((s.dir / "elsewhere").string(), "64k");
      int codes[2] = {0, 0};
      std::vector<std::string> left[2];
      for (bool keep : {false, true}) {
        fs::path root = s.dir / (keep ? "kept" : "asked");
        for (const char* name : {"src/F1", "src/F2", "d/G1", "d/G2"}) {
          fs::create_directories((root / name).parent_path());
          std::ofstream(root / name) << name;
        }
        std::string d = (root / "d").string(), src = (root / "src").string();
        keepDirectoryAnswers(keep);
        EXPECT_EQ(0, act.act(d, src, "1")) << what;
        change.change(root / "d", s.dir / "elsewhere");
        codes[keep] = act.act(d, src, "2");
        keepDirectoryAnswers(false);
        ::umount2(d.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
        left[keep] = entriesBelow(root);
      }
      EXPECT_EQ(codes[0], codes[1]) << what;
      EXPECT_EQ(left[0], left[1]) << what;
    }
  }
}

// A directory the preflight refused is asked again: once it may be written, the act goes
// through, with answers kept as without.
TEST(Platform, ADirectoryRefusalIsNeverKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ScratchDir s;
  fs::create_directory(s.dir / "d");
  std::string d = (s.dir / "d").string();
  ASSERT_EQ(0, ::mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr));
  ASSERT_EQ(0, ::mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
  SteadyDirectories steady;
  ByteFile file;
  std::string temp;
  EXPECT_EQ(kWriteProtected, createTempBeside(d + "/A", file, temp, TempAccess::ownerOnly));
  ASSERT_EQ(0, ::umount2(d.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW));
  EXPECT_EQ(0, createTempBeside(d + "/A", file, temp, TempAccess::ownerOnly));
  closeByteFile(file);
  removeQuietly(temp);
}

// The version of a file as the search saw it.
FileIdentity scanned(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  FindHandle h;
  FoundFile f;
  EXPECT_EQ(0, findFirstFile(path, h, f)) << path;
  return f.identity;
}

TEST(Platform, FileChangedSinceTellsAnotherVersionFromTheOneSeen) {
  ScratchDir s;
  static const struct {
    const char* name;
    void (*change)(const std::string& path);
    bool changed;
  } cases[] = {
      {"untouched, read", [](const std::string& p) { std::ifstream(p).get(); }, false},
      {"rewritten, same size", [](const std::string& p) { std::ofstream(p) << "ABCDEFGH"; }, true},
      {"appended", [](const std::string& p) { std::ofstream(p, std::ios::app) << "x"; }, true},
      {"rewritten, old date set back",
       [](const std::string& p) {
         struct stat st;
         ::stat(p.c_str(), &st);
         std::ofstream(p) << "ABCDEFGH";
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       true},
      {"replaced by another file",
       [](const std::string& p) {
         std::ofstream(p + ".new") << "abcdefgh";
         fs::rename(p + ".new", p);
       },
       true},
      {"gone", [](const std::string& p) { fs::remove(p); }, false},
  };
  for (const auto& c : cases) {
    std::string path = s.put("A.TXT", "abcdefgh");
    FileIdentity seen = scanned(path);
    ::usleep(20000);  // past the file system's time granularity
    c.change(path);
    EXPECT_EQ(c.changed, fileChangedSince(path, seen)) << c.name;
  }
}

// A file is claimed for deleting only while it is the version seen; the claim holds that very
// object, and no other file at the name is touched.
TEST(Platform, ClaimTakesOnlyTheVersionSeen) {
  ScratchDir s;
  static const struct {
    const char* name;
    void (*change)(const std::string& path);
    Claim outcome;
  } cases[] = {
      {"untouched", [](const std::string&) {}, Claim::taken},
      {"rewritten, same size", [](const std::string& p) { std::ofstream(p) << "ABCDEFGH"; },
       Claim::changed},
      {"replaced by another file",
       [](const std::string& p) {
         std::ofstream(p + ".new") << "abcdefgh";
         fs::rename(p + ".new", p);
       },
       Claim::changed},
      {"a directory in its place",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       Claim::changed},
      {"gone", [](const std::string& p) { fs::remove(p); }, Claim::gone},
  };
  for (const auto& c : cases) {
    std::string path = s.put("A.TXT", "abcdefgh");
    std::string dosPath = path;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    FileIdentity seen = scanned(path);
    ::usleep(20000);  // past the file system's time granularity
    c.change(path);
    ClaimedFile claim;
    EXPECT_EQ(c.outcome, claimForDeletion(dosPath, seen, claim)) << c.name;
    bool taken = c.outcome == Claim::taken;
    EXPECT_EQ(taken, claim.claimed) << c.name;
    EXPECT_EQ(taken, fs::exists(osPath(claim.claimPath))) << c.name;
    EXPECT_EQ(c.outcome != Claim::gone && !taken, fs::exists(path)) << c.name;
    if (taken) {
      EXPECT_EQ("A.TXT", claimedName(fs::path(osPath(claim.claimPath)).filename().string()));
      EXPECT_TRUE(putBackClaimed(claim)) << c.name;
      EXPECT_EQ("abcdefgh", dwtest::readFile(path)) << c.name;
      ASSERT_EQ(Claim::taken, claimForDeletion(dosPath, scanned(path), claim)) << c.name;
      deleteClaimed(claim);
      EXPECT_TRUE(fs::is_empty(s.dir)) << c.name;
    }
    fs::remove_all(path);
  }
}

TEST(Platform, ClaimNamesStandForTheirFile) {
  static const struct {
    const char* claim;
    const char* name;
  } cases[] = {
      {".dwclaim-12-0-A.TXT", "A.TXT"},
      {".dwclaim-1-99-PCUSENET.001", "PCUSENET.001"},
      {".dwclaim-1-0-A-B.TXT", "A-B.TXT"},
      {".dwclaim-A.TXT", ""},
      {".dwclaim-1-A.TXT", ""},
      {".dwclaim--0-A.TXT", ""},
      {".dwclaim-1-0-", ""},
      {".dwclaim-1-0-.hidden", ""},
      {".dw12-0.tmp", ""},
      {"A.TXT", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, claimedName(c.claim)) << c.claim;
  std::string made = claimNameOf("A.TXT");
  EXPECT_EQ("A.TXT", claimedName(made)) << made;
  EXPECT_NE(made, claimNameOf("A.TXT"));
}

// Claim names planted for this process's id, every number a counter would give first, leave
// the claim to a name no one foresaw: the file is claimed (a dry run takes it as claimed) and
// deleted, the planted ones stay.
TEST(Platform, PlantedClaimNamesNeitherStopNorHoldAClaim) {
  constexpr int kPlanted = 1000;
  for (bool dry : {false, true}) {
    ScratchDir s;
    std::string path = s.put("F1.DAT", "data");
    std::string dosPath = path;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    for (int n = 0; n < kPlanted; ++n) s.put(claimName(::getpid(), n, "F1.DAT"), "planted");
    setDryRun(dry);
    ClaimedFile claim;
    Claim outcome = Claim::gone;
    std::string stop =
        stopLineOf([&] { outcome = claimForDeletion(dosPath, scanned(path), claim); });
    EXPECT_EQ("no stop", stop) << dry;
    EXPECT_EQ(Claim::taken, outcome) << dry;
    if (outcome == Claim::taken) deleteClaimed(claim);
    setDryRun(false);
    EXPECT_EQ(dry, fs::exists(path)) << dry;
    EXPECT_EQ(kPlanted + dry,
              std::distance(fs::directory_iterator(s.dir), fs::directory_iterator()))
        << dry;
  }
}

// The same for the temporaries beside a target: names planted for the numbers that follow one
// a watcher saw take none of the next ones.
TEST(Platform, PlantedTemporaryNamesNeitherStopNorHoldATemporary) {
  ScratchDir s;
  ByteFile first, next;
  std::string firstPath, nextPath;
  ASSERT_EQ(0, createTempBeside(s.path("A.TXT"), first, firstPath));
  std::string name = fs::path(firstPath).filename().string();
  std::string head = ".dw" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(head, name.substr(0, head.size()));
  unsigned long long n = std::stoull(name.substr(head.size()));
  for (unsigned long long k = 1; k <= 100; ++k)
    s.put(passTemporaryName(::getpid(), (n + k) & 0xFFFFFFFFull), "planted");
  EXPECT_EQ(0, createTempBeside(s.path("A.TXT"), next, nextPath));
  EXPECT_TRUE(isPassTemporaryName(fs::path(nextPath).filename().string())) << nextPath;
  closeByteFile(first);
  closeByteFile(next);
  removeOwnTemporaries();
}

TEST(Platform, EntrySpellingFindsTheNameAsTheDirectoryHoldsIt) {
  ScratchDir s;
  s.put("README.TXT", "upper");
  s.put("Mixed.Dat", "mixed");
  s.put("both.txt", "lower");
  s.put("BOTH.TXT", "upper");
  static const struct {
    const char* asked;
    const char* spelling;
  } cases[] = {{"README.TXT", "README.TXT"},
               {"readme.txt", "README.TXT"},
               {"MIXED.DAT", "Mixed.Dat"},
               {"both.txt", "both.txt"},
               {"BOTH.TXT", "BOTH.TXT"},
               {"README.TX", ""},
               {"MISSING", ""}};
  for (const auto& c : cases) EXPECT_EQ(c.spelling, entrySpelling(s.path(c.asked))) << c.asked;
  EXPECT_EQ("", entrySpelling(s.path("NODIR") + "\\A.TXT"));
}

TEST(Platform, WhatHoldsNameAndStaleTemporaries) {
  ScratchDir s;
  std::string file = s.put("FILE", "x");
  fs::create_directory(s.dir / "DIR");
  ::mkfifo((s.dir / "FIFO").c_str(), 0600);
  fs::create_symlink(file, s.dir / "LINK");
  fs::create_symlink(s.dir / "NOWHERE", s.dir / "DANGLING");
  fs::create_symlink(s.dir / "DIR", s.dir / "DIRLINK");
  using enum NameHolder;
  static const struct {
    const char* name;
    NameHolder holder;
  } cases[] = {{"FILE", plainFile}, {"LINK", plainFile},   {"MISSING", nothing}, {"DIR", nonFile},
               {"FIFO", nonFile},   {"DANGLING", nonFile}, {"DIRLINK", nonFile}};
  for (const auto& c : cases) EXPECT_EQ(c.holder, whatHoldsName(s.path(c.name))) << c.name;

  // Exactly the names a pass gives: a process id the kernel can give, an unsigned counter.
  static const struct {
    const char* name;
    bool pass;
  } names[] = {{".dw1-0.tmp", true},        {".dw4194304-4294967295.tmp", true},
               {".dw123-20.tmp", true},     {".dw99999999999-7.tmp", false},
               {".dw4194305-1.tmp", false}, {".dw12-4294967296.tmp", false},
               {".dw0-1.tmp", false},       {".dw012-1.tmp", false},
               {".dw12-01.tmp", false},     {".dw12-.tmp", false},
               {".dw-1.tmp", false},        {".dw12-1-2.tmp", false},
               {".dw12-1.TMP", false},      {".DW12-1.tmp", false},
               {".dw12-1.tmpx", false},     {"x.dw12-1.tmp", false},
               {".dw12-dry1.tmp", false}};
  for (const auto& c : names) EXPECT_EQ(c.pass, isPassTemporaryName(c.name)) << c.name;

  // While another pass holds the directory (whatever its process id and namespace), nothing of
  // it goes; once none does, every pass temporary goes, other names and non-files stay.
  for (const char* name : {".dw1-0.tmp", ".dw123-20.tmp", ".dw99999999999-7.tmp", ".dw12-1.TMP"})
    s.put(std::string("T/") + name, "t");
  fs::create_directory(s.dir / "T" / ".dw5-4.tmp");
  std::string dosDir = s.path("T");
  std::replace(dosDir.begin(), dosDir.end(), '/', '\\');
  int holder = ::open(s.path("T").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(0, ::flock(holder, LOCK_SH));
  EXPECT_EQ(std::vector<std::string>{}, removeStaleTemporaries(dosDir));
  ::close(holder);
  EXPECT_EQ(std::vector<std::string>({".dw1-0.tmp", ".dw123-20.tmp"}),
            removeStaleTemporaries(dosDir));
  EXPECT_EQ(3, std::distance(fs::directory_iterator(s.dir / "T"), fs::directory_iterator()));
  // This process now holds the directory, shared, as a pass does until it ends.
  holder = ::open(s.path("T").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(0, ::flock(holder, LOCK_EX | LOCK_NB));
  EXPECT_EQ(0, ::flock(holder, LOCK_SH | LOCK_NB));
  ::close(holder);
  EXPECT_EQ(std::vector<std::string>{}, removeStaleTemporaries(s.path("NODIR")));
}

// A descriptor handed on, by construction or assignment, is closed once, by its last holder.
TEST(Platform, AMovedDescriptorIsClosedByItsLastHolderOnly) {
  enum class Hand { construct, assignOverEmpty, assignOverOpen };
  for (Hand hand : {Hand::construct, Hand::assignOverEmpty, Hand::assignOverOpen}) {
    SCOPED_TRACE(static_cast<int>(hand));
    int n = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(isOpen(n));
    int replaced = -1;
    int reused = -1;
    {
      Descriptor from(n);
      Descriptor to;
      if (hand == Hand::assignOverOpen) {
        to.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        replaced = to;
      }
      if (hand == Hand::construct) {
        Descriptor made(std::move(from));
        to = std::move(made);
      } else {
        to = std::move(from);
      }
      EXPECT_EQ(-1, from.fd);
      EXPECT_EQ(n, to.fd);
      EXPECT_TRUE(isOpen(n));
      if (replaced >= 0) {
        EXPECT_FALSE(isOpen(replaced));
      }
      EXPECT_EQ(0, to.reset());
      EXPECT_FALSE(isOpen(n));
      // The number comes back for the next open; nothing left behind may close it again.
      reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_TRUE(isOpen(reused));
    }
    EXPECT_TRUE(isOpen(reused));
    ::close(reused);
  }
  // One released is left open for its taker.
  int n = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    Descriptor held(n);
    EXPECT_EQ(n, held.release());
    EXPECT_EQ(-1, held.fd);
  }
  EXPECT_TRUE(isOpen(n));
  ::close(n);
}

TEST(Platform, AnOwnedTemporaryIsRemovedOnceUnlessReleased) {
  ScratchDir s;
  std::string first = s.put("A.TMP", "a");
  {
    OwnedTemporary from;
    from.path = first;
    OwnedTemporary to = std::move(from);
    EXPECT_TRUE(from.empty());
    EXPECT_TRUE(fs::exists(first));
    // Assigned over, it removes what it held and takes the other's.
    std::string second = s.put("B.TMP", "b");
    OwnedTemporary other;
    other.path = second;
    to = std::move(other);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    // A new file at the first name: nothing moved away may remove it.
    s.put("A.TMP", "again");
  }
  EXPECT_EQ(std::vector<std::string>{"A.TMP"}, namesIn(s.dir));
  {
    OwnedTemporary kept;
    kept.path = first;
    kept.release();
  }
  EXPECT_EQ("again", s.get("A.TMP"));
}

// Every member of an open ByteFile goes with it when it is handed on.
TEST(Platform, AMovedByteFileKeepsEveryMember) {
  ScratchDir s;
  std::string path = s.put("ONE.TXT", "abcd");
  auto members = [](const ByteFile& f) {
    return std::make_tuple(f.device, f.size, f.mtimeSec, f.mtimeNsec, f.mode, f.owner, f.group,
                           f.inode, f.ctimeSec, f.ctimeNsec);
  };
  for (bool byAssignment : {false, true}) {
    SCOPED_TRACE(byAssignment);
    ByteFile file;
    ASSERT_EQ(0, openByteInput(path, file));
    // Values no real file has, so that a member left behind shows.
    file.device = 0x1234;
    file.mtimeSec = 77;
    file.mtimeNsec = 88;
    file.mode = 0640;
    file.owner = 4321;
    file.group = 8765;
    file.inode = 99;
    file.ctimeSec = 66;
    file.ctimeNsec = 55;
    auto before = members(file);
    int fd = file.fd;
    ByteFile other;
    if (byAssignment) {
      ASSERT_EQ(0, openByteInput(path, other));
      other = std::move(file);
    } else {
      other = ByteFile(std::move(file));
    }
    EXPECT_EQ(before, members(other));
    EXPECT_EQ(fd, other.fd.fd);
    EXPECT_EQ(-1, file.fd.fd);
    EXPECT_TRUE(isOpen(fd));
  }
}

}  // namespace
}  // namespace dw
