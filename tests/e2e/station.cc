/*
 * Runs the built program as a child process and turns what it leaves behind into values a test can
 * compare. Station::run goes through pipes under faketime, TerminalRun through a pseudo-terminal,
 * startPass on the real clock with the console discarded, and straceRun through a shell under
 * strace. Arguments and paths are prepared before each fork, and a child that cannot start reports
 * 126 (no directory) or 127 (no program) as its exit status. Exit statuses from the forked runs
 * come through waitPass, so a test sees one numbering for them. The text helpers below build
 * expected output or pick lines out of real output.
 */
#include "station.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "catalogue/day_number.h"
#include "common/snapshot.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

extern char** environ;

namespace dwtest {

namespace {

// Writes a child's standard input. The child may have ended, and closed the pipe, already:
// that costs this process no SIGPIPE (blocked for the write, a pending one taken back).
void writeToChild(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal, old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  ssize_t ignored = ::write(fd, data, size);
  (void)ignored;
  // A zero timeout makes sigtimedwait a poll: it takes back a pending SIGPIPE and fails at once
  // when there is none, which ends the loop. This must happen before the old mask returns, or the
  // signal would be delivered then.
  struct timespec none {
    0, 0
  };
  while (::sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Reads until every write end of the pipe is closed, so a caller must close its own copy first or
// this never returns. An interrupted read is retried; another error ends the text like end of
// file.
std::string readFd(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

// Two paths are on different file systems when their st_dev differ. The tmpfs is tried only when
// /dev/shm is missing, not writable or on the station's own device; `path` stays empty if that
// mount fails too.
ForeignDirectory::ForeignDirectory(const Station& st) {
  struct stat a, b;
  if (::stat(st.root.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    shm.emplace("dw-foreign", "/dev/shm");
    path = shm->dir.string();
    return;
  }
  fs::create_directory(st.path("mnt"));
  tmpfs.emplace(st.path("mnt"), "1m");
  if (tmpfs->mounted) path = tmpfs->path;
}

std::vector<std::string> asNobody() {
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

bool canRunAsNobody() { return ::geteuid() == 0 && haveTool("setpriv"); }

bool haveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns while the program may still be running, so the caller has to reap it with waitPass. The
// result is -1 when the pipe or the fork fails.
pid_t startPass(const std::string& progDir, const std::string& input) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(progDir.c_str()) != 0) _exit(126);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(in[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close(in[0]);
    ::close(in[1]);
    ::setenv("ASAN_OPTIONS", kSanitizerOptions, 1);
    ::execl(DISHWARD_BINARY, DISHWARD_BINARY, static_cast<char*>(nullptr));
    // _exit, not exit: the child holds a copy of the test process's stdio buffers and exit
    // handlers, which must not run a second time.
    _exit(127);
  }
  ::close(in[0]);
  if (!input.empty()) {
    writeToChild(in[1], input.data(), input.size());
  }
  ::close(in[1]);
  return pid;
}

int waitPass(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A pass killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TerminalRun::TerminalRun(const Station& st, const std::vector<std::string>& args,
                         const std::string& when) {
  std::vector<std::string> words;
  if (!when.empty()) words = {"faketime", "-f", "@" + when};
  words.push_back(DISHWARD_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, so nothing may be added to `words` from here
  // on: a reallocation would leave them dangling.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string dir = st.path("prog");
  // The child gets the terminal as standard input, output and error, so `output` holds stdout and
  // stderr mixed in the order they were printed.
  pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::setenv("ASAN_OPTIONS", kSanitizerOptions, 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("NO_FAKE_STAT", "1", 1);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
}

// finish() sets `pid` to -1 once the program is reaped. The test for a positive value keeps this
// from signalling a number that may belong to another process by then, and from kill(-1), which
// addresses every process it may signal.
TerminalRun::~TerminalRun() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (master >= 0) ::close(master);
}

// Searches all output since the start, not just what is new: text that was already printed
// succeeds at once, and text split over two reads is still found. The 100 ms poll lets a silent
// program reach the deadline check.
bool TerminalRun::readUntil(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (output.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct pollfd p {
      master, POLLIN, 0
    };
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// On Linux, asking the master side reports the settings the program made on its own side of the
// terminal.
bool TerminalRun::canonical() const {
  struct termios t;
  return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

// Output is drained before the wait, because a program blocked on a full terminal buffer would not
// exit. The searched text serves only to keep readUntil reading until it gives up.
int TerminalRun::finish() {
  while (readUntil("\x01never printed\x01")) {
  }
  int status = waitPass(pid);
  pid = -1;
  return status;
}

RunResult Station::run(const RunOptions& options) const {
  // The names bind by position, so they must follow the order of the fields in RunOptions.
  const auto& [when, input, extraEnv, prefix, args] = options;
  int out[2], err[2], in[2];
  if (::pipe(out) || ::pipe(err) || ::pipe(in)) throw std::runtime_error("pipe failed");
  std::vector<std::string> env;
  // The caller's own clock, time zone and sanitizer settings are dropped, so a run does not depend
  // on the shell that started the tests. NO_FAKE_STAT=1 keeps libfaketime from altering the file
  // times that stat reports.
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("TZ=", 0) == 0 || s.rfind("FAKETIME", 0) == 0 || s.rfind("NO_FAKE_STAT=", 0) == 0 ||
        s.rfind("ASAN_OPTIONS=", 0) == 0)
      continue;
    env.push_back(s);
  }
  env.push_back("TZ=UTC");
  env.push_back("NO_FAKE_STAT=1");
  env.push_back(std::string("ASAN_OPTIONS=") + kSanitizerOptions);
  for (const std::string& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string fake = "@" + when;
  std::string binary = DISHWARD_BINARY;
  // With the prefix {"timeout", "20"} and the argument --dry-run the command becomes: timeout 20
  // faketime -f "@1995-04-20 21:45:10" <program> --dry-run.
  std::vector<std::string> words = prefix;
  for (std::string w : {std::string("faketime"), std::string("-f"), fake, binary})
    words.push_back(w);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string dir = path("prog");

  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    if (input) {
      ::dup2(in[0], 0);
    } else {
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
    }
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child's copy of in[1] has to go as well: while it is open, its own standard input would
    // never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // An empty string writes nothing, and the close below then gives the program an immediate end of
  // file on a pipe; nullptr gives it /dev/null instead.
  if (input && *input) {
    writeToChild(in[1], input, std::strlen(input));
  }
  ::close(in[1]);
  RunResult result;
  // stderr is small; read stdout fully first, then stderr.
  result.console = readFd(out[0]);
  result.errors = readFd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  // Waited for only after both pipes are drained, since a program stuck writing to a full pipe
  // would never end.
  result.status = waitPass(pid);
  return result;
}

namespace {

std::string joined(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

}  // namespace

std::string lf(std::initializer_list<std::string> lines) {
  return lf(std::vector<std::string>(lines));
}

std::string lf(const std::vector<std::string>& lines) { return joined(lines, "\n"); }

// timegm takes the fields as UTC whatever the test process's TZ is; mktime would apply the local
// zone.
std::time_t utc(const std::string& when) {
  std::tm tm{};
  ::strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return ::timegm(&tm);
}

std::string todayField() {
  return dw::dayField(dw::dayNumberText(dw::computeDayNumber(dw::makeDateKey(dw::currentDate()))));
}

// "   12" passes, and so do five blanks; "12   " fails because a blank follows the digits.
bool isElapsedField(const std::string& seconds) {
  std::size_t digits = seconds.find_first_not_of(' ');
  return seconds.size() == 5 &&
         (digits == std::string::npos ||
          seconds.find_first_not_of("0123456789", digits) == std::string::npos);
}

// The replacement is as long as the field, so later positions stay valid. A field of another
// shape, or one cut short by the end of the text, is left alone and so shows up in a comparison.
std::string maskElapsed(std::string text) {
  const std::string head = "Elapsed time to process this pass was  :";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    std::size_t field = at + head.size();
    if (isElapsedField(text.substr(field, 5))) text.replace(field, 5, "#####");
  }
  return text;
}

std::string bannerText() {
  return lf({kSeparatorLine,
             "* Sorts the feed's incoming files, keeps a three-day history, reports misses *",
             "*                              Dishward v 1.01                               *",
             kSeparatorLine});
}

std::string noFilesText(const std::string& errorLine) { return lf(noFilesLines(errorLine)); }

std::string historyFault(const std::string& history) {
  if (history.size() % 66 != 0)
    return std::to_string(history.size()) + " bytes, not whole lines of 66";
  for (std::size_t at = 64; at < history.size(); at += 66)
    if (history.compare(at, 2, "\r\n") != 0)
      return "no CR LF after line " + std::to_string(at / 66 + 1);
  return "";
}

std::string straceRun(const Station& st, const std::string& when, const std::string& options,
                      const std::string& input) {
  std::string out = st.path("strace.out");
  // The input last: a here-document's text follows its line.
  std::string cmd = "cd '" + st.path("prog") +
                    "' && TZ=UTC NO_FAKE_STAT=1 ASAN_OPTIONS=" + kSanitizerOptions +
                    " strace -f -qq " + options + " -o '" + out + "' faketime -f '@" + when +
                    "' '" DISHWARD_BINARY "' >/dev/null 2>&1 " + input;
  // strace hands on the exit status of what it ran, so a pass that ends with a status other than 0
  // also gives "".
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(out);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> tracedPhases(const Station& st, const std::string& when) {
  if (!haveTool("strace")) return {};
  std::istringstream in(straceRun(st, when, "-s 200 -e trace=write"));
  // A marker instead of an empty list, so that a failed run is not taken for a machine without
  // strace.
  if (in.str().empty()) return {"<strace run failed>"};
  std::vector<std::string> phases;
  const std::string prefix = "\"Dishward v 1.01 : Debug Code = ";
  for (std::string line; std::getline(in, line);) {
    // strace prints the written bytes as a quoted C string, so the line end appears as the four
    // characters \r\n and the prefix includes the opening quote. The option -s 200 lifts strace's
    // default limit of 32 characters, which would cut the phase off.
    std::size_t p = line.find(prefix);
    if (p == std::string::npos) continue;
    std::size_t start = p + prefix.size();
    phases.push_back(line.substr(start, line.find("\\r\\n", start) - start));
  }
  return phases;
}

std::string traceText(const std::string& phase) {
  return "Dishward v 1.01 : Debug Code = " + phase + "\r\n";
}

// Only the last occurrence counts, and it must start a line. In "abc\nRun stopped: x\n" it is at 4
// and its line end at 18, so 15 characters are returned, line end included.
std::string stopLineOf(const std::string& console) {
  std::size_t at = console.rfind("Run stopped: ");
  if (at == std::string::npos || (at > 0 && console[at - 1] != '\n')) return "";
  std::size_t end = console.find('\n', at);
  return console.substr(at, end == std::string::npos ? end : end + 1 - at);
}

RunResult expectDryRunAgrees(const Station& dry, const RunResult& pass, const std::string& what,
                             const std::vector<std::string>& prefix, const std::string& when,
                             const std::vector<std::string>& args) {
  // `dry` must be a station no pass has run in yet: the real pass has changed its own, so its
  // files could not show what the dry run left untouched.
  auto before = snapshot(dry.root, true);
  std::vector<std::string> dryArgs = {"--dry-run"};
  dryArgs.insert(dryArgs.end(), args.begin(), args.end());
  RunResult r = dry.run({.when = when, .prefix = prefix, .args = dryArgs});
  EXPECT_EQ(pass.status, r.status) << what << " (dry run)\n" << r.console << r.errors;
  EXPECT_EQ(stopLineOf(pass.console), stopLineOf(r.console)) << what << " (dry run)";
  EXPECT_EQ(before, snapshot(dry.root, true)) << what << " (dry run changed the station)";
  return r;
}

// Each step that fails returns with `mounted` false. `device` is set as soon as the loop device is
// attached, so the destructor can detach it even when the mount itself failed.
ExfatMount::ExfatMount(const std::string& where) : path(where), image(where + ".img") {
  if (::geteuid() != 0 || !haveTool("mkfs.exfat") || !haveTool("mount.exfat-fuse") ||
      !haveTool("losetup") || ::access("/dev/fuse", R_OK | W_OK) != 0)
    return;
  std::string make =
      "truncate -s 16M '" + image + "' && mkfs.exfat '" + image + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return;
  std::string attach = "losetup -f --show '" + image + "' 2>/dev/null";
  if (FILE* out = ::popen(attach.c_str(), "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, out)) device = line;
    ::pclose(out);
  }
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  if (device.empty()) return;
  std::string mount = "mount.exfat-fuse '" + device + "' '" + path + "' >/dev/null 2>&1";
  mounted = std::system(mount.c_str()) == 0;
}

// Undone in reverse order: the file system is unmounted before its loop device is detached, and
// the image behind both is deleted last.
ExfatMount::~ExfatMount() {
  // Nothing to do about a failure here: the next mount would show it.
  if (mounted && std::system(("umount '" + path + "' >/dev/null 2>&1").c_str()) != 0)
    mounted = false;
  if (!device.empty() && std::system(("losetup -d '" + device + "' >/dev/null 2>&1").c_str()) != 0)
    device.clear();
  ::unlink(image.c_str());
}

}  // namespace dwtest
