// End-to-end runs: the built dishward run under faketime in a scratch station (built by
// tests/common/station_files.h), and the helpers that read what it printed and wrote.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/console_text.h"
#include "common/scratch_dir.h"
#include "common/station_files.h"
#include "common/test_data.h"

namespace dwtest {

struct RunResult {
  int status = -1;
  std::string console;  // stdout
  std::string errors;   // stderr
};

// How Station::run runs the program; name only what differs:
// `st.run({.when = "1995-04-21 08:00:00", .prefix = asNobody(), .args = {"--dry-run"}})`.
struct RunOptions {
  std::string when = "1995-04-20 21:45:10";  // under faketime, "YYYY-MM-DD HH:MM:SS" UTC
  const char* input = "x";                   // on stdin; nullptr: stdin is /dev/null
  std::vector<std::string> env = {};         // "NAME=VALUE" settings added to the environment
  std::vector<std::string> prefix = {};      // a command put in front of faketime (asNobody())
  std::vector<std::string> args = {};        // the program's command line
};

// The sanitizer options every run of the program gets: the sanitizer runtime must not insist
// on coming before the preloaded libfaketime, and a killed pass's leaks are no finding.
inline const char* const kSanitizerOptions = "verify_asan_link_order=0:detect_leaks=0";

// A station's files (the one builder, tests/common/station_files.h) and the built program run
// in it.
struct Station : StationFiles {
  using StationFiles::StationFiles;

  // Runs dishward in "prog" as `options` say.
  RunResult run(const RunOptions& options = {}) const;
};

// A directory on another file system than the station: one in /dev/shm when that differs,
// else a tmpfs mounted below the station for the object's life (root only). `path` is empty
// when neither is possible.
struct ForeignDirectory {
  std::string path;
  std::optional<ScratchDir> shm;
  std::optional<SmallTmpfs> tmpfs;
  explicit ForeignDirectory(const Station& st);
};

// An exFAT file system through FUSE (exfat-fuse, on a loop device over an image file) mounted at
// `where`, which must be an empty directory: one that folds the case of names and gives each
// spelling its own inode number. Root only; `mounted` tells whether it worked.
struct ExfatMount {
  std::string path, image, device;
  bool mounted = false;
  explicit ExfatMount(const std::string& where);
  ~ExfatMount();
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;
};

// The command prefix that runs the program as the unprivileged user 65534 (permissions then
// bite, as they do not for root).
std::vector<std::string> asNobody();
// True when the tests can run the program as another user (root and setpriv present).
bool canRunAsNobody();
// True when `tool` is on PATH.
bool haveTool(const std::string& tool);

// Starts dishward in `progDir` on the real clock (a killed process would leave libfaketime's
// shared memory behind for a later faketime run to trip over), `input` on stdin, the console
// to /dev/null. Returns the process id.
pid_t startPass(const std::string& progDir, const std::string& input = "");
// Waits for a process; its exit status, or 128 + the signal that ended it.
int waitPass(pid_t pid);

// dishward started in prog/ on a new pseudo-terminal (standard input, output and error), for
// what only a terminal shows: the clearing, the bell, the wait for a key.
struct TerminalRun {
  int master = -1;
  pid_t pid = -1;
  std::string output;

  // Starts the program with `args`; under faketime at `when` ("YYYY-MM-DD HH:MM:SS", UTC) when
  // given, else on the real clock (a run the test may kill must not use faketime, see
  // startPass).
  explicit TerminalRun(const Station& st, const std::vector<std::string>& args = {},
                       const std::string& when = "");
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;
  // Reads until `text` has been printed; false when the program ends first or after 20 s.
  bool readUntil(const std::string& text);
  // True when the terminal is in canonical (line) mode.
  bool canonical() const;
  // Waits for the program's end; the exit status, or 128 + the signal.
  int finish();
};

// Lines joined with LF after each: console text.
std::string lf(std::initializer_list<std::string> lines);
std::string lf(const std::vector<std::string>& lines);

// Seconds since the epoch of a "YYYY-MM-DD HH:MM:SS" UTC text.
std::time_t utc(const std::string& when);
// The day field of today on the real clock, as a history line holds it.
std::string todayField();

// True when `seconds` is the elapsed-time line's field: 5 characters, blanks, then digits.
bool isElapsedField(const std::string& seconds);
// The elapsed seconds depend on the machine: each elapsed-time line's 5-character field of
// seconds (blanks, then digits) becomes "#####".
std::string maskElapsed(std::string text);

// The banner the program prints first, as console text.
std::string bannerText();
// The console text when incoming holds no file, after the search's error line.
std::string noFilesText(const std::string& errorLine);

// What is wrong with a history text that should be whole lines of 64 characters, each ended
// by CR LF; "" when nothing is.
std::string historyFault(const std::string& history);

// Runs the program at `when` under strace with `options` (after "strace -f -qq"), the console
// at /dev/null and standard input from the shell redirection `input` (by default /dev/null);
// returns the trace ("" when the run under strace failed).
std::string straceRun(const Station& st, const std::string& when, const std::string& options,
                      const std::string& input = "</dev/null");
// The trace lines a run at `when` wrote, in order, from a run under strace (empty without
// strace).
std::vector<std::string> tracedPhases(const Station& st, const std::string& when);

// The line a run stopped with ("Run stopped: ...", with its line end), "" when there is none.
std::string stopLineOf(const std::string& console);

// Runs `dry`, a station laid out as the one that gave `pass`, under --dry-run with the same
// `prefix`, time and further `args`: it must end with the pass's status and stop line and
// change nothing in the station. Returns the dry run's result.
RunResult expectDryRunAgrees(const Station& dry, const RunResult& pass, const std::string& what,
                             const std::vector<std::string>& prefix = {},
                             const std::string& when = "1995-04-20 21:45:10",
                             const std::vector<std::string>& args = {});

// The trace file's bytes after a phase.
std::string traceText(const std::string& phase);

}  // namespace dwtest
