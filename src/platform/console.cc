// The console: buffered stdout, the lines' priorities for the journal, the bell, clearing, and
// the timed wait for a key.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>

#include "platform/internal.h"
#include "platform/platform.h"

namespace dw {

namespace {

std::string outBuffer;
std::string* captureSink = nullptr;
bool quietConsole = false;
constexpr std::size_t kFlushAt = 64 * 1024;

struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

void restoreTerminal() {
  if (terminalChanged) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = 0;
  }
}

void onSignalDuringWait(int sig) {
  restoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

double monotonicSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleepSeconds(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - ts.tv_sec) * 1e9);
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Waits for one byte on stdin until `deadline`; false when none came.
bool waitForByte(double deadline) {
  for (;;) {
    double left = deadline - monotonicSeconds();
    if (left <= 0) return false;
    struct pollfd p {
      STDIN_FILENO, POLLIN, 0
    };
    int rc = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    if (p.revents & (POLLNVAL)) return false;
    char byte;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return false;  // end of input
  }
}

// True when `fd` is the stream JOURNAL_STREAM names: the journal, which reads a priority
// prefix. Asked anew for each line that has one, so that it holds whatever the descriptors
// became.
bool isJournal(int fd) {
  const char* value = std::getenv("JOURNAL_STREAM");
  struct stat st;
  if (!value || ::fstat(fd, &st) != 0) return false;
  return journalStreamNames(value, static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino));
}

// The prefix that gives a line on `fd` its priority; "" for info, or off the journal.
std::string_view priorityPrefix(Priority priority, int fd) {
  if (priority == Priority::info || !isJournal(fd)) return {};
  return priority == Priority::error ? "<3>" : "<4>";
}

}  // namespace

bool journalStreamNames(std::string_view value, std::uint64_t device, std::uint64_t inode) {
  std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, std::uint64_t& out) {
    const char* end = digits.data() + digits.size();
    auto [at, error] = std::from_chars(digits.data(), end, out);
    return error == std::errc() && at == end;
  };
  std::uint64_t d = 0, i = 0;
  return number(value.substr(0, colon), d) && number(value.substr(colon + 1), i) && d == device &&
         i == inode;
}

void consoleFlush() {
  if (captureSink || outBuffer.empty()) return;
  internal::writeAll(STDOUT_FILENO, outBuffer.data(), outBuffer.size());
  outBuffer.clear();
}

namespace {

// Appends `text`; with `shown`, as shownText shows it, straight into the buffer (a history of
// millions of lines passes through here, so nothing is copied on the way).
void emit(std::string_view text, bool shown = false) {
  std::string& out = captureSink ? *captureSink : outBuffer;
  if (shown)
    appendShown(out, text);
  else
    out.append(text);
  if (!captureSink && outBuffer.size() >= kFlushAt) consoleFlush();
}

}  // namespace

void consoleWrite(std::string_view text) {
  if (!quietConsole) emit(text);
}

void consoleWarnLine(std::string_view text, Priority priority) {
  if (priority != Priority::info && !captureSink) emit(priorityPrefix(priority, STDOUT_FILENO));
  emit(text, true);
  emit("\n");
}

void consoleWriteLine(std::string_view text, Priority priority) {
  if (!quietConsole) consoleWarnLine(text, priority);
}

void setConsoleQuiet(bool quiet) { quietConsole = quiet; }

void errorWriteLine(std::string_view text) {
  consoleFlush();
  std::string line =
      std::string(priorityPrefix(Priority::error, STDERR_FILENO)) + shownText(text) + "\n";
  internal::writeAll(STDERR_FILENO, line.data(), line.size());
}

void clearScreen() {
  if (!captureSink && ::isatty(STDOUT_FILENO)) consoleWrite("\x1b[2J\x1b[H");
}

void beep() {
  if (isDryRun()) return;
  if (!captureSink && ::isatty(STDOUT_FILENO)) emit("\a");
}

void waitSecondsOrKey(int seconds) {
  if (isDryRun()) return;
  consoleFlush();
  // No one can press a key on a pipe, a file or /dev/null: an unattended pass does not wait.
  if (!::isatty(STDIN_FILENO)) return;
  double deadline = monotonicSeconds() + seconds;
  struct sigaction oldInt, oldTerm, action{};
  if (::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    action.sa_handler = onSignalDuringWait;
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    struct termios raw = savedTerminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminalChanged = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  bool key = waitForByte(deadline);
  if (terminalChanged) {
    restoreTerminal();
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
  }
  if (!key) sleepSeconds(deadline - monotonicSeconds());
}

void captureConsole(std::string* sink) {
  consoleFlush();
  captureSink = sink;
}

}  // namespace dw
