// kill_at_call: runs a command under ptrace, counts the system calls that the processes running
// one program enter, and can kill that program with SIGKILL at the entry of its call number K,
// before the call runs. The end-to-end kill test runs each pass through it, a wrapper such as
// faketime between the two: the wrapper's own calls, and those of any other process it starts,
// are not counted.
//
//   kill_at_call --exe PROGRAM [--at K] [--report FILE] [--alone] -- COMMAND [ARG...]
//
// Without --at (or with 0) nothing is killed: the run counts the calls. With --alone (root)
// COMMAND runs as process 1 of a PID namespace of its own, with its own /proc, /dev/shm and
// /run, so that the locks, processes and lock files of the rest of the machine, which a pass
// looks through, do not change its calls, and what it leaves in /run goes with it. FILE receives
// one line, "<calls entered> <1 if killed, else 0> <1 if alone, else 0>". The exit status is the
// program's (128 + the signal that ended it), or COMMAND's when the program never ran; 125 when the
// tracing failed.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kTraceFailed = 125;

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: kill_at_call --exe PROGRAM [--at K] [--report FILE] [--alone] -- "
               "COMMAND...\n");
  std::exit(2);
}

// The program a process runs, as its /proc entry names it ("" once it is gone).
std::string executableOf(pid_t pid) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  return std::string(target, static_cast<std::size_t>(n));
}

bool atSyscallEntry(pid_t pid) {
  struct __ptrace_syscall_info info;
  std::memset(&info, 0, sizeof info);
  long n = ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
  return n > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY;
}

int statusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program, report;
  long killAt = 0;
  bool alone = false;
  int at = 1;
  for (; at < argc; ++at) {
    std::string arg = argv[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if (arg == "--alone") {
      alone = true;
      continue;
    }
    if (at + 1 >= argc) usage();
    if (arg == "--exe")
      program = argv[++at];
    else if (arg == "--at")
      killAt = std::atol(argv[++at]);
    else if (arg == "--report")
      report = argv[++at];
    else
      usage();
  }
  if (program.empty() || at >= argc) usage();
  char resolved[PATH_MAX];
  if (::realpath(program.c_str(), resolved)) program = resolved;

  // The child is the namespace's first process; in a mount namespace of its own (nothing it
  // mounts reaches the rest of the machine, unmounts there still reach it) it mounts a /proc of
  // its own, a /dev/shm of its own, where a wrapper's shared memory named by its process id (1)
  // meets no other run's, and an empty /run.
  alone = alone && ::unshare(CLONE_NEWPID) == 0;
  pid_t first = ::fork();
  if (first < 0) return kTraceFailed;
  if (first == 0) {
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (alone && (::unshare(CLONE_NEWNS) != 0 ||
                  ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
                  ::mount("proc", "/proc", "proc", flags, nullptr) != 0 ||
                  ::mount("tmpfs", "/dev/shm", "tmpfs", flags, "mode=1777") != 0 ||
                  ::mount("tmpfs", "/run", "tmpfs", flags, "mode=0755") != 0))
      _exit(kTraceFailed);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kTraceFailed);
    ::raise(SIGSTOP);
    ::execvp(argv[at], argv + at);
    _exit(127);
  }
  int status = 0;
  if (::waitpid(first, &status, __WALL) != first || !WIFSTOPPED(status)) return kTraceFailed;
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                       PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SETOPTIONS, first, nullptr, reinterpret_cast<void*>(options)) != 0)
    return kTraceFailed;

  // Every live tracee, and whether it runs the program (its calls are counted).
  std::map<pid_t, bool> counted{{first, false}};
  long calls = 0;
  bool killed = false, programRan = false;
  int firstStatus = -1, programStatus = -1;
  auto resume = [&](pid_t pid, int signal) {
    bool count = counted[pid] && !killed;
    ::ptrace(count ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr,
             reinterpret_cast<void*>(static_cast<long>(signal)));
  };
  resume(first, 0);

  while (!counted.empty()) {
    pid_t pid = ::waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (counted[pid] && programStatus < 0) programStatus = statusOf(status);
      if (pid == first) firstStatus = statusOf(status);
      counted.erase(pid);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    int event = status >> 16;
    if (!counted.count(pid)) {
      // A new process or thread: its first stop is the SIGSTOP that attaching sends.
      counted[pid] = executableOf(pid) == program;
      programRan |= counted[pid];
      resume(pid, signal == SIGSTOP ? 0 : signal);
      continue;
    }
    if (signal == (SIGTRAP | 0x80)) {
      if (counted[pid] && atSyscallEntry(pid) && ++calls == killAt) {
        killed = true;
        ::kill(pid, SIGKILL);
        continue;
      }
      resume(pid, 0);
    } else if (event == PTRACE_EVENT_EXEC) {
      counted[pid] = executableOf(pid) == program;
      programRan |= counted[pid];
      resume(pid, 0);
    } else if (event != 0) {
      resume(pid, 0);  // fork, vfork, clone: the new tracee is met at its own first stop
    } else {
      resume(pid, signal);
    }
  }

  if (!report.empty()) {
    if (FILE* out = std::fopen(report.c_str(), "w")) {
      std::fprintf(out, "%ld %d %d\n", calls, killed ? 1 : 0, alone ? 1 : 0);
      std::fclose(out);
    }
  }
  if (programRan && programStatus >= 0) return programStatus;
  return firstStatus >= 0 ? firstStatus : kTraceFailed;
}
