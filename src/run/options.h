// The command line: what the program is asked to do, parsed into a plain struct.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dw {

// Exit statuses besides 0 (done) and 255 (stopped on a failure).
inline constexpr int kExitUsage = 64;         // usage error; a station directory not entered
inline constexpr int kExitLocked = 75;        // another pass holds the station's lock
inline constexpr int kExitCheckProblem = 78;  // --check found a problem
inline constexpr int kExitStopped = 255;      // the pass stopped on a failure

enum class Action { pass, check, help, version, usageError };

struct Options {
  Action action = Action::pass;
  bool dryRun = false;         // --dry-run: the whole pass worked out and shown, nothing changed
  bool quiet = false;          // --quiet: only warnings, kept files and a stop on the console
  std::string metricsFile;     // --metrics FILE; empty for none
  std::string metricsStation;  // --metrics-station NAME: the station label; empty for none
  std::string logFile;         // --log-file FILE: the audit trail; empty for none
  std::vector<std::string> stationDirs;  // -C DIR, --station DIR: entered in turn, first
  std::string error;                     // usageError: the line naming what was wrong
};

// Parses the arguments after the program name with getopt_long: long options (any unique prefix
// of a name), and the short ones -C DIR, -n, -q, -h, -V, several in one argument ("-nq"). No
// arguments: one pass. A fault (unknown or ambiguous option, stray argument, missing or unwanted
// value, options that do not go together) gives Action::usageError with `error` naming it in
// getopt's words; --help, then --version, win over everything else.
Options parseOptions(const std::vector<std::string>& args);

// The lines of `dishward --help`.
std::vector<std::string> usageLines();

// The lines of `dishward --version`, in the GNU form: name and version, copyright, licence and
// no warranty.
std::vector<std::string> versionLines();

// The two lines a usage error prints on standard error: the fault, then the hint.
std::vector<std::string> usageErrorLines(const Options& options);

}  // namespace dw
