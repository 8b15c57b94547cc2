// A child process that holds something (a lock, an open file) for a test until it is dropped.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace dwtest {

// A child process that does `act`, which answers what it achieved (one line; it may _exit
// instead), and then keeps what it holds until the object is dropped. `achieved` is the
// answer with its line end, "" when the child gave none.
struct HoldingChild {
  pid_t pid = -1;
  int release = -1;
  std::string achieved;

  explicit HoldingChild(const std::function<std::string()>& act) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      std::string done = act() + "\n";
      ssize_t ignored = ::write(ready[1], done.data(), done.size());
      (void)ignored;
      char byte;
      while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    release = go[1];
    char buffer[4096];
    while (achieved.find('\n') == std::string::npos) {
      ssize_t n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      achieved.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
  }
  ~HoldingChild() {
    if (release >= 0) ::close(release);
    int status;
    if (pid > 0) ::waitpid(pid, &status, 0);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
};

}  // namespace dwtest
