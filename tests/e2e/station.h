// A scratch station for end-to-end runs: program directory, lists, incoming, destinations,
// log and report directories; runs the built dishward there under faketime.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace dwtest {

struct RunResult {
  int status = -1;
  std::string console;  // stdout
  std::string errors;   // stderr
};

// 20 April 1995 21:30:04 UTC, the default modification time of files the tests create.
constexpr std::time_t kDefaultMtime = 798413404;

struct Station {
  // Directories below the station root. The program runs in "prog"; configuration lines name
  // the others relative to it ("../in"), so console text does not depend on the scratch path.
  std::string root;
  std::vector<std::string> config;  // lines 1..21 at indexes 1..21

  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  std::string path(const std::string& relative) const;
  // Writes DWARD.CFG from `config` (CR LF line ends).
  void writeConfig();
  // Writes a file below the root, creating its directory, with the given modification time.
  void write(const std::string& relative, const std::string& content,
             std::time_t mtime = kDefaultMtime);
  void addIncoming(const std::string& name, const std::string& content,
                   std::time_t mtime = kDefaultMtime);
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  void remove(const std::string& relative);
  // Sorted names in a directory below the root (dotfiles included).
  std::vector<std::string> list(const std::string& relative) const;
  std::time_t mtime(const std::string& relative) const;

  // Runs dishward in "prog" under faketime at `when` ("YYYY-MM-DD HH:MM:SS", UTC), with
  // `input` on stdin (nullptr: stdin is /dev/null). Extra "NAME=VALUE" settings go to the
  // environment; `prefix` is a command put in front of faketime (asNobody()); `args` go to the
  // program.
  RunResult run(const std::string& when = "1995-04-20 21:45:10", const char* input = "x",
                const std::vector<std::string>& extraEnv = {},
                const std::vector<std::string>& prefix = {},
                const std::vector<std::string>& args = {}) const;

  // Opens the station to every user: each directory rwx, each file rw, so a run as another
  // user meets only the permissions a test takes away afterwards.
  void openToAll() const;
  // Sets the permission bits of a file or directory below the root.
  void chmod(const std::string& relative, unsigned mode) const;
};

// The command prefix that runs the program as the unprivileged user 65534 (permissions then
// bite, as they do not for root).
std::vector<std::string> asNobody();
// True when the tests can run the program as another user (root and setpriv present).
bool canRunAsNobody();

// Lines joined with CR LF after each: the text of a file the program writes.
std::string crlf(std::initializer_list<std::string> lines);
std::string crlf(const std::vector<std::string>& lines);
// Lines joined with LF after each: console text.
std::string lf(std::initializer_list<std::string> lines);
std::string lf(const std::vector<std::string>& lines);

// Seconds since the epoch of a "YYYY-MM-DD HH:MM:SS" UTC text.
std::time_t utc(const std::string& when);

// The banner the program prints first, as console text.
std::string bannerText();

// The trace lines a run at `when` wrote, in order, from a run under strace (empty without
// strace).
std::vector<std::string> tracedPhases(const Station& st, const std::string& when);

// The trace file's bytes after a phase.
std::string traceText(const std::string& phase);

}  // namespace dwtest
