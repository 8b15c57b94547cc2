#include "station.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

extern char** environ;

namespace dwtest {

namespace {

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

Station::Station() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dw-station-XXXXXX";
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  root = buffer.data();
  for (const char* dir : {"prog", "lists", "in", "fido", "other", "usenet", "rime", "secure",
                          "log", "report", "exclude"})
    fs::create_directories(root + "/" + dir);
  config = {"",          "ASUS P5A",   "MS-DOS 6.22", "Primestar 36 inch", "Springfield, IL",
            "../lists",  "../in",      "../fido",     "../other",          "../usenet",
            "../rime",   "../secure",  "../log",      "../report",         "../exclude",
            "Y",         "",           "Y",           "Y",                 "Y",
            "Y",         "Y"};
  writeConfig();
}

Station::~Station() {
  if (!std::getenv("DW_KEEP_STATIONS")) {
    std::error_code ignored;
    // Tests may leave read-only directories behind; open them up before removing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
  }
}

std::string Station::path(const std::string& relative) const { return root + "/" + relative; }

void Station::writeConfig() {
  std::vector<std::string> lines(config.begin() + 1, config.end());
  write("prog/DWARD.CFG", crlf(lines));
}

void Station::write(const std::string& relative, const std::string& content, std::time_t mtime) {
  std::string p = path(relative);
  fs::create_directories(fs::path(p).parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p);
  }
  struct timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

void Station::addIncoming(const std::string& name, const std::string& content, std::time_t mtime) {
  write("in/" + name, content, mtime);
}

std::string Station::read(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) return "<missing " + relative + ">";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Station::exists(const std::string& relative) const {
  struct stat st;
  return ::lstat(path(relative).c_str(), &st) == 0;
}

void Station::remove(const std::string& relative) { fs::remove(path(relative)); }

std::vector<std::string> Station::list(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(path(relative), ignored))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::time_t Station::mtime(const std::string& relative) const {
  struct stat st;
  if (::stat(path(relative).c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

void Station::openToAll() const {
  ::chmod(root.c_str(), 0777);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink()) continue;
    ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
  }
}

void Station::chmod(const std::string& relative, unsigned mode) const {
  if (::chmod(path(relative).c_str(), static_cast<mode_t>(mode)) != 0)
    throw std::runtime_error("cannot chmod " + relative);
}

std::vector<std::string> asNobody() {
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

bool canRunAsNobody() {
  return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0;
}

RunResult Station::run(const std::string& when, const char* input,
                       const std::vector<std::string>& extraEnv,
                       const std::vector<std::string>& prefix,
                       const std::vector<std::string>& args) const {
  int out[2], err[2], in[2];
  if (::pipe(out) || ::pipe(err) || ::pipe(in)) throw std::runtime_error("pipe failed");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("TZ=", 0) == 0 || s.rfind("FAKETIME", 0) == 0 || s.rfind("NO_FAKE_STAT=", 0) == 0 ||
        s.rfind("ASAN_OPTIONS=", 0) == 0)
      continue;
    env.push_back(s);
  }
  env.push_back("TZ=UTC");
  env.push_back("NO_FAKE_STAT=1");
  // The sanitizer runtime must not insist on coming before the preloaded libfaketime.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  for (const std::string& e : extraEnv) env.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string fake = "@" + when;
  std::string binary = DISHWARD_BINARY;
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
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    ::execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (input && *input) {
    ssize_t ignored = ::write(in[1], input, std::strlen(input));
    (void)ignored;
  }
  ::close(in[1]);
  RunResult result;
  // stderr is small; read stdout fully first, then stderr.
  result.console = readFd(out[0]);
  result.errors = readFd(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string crlf(std::initializer_list<std::string> lines) {
  return crlf(std::vector<std::string>(lines));
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string lf(std::initializer_list<std::string> lines) {
  return lf(std::vector<std::string>(lines));
}

std::string lf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

std::time_t utc(const std::string& when) {
  std::tm tm{};
  ::strptime(when.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  return ::timegm(&tm);
}

std::string bannerText() {
  std::string stars(78, '*');
  return lf({stars, "* Sorts the feed's incoming files, keeps a three-day history, reports misses *",
             "*                              Dishward v 1.01                               *",
             stars});
}

std::vector<std::string> tracedPhases(const Station& st, const std::string& when) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return {};
  std::string out = st.path("strace.out");
  std::string cmd = "cd '" + st.path("prog") + "' && TZ=UTC NO_FAKE_STAT=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 strace -f -qq -s 200 -o '" +
                    out + "' -e trace=write faketime -f '@" + when + "' '" DISHWARD_BINARY
                    "' </dev/null >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {"<strace run failed>"};
  std::ifstream in(out);
  std::vector<std::string> phases;
  const std::string prefix = "\"Dishward v 1.01 : Debug Code = ";
  for (std::string line; std::getline(in, line);) {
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

}  // namespace dwtest
